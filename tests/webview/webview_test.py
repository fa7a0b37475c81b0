#!/usr/bin/env python3
"""The built plug-in in a windowed host, in the real web view, with real input.

Starts its own Xvfb on a free display number, opens the plug-in's editor in
ostrel-gui-host and drives it the way a user does, with xdotool:

  - the page is served from memory and drawn, and the window stays dark
    until it is (no white web view while it loads);
  - telemetry reaches the page: the page learns the switch states the host
    set (before the window opened, and by automation while it is open) and
    its clicks toggle from those states; its needle falls back to rest when the
    audio stops;
  - clicks on the AUTO switch and the power switch change auto_gain and bypass
    in the plug-in;
  - a double-click on the knob in MANUAL opens the native gain entry, where
    typing -6 and Return sets gain_db to -6.0; Escape changes nothing; a
    mouse press in the page leaves the entry open (the web view never takes
    the keyboard focus) and its release commits what was typed;
  - what the page stores (the language and a menu option, chosen in its
    menu) is there when the window opens again, in the same host process, in
    a new one and in the Standalone app, and comes over from the folder an
    earlier build of the Standalone kept it in; no per-opening data folders
    are left in the home folder.

With --standalone it also opens the Standalone app, whose window moves the
editor after the web view exists: the browser's embedded window must move with
it and fill the editor, leaving the app's "input muted" bar visible and no
strip of the window bare.

Every GUI process runs in its own process group and is ended as a group.
Screenshots are kept in the artefacts folder.

  webview_test.py --host <ostrel-gui-host> --bundle <OSTREL Brisko.vst3 or its .so> --artifacts <folder>
                  [--standalone <the Standalone app>]
"""

import argparse
import contextlib
import ctypes
import os
import queue
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import traceback

from screen_probe import ScreenProbe

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import framework_reports  # noqa: E402

SCREEN = (1280, 1000)

# Hit areas of the page, as fractions of the window (the page keeps the
# window's aspect, so these follow the window size).
AUTO_SWITCH = (0.2836 + 0.0348 / 2, 0.3310 + 0.1088 / 2)
POWER_SWITCH = (0.94 + 0.045 / 2, 0.31 + 0.13 / 2)
KNOB = (0.5133, 0.665)
NEUTRAL = (0.55, 0.10)  # plain device body, no control
MASCOT = (235 / 1093, 662 / 855)  # a click opens and closes the menu
MENU = (360 / 1093, 184 / 855, 321 / 1093, 500 / 855)  # x, y, width, height of the open menu
MENU_ADVICE_OFF = (520 / 1093, 332 / 855)  # with the menu scrolled to the top
MENU_ENGLISH = (520 / 1093, 426 / 855)  # with the menu scrolled to the bottom
METER = (0.37, 0.28, 0.45, 0.22)  # x, y, width, height: the needle meter's window

# Atoms a window manager would create; a bare Xvfb has none of them.
WM_ATOMS = [
    "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "WM_CHANGE_STATE", "WM_STATE",
    "_NET_WM_PING", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN", "_NET_WM_STATE_FULLSCREEN",
    "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_WINDOW_TYPE_COMBO",
    "_NET_WM_ALLOWED_ACTIONS", "_NET_WM_MOVERESIZE", "_NET_FRAME_EXTENTS", "_MOTIF_WM_HINTS",
    "_KDE_NET_WM_WINDOW_TYPE_OVERRIDE", "KWM_WIN_DECORATION", "_WIN_HINTS",
]


class TestFailure(Exception):
    pass


def reported(label, body, failures=(TestFailure,)):
    """A test script's exit status: body()'s (0 when it returns nothing), or 1
    after printing "<label> FAILED: <reason>" for one of the failures, or the
    traceback of anything else."""
    try:
        status = body()
    except failures as failure:
        print(f"{label} FAILED:", failure, file=sys.stderr)
        return 1
    except Exception:
        traceback.print_exc()
        return 1
    return 0 if status is None else status


START = time.monotonic()


def step(text):
    print(f"[{time.monotonic() - START:6.1f} s] {text}", flush=True)


def check(condition, message):
    if not condition:
        raise TestFailure(message)


def wait_for(what, predicate, timeout=10.0, interval=0.1):
    """Polls predicate until it returns a true value; returns that value."""
    deadline = time.monotonic() + timeout
    last = None
    while time.monotonic() < deadline:
        last = predicate()
        if last:
            return last
        time.sleep(interval)
    raise TestFailure(f"timed out after {timeout:.0f} s waiting for {what} (last: {last!r})")


def end_group(process, grace=5.0):
    if process is None or process.poll() is not None and not group_alive(process.pid):
        return
    for sig in (signal.SIGTERM, signal.SIGKILL):
        try:
            os.killpg(process.pid, sig)
        except ProcessLookupError:
            return
        deadline = time.monotonic() + grace
        while time.monotonic() < deadline:
            if process.poll() is not None and not group_alive(process.pid):
                return
            time.sleep(0.05)


def group_alive(pgid):
    try:
        os.killpg(pgid, 0)
        return True
    except ProcessLookupError:
        return False


class Xvfb:
    def __init__(self, size, wm_atoms=True):
        read_end, write_end = os.pipe()
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-noreset", "-nolisten", "tcp",
             "-screen", "0", f"{size[0]}x{size[1]}x24"],
            pass_fds=[write_end], start_new_session=True,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        number = b""
        with os.fdopen(read_end, "rb") as r:
            while not number.endswith(b"\n"):
                chunk = r.read(1)
                if not chunk:
                    break
                number += chunk
        check(number.strip(), "Xvfb did not report a display number")
        self.display = ":" + number.decode().strip()
        if wm_atoms:
            self.create_wm_atoms()

    def create_wm_atoms(self):
        x11 = ctypes.CDLL("libX11.so.6")
        x11.XOpenDisplay.restype = ctypes.c_void_p
        x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        connection = x11.XOpenDisplay(self.display.encode())
        check(connection, f"cannot open {self.display}")
        for name in WM_ATOMS:
            x11.XInternAtom(connection, name.encode(), 0)
        x11.XCloseDisplay(connection)  # -noreset keeps them

    def stop(self):
        end_group(self.process)


class GuiHost:
    """ostrel-gui-host with its command channel."""

    def __init__(self, host, bundle, env, settings=(), prefix=(), options=()):
        args = [*prefix, host, bundle, *options]
        for s in settings:
            args += ["--set", s]
        self.process = subprocess.Popen(args, env=env, start_new_session=True, text=True,
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.lines = queue.Queue()
        self.errors = []
        threading.Thread(target=self._read, args=(self.process.stdout, self.lines.put), daemon=True).start()
        threading.Thread(target=self._read, args=(self.process.stderr, self._error), daemon=True).start()

    @staticmethod
    def _read(stream, sink):
        for line in stream:
            sink(line.rstrip("\n"))

    def _error(self, line):
        self.errors.append(line)
        framework_reports.forward(line, "host")

    def expect(self, prefix, timeout=10.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            check(self.process.poll() is None,
                  f"the host ended with status {self.process.returncode}: {self.errors[-20:]}")
            try:
                line = self.lines.get(timeout=0.1)
            except queue.Empty:
                continue
            if line.startswith(prefix):
                return line
        raise TestFailure(f"no '{prefix}' from the host within {timeout:.0f} s")

    def post(self, command):
        """Sends a command without waiting for its reply."""
        self.process.stdin.write(command + "\n")
        self.process.stdin.flush()

    def send(self, command, reply_prefix=None):
        self.post(command)
        return self.expect(reply_prefix or command.split()[0])

    def params(self):
        line = self.send("params")
        return {k: float(v) for k, v in re.findall(r"(\w+)=(-?[\d.]+)", line)}

    def wait_param(self, name, value, timeout=5.0):
        return wait_for(f"{name} = {value}",
                        lambda: abs(self.params()[name] - value) < 0.005, timeout=timeout)

    def quit(self):
        if self.process.poll() is None:
            try:
                self.process.stdin.write("quit\n")
                self.process.stdin.flush()
                self.process.wait(timeout=15)
            except (BrokenPipeError, subprocess.TimeoutExpired):
                pass
        end_group(self.process)
        return self.process.returncode


class Screen:
    def __init__(self, display, artifacts):
        self.env = dict(os.environ, DISPLAY=display)
        self.artifacts = artifacts
        self.count = 0

    def run(self, *args):
        return subprocess.run(list(args), env=self.env, check=True, capture_output=True, text=True).stdout

    def shot(self, name, numbered=True):
        if numbered:
            self.count += 1
        path = os.path.join(self.artifacts, f"{self.count:02d}-{name}.png")
        self.run("import", "-window", "root", path)
        return path

    def contrast(self, path, area):
        """Standard deviation of the brightness in an area: 0 for a blank
        (black or white) web view, clearly more for a drawn page."""
        x, y, w, h = area
        text = self.run("convert", path, "-crop", f"{w}x{h}+{x}+{y}", "+repage",
                        "-colorspace", "Gray", "-format", "%[fx:standard_deviation]", "info:")
        try:
            value = float(text)
        except ValueError:
            return 0.0
        return 0.0 if value != value else value

    def brightness(self, path, area):
        """Mean brightness of an area, 0 (black) to 1 (white)."""
        x, y, w, h = area
        return float(self.run("convert", path, "-crop", f"{w}x{h}+{x}+{y}", "+repage",
                              "-colorspace", "Gray", "-format", "%[fx:mean]", "info:"))

    def changed_pixels(self, first, second, area, second_area=None):
        """How many pixels of an area differ clearly between two screenshots
        (in the second one at second_area's place, when given)."""
        x, y, w, h = area
        sx, sy = (second_area or area)[:2]
        text = self.run("convert", "(", first, "-crop", f"{w}x{h}+{x}+{y}", "+repage", ")",
                        "(", second, "-crop", f"{w}x{h}+{sx}+{sy}", "+repage", ")",
                        "-compose", "difference", "-composite", "-colorspace", "Gray",
                        "-threshold", "12%", "-format", "%[fx:round(mean*w*h)]", "info:")
        return int(float(text))

    def wheel(self, point, clicks):
        """Turns the mouse wheel over a point: down for positive clicks."""
        x, y = (round(v) for v in point)
        self.run("xdotool", "mousemove", str(x), str(y))
        time.sleep(0.05)
        self.run("xdotool", "click", "--repeat", str(abs(clicks)), "--delay", "30", "5" if clicks > 0 else "4")

    def move(self, point):
        x, y = (round(v) for v in point)
        self.run("xdotool", "mousemove", str(x), str(y))

    def click(self, point, double=False):
        x, y = (round(v) for v in point)
        self.run("xdotool", "mousemove", str(x), str(y))
        time.sleep(0.05)
        if double:
            self.run("xdotool", "click", "--repeat", "2", "--delay", "90", "1")
        else:
            self.run("xdotool", "click", "1")

    def press(self, point):
        x, y = (round(v) for v in point)
        self.run("xdotool", "mousemove", str(x), str(y))
        time.sleep(0.05)
        self.run("xdotool", "mousedown", "1")

    def release(self):
        self.run("xdotool", "mouseup", "1")

    def type(self, text):
        self.run("xdotool", "type", "--delay", "40", "--", text)

    def key(self, name):
        self.run("xdotool", "key", name)

    def top_level_windows(self):
        """(width, height, x, y) of every top-level window."""
        out = self.run("xwininfo", "-root", "-children")
        return [tuple(int(v) for v in m.groups())
                for m in re.finditer(r"^\s+0x[0-9a-f]+ .*?\s(\d+)x(\d+)\+(-?\d+)\+(-?\d+)", out, re.M)]


    def windows(self):
        """(id, name, width, height, absolute x, absolute y) of every window."""
        out = self.run("xwininfo", "-root", "-tree")
        pattern = r"^\s+(0x[0-9a-f]+) (.*?)\s+(\d+)x(\d+)\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+)\s*$"
        return [(m[1], m[2], int(m[3]), int(m[4]), int(m[5]), int(m[6]))
                for m in re.finditer(pattern, out, re.M)]


def watch_for_white(display, area, whites, timeout=45):
    """Records the share of white in an area every 20 ms until a page (not a
    blank view) is drawn there."""
    probe = ScreenProbe(display, area)
    try:
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            _, contrast, white = probe.brightness_and_contrast()
            whites.append(white)
            if contrast > 0.03 and white < 0.05:
                return
            time.sleep(0.02)
    finally:
        probe.close()


def check_standalone(app, home, artifacts, shots_so_far, prefix=(), menu_reference=None):
    """The Standalone app's page covers exactly its editor, below the bar the
    app shows while the audio input is muted. On a bare X server (no window
    manager has run, so none of its atoms exist) in a UTF-8 locale, the app's
    window places its content, and the editor with it, only after the web
    view's window exists: the page must follow that move."""
    xvfb = Xvfb(SCREEN, wm_atoms=False)
    screen = Screen(xvfb.display, artifacts)
    screen.count = shots_so_far  # the screenshots go on from the host's
    # Started by its name through PATH, as a desktop menu entry or a shell
    # starts an installed program.
    env = {"PATH": os.path.dirname(os.path.abspath(app)) + ":" + os.environ.get("PATH", "/usr/bin:/bin"),
           "HOME": home, "DISPLAY": xvfb.display, "LANG": "C.UTF-8"}
    process = subprocess.Popen([*prefix, os.path.basename(app)], env=env, start_new_session=True,
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    threading.Thread(target=lambda: [framework_reports.forward(line, "standalone") for line in process.stderr],
                     daemon=True).start()
    try:
        def frame_and_page():
            windows = screen.windows()
            frames = [w for w in windows if w[1].startswith('"OSTREL Brisko"') and w[2] > 1093 and w[3] > 855]
            pages = [w for w in windows if (w[2], w[3]) == (1093, 855)]
            return (frames[0], pages) if frames and pages else None

        def page_area():
            (_, _, fw, fh, fx, fy), _ = wait_for("the Standalone window", frame_and_page)
            border = (fw - 1093) // 2
            return (fx + border, fy + fh - border - 855, 1093, 855)

        wait_for("the Standalone window with its web view", frame_and_page, timeout=60, interval=0.5)
        wait_for("the Standalone's page to be drawn",
                 lambda: screen.contrast(screen.shot("standalone-loading", numbered=False), page_area()) > 0.03,
                 timeout=45, interval=0.5)
        time.sleep(1.0)  # the window and the web view settle into place
        shot = screen.shot("standalone")
        frame, pages = wait_for("the Standalone window", frame_and_page)
        border = (frame[2] - 1093) // 2
        expected = (frame[4] + border, frame[5] + frame[3] - border - 855)
        placed = [(w[4], w[5]) for w in pages]
        step(f"standalone: window {frame[2]} x {frame[3]} at {frame[4]},{frame[5]}; page windows at {placed}")
        check(all(p == expected for p in placed),
              f"the page is not where the editor is (the bottom of the window, {expected}): {placed}; see {shot}")
        if menu_reference is not None:
            # The page's preferences are the plug-in's: the same folder.
            reference, reference_area = menu_reference
            page = (expected[0], expected[1], 1093, 855)
            at = lambda fraction: (page[0] + 1093 * fraction[0], page[1] + 855 * fraction[1])
            time.sleep(1.0)
            menu = menu_shot(screen, at, "standalone-menu")
            changed = screen.changed_pixels(reference, menu, reference_area, menu_area(page))
            step(f"standalone: {changed} pixels of its menu differ from the plug-in's choice")
            check(changed < 1500, f"the Standalone does not see the plug-in's page preferences; see {menu}")
        check(process.poll() is None, f"the Standalone app ended with status {process.returncode}")
    finally:
        end_group(process)
        xvfb.stop()


def menu_shot(screen, at, name):
    """Opens the menu (scrolled to its top), screenshots it with the mouse
    away from it, closes it; returns the screenshot."""
    screen.click(at(MASCOT))
    time.sleep(0.8)
    screen.move(at(NEUTRAL))
    time.sleep(0.4)
    shot = screen.shot(name)
    screen.click(at(MASCOT))
    time.sleep(0.5)
    return shot


def menu_area(area):
    x, y, w, h = area
    return (round(x + w * MENU[0]), round(y + h * MENU[1]), round(w * MENU[2]), round(h * MENU[3]))


def page_data_folders(home):
    """The web view's data folders in the home folder: the product's profile
    and any named after a temporary helper program."""
    found = []
    for base in (".local/share", ".cache", ".config/KESTRANE_AUDIO/OstrelBrisko"):
        folder = os.path.join(home, base)
        if os.path.isdir(folder):
            found += [os.path.join(base, n) for n in sorted(os.listdir(folder))]
    return found


def check_preferences(args, home, screen, env):
    """What the page stores survives its window: English and Advice OFF,
    chosen through the page's menu, are there when the window opens again in
    the same host process and in a new one, and when they come from the
    folder an earlier build of the Standalone kept them in. Returns the
    menu's screenshot and its area, for the Standalone to compare with."""
    def open_page(host):
        ready = host.expect("ready", timeout=60)
        x, y, w, h = (int(v) for v in ready.split()[2:6])
        wait_for("the page to be drawn",
                 lambda: screen.contrast(screen.shot("prefs-loading", numbered=False), (x, y, w, h)) > 0.03,
                 timeout=45, interval=0.5)
        time.sleep(2.0)  # the start-up reveal
        return (x, y, w, h), lambda fraction: (x + w * fraction[0], y + h * fraction[1])

    host = GuiHost(args.host, args.bundle, env)
    try:
        area, at = open_page(host)
        default = menu_shot(screen, at, "prefs-menu-default")

        screen.click(at(MASCOT))
        time.sleep(0.8)
        screen.click(at(MENU_ADVICE_OFF))
        time.sleep(0.3)
        screen.wheel(at((MENU[0] + MENU[2] / 2, MENU[1] + MENU[3] / 2)), 20)
        time.sleep(0.8)
        screen.click(at(MENU_ENGLISH))
        time.sleep(0.5)
        screen.wheel(at((MENU[0] + MENU[2] / 2, MENU[1] + MENU[3] / 2)), -20)
        time.sleep(0.8)
        screen.click(at(MASCOT))
        time.sleep(0.5)
        chosen = menu_shot(screen, at, "prefs-menu-chosen")
        differs = screen.changed_pixels(default, chosen, menu_area(area))
        step(f"preferences: English and Advice OFF chosen ({differs} pixels of the menu changed)")
        check(differs > 3000, f"choosing English and Advice OFF did not change the menu ({differs} pixels)")

        def same_menu(shot, what):
            changed = screen.changed_pixels(chosen, shot, menu_area(area))
            step(f"preferences: {what}: {changed} pixels of the menu differ from the choice")
            check(changed < differs / 10, f"{what}: the page forgot its preferences ({changed} pixels differ; "
                                          f"see {shot})")

        host.send("close", "closed")
        host.post("open")
        area, at = open_page(host)
        same_menu(menu_shot(screen, at, "prefs-menu-reopened"), "reopened in the same host")
        check(host.quit() == 0, "the host did not end cleanly")
        host = GuiHost(args.host, args.bundle, env)
        area, at = open_page(host)
        same_menu(menu_shot(screen, at, "prefs-menu-new-host"), "opened in a new host process")
        check(host.quit() == 0, "the host did not end cleanly")

        # A user of an earlier build: the page's data lies where WebKitGTK put
        # it by default for the Standalone app; it is carried over once.
        profile = os.path.join(home, ".config/KESTRANE_AUDIO/OstrelBrisko/WebView2Profile")
        earlier = os.path.join(home, ".local/share/OSTREL Brisko")
        os.makedirs(os.path.dirname(earlier), exist_ok=True)
        shutil.move(profile, earlier)
        host = GuiHost(args.host, args.bundle, env)
        area, at = open_page(host)
        same_menu(menu_shot(screen, at, "prefs-menu-carried-over"), "carried over from an earlier build")
        check(host.quit() == 0, "the host did not end cleanly")
        host = None
        shutil.rmtree(earlier)

        folders = page_data_folders(home)
        step(f"preferences: data folders in the home folder: {folders}")
        check(not [f for f in folders if "juce_linux_subprocess" in f],
              f"the web view left folders named after its temporary helper: {folders}")
        check(any(f.endswith("WebView2Profile") for f in folders), f"no profile folder: {folders}")
        return chosen, menu_area(area)
    finally:
        if host is not None:
            host.quit()


def settings_file(home, first_launch_done=True, folder=None):
    """A returning user's settings file (or a new user's), where the product
    keeps it: ~/.config/KESTRANE_AUDIO, or the folder given."""
    folder = folder or os.path.join(home, ".config", "KESTRANE_AUDIO")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "OstrelBrisko.xml"), "w", newline="") as f:
        f.write('<?xml version="1.0" encoding="UTF-8"?>\r\n\r\n<PROPERTIES>\r\n'
                f'  <VALUE name="isFirstLaunch" val="{0 if first_launch_done else 1}"/>\r\n'
                '</PROPERTIES>\r\n')


def bundle_folder(path):
    """The .vst3 folder, also when given the module inside it
    (<bundle>/Contents/x86_64-linux/<name>.so)."""
    path = os.path.abspath(path)
    if path.endswith(".so"):
        path = os.path.dirname(os.path.dirname(os.path.dirname(path)))
    return path


def check_editor(host_binary, bundle, screen, env):
    """The editor in the windowed host, driven as a user drives it (see the
    list above): a project left bypassed, the page drawn without white, the
    switches, host automation, the native gain entry and the meter. The bundle
    is a VST3 or an LV2 (its X11 UI)."""
    # A project whose plug-in was left bypassed.
    host = GuiHost(host_binary, bundle, env, settings=["bypass=1"])
    try:
        step("host started")
        # From the start, the window's area (where the host puts it) watched
        # every 20 ms for a white web view until the page is drawn.
        whites = []
        watcher = threading.Thread(target=watch_for_white, args=(screen.env["DISPLAY"], (40, 40, 1093, 855), whites),
                                   daemon=True)
        watcher.start()
        ready = host.expect("ready", timeout=60)
        step(ready)
        x, y, w, h = (int(v) for v in ready.split()[2:6])
        check((w, h) == (1093, 855), f"a fresh instance opens at 1093 x 855, not {w} x {h}")
        at = lambda fraction: (x + w * fraction[0], y + h * fraction[1])
        host.send("audio on")

        # The page, from memory: the black window turns into the device, and
        # never shows the web view's own white while the page loads.
        area = (x, y, w, h)
        loading = []

        def page_drawn():
            shot = screen.shot("loading", numbered=False)
            loading.append(screen.brightness(shot, area))
            return screen.contrast(shot, area) > 0.03

        wait_for("the page to be drawn", page_drawn, timeout=45, interval=0.5)
        step(f"brightness while loading: {' '.join(f'{b:.2f}' for b in loading)}")
        check(max(loading) < 0.9, f"the window showed a white web view while the page loaded: {loading}")
        watcher.join(timeout=45)
        step(f"white while loading, watched every 20 ms: at most {max(whites, default=0):.0%} of the window")
        check(whites and max(whites) < 0.2, f"the window showed a white web view while the page loaded: {whites[-5:]}")
        time.sleep(1.5)  # the start-up reveal
        screen.shot("loaded-bypassed")
        step("page drawn")
        check(host.params()["bypass"] == 1, "the host's bypass did not stick")

        # The page learnt "bypassed" from telemetry, so its power switch turns it on.
        screen.click(at(POWER_SWITCH))
        host.wait_param("bypass", 0)
        time.sleep(0.6)
        screen.shot("power-on")
        step("power")

        # AUTO on and off again.
        screen.click(at(AUTO_SWITCH))
        host.wait_param("auto_gain", 1)
        time.sleep(0.6)
        screen.shot("auto")
        screen.click(at(AUTO_SWITCH))
        host.wait_param("auto_gain", 0)
        time.sleep(0.6)

        # Host automation switches AUTO on: the page follows, and its switch turns it off.
        host.send("set auto_gain 1", "set")
        time.sleep(0.6)
        screen.shot("auto-by-automation")
        screen.click(at(AUTO_SWITCH))
        host.wait_param("auto_gain", 0)
        time.sleep(0.6)
        screen.shot("manual")
        step("auto switch")

        # The native gain entry over the knob.
        entry_size = (round(80 * w / 1093), round(40 * h / 855))
        knob = at(KNOB)

        def entry_window():
            for ew, eh, ex, ey in screen.top_level_windows():
                if (ew, eh) == entry_size and abs(ex + ew / 2 - knob[0]) <= 2 and abs(ey + eh / 2 - knob[1]) <= 2:
                    return (ex, ey, ew, eh)
            return None

        def open_entry():
            check(entry_window() is None, "the gain entry is already open")
            screen.click(knob, double=True)
            try:
                return wait_for("the native gain entry", entry_window, timeout=5)
            except TestFailure:
                screen.shot("no-entry")
                raise TestFailure(f"no gain entry of {entry_size} at {knob} after a double-click on the knob; "
                                  f"windows: {screen.top_level_windows()}")

        cases = [
            # typed, how it ends, gain_db afterwards
            ("-6", "Return", -6.0),
            ("12", "Escape", -6.0),
            ("99", "click", 24.0),
            ("12,5", "Return", 12.0),
        ]
        for typed, ending, expected in cases:
            open_entry()
            screen.type(typed)
            screen.shot(f"entry-{typed.replace(',', '_')}")
            if ending == "click":
                # Pressing in the page keeps the entry (the web view never
                # takes the focus); releasing hands the focus back to the
                # host, which commits.
                before = host.params()["gain_db"]
                screen.press(at(NEUTRAL))
                time.sleep(0.8)
                check(entry_window() is not None, "a mouse press in the page closed the gain entry")
                check(host.params()["gain_db"] == before, "a mouse press in the page committed the gain entry")
                screen.release()
            else:
                screen.key(ending)
            host.wait_param("gain_db", expected)
            step(f"entry {typed} {ending}")
            wait_for("the entry to close", lambda: entry_window() is None, timeout=5)
            time.sleep(0.3)

        # Levels reach the page too. The test tone (-40 dBFS) with +22 dB of
        # gain reads 0 VU; with the audio stopped the telemetry goes stale and
        # the needle falls back to rest.
        host.send("set gain_db 22", "set")
        host.wait_param("gain_db", 22.0)
        time.sleep(2.0)
        meter = (round(x + w * METER[0]), round(y + h * METER[1]), round(w * METER[2]), round(h * METER[3]))
        playing = screen.shot("audio-on")
        host.send("audio off")
        time.sleep(2.5)
        stopped = screen.shot("audio-off")
        changed = screen.changed_pixels(playing, stopped, meter)
        step(f"meter: {changed} pixels changed when the audio stopped")
        check(changed > 200, f"the meter did not move when the audio stopped ({changed} pixels changed)")

        final = host.params()
        check(final["auto_gain"] == 0 and final["bypass"] == 0, f"switches moved on their own: {final}")

        status = host.quit()
        check(status == 0, f"the host ended with status {status}: {host.errors[-20:]}")
    finally:
        if host.process.poll() is None:
            errors = host.errors[-20:]
            host.quit()
            if errors:
                print("host stderr:", *errors, sep="\n  ", file=sys.stderr)


def tree(folder):
    """Every file and folder below folder, as sorted relative paths."""
    return sorted(os.path.relpath(os.path.join(d, n), folder)
                  for d, folders, names in os.walk(folder) for n in folders + names)


def check_settings_place(host_binary, bundle, screen):
    """The editor of a user upgrading from a version that kept its settings in
    ~/KESTRANE_AUDIO, with HOME and XDG_CONFIG_HOME pointed at fresh folders:
    the file moves to $XDG_CONFIG_HOME/KESTRANE_AUDIO with its window size
    and first-launch flag, the emptied folder goes, and the web view's data
    lies beside it; then a user who never had the earlier folder. Whatever
    else appears in either folder is listed."""
    work = tempfile.mkdtemp(prefix="ostrel-settings-place-")
    try:
        for case, earlier in (("upgrading", True), ("new", False)):
            home, config = os.path.join(work, case, "home"), os.path.join(work, case, "config")
            os.makedirs(home)
            os.makedirs(config)
            if earlier:
                settings_file(home, folder=os.path.join(home, "KESTRANE_AUDIO"))
                with open(os.path.join(home, "KESTRANE_AUDIO", "OstrelBrisko.xml"), "r+", newline="") as f:
                    text = f.read().replace("</PROPERTIES>", '  <VALUE name="windowWidth" val="1000"/>\r\n'
                                                             '  <VALUE name="windowHeight" val="782"/>\r\n</PROPERTIES>')
                    f.seek(0)
                    f.write(text)
            env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": home, "XDG_CONFIG_HOME": config,
                   "DISPLAY": screen.env["DISPLAY"]}
            host = GuiHost(host_binary, bundle, env)
            try:
                ready = host.expect("ready", timeout=60)
                w, h = (int(v) for v in ready.split()[4:6])
                if earlier:
                    check((w, h) == (1000, 782), f"the moved settings' window size was not used: {w} x {h}")
                time.sleep(3.0)  # the page loads and stores what it stores
                check(host.quit() == 0, f"the host did not end cleanly: {host.errors[-20:]}")
            finally:
                if host.process.poll() is None:
                    host.quit()
            made_home, made_config = tree(home), tree(config)
            step(f"settings place, {case} user: created in HOME {made_home}; in XDG_CONFIG_HOME "
                 f"{[p for p in made_config if p.count('/') < 3]}")
            settings = os.path.join(config, "KESTRANE_AUDIO", "OstrelBrisko.xml")
            check(os.path.isfile(settings), f"no settings file at {settings}: {made_config}")
            with open(settings, newline="") as f:
                stored = f.read()
            if earlier:
                check('name="isFirstLaunch" val="0"' in stored and 'name="windowWidth" val="1000"' in stored,
                      f"the moved settings lost their values: {stored!r}")
            check("KESTRANE_AUDIO" in made_config and "KESTRANE_AUDIO/OstrelBrisko/WebView2Profile" in made_config,
                  f"the web view's data is not beside the settings: {made_config}")
            check(not any(p.startswith(("KESTRANE_AUDIO", ".config")) for p in made_home),
                  f"settings or web view data were left in HOME: {made_home}")
    finally:
        shutil.rmtree(work, ignore_errors=True)


@contextlib.contextmanager
def returning_user_screen(artifacts, home_prefix):
    """A returning user (the page opens straight onto the device) in a private
    home, an Xvfb of its own and an emptied screenshot folder. Yields the
    home, the screen and the environment for the programs; afterwards ends
    the Xvfb and removes the home."""
    os.makedirs(artifacts, exist_ok=True)
    for old in os.listdir(artifacts):
        if old.endswith(".png"):
            os.remove(os.path.join(artifacts, old))

    for tool in ("Xvfb", "xdotool", "xwininfo", "import", "convert"):
        check(shutil.which(tool), f"{tool} is missing (scripts/setup.sh installs it)")

    home = tempfile.mkdtemp(prefix=home_prefix)
    xvfb = None
    try:
        settings_file(home)
        xvfb = Xvfb(SCREEN)
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": home, "DISPLAY": xvfb.display}
        yield home, Screen(xvfb.display, artifacts), env
    finally:
        if xvfb is not None:
            xvfb.stop()
        shutil.rmtree(home, ignore_errors=True)


def run(args):
    args.bundle = bundle_folder(args.bundle)
    check(os.path.isdir(args.bundle), f"no bundle at {args.bundle}")

    with returning_user_screen(args.artifacts, "ostrel-webview-home-") as (home, screen, env):
        check_editor(args.host, args.bundle, screen, env)
        check_settings_place(args.host, args.bundle, screen)
        step("settings place")

        menu_reference = check_preferences(args, home, screen, env)

        if args.standalone:
            check_standalone(args.standalone, home, args.artifacts, screen.count, menu_reference=menu_reference)
            step("standalone")
        print("webview end-to-end: all checks passed; screenshots in", args.artifacts)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--host", required=True)
    parser.add_argument("--bundle", required=True)
    parser.add_argument("--artifacts", required=True)
    parser.add_argument("--standalone")
    args = parser.parse_args()
    return reported("webview end-to-end", lambda: run(args))


if __name__ == "__main__":
    sys.exit(main())
