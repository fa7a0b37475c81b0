#!/usr/bin/env python3
"""The LV2's X11 UI: the same web-view editor, hosted through the framework's
LV2 hosting in ostrel-gui-host, under an Xvfb of the test's own, driven with
real input by the web view test's editor checks, as the VST3's is:

  - a session whose plug-in was left bypassed opens with the bypass still on
    (the host's enabled port does not undo it), and the page is drawn in the
    UI without a white web view while it loads;
  - clicks on the power and AUTO switches reach the host as parameter changes
    the plug-in sends (patch:Set), and the host's automation reaches the page;
  - the native gain entry over the knob hands typed values to the host;
  - telemetry moves the meter, and the host closes cleanly.

Screenshots go to the artefacts folder.

  lv2_ui_test.py --host <ostrel-gui-host> --bundle <OSTREL Brisko.lv2 or its binary> --artifacts <folder>
"""

import argparse
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "webview"))
from webview_test import check, check_editor, reported, returning_user_screen  # noqa: E402


def run(args):
    bundle = os.path.abspath(args.bundle)
    if not bundle.endswith(".lv2"):
        bundle = os.path.dirname(bundle)
    check(os.path.isdir(bundle), f"no bundle at {bundle}")

    with returning_user_screen(args.artifacts, "ostrel-lv2-ui-home-") as (_, screen, env):
        check_editor(args.host, bundle, screen, env)
    print("lv2 UI: all checks passed; screenshots in", args.artifacts)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--host", required=True)
    parser.add_argument("--bundle", required=True)
    parser.add_argument("--artifacts", required=True)
    args = parser.parse_args()
    return reported("lv2 UI", lambda: run(args))


if __name__ == "__main__":
    sys.exit(main())
