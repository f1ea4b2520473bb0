#!/usr/bin/env python3
"""Says how many tests a ctest run skipped, and why: one line per reason, with the tests it
covers, read from the run's JUnit report (ctest --output-junit).

  skipped.py REPORT.xml
"""
import re
import sys
import xml.etree.ElementTree as ElementTree

SHOWN_NAMES = 4


def reason_of(output):
    """The test's own line on why it skipped: "SKIPPED: why" from the scripts, the message after a
    GoogleTest "Skipped" marker, else the output's last line."""
    lines = [line.strip() for line in output.splitlines() if line.strip()]
    for line in lines:
        found = re.match(r"SKIPPED: (.+)", line)
        if found:
            return found.group(1)
    for index, line in enumerate(lines):
        if line.endswith(": Skipped") and index + 1 < len(lines) and not lines[index + 1].startswith("["):
            return lines[index + 1]
    return lines[-1] if lines else "no reason given"


def main(path):
    reasons = {}
    for case in ElementTree.parse(path).getroot().iter("testcase"):
        if case.find("skipped") is None:
            continue
        output = case.findtext("system-out") or ""
        reasons.setdefault(reason_of(output), []).append(case.get("name"))
    total = sum(len(names) for names in reasons.values())
    print(f"{total} tests skipped" + (":" if total else "."))
    for reason, names in sorted(reasons.items(), key=lambda item: -len(item[1])):
        shown = ", ".join(names[:SHOWN_NAMES]) + (f" and {len(names) - SHOWN_NAMES} more" if len(names) > SHOWN_NAMES else "")
        print(f"  {len(names)}: {reason} ({shown})")


if __name__ == "__main__":
    main(sys.argv[1])
