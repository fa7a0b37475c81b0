#!/usr/bin/env python3
"""The editor opened and closed many times, and two editors at once.

Both run the built plug-in in ostrel-gui-host under an Xvfb of their own, with
a private home and a private temporary folder (the framework writes the web
view's helper program there at every opening), and with audio running.

  cycles       opens and closes the editor COUNT times in one host process.
               The cycles take turns: closed right after the window was
               asked for, closed while the page is still loading, closed once
               the page is drawn, closed after a second of telemetry. After
               every close: no process of the web view is left, no file in
               the temporary folder, the host's open files are back where
               they were; at the end the host's memory growth after the first
               cycles is below the limit, the audio still plays and the host
               ends cleanly. Figures per cycle go to <artifacts>/cycles.json.

  two-editors  two instances with their editors open at once: each page
               follows its own instance's telemetry (its meter moves when its
               own gain changes and only then); closing either editor first
               leaves the other one working.

  editor_stress_test.py --host <ostrel-gui-host> --bundle <OSTREL Brisko.vst3> --artifacts <folder>
                        cycles [--count N] [--growth-after N] [--max-growth-mb MB]
  editor_stress_test.py ... two-editors
"""

import argparse
import json
import os
import queue
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

from webview_test import (METER, GuiHost, Screen, TestFailure, Xvfb, bundle_folder, check,
                          reported, settings_file, step, wait_for)


def session_processes(sid):
    """(pid, name) of every process of the session, but its leader: the host
    started its own session, and the web view's helper and WebKit's processes
    stay in it."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or int(entry) == sid:
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        name = stat[stat.index("(") + 1:stat.rindex(")")]
        fields = stat[stat.rindex(")") + 2:].split()
        # fields[0] is the state; the session is the fourth field after the name.
        if fields[0] != "Z" and int(fields[3]) == sid:
            found.append((int(entry), name))
    return found


def rss_mb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024.0
    return 0.0


def open_files(pid):
    return len(os.listdir(f"/proc/{pid}/fd"))


def leftovers(folder):
    return sorted(os.listdir(folder))


class Session:
    """Xvfb, a private home with a returning user's settings, a private
    temporary folder."""

    def __init__(self, args, screen_size):
        self.args = args
        self.home = tempfile.mkdtemp(prefix="ostrel-stress-home-")
        self.tmp = tempfile.mkdtemp(prefix="ostrel-stress-tmp-")
        settings_file(self.home)
        self.xvfb = Xvfb(screen_size)
        self.screen = Screen(self.xvfb.display, args.artifacts)
        self.env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": self.home,
                    "DISPLAY": self.xvfb.display, "TMPDIR": self.tmp}

    def page_drawn(self, area, timeout=45):
        started = time.monotonic()
        wait_for("the page to be drawn",
                 lambda: self.screen.contrast(self.screen.shot("stress-loading", numbered=False), area) > 0.03,
                 timeout=timeout, interval=0.25)
        return time.monotonic() - started

    def close(self):
        self.xvfb.stop()
        shutil.rmtree(self.home, ignore_errors=True)
        shutil.rmtree(self.tmp, ignore_errors=True)


class StressHost(GuiHost):
    """ostrel-gui-host whose replies are all kept, so that a reply that did
    not come can be told from one that came out of turn."""

    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self.seen = []

    def _next_line(self):
        """The host's next reply, or None after 0.1 s without one; fails if
        the host has ended."""
        check(self.process.poll() is None,
              f"the host ended with status {self.process.returncode}: {self.errors[-20:]}")
        try:
            line = self.lines.get(timeout=0.1)
        except queue.Empty:
            return None
        self.seen.append(line)
        return line

    def expect(self, prefix, timeout=10.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            line = self._next_line()
            if line is not None and line.startswith(prefix):
                return line
        raise TestFailure(f"no '{prefix}' from the host within {timeout:.0f} s; its last replies: {self.seen[-8:]}")

    def expect_all(self, prefixes, timeout=10.0):
        """Replies starting with each prefix, in whatever order they come."""
        deadline = time.monotonic() + timeout
        waiting = list(prefixes)
        while waiting:
            check(time.monotonic() < deadline, f"no {waiting} from the host within {timeout:.0f} s; "
                                               f"its last replies: {self.seen[-8:]}")
            line = self._next_line()
            if line is None:
                continue
            for p in waiting:
                if line.startswith(p):
                    waiting.remove(p)
                    break

def area_of(ready_line):
    """(x, y, width, height) from "[#i ]ready editor x y w h"."""
    words = ready_line.split()
    words = words[words.index("editor") + 1:]
    check(len(words) >= 4, f"no editor on screen: {ready_line!r}")
    return tuple(int(v) for v in words[:4])


def settle(session, sid, timeout=15.0):
    """Waits until the session holds no process but the host and the
    temporary folder is empty; returns the seconds it took, or raises."""
    started = time.monotonic()
    deadline = started + timeout
    while True:
        procs = session_processes(sid)
        files = leftovers(session.tmp)
        if not procs and not files:
            return time.monotonic() - started
        if time.monotonic() > deadline:
            raise TestFailure(f"{timeout:.0f} s after the editor closed: processes {procs}, "
                              f"temporary files {files}")
        time.sleep(0.1)


def end(host, session, artifacts):
    """Ends a host still running (after a failure) with its last errors shown
    and, where gdb is installed, the stacks of its threads saved (a hung
    host shows where it waits), then the session."""
    if host is not None:
        errors = host.errors[-20:]
        if host.process.poll() is None and shutil.which("gdb"):
            stacks = os.path.join(artifacts, "host-stacks.txt")
            with open(stacks, "w") as f:
                subprocess.run(["gdb", "-p", str(host.process.pid), "-batch", "-ex", "thread apply all bt 25"],
                               stdout=f, stderr=subprocess.STDOUT, timeout=120)
            print(f"the host's threads: {stacks}", file=sys.stderr)
        host.quit()
        if errors:
            print("host stderr:", *errors, sep="\n  ", file=sys.stderr)
    session.close()


def run_cycles(args):
    session = Session(args, (1280, 1000))
    host = None
    cycles = []
    try:
        host = StressHost(args.host, args.bundle, session.env)
        pid = host.process.pid
        ready = host.expect("ready", timeout=60)
        area = area_of(ready)
        host.send("audio on")
        modes = ["drawn", "at-once", "loading", "telemetry"]
        started = time.monotonic()

        for k in range(args.count):
            mode = "drawn" if k == 0 else modes[k % len(modes)]
            t0 = time.monotonic()
            load = None
            if k > 0:
                host.post("open")
                if mode == "at-once":
                    # Closed before the window is even reported on screen.
                    host.post("close")
                    # The window may be reported on screen before the close
                    # arrives, or "ready editor none" after it.
                    host.expect_all(["closed", "ready"], timeout=30)
                else:
                    area = area_of(host.expect("ready", timeout=60))
            if mode in ("drawn", "telemetry"):
                load = session.page_drawn(area)
                if mode == "telemetry":
                    time.sleep(1.0)
            closing = time.monotonic()
            if mode != "at-once":
                host.send("close", "closed")
            close_s = time.monotonic() - closing
            settle_s = settle(session, pid)
            record = {"cycle": k + 1, "mode": mode, "load_s": load, "close_s": round(close_s, 3),
                      "settle_s": round(settle_s, 3), "cycle_s": round(time.monotonic() - t0, 3),
                      "rss_mb": round(rss_mb(pid), 1), "open_files": open_files(pid)}
            cycles.append(record)
            step(f"cycle {k + 1:3d} {mode:9s} load {'' if load is None else f'{load:4.1f} s'} "
                 f"close {close_s:5.2f} s settled {settle_s:4.1f} s  rss {record['rss_mb']:6.1f} MB  "
                 f"files {record['open_files']}")

        total = time.monotonic() - started
        # The host still plays: the -40 dBFS tone at 0 dB comes out at -40 dBFS.
        wait_for("the audio to play at -40 dBFS",
                 lambda: abs(float(host.send("level").split()[1]) + 40.0) <= 0.2, timeout=5)
        check(int(host.send("state").split()[1]) > 0, "the plug-in saved no state")
        status = host.quit()
        check(status == 0, f"the host ended with status {status}: {host.errors[-20:]}")
        host = None
        check(not leftovers(session.tmp), f"temporary files after the host ended: {leftovers(session.tmp)}")

        baseline = cycles[0]["open_files"]
        grown = [c for c in cycles if c["open_files"] > baseline + 2]
        check(not grown, f"the host's open files grew from {baseline}: "
                         f"{[(c['cycle'], c['open_files']) for c in grown[:5]]}...")

        summary = {"cycles": args.count, "seconds": round(total, 1), "open_files": baseline,
                   "close_s_median": round(statistics.median(c["close_s"] for c in cycles), 3),
                   "close_s_max": max(c["close_s"] for c in cycles)}
        loads = [c["load_s"] for c in cycles if c["load_s"] is not None]
        if loads:
            summary["load_s_median"] = round(statistics.median(loads), 2)
        after = min(args.growth_after, args.count) - 1
        if args.count - 1 > after:
            first, last = cycles[after]["rss_mb"], cycles[-1]["rss_mb"]
            growth = last - first
            per_cycle = growth / (args.count - 1 - after)
            summary.update({"rss_first_mb": cycles[0]["rss_mb"], "rss_after_mb": first, "rss_last_mb": last,
                            "growth_mb": round(growth, 1), "growth_kb_per_cycle": round(per_cycle * 1024, 1),
                            "growth_from_cycle": after + 1})
            check(growth < args.max_growth_mb,
                  f"the host's memory grew by {growth:.1f} MB from cycle {after + 1} to cycle {args.count} "
                  f"({per_cycle * 1024:.0f} kB per cycle)")
        with open(os.path.join(args.artifacts, "cycles.json"), "w") as f:
            json.dump({"summary": summary, "cycles": cycles}, f, indent=1)
        print("editor cycles:", json.dumps(summary))
    finally:
        end(host, session, args.artifacts)


def run_two_editors(args):
    session = Session(args, (2400, 1000))
    host = None
    try:
        host = StressHost(args.host, args.bundle, session.env, options=["--instances", "2"])
        pid = host.process.pid
        areas = {0: None, 1: None}
        for _ in range(2):
            line = host.expect("", timeout=60)
            while "ready" not in line:
                line = host.expect("", timeout=60)
            areas[1 if line.startswith("#1 ") else 0] = area_of(line)
        check(all(areas.values()), f"not both editors reported on screen: {areas}")
        step(f"two editors at {areas[0]} and {areas[1]}")
        for i in (0, 1):
            session.page_drawn(areas[i])
        host.send("audio on")
        time.sleep(2.5)  # the start-up reveal

        def meter(i):
            x, y, w, h = areas[i]
            return (round(x + w * METER[0]), round(y + h * METER[1]), round(w * METER[2]), round(h * METER[3]))

        def moved(before, after, i):
            return session.screen.changed_pixels(before, after, meter(i))

        def set_gain(i, value):
            prefix = f"#{i} " if i else ""
            host.post(f"{prefix}set gain_db {value}")
            host.expect(f"{prefix}set", timeout=10)

        def steady_shot(name):
            """A screenshot taken once both needles have come to rest: two shots
            in a row whose meters differ in fewer than 30 pixels."""
            previous = session.screen.shot(name)
            deadline = time.monotonic() + 30
            while True:
                time.sleep(0.7)
                current = session.screen.shot(name)
                if all(moved(previous, current, i) < 30 for i in (0, 1)):
                    return current
                check(time.monotonic() < deadline, "the needles did not come to rest within 30 s")
                previous = current

        shots = [steady_shot("two-editors-start")]

        # Each page follows its own instance: +22 dB on the first moves only
        # the first needle, then on the second only the second.
        for louder in (0, 1):
            set_gain(louder, 22)
            time.sleep(0.5)
            shots.append(steady_shot(f"two-editors-{'first' if louder == 0 else 'second'}-louder"))
            changed = [moved(shots[-2], shots[-1], i) for i in (0, 1)]
            step(f"instance {louder + 1} at +22 dB: meter pixels changed {changed[0]} (first) and "
                 f"{changed[1]} (second)")
            check(changed[louder] > 200 and changed[1 - louder] < 50,
                  f"the meters did not follow their own instance: {changed}")

        # Whichever closes first, the other goes on.
        for closing, staying in ((0, 1), (1, 0)):
            cp = f"#{closing} " if closing else ""
            host.send(f"{cp}close", f"{cp}closed")
            time.sleep(1.0)
            before = steady_shot(f"two-editors-{closing + 1}-closed")
            set_gain(staying, 0)
            time.sleep(0.5)
            after = steady_shot(f"two-editors-{closing + 1}-closed-{staying + 1}-quiet")
            changed = moved(before, after, staying)
            step(f"editor {closing + 1} closed first: editor {staying + 1}'s meter changed {changed} pixels")
            check(changed > 200, f"editor {staying + 1} stopped following its instance after editor "
                                 f"{closing + 1} closed ({changed} pixels changed)")
            helpers = [p for p in session_processes(pid) if "juce" in p[1] or "temp_" in p[1]]
            check(helpers, f"no web view helper left for the open editor: {session_processes(pid)}")
            # Back to the start: the closed one opens again, both loud.
            host.post(f"{cp}open")
            areas[closing] = area_of(host.expect(f"{cp}ready", timeout=60))
            session.page_drawn(areas[closing])
            set_gain(staying, 22)
            time.sleep(2.5)

        status = host.quit()
        check(status == 0, f"the host ended with status {status}: {host.errors[-20:]}")
        host = None
        settle(session, pid)
        print("two editors: all checks passed")
    finally:
        end(host, session, args.artifacts)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--host", required=True)
    parser.add_argument("--bundle", required=True)
    parser.add_argument("--artifacts", required=True)
    sub = parser.add_subparsers(dest="case", required=True)
    cycles = sub.add_parser("cycles")
    cycles.add_argument("--count", type=int, default=100)
    cycles.add_argument("--growth-after", type=int, default=10,
                        help="memory growth is measured from the end of this cycle")
    cycles.add_argument("--max-growth-mb", type=float, default=20.0)
    sub.add_parser("two-editors")
    args = parser.parse_args()
    args.bundle = bundle_folder(args.bundle)
    os.makedirs(args.artifacts, exist_ok=True)
    run_case = run_cycles if args.case == "cycles" else run_two_editors
    return reported(f"editor stress ({args.case})", lambda: run_case(args))


if __name__ == "__main__":
    sys.exit(main())
