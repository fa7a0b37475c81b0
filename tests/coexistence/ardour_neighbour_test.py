#!/usr/bin/env python3
"""Our VST3 and Neighbour in one real DAW process: Debian's Ardour 7, headless.

Neighbour is a small gain plug-in built from Debian 12's JUCE 7, another
major version of the framework (tests/coexistence/neighbour). With a private
home, a private VST3 folder holding links to both bundles and an X server of
its own, Ardour's VST3 scanner scans both; then ardour_session.lua
(neighbours) puts ours and Neighbour on two stereo tracks of one session on
the dummy backend (the same -28 dBFS input) and measures each track: both at
their defaults (ours 0 dB, Neighbour -6 dB), then at +6 dB and -12 dB; then
Neighbour is removed while the transport rolls, ours goes on, and the session
closes cleanly.

  ardour_neighbour_test.py --bundle <OSTREL Brisko.vst3> --neighbour <Neighbour.vst3> --artifacts <folder>
"""

import argparse
import os
import shutil
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "daw"))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
from ardour_test import (ARDOUR_CONFIG, ARDOUR_LIB, INPUT_DB, MANUAL_TOLERANCE_DB, NAME, SCANNER,  # noqa: E402
                         SESSION_SCRIPT, keyed, reports, run, session_outcome)
from checks import Checks  # noqa: E402
from peers import OwnXServer, PeerFailure, PrivateHome, bundle_folder, fresh_folder  # noqa: E402

NEIGHBOUR = "Neighbour"

# Track -> the level change its plug-in makes, in dB.
EXPECTED = [
    ("ours_at_0dB", "ours at 0 dB", 0.0),
    ("neighbour_at_its_default", "Neighbour at its default -6 dB", -6.0),
    ("ours_at_6dB", "ours at +6 dB", 6.0),
    ("neighbour_at_-12dB", "Neighbour at -12 dB", -12.0),
    ("ours_after_removal", "ours at +6 dB after Neighbour was removed while rolling", 6.0),
    ("neighbour_track_after_removal", "Neighbour's track without it", 0.0),
]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bundle", required=True)
    parser.add_argument("--neighbour", required=True)
    parser.add_argument("--artifacts", required=True)
    args = parser.parse_args()
    checks = Checks()
    try:
        ardour_lua = shutil.which("ardour7-lua")
        if not ardour_lua or not os.access(SCANNER, os.X_OK):
            raise PeerFailure("Ardour 7 is missing (scripts/setup.sh installs Debian's ardour)")
        artifacts = fresh_folder(args.artifacts)
        start = time.monotonic()
        with OwnXServer() as xserver, PrivateHome("ostrel-ardour-neighbour-home-") as home:
            os.makedirs(os.path.join(home.path, ".config", "ardour7"))
            with open(os.path.join(home.path, ".config", "ardour7", "config"), "w") as f:
                f.write(ARDOUR_CONFIG)
            plugin_folder = os.path.join(home.path, "vst3")
            os.makedirs(plugin_folder)
            env = home.env(xserver.display, VST3_PATH=plugin_folder)
            scanner_env = dict(env, LD_LIBRARY_PATH=ARDOUR_LIB)  # as Ardour's launcher sets it

            for bundle, name in ((bundle_folder(args.bundle), NAME), (bundle_folder(args.neighbour), NEIGHBOUR)):
                link = os.path.join(plugin_folder, os.path.basename(bundle))
                os.symlink(bundle, link)
                status, text, _ = run([SCANNER, link], scanner_env,
                                      os.path.join(artifacts, f"scanner-{name.split()[-1].lower()}.log"), timeout=120)
                checks(f"Ardour's scanner finds {name}", status == 0 and f"Found Plugin: {name}" in text, status)

            session_folder = os.path.join(home.path, "session")
            status, text, took = run([ardour_lua, SESSION_SCRIPT, "neighbours", session_folder, "pair", "vst3"], env,
                                     os.path.join(artifacts, "ardour-neighbours.log"), timeout=180)
            print(f"Ardour ran {took:.1f} s", flush=True)
            found = reports(text)
            checks("both plug-ins are on their tracks", found.get("plugins") == [[NAME, NEIGHBOUR]],
                   found.get("plugins"))
            inputs = found.get("inputs", [])
            checks("both tracks listen to the same sines",
                   len(inputs) == 2 and all(f[1:] == ["system:capture_5", "system:capture_6"] for f in inputs), inputs)
            levels = keyed(found, "level")
            for key, what, change in EXPECTED:
                left, right = (levels.get(key) or [None, None])[:2]
                checks.near(f"{what}: left (dBFS)", left, INPUT_DB + change, MANUAL_TOLERANCE_DB)
                checks.near(f"{what}: right (dBFS)", right, INPUT_DB + change, MANUAL_TOLERANCE_DB)
            checks("Ardour removes Neighbour while the engine runs", found.get("removed") == [["0.0000"]],
                   found.get("removed"))
            session_outcome(checks, "neighbours", status, text)
        print(f"Ardour with two plug-ins: {time.monotonic() - start:.1f} s; logs in {artifacts}")
    except PeerFailure as failure:
        print("Ardour with two plug-ins FAILED:", failure, file=sys.stderr)
        return 1
    if checks.failed:
        print(f"Ardour with two plug-ins FAILED: {len(checks.failed)} checks: " + "; ".join(checks.failed),
              file=sys.stderr)
        return 1
    print("Ardour with two plug-ins: all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
