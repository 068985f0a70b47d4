#!/usr/bin/env python3
"""Reads a CTest JUnit report and names the failed tests whose only fault is
LeakSanitizer's own thread tracer crashing at the exit of the process
("Tracer caught signal"): the test's checks all passed (a QtTest or
QtQuickTest summary with 0 failed, or GoogleTest's PASSED line) and nothing
else of ours is in its output, neither a sanitizer report nor a failed
check. The crash may be a helper process's: a test that starts one prints
the helper's errors when that crash was its one fault and ends with 1
without failing a check. Such a test earns another run; any other failure
(a failed check beside the crash, a crash before the summary, a helper
process whose crash made a check fail) is a failure.

Prints those names, one a line, and exits 0 when every failed test is one of
them; exits 1 (naming the others on stderr) when any test failed otherwise,
which must fail the run at once.
"""
import re
import sys
import xml.etree.ElementTree as ElementTree

TRACER_CRASH = "Tracer caught signal"
# What a fault of ours leaves in the output.
OUR_FAULTS = ("ERROR: AddressSanitizer", "runtime error:", "ERROR: LeakSanitizer: detected memory leaks",
              "FAIL!  :", "[  FAILED  ]", "isolate.sh:")
QT_TOTALS = re.compile(r"^Totals: \d+ passed, (\d+) failed", re.MULTILINE)
GTEST_PASSED = re.compile(r"^\[  PASSED  \] \d+ tests?\.", re.MULTILINE)


def only_the_tracer(output):
    """True when the tracer's crash is the output's one fault."""
    if TRACER_CRASH not in output or any(marker in output for marker in OUR_FAULTS):
        return False
    totals = QT_TOTALS.findall(output)
    if totals:
        return all(failed == "0" for failed in totals)
    return GTEST_PASSED.search(output) is not None


def classify(report):
    """(names to run again, names that failed otherwise)."""
    retry, other = [], []
    for case in ElementTree.parse(report).getroot().iter("testcase"):
        if case.get("status") != "fail" and case.find("failure") is None:
            continue
        output = "".join(node.text or "" for node in case.iter("system-out"))
        (retry if only_the_tracer(output) else other).append(case.get("name"))
    return retry, other


def main(report):
    retry, other = classify(report)
    for name in retry:
        print(name)
    for name in other:
        print("failed, not LeakSanitizer's tracer: %s" % name, file=sys.stderr)
    return 1 if other else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
