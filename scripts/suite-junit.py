#!/usr/bin/env python3
"""Runs one suite of the test command and writes its results as one JUnit
report, the one format scripts/print-results.sh reads.

  suite-junit.py NAME REPORT LOG [--junit PATH [--drop CASE]...] [--pass REGEX]
                 [--fail REGEX] [--skip REGEX] -- COMMAND...

The command's output (standard output and error) is kept in LOG. With
--junit, the cases are those of the JUnit reports the command wrote (PATH: a
file, or a folder of them: ctest's --output-junit, gtest's XML), but for
those named by --drop (an entry whose cases another report holds). Otherwise
each line that matches a pattern is a case, named by the pattern's first
group. A command that exits non-zero with no failing case counted gets a
failed case of its own ("NAME: exit status N"), as does one that names no
case at all. Exits with the command's status.
"""
import argparse
import os
import re
import subprocess
import sys
import xml.etree.ElementTree as ElementTree
from xml.sax.saxutils import quoteattr


def junit_cases(path):
    files = [path] if os.path.isfile(path) else sorted(
        os.path.join(path, name) for name in os.listdir(path) if name.endswith(".xml")) if os.path.isdir(path) else []
    cases = []
    for name in files:
        try:
            cases += ElementTree.parse(name).getroot().iter("testcase")
        except ElementTree.ParseError:
            pass  # a report cut short: the exit status speaks for it
    # ctest's entries of tests filtered out.
    return [case for case in cases if case.get("status") != "notrun" or case.find("skipped") is not None]


def junit_result(case):
    if case.get("status") == "fail" or case.find("failure") is not None or case.find("error") is not None:
        return "failed"
    if case.get("result") == "skipped" or case.find("skipped") is not None:
        return "skipped"
    return "passed"


def main():
    arguments = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    arguments.add_argument("name")
    arguments.add_argument("report")
    arguments.add_argument("log")
    arguments.add_argument("--junit")
    arguments.add_argument("--drop", action="append", default=[])
    arguments.add_argument("--pass", dest="passed", action="append", default=[])
    arguments.add_argument("--fail", dest="failed", action="append", default=[])
    arguments.add_argument("--skip", dest="skipped", action="append", default=[])
    if "--" not in sys.argv:
        arguments.error("no command after --")
    split = sys.argv.index("--")
    options = arguments.parse_args(sys.argv[1:split])
    command = sys.argv[split + 1:]
    if not command:
        arguments.error("no command after --")

    patterns = [(re.compile(p), "passed") for p in options.passed]
    patterns += [(re.compile(p), "failed") for p in options.failed]
    patterns += [(re.compile(p), "skipped") for p in options.skipped]
    cases = []
    with open(options.log, "w", encoding="utf-8", errors="replace") as log:
        process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                   stdin=subprocess.DEVNULL)
        for raw in process.stdout:
            line = raw.decode(errors="replace").replace("\r", "")
            log.write(line)
            log.flush()
            for pattern, result in patterns:
                found = pattern.search(line.rstrip("\n"))
                if found:
                    cases.append((found.group(1).strip(), result, line.strip()))
                    break
        status = process.wait()

    written = []
    if options.junit:
        written = [case for case in junit_cases(options.junit) if case.get("name") not in options.drop]
        for case in written:
            cases.append((case.get("name", ""), junit_result(case), None))
    if status != 0 and not any(result == "failed" for _, result, _ in cases):
        cases.append(("%s: exit status %d" % (options.name, status), "failed",
                      "ended with status %d and no failing case named (log %s)" % (status, options.log)))
    elif not cases:
        cases.append(("%s: no case reported" % options.name, "failed", "see " + options.log))

    counts = {r: sum(1 for _, result, _ in cases if result == r) for r in ("passed", "failed", "skipped")}
    with open(options.report, "w", encoding="utf-8") as report:
        report.write('<?xml version="1.0" encoding="UTF-8"?>\n')
        report.write('<testsuite name=%s tests="%d" failures="%d" skipped="%d">\n'
                     % (quoteattr(options.name), len(cases), counts["failed"], counts["skipped"]))
        # One element a line, children on lines of their own, as the reader
        # takes them.
        for case in written:
            report.write('  <testcase %s' % " ".join("%s=%s" % (k, quoteattr(v)) for k, v in case.attrib.items()))
            children = list(case)
            if not children:
                report.write('/>\n')
                continue
            report.write('>\n')
            for child in children:
                child.tail = None
                report.write('    %s\n' % ElementTree.tostring(child, encoding="unicode"))
            report.write('  </testcase>\n')
        for name, result, line in cases[len(written):]:
            report.write('  <testcase name=%s classname=%s' % (quoteattr(name), quoteattr(name)))
            if result == "passed":
                report.write('/>\n')
            elif result == "failed":
                report.write('>\n    <failure message=%s/>\n  </testcase>\n' % quoteattr(line))
            else:
                report.write('>\n    <skipped message=%s/>\n  </testcase>\n' % quoteattr(line))
        report.write('</testsuite>\n')
    return status


if __name__ == "__main__":
    sys.exit(main())
