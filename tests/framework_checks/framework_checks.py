#!/usr/bin/env python3
"""Runs one test of the Debug tier and fails it on any report of the
framework's own checks.

In a debug build the framework logs a failed assertion ("JUCE Assertion
failure in <file>:<line>") and goes on, and at shutdown its leak detector
names every class with objects left over; neither stops a test by itself. This
launcher runs the test's command with its output passed through unchanged,
collects those lines (the test scripts forward the ones of the programs they
start, tests/support/framework_reports.py), prints each with its file and line
and fails the test when any is left that the allowed list does not name.

The allowed list names single framework assertions by file and line, each with
the reason written beside it:

    # file:line                       why
    juce_Example.cpp:123              what asserts, why it is harmless here

A leak or a dangling deletion is never allowed. A line without a reason makes
the list unusable and the test fails.

The command runs with SIGTRAP ignored: the framework raises it for its whole
process group when an assertion fails in a process that a debugger traces;
ignored, it stops only a traced process (the debugger still sees it) and ends
no other process of the test.

  framework_checks.py [--allowed FILE] -- COMMAND [ARGS...]

Exit status: the command's when it failed; 1 when it passed (or skipped)
but the framework reported something not allowed; 2 for an unusable list.
"""

import argparse
import collections
import os
import re
import signal
import subprocess
import sys
import threading

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))

from framework_reports import ASSERTION, DANGLING, LEAK  # noqa: E402

ALLOWED_ENTRY = re.compile(r"^(?P<place>[^\s:#]+:\d+)\s+(?P<reason>\S.*)$")


def load_allowed(path):
    """{"file:line": reason}; raises ValueError for an entry without a reason."""
    allowed = {}
    if not path:
        return allowed
    with open(path, encoding="utf-8") as f:
        for number, text in enumerate(f, 1):
            text = text.strip()
            if not text or text.startswith("#"):
                continue
            entry = ALLOWED_ENTRY.match(text)
            if not entry:
                raise ValueError(f"{path}:{number}: not 'file:line  reason': {text!r}")
            allowed[entry["place"]] = entry["reason"]
    return allowed


class Reports:
    """What the framework reported in the command's output, in order."""

    def __init__(self):
        self.lock = threading.Lock()
        self.assertions = collections.Counter()  # "file:line" -> times
        self.objects = collections.Counter()  # the leak and dangling-deletion lines -> times

    def scan(self, line):
        with self.lock:
            for match in ASSERTION.finditer(line):
                self.assertions[f"{match['file']}:{match['line']}"] += 1
            for pattern in (LEAK, DANGLING):
                match = pattern.search(line)
                if match:
                    self.objects[line[match.start():].strip()] += 1


def pass_through(source, sink, reports):
    for raw in iter(source.readline, b""):
        sink.write(raw)
        sink.flush()
        reports.scan(raw.decode("utf-8", "replace"))
    source.close()


def times(n):
    return "once" if n == 1 else f"{n} times"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--allowed", help="the allowed framework assertions")
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    command = args.command[1:] if args.command[:1] == ["--"] else args.command
    if not command:
        parser.error("no command")

    try:
        allowed = load_allowed(args.allowed)
    except (OSError, ValueError) as problem:
        print(f"framework checks: {problem}", file=sys.stderr)
        return 2

    process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               preexec_fn=lambda: signal.signal(signal.SIGTRAP, signal.SIG_IGN))

    # A test that times out is ended by its runner: the command goes with it.
    def end_command(signum, _frame):
        process.send_signal(signum)
        sys.exit(128 + signum)

    for signum in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(signum, end_command)

    reports = Reports()
    readers = [threading.Thread(target=pass_through, args=(process.stdout, sys.stdout.buffer, reports)),
               threading.Thread(target=pass_through, args=(process.stderr, sys.stderr.buffer, reports))]
    for reader in readers:
        reader.start()
    status = process.wait()
    for reader in readers:
        reader.join()
    if status < 0:
        status = 128 - status

    failed = [f"{place}  JUCE Assertion failure, {times(n)}"
              for place, n in reports.assertions.items() if place not in allowed]
    failed += [f"{text}  ({times(n)})" for text, n in reports.objects.items()]
    for place, n in reports.assertions.items():
        if place in allowed:
            print(f"framework checks: allowed {place} ({times(n)}): {allowed[place]}", file=sys.stderr)

    if failed:
        print(f"framework checks: {len(failed)} report(s) of the framework fail this test:",
              *failed, sep="\n  ", file=sys.stderr)
        return 1 if status in (0, 77) else status
    return status


if __name__ == "__main__":
    sys.exit(main())
