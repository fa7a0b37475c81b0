#!/usr/bin/env python3
"""How fast the editor opens and how little it costs while it is open.

Opens the built plug-in's editor in ostrel-gui-host, in the real web view
(WebKitGTK) under an Xvfb of its own, as a returning user (the settings say the
first launch is done, so the page opens straight onto the device), several
times: in fresh host processes and again in the same process after closing
the window. For every opening it times, from the screen's own pixels, how long
the window stays black before the device is drawn. In each host process it
then measures the CPU time of every process involved (the host, the
framework's web-view helper, WebKit's web and network processes, and the X
server) with the editor open: with nothing playing; with the transport playing
a steady -40 dBFS tone (meter and lamp still); and with the tone's level
swinging between -36 and -12 dBFS every two seconds, so that the needle and
the lamp keep moving as with music; and, for reference, the steady tone with
the window closed (what the audio costs without the editor). And their memory
(resident and proportional set size) with nothing playing.

In the same run, the floor: the same host opening a tiny plug-in whose editor
is only the framework's web view showing an empty page served the same way
(benchmarks/floor), so the opening times read as ratios. Its CPU is measured
in the same phases: while audio arrives it sends its page the level at the
same call rate as the real editor and turns one plain needle-sized bar, the
least a web-view editor with a moving meter can cost.

Prints medians. A benchmark, not a test: it asserts nothing.

  benchmarks/editor_open.py [--build-dir build] [--processes 3] [--openings 3]
                            [--idle-seconds 10] [--audio-seconds 10] [--no-build]
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "webview"))

from screen_probe import ScreenProbe  # noqa: E402
from webview_test import GuiHost, Xvfb, bundle_folder, settings_file  # noqa: E402

SCREEN = (1280, 1000)
WINDOW_AT = (40, 40)
WINDOW_SIZE = (1093, 855)
POLL_SECONDS = 0.02
DRAWN_CONTRAST = 0.03  # as the end-to-end test: a drawn page, not a blank one
CLK_TCK = os.sysconf("SC_CLK_TCK")
PAGE_SIZE = os.sysconf("SC_PAGE_SIZE")


# ---------------------------------------------------------------------------
# Processes

def read_stat(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            text = f.read()
    except OSError:
        return None
    comm = text[text.index("(") + 1:text.rindex(")")]
    fields = text[text.rindex(")") + 2:].split()
    return {"comm": comm, "ppid": int(fields[1]), "ticks": int(fields[11]) + int(fields[12])}


def process_tree(root_pid):
    """The pid and every descendant, with their stat."""
    stats = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            s = read_stat(int(entry))
            if s:
                stats[int(entry)] = s
    tree, frontier = {}, [root_pid]
    while frontier:
        pid = frontier.pop()
        if pid in stats:
            tree[pid] = stats[pid]
            frontier += [p for p, s in stats.items() if s["ppid"] == pid]
    return tree


def role(pid, stat, host_pid):
    if pid == host_pid:
        return "host"
    if stat["comm"].startswith("WebKitWebProces"):
        return "web"
    if stat["comm"].startswith("WebKitNetworkPr"):
        return "network"
    if stat["ppid"] == host_pid:
        return "helper"  # the framework's web-view helper, a child of the host
    return "other"


def memory_kb(pid):
    rss = pss = 0
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Rss:"):
                    rss = int(line.split()[1])
                elif line.startswith("Pss:"):
                    pss = int(line.split()[1])
    except OSError:
        pass
    return rss, pss


def measure_cpu(host_pid, xvfb_pid, seconds):
    """CPU % of one core per role over the interval, and memory at its end."""
    before = process_tree(host_pid)
    xvfb_before = read_stat(xvfb_pid)
    start = time.monotonic()
    time.sleep(seconds)
    after = process_tree(host_pid)
    xvfb_after = read_stat(xvfb_pid)
    wall = time.monotonic() - start

    cpu, rss, pss = {}, {}, {}
    for pid, s in after.items():
        r = role(pid, s, host_pid)
        used = s["ticks"] - before[pid]["ticks"] if pid in before else s["ticks"]
        cpu[r] = cpu.get(r, 0.0) + 100.0 * used / CLK_TCK / wall
        m = memory_kb(pid)
        rss[r] = rss.get(r, 0) + m[0]
        pss[r] = pss.get(r, 0) + m[1]
    if xvfb_before and xvfb_after:
        cpu["X server"] = 100.0 * (xvfb_after["ticks"] - xvfb_before["ticks"]) / CLK_TCK / wall
    return cpu, rss, pss


# ---------------------------------------------------------------------------

class Run:
    def __init__(self, args, xvfb, env):
        self.args = args
        self.xvfb = xvfb
        self.env = env
        area = (*WINDOW_AT, *WINDOW_SIZE)
        self.probe = ScreenProbe(xvfb.display, area)
        self.most_white = 0.0  # the largest share of white seen while a page loaded

    def open_times(self, host, first):
        """Seconds from the host's window appearing on the screen to the web
        view being shown and to the page drawn; None for what never came."""
        if not first:
            host.post("open")
        window = None
        deadline = time.monotonic() + 60
        while window is None and time.monotonic() < deadline:
            if self.probe.top_level_shown(WINDOW_SIZE):
                window = time.monotonic()
            else:
                time.sleep(0.005)
        if window is None:
            raise RuntimeError("the window did not appear")
        windows_before = self.probe.viewable_windows_of_size()
        shown = drawn = None
        deadline = window + 60
        while drawn is None and time.monotonic() < deadline:
            now = time.monotonic()
            if shown is None and self.probe.viewable_windows_of_size() > windows_before:
                shown = now
            brightness, contrast, white = self.probe.brightness_and_contrast()
            self.most_white = max(self.most_white, white)
            if contrast > DRAWN_CONTRAST and white < 0.05:
                drawn = now
                break
            time.sleep(POLL_SECONDS)
        host.expect("ready", timeout=60)
        return (None if shown is None else shown - window, None if drawn is None else drawn - window)

    def close(self, host):
        host.post("close")
        host.expect("closed", timeout=60)
        deadline = time.monotonic() + 30
        while self.probe.top_level_shown(WINDOW_SIZE):
            if time.monotonic() > deadline:
                raise RuntimeError("the window did not close")
            time.sleep(0.02)

    def session(self, bundle, phases=()):
        """One host process: its openings, then (for the plug-in) CPU and
        memory with the last one open. Only the first opening in a process
        greets the user (the mascot speaks for a while): the last is the
        quiet editor a user leaves open."""
        host = GuiHost(self.args.host, bundle, self.env)
        result = {"first": None, "later": [], "idle": None, "tone": None, "sweep": None, "closed": None}
        self.most_white = 0.0
        try:
            result["first"] = self.open_times(host, first=True)
            for _ in range(self.args.openings - 1):
                time.sleep(1.0)
                self.close(host)
                time.sleep(0.5)
                result["later"].append(self.open_times(host, first=False))
            if "idle" in phases:
                time.sleep(self.args.settle_seconds)
                result["idle"] = measure_cpu(host.process.pid, self.xvfb.process.pid, self.args.idle_seconds)
            if "tone" in phases:
                host.send("transport play")
                for phase in ("tone", "sweep"):
                    host.send(f"audio {'on' if phase == 'tone' else 'sweep'}")
                    time.sleep(2.0)
                    result[phase] = measure_cpu(host.process.pid, self.xvfb.process.pid, self.args.audio_seconds)
                # The same tone with the window closed: what the audio itself costs, without the editor.
                host.send("audio on")
                self.close(host)
                time.sleep(2.0)
                result["closed"] = measure_cpu(host.process.pid, self.xvfb.process.pid, self.args.audio_seconds)
                host.send("transport stop")
                host.send("audio off")
        finally:
            host.quit()
        result["white"] = self.most_white
        return result


def median(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else float("nan")


def nan(v):
    return float("nan") if v is None else v


def fmt_s(v):
    return f"{v:5.2f} s" if v == v else "  -   "


def build(args):
    targets = ["OstrelBrisko_VST3", "ostrel-gui-host", "ostrel_empty_page_VST3"]
    env = dict(os.environ, OSTREL_BUILD_DIR=args.build_dir)
    subprocess.run([os.path.join(ROOT, "scripts", "build.sh"), *targets], check=True, env=env)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build-dir", default=os.path.join(ROOT, "build"))
    parser.add_argument("--processes", type=int, default=3, help="host processes per plug-in")
    parser.add_argument("--openings", type=int, default=3, help="openings per host process")
    parser.add_argument("--idle-seconds", type=float, default=10.0)
    parser.add_argument("--audio-seconds", type=float, default=10.0)
    parser.add_argument("--settle-seconds", type=float, default=5.0,
                        help="after the last opening, before the CPU is measured")
    parser.add_argument("--no-build", action="store_true")
    args = parser.parse_args()
    args.build_dir = os.path.abspath(args.build_dir)

    if not args.no_build:
        build(args)
    args.host = os.path.join(args.build_dir, "tools", "host", "ostrel-gui-host")
    plugin = bundle_folder(os.path.join(args.build_dir, "OstrelBrisko_artefacts", "Release", "VST3",
                                        "OSTREL Brisko.vst3"))
    floor = bundle_folder(os.path.join(args.build_dir, "benchmarks", "ostrel_empty_page_artefacts", "Release",
                                       "VST3", "Empty Page Floor.vst3"))
    for path in (args.host, plugin, floor):
        if not os.path.exists(path):
            sys.exit(f"missing {path}: build it (or leave out --no-build)")

    home = tempfile.mkdtemp(prefix="ostrel-bench-home-")
    xvfb = None
    try:
        settings_file(home)  # a returning user
        xvfb = Xvfb(SCREEN)
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": home, "DISPLAY": xvfb.display}
        run = Run(args, xvfb, env)

        # Caches (font configuration, the web view's data folders) are made once, not counted.
        print("warming up ...", flush=True)
        for bundle in (floor, plugin):
            run.session(bundle)

        ours, floors = [], []
        for i in range(args.processes):
            floors.append(run.session(floor, phases=("idle", "tone", "sweep")))
            ours.append(run.session(plugin, phases=("idle", "tone", "sweep")))
            o, f = ours[-1], floors[-1]
            drawn = lambda r: ", ".join(fmt_s(nan(t[1])) for t in [r["first"], *r["later"]])
            print(f"process {i + 1}: page drawn after {drawn(o)}; empty page after {drawn(f)}", flush=True)
    finally:
        run_probe = locals().get("run")
        if run_probe is not None:
            run_probe.probe.close()
        if xvfb is not None:
            xvfb.stop()
        shutil.rmtree(home, ignore_errors=True)

    def openings(runs, which, index):
        return [r["first"][index] for r in runs if which != "later"] + \
               [t[index] for r in runs if which != "first" for t in r["later"]]

    print()
    print("Window on screen -> web view shown (its page loaded) -> page drawn, medians")
    print(f"  {'':26} {'OSTREL Brisko':>22} {'empty page':>22} {'ratio drawn':>12}")
    for name, which in (("first opening in a process", "first"), ("later openings", "later"),
                        ("every opening", "every")):
        a_shown, a = median(openings(ours, which, 0)), median(openings(ours, which, 1))
        b_shown, b = median(openings(floors, which, 0)), median(openings(floors, which, 1))
        print(f"  {name:26} {fmt_s(a_shown):>10} {fmt_s(a):>11} {fmt_s(b_shown):>10} {fmt_s(b):>11}"
              f" {a / b if b == b and b else float('nan'):11.2f}x")
    print(f"  most of the window white while the page loaded: {max(r['white'] for r in ours):.0%}"
          " (a blank web view is white; the page is not)")

    roles = ["host", "helper", "web", "network", "other", "X server"]
    print()
    print("CPU with the editor open, % of one core (median over the host processes)")
    print(f"  {'':17} " + " ".join(f"{r:>8}" for r in roles) + f" {'sum':>8} {'sum w/o X':>9}")
    phases = (("idle", "nothing plays"), ("tone", "steady tone"), ("sweep", "needle moving"),
              ("closed", "tone, no editor"))
    totals = {}
    for name, runs in (("OSTREL Brisko", ours), ("empty page", floors)):
        print(f"  {name}")
        for phase, label in phases:
            samples = [o[phase][0] for o in runs if o[phase]]
            medians = {r: median([s.get(r, 0.0) for s in samples]) for r in roles}
            total = totals[name, phase] = median([sum(s.values()) for s in samples])
            plugin_total = median([sum(v for k, v in s.items() if k != "X server") for s in samples])
            print(f"    {label:15} " + " ".join(f"{medians[r]:8.1f}" for r in roles)
                  + f" {total:8.1f} {plugin_total:9.1f}")
    print("  ratio of the sums, OSTREL Brisko / empty page: " + ", ".join(
        f"{label} {totals['OSTREL Brisko', phase] / totals['empty page', phase]:.2f}x"
        for phase, label in phases if totals['empty page', phase]))

    print()
    print("Memory with the editor open and nothing playing, MB (median)")
    print(f"  {'':14} " + " ".join(f"{r:>8}" for r in roles[:-1]) + f" {'sum':>8}")
    for index, label in ((1, "resident"), (2, "proportional")):
        samples = [o["idle"][index] for o in ours if o["idle"]]
        print(f"  {label:14} " + " ".join(f"{median([s.get(r, 0) for s in samples]) / 1024:8.0f}" for r in roles[:-1])
              + f" {median([sum(s.values()) for s in samples]) / 1024:8.0f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
