#!/usr/bin/env python3
"""Makes a release of Tevrin: builds the program at the given version, and writes into the output
folder the update archive (the bundle, as the application installs it when it updates, and as the
per-user installation takes it), its minisign signature, the update manifest that the update
endpoint serves ("updater.json"), and the Debian package.

  scripts/release.py --version 1.4.0 --notes notes.txt --key ~/tevrin-update.key \\
      --base-url https://downloads.tevrin.fr/packages --out releases/1.4.0

The secret key: --key FILE, or the key file's text in TEVRIN_UPDATE_SECRET_KEY; when it has a
password: TEVRIN_UPDATE_KEY_PASSWORD, or asked on the terminal. It must be the key whose public key
the build carries (-DTEVRIN_UPDATE_PUBKEY=…, given with -D or already in the build folder).

The build goes to --build-dir (default build-release/), configured without the tests, for /usr, at
this version. --bundle FOLDER releases an application bundle built before instead (no build, no
Debian package); its program must report the version released.

Nothing is written into the output folder unless everything succeeded; an output folder that holds
anything (an earlier release) is refused.
"""

import argparse
import base64
import datetime
import json
import os
import stat
import tarfile
import tempfile
import urllib.parse
from pathlib import Path

import package_deb
from release_tools import (TOP, Output, ReleaseError, SecretKey, check_version, cmake_cache, main_guard,
                           program_report, run, setting_key_id)

EXECUTABLE = "Contents/MacOS/tevrin_desktop"
EXTENSIONS = "Contents/MacOS/web-extensions"
UPDATE_MODULE = "Contents/MacOS/libtevrin_update_channel.so"
MAX_NOTES = 64 * 1024


def parse_arguments():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--version", required=True, help="the semantic version released, e.g. 1.4.0")
    parser.add_argument("--notes", required=True, help="file with the release notes (UTF-8; empty: none)")
    parser.add_argument("--base-url", required=True, help="URL of the folder that will serve the archive")
    parser.add_argument("--out", required=True, help="output folder (new or empty)")
    parser.add_argument("--key", help="the secret key file (else TEVRIN_UPDATE_SECRET_KEY)")
    parser.add_argument("--build-dir", default=str(TOP / "build-release"), help="build folder (default build-release/)")
    parser.add_argument("--bundle", help="release this built bundle instead of building")
    parser.add_argument("--no-deb", action="store_true", help="no Debian package")
    parser.add_argument("-D", dest="settings", action="append", default=[], metavar="NAME=VALUE",
                        help="a CMake setting for the build, e.g. -D TEVRIN_UPDATE_PUBKEY=…")
    return parser.parse_args()


def read_notes(path):
    source = Path(path)
    if not source.is_file():
        raise ReleaseError(f"no release notes at {source}")
    data = source.read_bytes()
    if len(data) > MAX_NOTES:
        raise ReleaseError(f"the release notes are over {MAX_NOTES} bytes")
    try:
        return data.decode("utf-8").strip()
    except UnicodeDecodeError:
        raise ReleaseError("the release notes are not UTF-8 text") from None


def check_base_url(text):
    url = urllib.parse.urlsplit(text)
    if url.scheme not in ("https", "http") or not url.hostname or url.query or url.fragment:
        raise ReleaseError(f"base URL {text!r} is not an http(s) URL of a folder")
    return text.rstrip("/") + "/"


def configure(build_dir, version, settings, released_at):
    """Configures the build folder for a release at version."""
    command = ["cmake", "-S", str(TOP), "-B", str(build_dir), "-DBUILD_TESTING=OFF", "-DCMAKE_BUILD_TYPE=Release",
               "-DCMAKE_INSTALL_PREFIX=/usr", f"-DTEVRIN_VERSION={version}"]
    if not (Path(build_dir) / "CMakeCache.txt").exists():
        command += ["-G", "Ninja"]
    command += [f"-D{setting}" for setting in settings]
    # The metadata's release date is the release's own.
    environment = dict(os.environ, SOURCE_DATE_EPOCH=str(released_at))
    run(command, "configuring the build", env=environment)


def build_bundle(build_dir, stage):
    """Builds the program and installs its bundle under stage; the bundle's path."""
    cache = cmake_cache(build_dir)
    run(["cmake", "--build", str(build_dir), "--parallel", str(os.cpu_count() or 2)], "building")
    run(["cmake", "--install", str(build_dir), "--prefix", str(stage), "--component", "tevrin", "--strip"],
        "installing the bundle")
    return Path(stage) / cache["TEVRIN_BUNDLE"]


def check_bundle(bundle, version, key):
    """The bundle's program must report the version released and trust the signing key; its
    platform key names the manifest's entry."""
    bundle = Path(bundle)
    if not (bundle / EXTENSIONS).is_dir() or not any((bundle / EXTENSIONS).glob("*.so")):
        raise ReleaseError(f"{bundle} has no web process extension in {EXTENSIONS}: the windows' pages need it")
    if not (bundle / UPDATE_MODULE).is_file():
        raise ReleaseError(f"{bundle} has no {UPDATE_MODULE}: the program could never update itself")
    reported, platform_key, trusted = program_report(bundle / EXECUTABLE)
    if reported != version:
        raise ReleaseError(f"the program in {bundle} reports version {reported}, not {version}: "
                           "build it at the version released (TEVRIN_VERSION)")
    key.check_trusted(trusted, "the program built")
    return platform_key


def archive(bundle, path, mtime):
    """A gzip-compressed tar of the bundle under its own folder name, as the update installs it:
    regular files and folders only, owned by root, executables 0755, others 0644."""
    bundle = Path(bundle)
    with tarfile.open(path, "w:gz", format=tarfile.PAX_FORMAT) as tar:
        for folder, folders, files in os.walk(bundle):
            folders.sort()
            for name in folders:
                if os.path.islink(os.path.join(folder, name)):
                    raise ReleaseError(f"{os.path.join(folder, name)} is a link: a bundle holds only files and folders")
            for name in [None, *sorted(files)]:
                source = Path(folder) if name is None else Path(folder) / name
                mode = os.lstat(source).st_mode
                info = tarfile.TarInfo(str(Path(bundle.name) / source.relative_to(bundle)))
                info.mtime, info.uid, info.gid, info.uname, info.gname = mtime, 0, 0, "root", "root"
                if stat.S_ISDIR(mode):
                    info.type, info.mode = tarfile.DIRTYPE, 0o755
                    tar.addfile(info)
                elif stat.S_ISREG(mode):
                    info.size, info.mode = os.path.getsize(source), 0o755 if mode & stat.S_IXUSR else 0o644
                    with open(source, "rb") as f:
                        tar.addfile(info, f)
                else:
                    raise ReleaseError(f"{source} is neither a file nor a folder: a bundle holds only those")


def main():
    args = parse_arguments()
    version = check_version(args.version)
    notes = read_notes(args.notes)
    base_url = check_base_url(args.base_url)
    if args.bundle and args.settings:
        raise ReleaseError("-D settings are for the build; --bundle releases a bundle built before")
    out = Output(args.out)
    released = datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0)
    released_at = int(released.timestamp())
    try:
        with tempfile.TemporaryDirectory(prefix="tevrin-release-") as work:
            key = SecretKey(args.key, work)
            if args.bundle:
                bundle = Path(args.bundle).absolute()
            else:
                build_dir = Path(args.build_dir).absolute()
                configure(build_dir, version, args.settings, released_at)
                # Before the long build: the build must trust this key.
                key.check_trusted(setting_key_id(cmake_cache(build_dir).get("TEVRIN_UPDATE_PUBKEY", ""),
                                                 "the build's TEVRIN_UPDATE_PUBKEY"), "the build")
                bundle = build_bundle(build_dir, Path(work) / "stage")
            platform_key = check_bundle(bundle, version, key)

            name = f"tevrin-{version}-{platform_key.removesuffix('-app')}.tar.gz"
            archive(bundle, out.path(name), released_at)
            signature = key.sign(out.path(name), f"timestamp:{released_at}\tfile:{name}\tversion:{version}")
            key.check_with_reference(out.path(name), signature)
            manifest = {"version": version}
            if notes:
                manifest["notes"] = notes
            manifest["pub_date"] = released.isoformat().replace("+00:00", "Z")
            manifest["platforms"] = {platform_key: {
                "url": base_url + urllib.parse.quote(name),
                "signature": base64.b64encode(signature.read_bytes()).decode("ascii")}}
            out.path("updater.json").write_text(json.dumps(manifest, indent=2, ensure_ascii=False) + "\n",
                                                encoding="utf-8")
            made = [name, signature.name, "updater.json"]
            if not args.bundle and not args.no_deb:
                made.append(package_deb.make(build_dir, out.staging).name)
        out.commit()
    except BaseException:
        out.discard()
        raise
    print(f"Release {version} in {out.folder}:")
    for name in made:
        print(f"  {name}")
    print(f"Publish {made[0]} under {base_url} and updater.json at the update endpoint.")
    return 0


if __name__ == "__main__":
    main_guard(main)
