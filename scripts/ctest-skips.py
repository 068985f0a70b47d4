#!/usr/bin/env python3
"""Names the tests that a CTest run skipped, from its JUnit report, each with
the reason it gave. In CI (CI=true) it fails when one of them needs
something CI provides: such a test did not run where it had to.

    ctest-skips.py BUILD_DIR REPORT.xml

A test says what it needs by its labels (cmake/ZelmTesting.cmake); the
labels of the tests come from `ctest --show-only=json-v1` in BUILD_DIR.
Outside CI a skip stays a skip: the list is printed and the exit code is 0.
"""
import json
import os
import subprocess
import sys
import xml.etree.ElementTree as ElementTree

# What CI provides (scripts/setup.sh installs it on a clean Debian 12
# machine, whose kernel lets a user make namespaces): every test labelled
# with one of these runs in CI, in every build tree that has it.
CI_PROVIDES = {
    "gui": "an X server of its own (Xvfb) with Mesa OpenGL",
    "jack": "a JACK server with the dummy driver (jackd2)",
    "keyring": "a D-Bus session with an unlocked gnome-keyring",
    "netns": "a private network namespace (unshare; avahi-daemon for mDNS)",
    "mountns": "a private user and mount namespace (unshare) for small file systems of its own",
}


def skipped_tests(report):
    """{name: reason} of the tests the report marks skipped."""
    skipped = {}
    for case in ElementTree.parse(report).getroot().iter("testcase"):
        marker = case.find("skipped")
        if case.get("status") not in ("notrun", "skipped") and marker is None:
            continue
        output = "".join(node.text or "" for node in case.iter("system-out"))
        lines = [line.strip() for line in output.splitlines() if "SKIP" in line]
        reason = lines[-1] if lines else (marker.get("message", "") if marker is not None else "")
        skipped[case.get("name")] = reason
    return skipped


def labels_of_tests(build_dir):
    """{name: [labels]} of every test CTest knows in build_dir."""
    listing = subprocess.run(["ctest", "--test-dir", build_dir, "--show-only=json-v1"],
                             check=True, capture_output=True, text=True).stdout
    labels = {}
    for test in json.loads(listing).get("tests", []):
        values = []
        for prop in test.get("properties", []):
            if prop.get("name") == "LABELS":
                values = prop.get("value", [])
        labels[test["name"]] = values
    return labels


def missed_in_ci(skipped, labels):
    """The skipped tests that need something CI provides, with that need."""
    missed = {}
    for name in skipped:
        needs = [label for label in labels.get(name, []) if label in CI_PROVIDES]
        if needs:
            missed[name] = needs
    return missed


def main(build_dir, report):
    skipped = skipped_tests(report)
    if not skipped:
        return 0
    for name, reason in sorted(skipped.items()):
        print("skipped: %s%s" % (name, ": " + reason if reason else ""))
    if os.environ.get("CI") != "true":
        return 0
    missed = missed_in_ci(skipped, labels_of_tests(build_dir))
    for name, needs in sorted(missed.items()):
        print("CI provides what %s needs (%s), yet it was skipped" %
              (name, "; ".join(CI_PROVIDES[need] for need in needs)), file=sys.stderr)
    return 1 if missed else 0


if __name__ == "__main__":
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    sys.exit(main(sys.argv[1], sys.argv[2]))
