#!/usr/bin/env python3
"""The editor on a desktop that has only the runtime libraries.

A user's desktop has libgtk-3-0 and libwebkit2gtk-4.1-0 but none of the
development packages, so none of the unversioned lib*.so names that only those
packages install. Each case runs the program in a private mount namespace
(hide-libraries.sh) where such names do not exist, under an Xvfb of its own:

  - runtime names only: the VST3 editor in ostrel-gui-host and the Standalone
    app both draw the device page;
  - WebKitGTK missing altogether: the editor says in its window what to
    install, and the plug-in goes on working: parameters, processing, state.

  runtime_libraries_test.py --host <ostrel-gui-host> --bundle <OSTREL Brisko.vst3>
                            --standalone <the Standalone app> --artifacts <folder>

Exits 77 (skipped) where the machine allows no private mount namespace.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

from webview_test import (SCREEN, GuiHost, Screen, Xvfb, bundle_folder, check,
                          check_standalone, reported, settings_file, step, wait_for)

HERE = os.path.dirname(os.path.abspath(__file__))
HIDE = os.path.join(HERE, "hide-libraries.sh")

RUNTIME_ONLY = [HIDE, "--dev-names", "--"]
NO_WEBKIT = [HIDE, "--dev-names", "libwebkit2gtk-4.*.so*", "libjavascriptcoregtk-4.*.so*", "--"]

SKIPPED = 77


def namespaces_allowed():
    result = subprocess.run([HIDE, "--dev-names", "--", "true"], capture_output=True, text=True)
    if result.returncode == SKIPPED:
        print("skipped:", result.stderr.strip())
        return False
    check(result.returncode == 0, f"hide-libraries.sh failed: {result.stderr.strip()}")
    return True


def open_editor(args, home, screen, display, prefix, settings=()):
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": home, "DISPLAY": display}
    host = GuiHost(args.host, args.bundle, env, settings=settings, prefix=prefix)
    ready = host.expect("ready", timeout=60)
    x, y, w, h = (int(v) for v in ready.split()[2:6])
    return host, (x, y, w, h)


def check_runtime_names_only(args, home, screen, display):
    host, area = open_editor(args, home, screen, display, RUNTIME_ONLY)
    try:
        started = time.monotonic()
        wait_for("the page to be drawn with runtime libraries only",
                 lambda: screen.contrast(screen.shot("runtime-only-loading", numbered=False), area) > 0.03,
                 timeout=45, interval=0.5)
        step(f"runtime names only: the editor's page drawn {time.monotonic() - started:.1f} s after the window")
        screen.shot("runtime-only-editor")
        status = host.quit()
        host = None
        check(status == 0, f"the host ended with status {status}")
    finally:
        if host is not None:
            host.quit()


def check_webkit_missing(args, home, screen, display):
    host, area = open_editor(args, home, screen, display, NO_WEBKIT, settings=["gain_db=6"])
    try:
        x, y, w, h = area
        check((w, h) == (1093, 855), f"the editor opened at {w} x {h}, not 1093 x 855")
        # The message: light text on the black window, nowhere near a white
        # or empty window.
        def message_shown():
            shot = screen.shot("no-webkit-loading", numbered=False)
            return screen.contrast(shot, area) > 0.03 and screen.brightness(shot, area) < 0.3
        wait_for("the message naming the package to install", message_shown, timeout=15, interval=0.5)
        shot = screen.shot("no-webkit-message")
        step(f"WebKitGTK missing: the message is shown ({shot})")

        # The plug-in itself is unaffected: the test tone (-40 dBFS) comes out
        # 6 dB louder, automation moves the gain, and the state round-trips.
        host.send("audio on")
        wait_for("the output at -34 dBFS",
                 lambda: abs(float(host.send("level").split()[1]) + 34.0) <= 0.2, timeout=5)
        host.send("set gain_db -3", "set")
        host.wait_param("gain_db", -3.0)
        wait_for("the output at -43 dBFS",
                 lambda: abs(float(host.send("level").split()[1]) + 43.0) <= 0.2, timeout=5)
        check(int(host.send("state").split()[1]) > 0, "the plug-in saved no state")
        host.wait_param("gain_db", -3.0)
        status = host.quit()
        host = None
        check(status == 0, f"the host ended with status {status}")
    finally:
        if host is not None:
            host.quit()


def run(args):
    args.bundle = bundle_folder(args.bundle)
    os.makedirs(args.artifacts, exist_ok=True)
    for old in os.listdir(args.artifacts):
        if old.endswith(".png"):
            os.remove(os.path.join(args.artifacts, old))

    if not namespaces_allowed():
        return SKIPPED

    home = tempfile.mkdtemp(prefix="ostrel-runtime-home-")
    xvfb = None
    try:
        settings_file(home)  # a returning user: the page opens straight onto the device
        xvfb = Xvfb(SCREEN)
        screen = Screen(xvfb.display, args.artifacts)

        check_runtime_names_only(args, home, screen, xvfb.display)
        check_webkit_missing(args, home, screen, xvfb.display)
        xvfb.stop()
        xvfb = None

        check_standalone(args.standalone, home, args.artifacts, screen.count, prefix=RUNTIME_ONLY)
        step("runtime names only: the Standalone's page drawn in place")
        print("runtime libraries: all checks passed; screenshots in", args.artifacts)
        return 0
    finally:
        if xvfb is not None:
            xvfb.stop()
        shutil.rmtree(home, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--host", required=True)
    parser.add_argument("--bundle", required=True)
    parser.add_argument("--standalone", required=True)
    parser.add_argument("--artifacts", required=True)
    args = parser.parse_args()
    return reported("runtime libraries", lambda: run(args))


if __name__ == "__main__":
    sys.exit(main())
