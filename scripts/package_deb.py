#!/usr/bin/env python3
"""Makes the Debian package of Tevrin from a configured and built build folder, with CPack's DEB
generator and the project's settings (packaging/CMakeLists.txt): the bundle under /usr, the link in
/usr/bin, the desktop entry with the "tevrin" scheme, the icons, the AppStream metadata and the mark
that tells the application that the package manager updates it. Its dependencies are read from the
binaries by dpkg-shlibdeps.

  scripts/package_deb.py --build-dir build-release --out releases/1.4.0

The release command (scripts/release.py) makes it too.
"""

import argparse
import shutil
import tempfile
from pathlib import Path

from release_tools import ReleaseError, cmake_cache, effective_version, main_guard, program_report, require_tool, run


def make(build_dir, out_dir):
    """Packages build_dir into out_dir; the package's path."""
    build_dir = Path(build_dir).absolute()
    cache = cmake_cache(build_dir)
    version = effective_version(cache)
    reported = program_report(build_dir / "src" / "tevrin_desktop")[0]
    if reported != version:
        raise ReleaseError(f"the program in {build_dir} reports version {reported}, but the build is set to {version}: "
                           "build it first")
    require_tool("dpkg-shlibdeps", "dpkg-dev")
    require_tool("file", "file")  # CPack finds the binaries with it
    with tempfile.TemporaryDirectory(prefix="tevrin-deb-") as work:
        run(["cpack", "-G", "DEB", "--config", str(build_dir / "CPackConfig.cmake"), "-B", work], "making the Debian package")
        made = sorted(Path(work).glob("*.deb"))
        if len(made) != 1:
            raise ReleaseError(f"cpack made {len(made)} packages, not one")
        target = Path(out_dir) / made[0].name
        if target.exists():
            raise ReleaseError(f"{target} exists already")
        Path(out_dir).mkdir(parents=True, exist_ok=True)
        shutil.move(made[0], target)
    return target


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build-dir", required=True, help="a configured and built build folder")
    parser.add_argument("--out", required=True, help="folder for the package")
    args = parser.parse_args()
    print(make(args.build_dir, args.out))
    return 0


if __name__ == "__main__":
    main_guard(main)
