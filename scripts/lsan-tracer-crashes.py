#!/usr/bin/env python3
"""Reads a CTest JUnit report and names the failed tests whose only fault is
LeakSanitizer's own thread tracer crashing at the exit of the process
("Tracer caught signal", no report of ours). The crash makes the crashed
process exit with an error, so a test whose helper process it hit (the
stand-in host) fails its own checks too: those failures alone do not count
as ours, but a sanitizer report does. A real failure fails its runs again.

Prints those names, one a line, and exits 0 when every failed test is one of
them; exits 1 (naming the others on stderr) when any test failed otherwise,
which must fail the run at once.
"""
import sys
import xml.etree.ElementTree as ElementTree

TRACER_CRASH = "Tracer caught signal"
# What a fault of ours leaves in the output next to the tracer's crash.
OUR_FAULTS = ("ERROR: AddressSanitizer", "runtime error:", "ERROR: LeakSanitizer: detected memory leaks")


def main(report):
    retry, other = [], []
    for case in ElementTree.parse(report).getroot().iter("testcase"):
        if case.get("status") != "fail" and case.find("failure") is None:
            continue
        output = "".join(node.text or "" for node in case.iter("system-out"))
        name = case.get("name")
        ours = any(marker in output for marker in OUR_FAULTS)
        if TRACER_CRASH in output and not ours:
            retry.append(name)
        else:
            other.append(name)
    for name in retry:
        print(name)
    for name in other:
        print("failed, not LeakSanitizer's tracer: %s" % name, file=sys.stderr)
    return 1 if other else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
