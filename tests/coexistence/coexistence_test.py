#!/usr/bin/env python3
"""Our plug-in in one host process with other framework-built code.

Runs ostrel-gui-host under an Xvfb of its own, with a private home and a
private temporary folder, as the web view tests do.

  two-plugins    our plug-in and Neighbour (a small gain plug-in built from
                 Debian 12's JUCE 7, another major version of the framework,
                 as another maker's plug-in is built) in one host: both
                 process the host's tone correctly (ours at its gain, the
                 neighbour at its own), both editors open at once each show
                 their own face (our page drawn; the neighbour's window in the
                 colour its own resources name), and whichever editor closes
                 first the other goes on, in both orders, reopening after;
                 the host then ends cleanly, unloading both.

  interposition  the framework's resource lookup, BinaryData::getNamedResource,
                 defined by a library ahead of our plug-in in the host's
                 global symbol scope: a preloaded library (LD_PRELOAD), and
                 the neighbour's module loaded with RTLD_GLOBAL before ours.
                 Our editor still draws its page: it serves its own files.

  coexistence_test.py --host <ostrel-gui-host> --bundle <OSTREL Brisko.vst3> --neighbour <Neighbour.vst3>
                      --interposer <library> --artifacts <folder> two-plugins|interposition
"""

import argparse
import os
import re
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "webview"))
from editor_stress_test import Session, StressHost, area_of, end, settle  # noqa: E402
from webview_test import TestFailure, bundle_folder, check, reported, step, wait_for  # noqa: E402

# The colour Neighbour's resources name (tests/coexistence/neighbour), and the
# host's tone.
NEIGHBOUR_COLOUR = (0x2A, 0x9D, 0x8F)
TONE_DB = -40.0
NEIGHBOUR_DEFAULT_DB = -6.0
LEVEL_TOLERANCE_DB = 0.15


def module_of(bundle):
    """The shared object inside a VST3 bundle."""
    folder = os.path.join(bundle, "Contents", f"{os.uname().machine}-linux")
    return os.path.join(folder, os.path.splitext(os.path.basename(bundle))[0] + ".so")


def mean_colour(screen, path, area, inset=12):
    """Mean (red, green, blue), 0 to 255, of an area's corner (inset from
    the edges, away from the neighbour's controls)."""
    x, y, w, h = area
    text = screen.run("convert", path, "-crop", f"{min(w, 60)}x{min(h, 40)}+{x + inset}+{y + inset}",
                      "+repage", "-scale", "1x1!", "-format", "%[fx:round(255*r)],%[fx:round(255*g)],%[fx:round(255*b)]",
                      "info:")
    return tuple(int(v) for v in text.split(","))


def wait_ready(host, count):
    """The areas of `count` editors once the host reports them on screen."""
    areas = {}
    while len(areas) < count:
        line = host.expect("", timeout=60)
        if "ready" in line:
            match = re.match(r"#(\d+) ", line)
            areas[int(match[1]) if match else 0] = area_of(line)
    return areas


class Pair:
    """Ours as instance 0, the neighbour as instance 1, in one host."""

    def __init__(self, session, host):
        self.session, self.host = session, host

    @staticmethod
    def prefix(i):
        return f"#{i} " if i else ""

    def level(self, i):
        return float(self.host.send(f"{self.prefix(i)}level", f"{self.prefix(i)}level").split()[-1])

    def set_gain(self, i, db):
        self.host.post(f"{self.prefix(i)}set gain_db {db}")
        self.host.expect(f"{self.prefix(i)}set", timeout=10)

    def check_level(self, i, expected, what):
        def near():
            level = self.level(i)
            return level if abs(level - expected) <= LEVEL_TOLERANCE_DB else None
        try:
            level = wait_for(f"{what} at {expected:+.1f} dBFS", near, timeout=5, interval=0.1)
        except TestFailure:
            raise TestFailure(f"{what}: output at {self.level(i):+.1f} dBFS, expected {expected:+.1f}")
        step(f"{what}: {level:+.1f} dBFS")

    def check_ours_drawn(self, area, name):
        took = self.session.page_drawn(area)
        shot = self.session.screen.shot(name)
        step(f"our page drawn ({took:.1f} s): {shot}")

    def check_neighbour_face(self, area, name):
        def own_colour():
            colour = mean_colour(self.session.screen, self.session.screen.shot("probe", numbered=False), area)
            return colour if all(abs(c - e) <= 6 for c, e in zip(colour, NEIGHBOUR_COLOUR)) else None
        try:
            colour = wait_for("the neighbour's editor in its own colour", own_colour, timeout=20, interval=0.25)
        except TestFailure:
            shot = self.session.screen.shot(name)
            raise TestFailure(f"the neighbour's editor is not in its colour #{bytes(NEIGHBOUR_COLOUR).hex()}: "
                              f"{mean_colour(self.session.screen, shot, area)} ({shot})")
        shot = self.session.screen.shot(name)
        step(f"the neighbour's editor in its own colour {colour}: {shot}")


def run_two_plugins(args):
    session = Session(args, (2400, 1000))
    host = None
    try:
        host = StressHost(args.host, args.bundle, session.env, options=["--also", args.neighbour])
        pid = host.process.pid
        pair = Pair(session, host)
        areas = wait_ready(host, 2)
        step(f"our editor at {areas[0]}, the neighbour's at {areas[1]}")
        check(areas[1][2:] == (400, 300), f"the neighbour's editor is not its own 400 x 300: {areas[1]}")
        pair.check_ours_drawn(areas[0], "both-open")
        pair.check_neighbour_face(areas[1], "both-open-neighbour")

        # Each processes the same tone at its own gain, also while the other's changes.
        host.send("audio on")
        pair.check_level(0, TONE_DB, "ours at 0 dB")
        pair.check_level(1, TONE_DB + NEIGHBOUR_DEFAULT_DB, "the neighbour at its default -6 dB")
        pair.set_gain(1, -12)
        pair.check_level(1, TONE_DB - 12, "the neighbour at -12 dB")
        pair.check_level(0, TONE_DB, "ours still at 0 dB")
        pair.set_gain(0, 6)
        pair.check_level(0, TONE_DB + 6, "ours at +6 dB")
        pair.check_level(1, TONE_DB - 12, "the neighbour still at -12 dB")

        # Whichever editor closes first, the other goes on; both open again.
        for first, second in ((0, 1), (1, 0)):
            name = ["ours", "the neighbour's"]
            host.send(f"{pair.prefix(first)}close", f"{pair.prefix(first)}closed")
            step(f"{name[first]} editor closed first")
            time.sleep(1.0)
            if second == 0:
                pair.check_ours_drawn(areas[0], f"{first}-closed-ours-on")
            else:
                pair.check_neighbour_face(areas[1], f"{first}-closed-neighbour-on")
            pair.check_level(0, TONE_DB + 6, "ours")
            pair.check_level(1, TONE_DB - 12, "the neighbour")
            host.send(f"{pair.prefix(second)}close", f"{pair.prefix(second)}closed")
            step(f"then {name[second]}")
            pair.check_level(0, TONE_DB + 6, "ours with no editor open")
            pair.check_level(1, TONE_DB - 12, "the neighbour with no editor open")
            settle(session, pid)

            for i in (first, second):
                host.post(f"{pair.prefix(i)}open")
            areas.update(wait_ready(host, 2))
            pair.check_ours_drawn(areas[0], f"{first}{second}-reopened")
            pair.check_neighbour_face(areas[1], f"{first}{second}-reopened-neighbour")

        status = host.quit()
        check(status == 0, f"the host ended with status {status}: {host.errors[-20:]}")
        host = None
        print("two plug-ins: all checks passed")
    finally:
        end(host, session, args.artifacts)


def run_interposition(args):
    cases = [
        ("preloaded", "a preloaded library defining BinaryData::getNamedResource",
         {"LD_PRELOAD": args.interposer}, []),
        ("global", "the neighbour's module in the global scope before ours",
         {}, ["--global", module_of(args.neighbour)]),
    ]
    failed = []
    for tag, what, env, options in cases:
        step(what)
        session = Session(args, (1280, 1000))
        host = None
        try:
            host = StressHost(args.host, args.bundle, dict(session.env, **env), options=options)
            area = wait_ready(host, 1)[0]
            try:
                took = session.page_drawn(area, timeout=30)
            except TestFailure:
                raise TestFailure(f"with {what}, our editor stays black ({session.screen.shot(f'{tag}-black')})")
            step(f"our page drawn ({took:.1f} s): {session.screen.shot(f'{tag}-drawn')}")
            status = host.quit()
            check(status == 0, f"the host ended with status {status}: {host.errors[-20:]}")
            host = None
        except TestFailure as failure:
            step(f"FAILED: {failure}")
            failed.append(str(failure))
        finally:
            end(host, session, args.artifacts)
    check(not failed, "; ".join(failed))
    print("interposition: all checks passed")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--host", required=True)
    parser.add_argument("--bundle", required=True)
    parser.add_argument("--neighbour", required=True)
    parser.add_argument("--interposer", required=True)
    parser.add_argument("--artifacts", required=True)
    parser.add_argument("case", choices=["two-plugins", "interposition"])
    args = parser.parse_args()
    args.bundle = bundle_folder(args.bundle)
    args.neighbour = bundle_folder(args.neighbour)
    os.makedirs(args.artifacts, exist_ok=True)
    run_case = run_two_plugins if args.case == "two-plugins" else run_interposition
    return reported(f"coexistence ({args.case})", lambda: run_case(args))


if __name__ == "__main__":
    sys.exit(main())
