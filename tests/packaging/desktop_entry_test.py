"""The desktop entry registers every deep-link scheme of the configuration and hands the URL over
as the program's argument.

  desktop_entry_test.py DESKTOP_FILE APP_JSON
"""
import configparser
import json
import sys

entry_file, config_file = sys.argv[1], sys.argv[2]
parser = configparser.RawConfigParser(delimiters=("=",))
parser.optionxform = str
parser.read(entry_file, encoding="utf-8")
entry = parser["Desktop Entry"]
schemes = json.load(open(config_file))["plugins"]["deep-link"]["desktop"]["schemes"]
mime_types = [t for t in entry["MimeType"].split(";") if t]
failures = [f"x-scheme-handler/{s} missing" for s in schemes if f"x-scheme-handler/{s}" not in mime_types]
if "%u" not in entry["Exec"].split():
    failures.append("Exec does not pass the URL (%u)")
if entry.get("Type") != "Application":
    failures.append("not an application entry")
for failure in failures:
    print("FAIL:", failure)
print(f"{3 - len(failures)} passed, {len(failures)} failed")
sys.exit(1 if failures else 0)
