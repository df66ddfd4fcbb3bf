#!/usr/bin/python3
"""Reads the JUnit file of one ctest run (ctest --output-junit) for
scripts/test.sh and prints, one item a line:
    counts PASSED FAILED SKIPPED SECONDS
    failed NAME
    skipped NAME<TAB>REASON
A skipped test's reason is what it said of itself: GoogleTest's skip message,
or the line of its output that says it skipped and why; else ctest's own word
for it (disabled, a skip code)."""
import re
import sys
import xml.etree.ElementTree as ElementTree


def skip_reason(case):
    output = case.findtext("system-out") or ""
    lines = [line.strip() for line in output.splitlines()]
    # GoogleTest: "file:line: Skipped", then the message, then "[  SKIPPED ]".
    for i, line in enumerate(lines):
        if line.endswith(": Skipped") or line == "Skipped":
            message = []
            for following in lines[i + 1:]:
                if following.startswith("[  SKIPPED ]") or not following:
                    break
                message.append(following)
            if message:
                return " ".join(message)
    for line in lines:
        if re.search(r"\bskipped\b", line, re.I) and not line.startswith("[  SKIPPED ]"):
            return line
    if case.get("status") == "disabled":
        return "disabled"
    skipped = case.find("skipped")
    if skipped is not None and skipped.get("message"):
        return "no reason given (" + skipped.get("message") + ")"
    return "no reason given"


suite = ElementTree.parse(sys.argv[1]).getroot()
passed = failed = skipped = 0
lines = []
for case in suite.iter("testcase"):
    status = case.get("status")
    name = case.get("name")
    if status == "run":
        passed += 1
    elif status == "fail":
        failed += 1
        lines.append(f"failed {name}")
    else:
        skipped += 1
        lines.append(f"skipped {name}\t{skip_reason(case)}")
print(f"counts {passed} {failed} {skipped} {suite.get('time', '?')}")
print("\n".join(lines))
