#!/usr/bin/env python3
"""The scripts that read CTest's JUnit reports for scripts/test.sh, on sample
outputs: which failed GUI test earns another run after LeakSanitizer's
tracer crashed, and which skipped test fails CI."""
import importlib.util
import os
import sys
import tempfile
import unittest
from xml.sax.saxutils import escape

SCRIPTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts")


def load(name):
    spec = importlib.util.spec_from_file_location(name.replace("-", "_"), os.path.join(SCRIPTS, name + ".py"))
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


tracer = load("lsan-tracer-crashes")
skips = load("ctest-skips")

CRASH = ("Tracer caught signal 11: addr=0x0 pc=0x7f sp=0x7f\n"
         "==4711==LeakSanitizer has encountered a fatal error.\n")
QT_PASSED = "PASS   : Test::check()\nTotals: 3 passed, 0 failed, 0 skipped, 0 blacklisted, 80ms\n"
QT_FAILED = "FAIL!  : Test::check() Compared values are not the same\nTotals: 2 passed, 1 failed, 0 skipped\n"
GTEST_PASSED = "[==========] 2 tests ran.\n[  PASSED  ] 2 tests.\n"
GTEST_FAILED = "[  PASSED  ] 1 test.\n[  FAILED  ] 1 test, listed below:\n[  FAILED  ] Host.Render\n"


def report(cases):
    """A JUnit report as CTest writes it: (name, status, output) per test."""
    body = ""
    for name, status, output in cases:
        inner = ""
        if status == "fail":
            inner += '<failure message="Failed"/>'
        elif status == "notrun":
            inner += '<skipped message="Skipped"/>'
        inner += "<system-out>%s</system-out>" % escape(output)
        body += '<testcase name="%s" classname="%s" time="1" status="%s">%s</testcase>' % (
            name, name, status, inner)
    handle = tempfile.NamedTemporaryFile("w", suffix=".xml", delete=False)
    handle.write('<?xml version="1.0" encoding="UTF-8"?><testsuite tests="%d">%s</testsuite>' % (len(cases), body))
    handle.close()
    return handle.name


class TracerCrashes(unittest.TestCase):
    def test_only_the_crash_alone_runs_again(self):
        cases = [
            ("qt_crash_alone", QT_PASSED + CRASH, True),
            ("gtest_crash_alone", GTEST_PASSED + CRASH, True),
            ("helpers_crash_reported", QT_PASSED + "A helper process's leak check did not run (LeakSanitizer's "
             "tracer crashed); this test ends with 1 so that it runs again. The helper's errors:\n" + CRASH, True),
            ("qt_failed_check_beside_it", QT_FAILED + CRASH, False),
            ("gtest_failed_check_beside_it", GTEST_FAILED + CRASH, False),
            ("leak_beside_it", QT_PASSED + "ERROR: LeakSanitizer: detected memory leaks\n" + CRASH, False),
            ("memory_error", "ERROR: AddressSanitizer: heap-use-after-free\n" + CRASH, False),
            ("undefined_behaviour", "x.cpp:3:5: runtime error: signed integer overflow\n" + QT_PASSED + CRASH,
             False),
            ("crashed_before_the_summary", "PASS   : Test::initTestCase()\n" + CRASH, False),
            ("failed_without_the_crash", QT_FAILED, False),
            ("two_runs_one_failed", QT_PASSED + "Totals: 0 passed, 1 failed\n" + CRASH, False),
        ]
        path = report([(name, "fail", output) for name, output, _ in cases] +
                      [("passed", "run", QT_PASSED)])
        try:
            retry, other = tracer.classify(path)
        finally:
            os.unlink(path)
        self.assertEqual(retry, [name for name, _, again in cases if again])
        self.assertEqual(other, [name for name, _, again in cases if not again])


class Skips(unittest.TestCase):
    def setUp(self):
        self.path = report([
            ("devices_midi_jack", "notrun", "SKIP: JACK is declared unavailable: 1\n"),
            ("engine_link_session", "notrun", "SKIP: no namespace\n"),
            ("later_tool", "notrun", ""),
            ("core_settings", "run", QT_PASSED),
        ])

    def tearDown(self):
        os.unlink(self.path)

    def test_skipped_tests_with_their_reasons(self):
        self.assertEqual(skips.skipped_tests(self.path), {
            "devices_midi_jack": "SKIP: JACK is declared unavailable: 1",
            "engine_link_session": "SKIP: no namespace",
            "later_tool": "Skipped",
        })

    def test_ci_misses_only_what_it_provides(self):
        labels = {"devices_midi_jack": ["jack"], "engine_link_session": ["netns"], "later_tool": ["tool"],
                  "core_settings": []}
        self.assertEqual(skips.missed_in_ci(skips.skipped_tests(self.path), labels),
                         {"devices_midi_jack": ["jack"], "engine_link_session": ["netns"]})


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
