"""The framework's own reports, as a debug build of it writes them to standard
error: an assertion that failed (it logs and goes on unless a debugger is
attached), and at shutdown the classes whose objects were leaked or deleted
twice.

The test scripts read the standard error of the programs they start (the host,
the Standalone) for their own checks; `forward` passes these lines on to the
script's own standard error, where the launcher of the Debug tier
(tests/framework_checks/framework_checks.py) finds them and fails the test.
"""

import re
import sys

# "JUCE Assertion failure in juce_Component.cpp:1234" (the file's name only).
ASSERTION = re.compile(r"JUCE Assertion failure in (?P<file>[^\s:]+):(?P<line>\d+)")
# "*** Leaked objects detected: 2 instance(s) of class Foo", from the static
# destructor of the class's counter, followed by an assertion in the detector.
LEAK = re.compile(r"\*\*\* Leaked objects detected: (?P<count>\d+) instance\(s\) of class (?P<cls>\S+)")
# "*** Dangling pointer deletion! Class: Foo": more objects deleted than made.
DANGLING = re.compile(r"\*\*\* Dangling pointer deletion! Class: (?P<cls>\S+)")


def is_report(line):
    return bool(ASSERTION.search(line) or LEAK.search(line) or DANGLING.search(line))


def forward(line, source):
    """Writes a report line of a program this script started to the script's
    own standard error, marked with where it came from."""
    if is_report(line):
        print(f"[{source}] {line.rstrip()}", file=sys.stderr, flush=True)
