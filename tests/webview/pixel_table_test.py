#!/usr/bin/env python3
"""The device as the real web view (WebKitGTK) draws it, against reference
screenshots: whatever changes in how the page draws its needle, lamps and
meter, what the user sees must not change.

Opens the built plug-in's editor in ostrel-gui-host under an Xvfb of its own,
as a returning user, and plays a steady sine through it at the output levels
of the table below (input level and gain set through the host, as audio and
automation reach the plug-in): every key point of the colour lamp's table and
levels between them, so that the needle stands at nine angles; the clip lamp
lit by a +3 dBFS output, still lit after the level drops, and put out by a
click on it; AUTO; bypass with the meter light off. Once the page stands
still, it has the web view paint the whole page afresh (the view resized and
back, as a host resizes it), screenshots the device (the whole device but the
mascot and the speech bubble, which move on their own) and compares it with
the reference screenshot of that case, pixel by pixel.

The references (tests/webview/pixel-table/) are kept compact: the first
case's device whole, and for every other case only the pixels that differ
from it.

  pixel_table_test.py --host <ostrel-gui-host> --bundle <OSTREL Brisko.vst3> --artifacts <folder>
                      [--references <folder>] [--capture | --capture-new]

--capture writes the references from the build at hand instead of comparing;
--capture-new writes only those of cases that have none yet (a case added to
the table, against the same first case) and compares the others.
Every case's screenshot and, where it differs, an image of the differences
(grey: within 2 levels in 255; red: beyond) are kept in the artefacts folder.
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

from webview_test import GuiHost, Screen, TestFailure, Xvfb, bundle_folder, check, reported, settings_file, step

HERE = os.path.dirname(os.path.abspath(__file__))
REFERENCES = os.path.join(HERE, "pixel-table")
SCREEN = (1280, 1000)

# The device in design pixels (x, y, width, height): everything but the
# mascot's box (35..435 x 407..807) and the speech bubble below y 665.
REGIONS = {
    "upper": (300, 96, 793, 311),   # meter window, clip lamp, AUTO and power switches, the header
    "lower": (436, 407, 657, 258),  # knob, colour lamp and its glow
}
CLIP_LAMP = (936, 269)

# Every case: what the host plays and sets, then the page is left to settle.
# level: the sine's peak level, dBFS; gain: dB; the output is their sum.
CASES = [
    # name                 steps
    ("out-70", [("gain", -24), ("level", -46)]),
    ("out-50", [("gain", 0), ("level", -50)]),
    ("out-40", [("level", -40)]),          # lamp key point: dim blue
    ("out-33", [("level", -33)]),
    ("out-26", [("level", -26)]),          # key point: blue
    ("out-22", [("level", -22)]),
    ("out-18.3", [("level", -18.3)]),      # key point: green begins
    ("out-18", [("level", -18)]),          # 0 VU
    ("out-17.7", [("level", -17.7)]),      # key point: green ends
    ("out-15", [("level", -15)]),          # the lamp's solid green (a sine's RMS is 3 dB below its peak)
    ("out-15.5", [("level", -15.5)]),
    ("out-13.5", [("level", -13.5)]),      # key point: yellow
    ("out-12", [("level", -12)]),          # between green and yellow
    ("out-7", [("gain", 6), ("level", -13)]),
    ("out-2", [("level", -8)]),            # between yellow and red, the glow near its brightest
    ("out+3-clip", [("gain", 12), ("level", -9)]),   # key point 0 dBFS passed: red, clip lamp lit
    ("out-22-clip-held", [("gain", 0), ("level", -22)]),
    ("out-22-clip-reset", [("click", CLIP_LAMP)]),
    ("auto", [("level", -30), ("set", "auto_gain 1")]),
    ("bypass", [("set", "auto_gain 0"), ("set", "bypass 1")]),
    ("bypass-loud", [("level", -7)]),      # levels do not reach the meter while bypassed
    ("bypass-off", [("level", -22), ("set", "bypass 0")]),
]

# How close every case must come to its reference: the share of device
# pixels within 2 levels in 255 on every channel, and the largest difference
# of any channel. The needle stops within 0.04 degrees of its target (its
# ballistics), so between two runs its anti-aliased edges may differ a
# little; nothing else may.
TOLERANCE = {"within_2": 0.995, "largest": 255}


def grab(screen, origin, name):
    """The device's regions from one screenshot, as raw RGB bytes."""
    shot = screen.shot(name, numbered=False)
    crops = {}
    for region, (x, y, w, h) in REGIONS.items():
        crops[region] = subprocess.run(
            ["convert", shot, "-crop", f"{w}x{h}+{origin[0] + x}+{origin[1] + y}", "+repage",
             "-depth", "8", "rgb:-"], check=True, capture_output=True).stdout
        check(len(crops[region]) == w * h * 3, f"a crop of {region} has {len(crops[region])} bytes")
    return shot, crops


def repaint_whole(host):
    """The web view paints the whole page afresh: the view resized by a few
    pixels and back (a new backing store), as after a host's resize."""
    host.send("size 1097 858", "size")
    time.sleep(1.0)
    host.send("size 1093 855", "size")
    time.sleep(1.5)


def settled(screen, origin, name, timeout=25.0):
    """The device once two screenshots 0.4 s apart agree (the needle has
    stopped, the lamps' transitions ended)."""
    deadline = time.monotonic() + timeout
    shot, last = grab(screen, origin, name)
    while time.monotonic() < deadline:
        time.sleep(0.4)
        shot, crops = grab(screen, origin, name)
        if crops == last:
            return shot, crops
        last = crops
    raise TestFailure(f"{name}: the device never stood still within {timeout:.0f} s")


def write_png(path, raw, size, mode):
    w, h = size
    subprocess.run(["convert", "-size", f"{w}x{h}", "-depth", "8", f"{mode}:-", "-define", "png:compression-level=9",
                    f"png24:{path}" if mode == "rgb" else f"png32:{path}"], input=raw, check=True)


def read_png(path, mode):
    return subprocess.run(["convert", path, "-depth", "8", f"{mode}:-"], check=True, capture_output=True).stdout


def delta(base, crops):
    """RGBA: the pixels that differ from the base, transparent elsewhere."""
    out = bytearray(len(crops) // 3 * 4)
    for i in range(0, len(crops), 3):
        if crops[i:i + 3] != base[i:i + 3]:
            j = i // 3 * 4
            out[j:j + 3] = crops[i:i + 3]
            out[j + 3] = 255
    return bytes(out)


def undelta(base, rgba):
    out = bytearray(base)
    for j in range(3, len(rgba), 4):
        if rgba[j]:
            i = j // 4 * 3
            out[i:i + 3] = rgba[j - 3:j]
    return bytes(out)


def compare(reference, actual):
    """(pixels, pixels within 2 levels on every channel, largest channel
    difference, per-pixel difference as a greyscale-and-red RGB image)."""
    within = largest = 0
    picture = bytearray(len(actual))
    for i in range(0, len(actual), 3):
        d = max(abs(actual[i] - reference[i]), abs(actual[i + 1] - reference[i + 1]), abs(actual[i + 2] - reference[i + 2]))
        if d <= 2:
            within += 1
            picture[i] = picture[i + 1] = picture[i + 2] = d * 40
        else:
            picture[i] = 255
        largest = max(largest, d)
    return len(actual) // 3, within, largest, bytes(picture)


def run_cases(args, capture):
    references = args.references
    if capture:
        shutil.rmtree(references, ignore_errors=True)
        os.makedirs(references)
    os.makedirs(args.artifacts, exist_ok=True)
    for old in os.listdir(args.artifacts):
        if old.endswith(".png"):
            os.remove(os.path.join(args.artifacts, old))

    home = tempfile.mkdtemp(prefix="ostrel-pixel-home-")
    xvfb = host = None
    results = []
    try:
        settings_file(home)
        xvfb = Xvfb(SCREEN)
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": home, "DISPLAY": xvfb.display}
        screen = Screen(xvfb.display, args.artifacts)
        host = GuiHost(args.host, bundle_folder(args.bundle), env)
        ready = host.expect("ready", timeout=60)
        x, y, w, h = (int(v) for v in ready.split()[2:6])
        check((w, h) == (1093, 855), f"the editor opens at 1093 x 855, not {w} x {h}")
        origin = (x, y)
        host.send("audio level -100", "audio")
        time.sleep(6.0)  # the curtain opens and the mascot greets
        base = {}
        for name, steps in CASES:
            for kind, value in steps:
                if kind == "gain":
                    host.send(f"set gain_db {value}", "set")
                elif kind == "level":
                    host.send(f"audio level {value}", "audio")
                elif kind == "set":
                    host.send(f"set {value}", "set")
                elif kind == "click":
                    screen.click((x + value[0], y + value[1]))
                    screen.move((x + 1060, y + 60))
            time.sleep(6.0 if name == "auto" else 2.0)
            settled(screen, origin, name)
            # Compared is what the page draws when it paints everything at once:
            # what a run of partial repaints leaves on screen depends on the
            # order the web view painted them in, the same page can differ
            # from run to run where an old repaint's edge was.
            repaint_whole(host)
            shot, crops = settled(screen, origin, name)
            kept = os.path.join(args.artifacts, f"{len(results) + 1:02d}-{name}.png")
            shutil.move(shot, kept)
            row = {"case": name, "pixels": 0, "within_2": 0, "largest": 0}
            for region, (_, _, rw, rh) in REGIONS.items():
                reference_file = os.path.join(references, f"{region}.png" if not base.get(region) and capture or
                                              name == CASES[0][0] else f"{name}-{region}.png")
                if capture:
                    if region not in base:
                        base[region] = crops[region]
                        write_png(os.path.join(references, f"{region}.png"), crops[region], (rw, rh), "rgb")
                    else:
                        write_png(os.path.join(references, f"{name}-{region}.png"), delta(base[region], crops[region]),
                                  (rw, rh), "rgba")
                    continue
                if region not in base:
                    base[region] = read_png(os.path.join(references, f"{region}.png"), "rgb")
                if args.capture_new and not os.path.exists(reference_file):
                    write_png(reference_file, delta(base[region], crops[region]), (rw, rh), "rgba")
                    step(f"{name}: {region} captured")
                reference = base[region] if name == CASES[0][0] else undelta(
                    base[region], read_png(os.path.join(references, f"{name}-{region}.png"), "rgba"))
                check(len(reference) == len(crops[region]), f"{reference_file} is not {rw} x {rh}")
                pixels, within, largest, picture = compare(reference, crops[region])
                row["pixels"] += pixels
                row["within_2"] += within
                row["largest"] = max(row["largest"], largest)
                if within < pixels:
                    write_png(os.path.join(args.artifacts, f"{len(results) + 1:02d}-{name}-{region}-diff.png"),
                              picture, (rw, rh), "rgb")
            results.append(row)
            if capture:
                step(f"{name}: captured")
            else:
                step(f"{name}: {row['within_2'] / row['pixels']:.4%} of the device within 2/255, "
                     f"largest difference {row['largest']}")
        check(host.quit() == 0, "the host did not end cleanly")
        host = None
    finally:
        if host is not None:
            host.quit()
        if xvfb is not None:
            xvfb.stop()
        shutil.rmtree(home, ignore_errors=True)

    if capture:
        print("pixel table: references written to", references)
        return
    with open(os.path.join(args.artifacts, "pixel-table.json"), "w") as f:
        json.dump(results, f, indent=1)
    pixels = sum(r["pixels"] for r in results)
    within = sum(r["within_2"] for r in results)
    largest = max(r["largest"] for r in results)
    print(f"pixel table: {len(results)} cases, {within / pixels:.4%} of the device's pixels within 2/255, "
          f"largest channel difference {largest}")
    failed = [r for r in results
              if r["within_2"] < TOLERANCE["within_2"] * r["pixels"] or r["largest"] > TOLERANCE["largest"]]
    check(not failed, "cases beyond the tolerance: " + ", ".join(
        f"{r['case']} ({r['within_2'] / r['pixels']:.3%} within 2/255, largest {r['largest']})" for r in failed))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--host", required=True)
    parser.add_argument("--bundle", required=True)
    parser.add_argument("--artifacts", required=True)
    parser.add_argument("--references", default=REFERENCES)
    parser.add_argument("--capture", action="store_true")
    parser.add_argument("--capture-new", action="store_true")
    args = parser.parse_args()
    for tool in ("Xvfb", "xdotool", "import", "convert"):
        if not shutil.which(tool):
            print(f"{tool} is missing (scripts/setup.sh installs it)", file=sys.stderr)
            return 1
    status = reported("pixel table", lambda: run_cases(args, args.capture))
    if status:
        return status
    print("pixel table: all cases within the tolerance" if not args.capture else "")
    return 0


if __name__ == "__main__":
    sys.exit(main())
