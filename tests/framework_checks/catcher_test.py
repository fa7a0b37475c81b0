#!/usr/bin/env python3
"""The Debug tier's launcher fails a test on the framework's reports.

Runs tests/framework_checks/framework_checks.py on deliberate_faults, a
test-only program with a deliberate framework assertion and a deliberate leak
(each of which the framework only logs, ending with status 0), and checks:

  - a clean run passes and says nothing;
  - the assertion fails the run, named by its file and line, and the program
    went on after it (no trap without a debugger);
  - the leak fails the run, naming the leaked class;
  - an assertion reported by a program that a test script started and read
    the standard error of (as the web view tests read the host's) fails too;
  - the allowed list lets through exactly the assertion it names by file and
    line, never another line of the same file nor a leak, and a list entry
    without a reason is refused.

  catcher_test.py --launcher <framework_checks.py> --faults <deliberate_faults> --source <DeliberateFaults.cpp>
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))

import framework_reports  # noqa: E402
from checks import Checks  # noqa: E402


def as_test_script(faults, mode):
    """A test script that starts the program, reads its standard error for its
    own use and forwards the framework's reports, as GuiHost does."""
    process = subprocess.run([faults, mode], capture_output=True, text=True)
    for line in process.stderr.splitlines():
        framework_reports.forward(line, "deliberate_faults")
    return 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--launcher", required=True)
    parser.add_argument("--faults", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--as-test-script", metavar="MODE", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.as_test_script:
        return as_test_script(args.faults, args.as_test_script)

    with open(args.source, encoding="utf-8") as f:
        line = next(n for n, text in enumerate(f, 1) if "// the deliberate assertion" in text)
    place = f"{os.path.basename(args.source)}:{line}"
    work = tempfile.mkdtemp(prefix="ostrel-catcher-")

    def allowed_list(name, *entries):
        path = os.path.join(work, name)
        with open(path, "w", encoding="utf-8") as f:
            f.write("# file:line  why\n" + "".join(e + "\n" for e in entries))
        return path

    def launched(command, allowed=None):
        launcher = [sys.executable, args.launcher] + (["--allowed", allowed] if allowed else []) + ["--"]
        run = subprocess.run(launcher + command, capture_output=True, text=True, timeout=120)
        return run.returncode, run.stdout + run.stderr

    script = [sys.executable, os.path.abspath(__file__), "--launcher", args.launcher, "--faults", args.faults,
              "--source", args.source, "--as-test-script"]
    checks = Checks()

    # The leak detector's own assertion, for the case that tries to allow it.
    _, leak_output = launched([args.faults, "leak"])
    detector = framework_reports.ASSERTION.search(leak_output)
    detector_place = f"{detector['file']}:{detector['line']}" if detector else "juce_LeakedObjectDetector.h:0"

    # case, command, allowed list, exit status, text the output must hold (or "" for none)
    cases = [
        ("a clean run", [args.faults, "clean"], None, 0, ""),
        ("a failed assertion", [args.faults, "assertion"], None, 1, f"{place}  JUCE Assertion failure, once"),
        ("a leaked object", [args.faults, "leak"], None, 1,
         "*** Leaked objects detected: 1 instance(s) of class LeakedOnPurpose"),
        ("an assertion in a program the test script started", script + ["assertion"], None, 1,
         f"{place}  JUCE Assertion failure, once"),
        ("the assertion allowed by its file and line", [args.faults, "assertion"],
         allowed_list("this-line.txt", f"{place}  deliberate, to test the list"), 0, f"allowed {place} (once)"),
        ("another line of the file allowed", [args.faults, "assertion"],
         allowed_list("other-line.txt", f"{os.path.basename(args.source)}:{line + 1}  another line"), 1,
         f"{place}  JUCE Assertion failure, once"),
        ("the leak detector's assertion allowed", [args.faults, "leak"],
         allowed_list("leak.txt", f"{detector_place}  trying to allow leaks"), 1,
         "*** Leaked objects detected: 1 instance(s) of class LeakedOnPurpose"),
        ("an allowed entry without a reason", [args.faults, "clean"],
         allowed_list("no-reason.txt", place), 2, "not 'file:line  reason'"),
    ]
    for case, command, allowed, status, text in cases:
        got, output = launched(command, allowed)
        print(f"--- {case}: exit {got}\n{output.rstrip()}", flush=True)
        checks(f"{case}: exit status {status}", got == status, got)
        if text:
            checks(f"{case}: says '{text}'", text in output)
        else:
            checks(f"{case}: no report", "framework checks:" not in output)

    _, output = launched([args.faults, "assertion"])
    checks("the program went on after the assertion", "deliberate_faults: assertion done" in output)
    shutil.rmtree(work, ignore_errors=True)
    return checks.exit_status()


if __name__ == "__main__":
    sys.exit(main())
