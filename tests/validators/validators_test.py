#!/usr/bin/env python3
"""The built bundle through the industry's plug-in validators.

  validators_test.py vst3-validator --tools <folder> --bundle <bundle or its .so> --artifacts <folder>
  validators_test.py pluginval      --tools <folder> --bundle <bundle or its .so> --artifacts <folder>

vst3-validator: Steinberg's validator in its extensive mode (-e). Every test
must pass except exactly one: the plug-in's single program has no name (by
design), which the validator reports as the failed "Scan Programs" test with
the error "Programlist 000->Program 000: has no name!!!". Any other failed
test, error line or a missing result line fails.

pluginval: strictness level 10 with its editor tests, on an X server the test
starts itself, with pluginval's default watchdog. Every test section must
complete, none may fail, and the editor sections must have run. The time each
section took is printed (and kept in the timed log), so a slow editor shows.

Both run with a private home folder; their logs are kept in the artefacts
folder. The tools are read where they are (the shared tools beside the
repository), never copied.
"""

import argparse
import os
import re
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from peers import OwnXServer, PeerFailure, PrivateHome, bundle_folder, end_process_group, fresh_folder  # noqa: E402

# The one failure the product's design causes: its single program has an
# empty name.
EXPECTED_VST3_FAILURES = {
    "Scan Programs": ["Programlist 000->Program 000: has no name!!!"],
}

# pluginval's sections that open the editor; they must have run.
EDITOR_SECTIONS = ["Editor", "Open editor whilst processing", "Editor Automation"]


class TestFailure(Exception):
    pass


def tool(tools, name):
    path = os.path.join(tools, name)
    if not os.access(path, os.X_OK):
        raise TestFailure(f"{name} is missing at {path} (the shared validators beside the repository; "
                          "see their README)")
    return path


def parse_vst3_validator(text):
    """(results, errors outside any test, (passed, failed) from the result
    line or None). results lists (test name, succeeded, error lines) in the
    order of the log; a name recurs in several suites."""
    results = []
    stray_errors = []
    current, errors = None, []
    for line in text.splitlines():
        line = line.rstrip()
        if line == "[Succeeded]" or re.fullmatch(r"\[X+ Failed\]", line):
            if current is None:
                stray_errors.append(f"a result without a test: {line}")
                continue
            results.append((current, line == "[Succeeded]", errors))
            current, errors = None, []
        elif re.fullmatch(r"\[[^\[\]]+\]", line):
            if current is not None:
                stray_errors.append(f"test '{current}' has no result")
            current, errors = line[1:-1], []
        elif line.startswith("ERROR"):
            message = line.split(":", 1)[1].strip()
            if current is None:
                stray_errors.append(message)
            else:
                errors.append(message)
    if current is not None:
        stray_errors.append(f"test '{current}' has no result")
    summary = re.search(r"^Result: (\d+) tests passed, (\d+) tests failed", text, re.M)
    return results, stray_errors, (int(summary[1]), int(summary[2])) if summary else None


def run_vst3_validator(args):
    validator = tool(args.tools, "vst3-validator")
    log_path = os.path.join(args.artifacts, "vst3-validator.log")
    with PrivateHome("ostrel-vst3-validator-home-") as home:
        # No display: the validator opens no editor.
        completed = subprocess.run([validator, "-e", args.bundle], env=home.env(), cwd=home.path,
                                   stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=300,
                                   start_new_session=True)
    text = completed.stdout.decode("utf-8", "replace")
    with open(log_path, "w") as log:
        log.write(text)

    results, stray_errors, summary = parse_vst3_validator(text)
    failed = {name: errors for name, ok, errors in results if not ok}
    failed_count = sum(1 for _, ok, _ in results if not ok)
    passed = len(results) - failed_count
    print(f"vst3-validator: exit status {completed.returncode}, {passed} tests passed, "
          f"{failed_count} failed: {failed}; log in {log_path}")

    problems = []
    if summary is None:
        problems.append("no 'Result:' line (did the validator crash?)")
    elif summary != (passed, failed_count):
        problems.append(f"the result line says {summary[0]} passed and {summary[1]} failed, "
                        f"the log shows {passed} and {failed_count}")
    if passed < 100:
        problems.append(f"only {passed} tests passed: the extensive suite did not run")
    if failed != EXPECTED_VST3_FAILURES or failed_count != len(EXPECTED_VST3_FAILURES):
        problems.append(f"failed tests {failed}, expected exactly {EXPECTED_VST3_FAILURES}")
    if stray_errors:
        problems.append(f"errors outside the tests: {stray_errors}")
    if completed.returncode == 0 and failed:
        problems.append("the validator reported failures but exited with status 0")
    if problems:
        raise TestFailure("; ".join(problems))


def run_pluginval(args):
    pluginval = tool(args.tools, "pluginval")
    output_dir = fresh_folder(os.path.join(args.artifacts, "pluginval"))
    timed_log_path = os.path.join(args.artifacts, "pluginval-timed.log")
    lines = []  # (seconds since start, line)

    with OwnXServer() as xserver, PrivateHome("ostrel-pluginval-home-") as home:
        command = [pluginval, "--strictness-level", "10", "--validate", args.bundle,
                   "--output-dir", output_dir]
        print("running:", " ".join(command), "on", xserver.display, flush=True)
        start = time.monotonic()
        process = subprocess.Popen(command, env=home.env(xserver.display), cwd=home.path,
                                   stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   stderr=subprocess.STDOUT, start_new_session=True)

        def read():
            for raw in process.stdout:
                lines.append((time.monotonic() - start, raw.decode("utf-8", "replace").rstrip("\n")))

        reader = threading.Thread(target=read, daemon=True)
        reader.start()
        try:
            status = process.wait(timeout=args.timeout)
        except subprocess.TimeoutExpired:
            status = None
        finally:
            end_process_group(process)
            reader.join(timeout=5)
        elapsed = time.monotonic() - start

    with open(timed_log_path, "w") as log:
        for at, line in lines:
            log.write(f"[{at:7.2f} s] {line}\n")

    sections = {}  # name -> [start, end]
    order = []
    failures = []
    for at, line in lines:
        started = re.match(r"Starting tests in: pluginval / (.*)\.\.\.$", line)
        completed = re.match(r"Completed tests in pluginval / (.*)$", line)
        if started:
            name = started[1]
            sections[name] = [at, None]
            order.append(name)
        elif completed and completed[1] in sections:
            sections[completed[1]][1] = at
        if "*** FAILED" in line or "FAILED!!" in line:
            failures.append(line.strip())

    print(f"pluginval: exit status {status}, {elapsed:.1f} s in all; sections (s):")
    for name in order:
        begun, ended = sections[name]
        took = f"{ended - begun:6.2f}" if ended is not None else "  open"
        print(f"  {took}  {name}")
    print(f"logs: {output_dir}, {timed_log_path}", flush=True)

    problems = []
    if status is None:
        problems.append(f"pluginval did not finish within {args.timeout} s")
    elif status != 0:
        problems.append(f"pluginval exited with status {status}")
    if failures:
        problems.append(f"failures: {failures}")
    unfinished = [name for name in order if sections[name][1] is None]
    if unfinished:
        problems.append(f"sections that never completed: {unfinished}")
    missing = [name for name in EDITOR_SECTIONS if name not in sections]
    if missing:
        problems.append(f"the editor sections did not run: {missing}")
    if len(order) < 20:
        problems.append(f"only {len(order)} sections ran: {order}")
    if problems:
        raise TestFailure("; ".join(problems))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("validator", choices=["vst3-validator", "pluginval"])
    parser.add_argument("--tools", required=True, help="the folder holding the validators")
    parser.add_argument("--bundle", required=True)
    parser.add_argument("--artifacts", required=True)
    parser.add_argument("--timeout", type=float, default=900, help="pluginval's whole run, seconds")
    args = parser.parse_args()
    try:
        args.tools = os.path.abspath(args.tools)
        args.bundle = bundle_folder(args.bundle)
        os.makedirs(args.artifacts, exist_ok=True)
        if args.validator == "vst3-validator":
            run_vst3_validator(args)
        else:
            run_pluginval(args)
    except (TestFailure, PeerFailure) as failure:
        print(f"{args.validator} FAILED: {failure}", file=sys.stderr)
        return 1
    print(f"{args.validator}: passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
