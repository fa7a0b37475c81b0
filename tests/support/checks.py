"""Judgements for the host-level test scripts: each one printed as it is made,
the failed ones collected so that a test reports all of them and fails at the
end."""

import math
import sys


class Checks:
    """Collects every judgement, prints them all, and fails at the end."""

    def __init__(self):
        self.failed = []

    def __call__(self, what, ok, seen=""):
        print(f"  [{'ok' if ok else 'FAILED'}] {what}" + (f" ({seen})" if seen != "" else ""), flush=True)
        if not ok:
            self.failed.append(f"{what} ({seen})" if seen != "" else what)
        return ok

    def exit_status(self):
        """0 when every check passed; else says how many failed and gives 1."""
        if self.failed:
            print(f"{len(self.failed)} check(s) failed", file=sys.stderr)
            return 1
        return 0

    def near(self, what, value, expected, tolerance):
        ok = value is not None and math.isfinite(value) and abs(value - expected) <= tolerance
        return self(f"{what}: {expected:+.2f} ± {tolerance}", ok, f"{value:+.4f}" if value is not None else "none")
