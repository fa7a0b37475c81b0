#!/usr/bin/env python3
"""The README's first command, `./scripts/run.sh`, as a new user runs it: on
the already-built tree, with a private home (and private XDG folders and
temporary folder), twice — once in a home that holds nothing of ours, once
again in the same home, as a user who ran it before. Each run must:

  - exit 0, having passed every step it announces;
  - install the VST3 into ~/.vst3 and the LV2 into ~/.lv2, where hosts look;
  - show what a VST3 host sees (name, vendor, the class) and what lilv sees
    of the LV2 (its URI and name);
  - make the demo files and write the offline report and one plot per file.

A failed run is reported with the step the script names on standard error.

  run_script_test.py --root <checkout> --build <build folder>
"""

import argparse
import os
import re
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from checks import Checks  # noqa: E402
from peers import PrivateHome  # noqa: E402

NAME = "OSTREL Brisko"
VENDOR = "KESTRANE AUDIO"
LV2_URI = "urn:kestrane-audio:ostrel-brisko"
DEMO_FILES = ("demo-song.wav", "demo-vocal.aiff", "demo-sting.flac")
STEPS = ("set-up", "build", "install the bundles", "what a VST3 host sees",
         "what an LV2 host sees", "gain-stage a demo offline")


def run_once(check, label, root, build, home):
    tmp = os.path.join(home.path, "tmp")
    os.makedirs(tmp, exist_ok=True)
    env = home.env(
        OSTREL_BUILD_DIR=build,
        XDG_STATE_HOME=os.path.join(home.path, ".local", "state"),
        XDG_RUNTIME_DIR=os.path.join(home.path, "run"),
        TMPDIR=tmp)
    os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700, exist_ok=True)
    started = time.time()
    completed = subprocess.run([os.path.join(root, "scripts", "run.sh")], env=env, cwd=home.path,
                               capture_output=True, text=True, timeout=1200)
    out = completed.stdout
    failed_step = re.findall(r"run\.sh: failed while: (.*)", completed.stderr)
    print(f"--- {label}: exit {completed.returncode}")
    if completed.returncode != 0:
        print(completed.stdout[-4000:])
        print(completed.stderr[-4000:], file=sys.stderr)
    check(f"{label}: exits 0", completed.returncode == 0,
          f"failed while: {failed_step[-1]}" if failed_step else f"exit {completed.returncode}")
    announced = re.findall(r"^== (.*)$", out, re.MULTILINE)
    check(f"{label}: every step announced, in order", tuple(announced) == STEPS, ", ".join(announced))

    vst3 = os.path.join(home.path, ".vst3", f"{NAME}.vst3", "Contents", "x86_64-linux", f"{NAME}.so")
    lv2 = os.path.join(home.path, ".lv2", f"{NAME}.lv2")
    check(f"{label}: the VST3 is in ~/.vst3", os.path.isfile(vst3), vst3)
    check(f"{label}: the LV2 is in ~/.lv2", os.path.isfile(os.path.join(lv2, "manifest.ttl"))
          and os.path.isfile(os.path.join(lv2, f"lib{NAME}.so")), lv2)

    vst3_part = section(out, "what a VST3 host sees")
    check(f"{label}: the VST3 host sees the name and the vendor",
          NAME in vst3_part and VENDOR in vst3_part)
    lv2_part = section(out, "what an LV2 host sees")
    check(f"{label}: lilv shows the LV2 by its URI and name",
          LV2_URI in lv2_part and re.search(rf"^\s*Name:\s*{re.escape(NAME)}\s*$", lv2_part, re.MULTILINE) is not None)

    demo = os.path.join(build, "stage-demo")
    stage_part = section(out, "gain-stage a demo offline")
    for name in DEMO_FILES:
        check(f"{label}: {name} made and in the report",
              written_since(os.path.join(demo, name), started)
              and re.search(rf"^{re.escape(name)}\s", stage_part, re.MULTILINE) is not None)
        plot = os.path.join(demo, "plots", name + ".png")
        check(f"{label}: its plot", written_since(plot, started) and open(plot, "rb").read(8) == b"\x89PNG\r\n\x1a\n", plot)
    return completed.returncode == 0


def written_since(path, started):
    """The file exists and was written by this run (not left by an earlier one)."""
    return os.path.isfile(path) and os.path.getmtime(path) >= started - 1.0


def section(text, step):
    match = re.search(rf"^== {re.escape(step)}$(.*?)(?=^== |\Z)", text, re.MULTILINE | re.DOTALL)
    return match.group(1) if match else ""


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--build", required=True)
    args = parser.parse_args()

    check = Checks()
    with PrivateHome("ostrel-run-") as home:
        run_once(check, "a home with nothing of ours", args.root, args.build, home)
        run_once(check, "the same home again", args.root, args.build, home)
    return check.exit_status()


if __name__ == "__main__":
    sys.exit(main())
