"""The desktop entry and the AppStream metadata pass the desktop's own validators, and the names
agree: the entry is named after the bundle identifier, which is also the windows' class (their
StartupWMClass), the icon's name and the metadata's launchable; the entry registers every deep-link
scheme of the configuration and hands the URL over as the program's argument.

  desktop_entry_test.py DESKTOP_FILE METAINFO_FILE APP_JSON
"""
import configparser
import json
import os
import subprocess
import sys
import xml.etree.ElementTree as ET

entry_file, metainfo_file, config_file = sys.argv[1:4]
config = json.load(open(config_file, encoding="utf-8"))
app_id = config["bundle_identifier"]
schemes = config["plugins"]["deep-link"]["desktop"]["schemes"]
passed, failures = 0, []


def check(condition, failure):
    global passed
    if condition:
        passed += 1
    else:
        failures.append(failure)


def validator(command):
    done = subprocess.run(command, capture_output=True, text=True, timeout=60)
    output = (done.stdout + done.stderr).strip()
    remarks = [word for word in ("error", "warning", "pedantic", "hint") if word in output.lower()]
    check(done.returncode == 0 and not remarks,
          f"{' '.join(command[:1])} says: {output}")


parser = configparser.RawConfigParser(delimiters=("=",))
parser.optionxform = str
parser.read(entry_file, encoding="utf-8")
entry = parser["Desktop Entry"]
validator(["desktop-file-validate", entry_file])
check(entry.get("Version") == "1.4", f"Version {entry.get('Version')}: Debian 12's validator knows up to 1.4")
mime_types = [t for t in entry["MimeType"].split(";") if t]
for scheme in schemes:
    check(f"x-scheme-handler/{scheme}" in mime_types, f"x-scheme-handler/{scheme} missing")
check("%u" in entry["Exec"].split(), "Exec does not pass the URL (%u)")
check(entry.get("Type") == "Application", "not an application entry")
check(os.path.basename(entry_file) == f"{app_id}.desktop", f"the entry is not named {app_id}.desktop")
check(entry.get("StartupWMClass") == app_id, f"StartupWMClass {entry.get('StartupWMClass')}, not {app_id}")
check(entry.get("Icon") == app_id, f"Icon {entry.get('Icon')}, not {app_id}")

validator(["appstreamcli", "validate", "--no-net", "--pedantic", metainfo_file])
component = ET.parse(metainfo_file).getroot()
check(component.findtext("id") == app_id, f"metadata id {component.findtext('id')}, not {app_id}")
check(component.findtext("launchable[@type='desktop-id']") == f"{app_id}.desktop", "the metadata launches another entry")
release = component.find("releases/release")
check(release is not None and release.get("version") == config["version"],
      "the metadata does not name the configured version")

for failure in failures:
    print("FAIL:", failure)
print(f"{passed} passed, {len(failures)} failed")
sys.exit(1 if failures else 0)
