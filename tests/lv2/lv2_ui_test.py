#!/usr/bin/env python3
"""The LV2's X11 UI: the same web-view editor, hosted through the framework's
LV2 hosting in ostrel-gui-host, under an Xvfb of the test's own, driven with
real input as the web view test drives the VST3's:

  - a session whose plug-in was left bypassed opens with the bypass still on
    (the host's enabled port does not undo it), and the page is drawn in the
    UI without a white web view while it loads;
  - clicks on the power and AUTO switches reach the host as parameter changes
    the plug-in sends (patch:Set), and the host's automation reaches the page;
  - a double-click on the knob opens the native gain entry, whose typed value
    the host receives;
  - the host closes cleanly.

Screenshots go to the artefacts folder.

  lv2_ui_test.py --host <ostrel-gui-host> --bundle <OSTREL Brisko.lv2 or its binary> --artifacts <folder>
"""

import argparse
import os
import shutil
import sys
import tempfile
import time
import traceback

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "webview"))
from webview_test import (AUTO_SWITCH, KNOB, POWER_SWITCH, SCREEN, GuiHost, Screen, TestFailure,  # noqa: E402
                          Xvfb, check, settings_file, step, wait_for)


def run(args):
    bundle = os.path.abspath(args.bundle)
    if not bundle.endswith(".lv2"):
        bundle = os.path.dirname(bundle)
    check(os.path.isdir(bundle), f"no bundle at {bundle}")
    os.makedirs(args.artifacts, exist_ok=True)
    for old in os.listdir(args.artifacts):
        if old.endswith(".png"):
            os.remove(os.path.join(args.artifacts, old))

    home = tempfile.mkdtemp(prefix="ostrel-lv2-ui-home-")
    xvfb = host = None
    try:
        settings_file(home)  # a returning user: the page opens straight onto the device
        xvfb = Xvfb(SCREEN)
        screen = Screen(xvfb.display, args.artifacts)
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": home, "DISPLAY": xvfb.display}

        host = GuiHost(args.host, bundle, env, settings=["bypass=1"])
        ready = host.expect("ready", timeout=60)
        step(ready)
        x, y, w, h = (int(v) for v in ready.split()[2:6])
        check((w, h) == (1093, 855), f"a fresh instance opens at 1093 x 855, not {w} x {h}")
        at = lambda fraction: (x + w * fraction[0], y + h * fraction[1])  # noqa: E731
        host.send("audio on")

        area = (x, y, w, h)
        loading = []

        def page_drawn():
            shot = screen.shot("loading", numbered=False)
            loading.append(screen.brightness(shot, area))
            return screen.contrast(shot, area) > 0.03

        wait_for("the page to be drawn in the LV2 UI", page_drawn, timeout=45, interval=0.5)
        step(f"page drawn; brightness while loading: {' '.join(f'{b:.2f}' for b in loading)}")
        check(max(loading) < 0.9, f"the UI showed a white web view while the page loaded: {loading}")
        time.sleep(1.5)  # the start-up reveal
        screen.shot("lv2-loaded-bypassed")
        check(host.params()["bypass"] == 1, "the restored bypass did not stick while the host ran")

        # The page learnt "bypassed" from telemetry, so its power switch turns it on.
        screen.click(at(POWER_SWITCH))
        host.wait_param("bypass", 0)
        time.sleep(0.6)
        screen.shot("lv2-power-on")
        step("power switch: the host sees bypass off")

        screen.click(at(AUTO_SWITCH))
        host.wait_param("auto_gain", 1)
        time.sleep(0.6)
        screen.shot("lv2-auto")
        step("AUTO switch: the host sees auto_gain on")

        # Host automation switches AUTO off: the page follows, so its switch turns it on again.
        host.send("set auto_gain 0", "set")
        time.sleep(0.6)
        screen.click(at(AUTO_SWITCH))
        host.wait_param("auto_gain", 1)
        screen.click(at(AUTO_SWITCH))
        host.wait_param("auto_gain", 0)
        step("host automation reaches the page")

        # The native gain entry over the knob.
        entry_size = (round(80 * w / 1093), round(40 * h / 855))
        knob = at(KNOB)

        def entry_window():
            for ew, eh, ex, ey in screen.top_level_windows():
                if (ew, eh) == entry_size and abs(ex + ew / 2 - knob[0]) <= 2 and abs(ey + eh / 2 - knob[1]) <= 2:
                    return (ex, ey, ew, eh)
            return None

        time.sleep(0.6)
        screen.click(knob, double=True)
        wait_for("the native gain entry", entry_window, timeout=5)
        screen.type("-6")
        screen.shot("lv2-entry")
        screen.key("Return")
        host.wait_param("gain_db", -6.0)
        wait_for("the entry to close", lambda: entry_window() is None, timeout=5)
        step("gain entry: the host sees -6.0 dB")

        status = host.quit()
        check(status == 0, f"the host ended with status {status}: {host.errors[-20:]}")
        host = None
        print("lv2 UI: all checks passed; screenshots in", args.artifacts)
    finally:
        if host is not None:
            errors = host.errors[-20:]
            host.quit()
            if errors:
                print("host stderr:", *errors, sep="\n  ", file=sys.stderr)
        if xvfb is not None:
            xvfb.stop()
        shutil.rmtree(home, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--host", required=True)
    parser.add_argument("--bundle", required=True)
    parser.add_argument("--artifacts", required=True)
    args = parser.parse_args()
    try:
        run(args)
    except TestFailure as failure:
        print("lv2 UI FAILED:", failure, file=sys.stderr)
        return 1
    except Exception:
        traceback.print_exc()
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
