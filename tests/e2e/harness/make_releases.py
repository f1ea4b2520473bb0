#!/usr/bin/env python3
"""The releases that the update tests publish, made once per run by the project's release command
from the test build's two bundles (installed with `cmake --install` and stripped, as a release build
is), signed with the test update key:

  <out>/1.2.0/  the version of the test build (up to date)
  <out>/1.4.0/  a newer one, with release notes

  make_releases.py CMAKE BUILD BUNDLE KEY OUT

Exit status 77 when there is no test update key (minisign was missing when the build was
configured).
"""

import os
import shutil
import subprocess
import sys

CMAKE, BUILD, BUNDLE, KEY, OUT = sys.argv[1:6]
TOP = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", ".."))
BASE_URL = "https://downloads.tevrin.test/packages"
NOTES = "Correctifs & <b>nouveautés</b>"
RELEASES = [("1.2.0", "tevrin_e2e_bundle", ""), ("1.4.0", "tevrin_e2e_next_bundle", NOTES)]


def main():
    if not os.path.exists(KEY):
        print(f"SKIPPED: no test update key at {KEY} (minisign missing when the build was configured)")
        return 77
    shutil.rmtree(OUT, ignore_errors=True)
    os.makedirs(OUT)
    for version, component, notes in RELEASES:
        prefix = os.path.join(OUT, f"prefix-{version}")
        subprocess.run([CMAKE, "--install", BUILD, "--component", component, "--prefix", prefix], check=True,
                       stdout=subprocess.DEVNULL, timeout=300)
        bundle = os.path.join(prefix, BUNDLE)
        for folder, _, files in os.walk(bundle):
            for name in files:
                path = os.path.join(folder, name)
                with open(path, "rb") as f:
                    elf = f.read(4) == b"\x7fELF"
                if elf:
                    subprocess.run(["strip", "--strip-unneeded", path], check=True, timeout=300)
        notes_file = os.path.join(OUT, f"notes-{version}.txt")
        with open(notes_file, "w", encoding="utf-8") as f:
            f.write(notes)
        subprocess.run([sys.executable, os.path.join(TOP, "scripts", "release.py"), "--bundle", bundle,
                        "--version", version, "--notes", notes_file, "--key", KEY, "--base-url", BASE_URL,
                        "--out", os.path.join(OUT, version)], check=True, timeout=300)
    print("1 passed, 0 failed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
