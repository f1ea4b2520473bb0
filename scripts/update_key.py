#!/usr/bin/env python3
"""Makes a new key pair for signing Tevrin's updates (with minisign) and prints the public key in
the form that the build setting TEVRIN_UPDATE_PUBKEY takes (Base64 of the public-key file, 152
characters), alone on the standard output:

  scripts/update_key.py --secret-key ~/tevrin-update.key
  cmake -B build-release -DTEVRIN_UPDATE_PUBKEY=<what it printed> …

The secret key is protected by a password, asked twice on the terminal (or taken from
TEVRIN_UPDATE_KEY_PASSWORD); --no-password leaves it without one, for a CI secret store. The public
key file goes beside it (FILE.pub). Neither file may already exist, and the secret key is never
written among the project's files: keep it with the team's secrets, and its loss means a new key,
which installed programs do not trust.
"""

import argparse
import base64
import os
import subprocess
import sys
from pathlib import Path

from release_tools import PASSWORD_ENV, TOP, ReleaseError, main_guard, public_key_id, require_tool


def inside_project(path):
    """Whether path lies among the project's files: in the source tree and not ignored by git (build
    folders are)."""
    try:
        path.relative_to(TOP)
    except ValueError:
        return False
    try:
        ignored = subprocess.run(["git", "-C", str(TOP), "check-ignore", "-q", "--no-index", str(path)],
                                 capture_output=True).returncode
    except FileNotFoundError:
        return False
    return ignored == 1  # 0: ignored; 128: not a git work tree, which cannot tell


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--secret-key", required=True, help="file to write the secret key to")
    parser.add_argument("--public-key", help="file to write the public key to (default: SECRET.pub)")
    parser.add_argument("--no-password", action="store_true", help="leave the secret key without a password")
    args = parser.parse_args()
    secret = Path(args.secret_key).absolute()
    public = Path(args.public_key).absolute() if args.public_key else Path(f"{secret}.pub")
    for path in (secret, public):
        if path.exists():
            raise ReleaseError(f"{path} exists already: a key is never overwritten")
        if not path.parent.is_dir():
            raise ReleaseError(f"no folder {path.parent}")
    if inside_project(secret):
        raise ReleaseError(f"{secret} is among the project's files: the secret key is kept outside the project")

    minisign = require_tool("minisign", "minisign")
    command = [minisign, "-G", "-s", str(secret), "-p", str(public)]
    # minisign talks on the standard error stream: the standard output carries the setting alone.
    options = {"stdout": subprocess.PIPE, "stderr": subprocess.PIPE}
    if args.no_password:
        command.append("-W")
        options["stdin"] = subprocess.DEVNULL
    elif PASSWORD_ENV in os.environ:
        password = os.environ[PASSWORD_ENV]
        if not password:
            raise ReleaseError(f"{PASSWORD_ENV} is empty: give a password, or --no-password")
        options.update(input=f"{password}\n{password}\n".encode(), start_new_session=True)
    elif sys.stdin.isatty():
        options.update(stdout=sys.stderr, stderr=sys.stderr)  # it asks for the password on the terminal
    else:
        raise ReleaseError(f"no terminal to ask the password on: set {PASSWORD_ENV}, or give --no-password")
    old_mask = os.umask(0o077)
    try:
        done = subprocess.run(command, **options)
    finally:
        os.umask(old_mask)
    if done.returncode != 0 or not public.is_file():
        secret.unlink(missing_ok=True)
        public.unlink(missing_ok=True)
        said = (done.stderr or b"").decode(errors="replace").strip()
        raise ReleaseError("minisign could not make the key pair" + (":\n  " + said if said else ""))
    public.chmod(0o644)
    text = public.read_text(encoding="utf-8")
    setting = base64.b64encode(text.encode("utf-8")).decode("ascii")
    print(f"Secret key: {secret} (key {public_key_id(text)})\nPublic key: {public}\n"
          "Release builds carry the public key: -DTEVRIN_UPDATE_PUBKEY=<the line below>", file=sys.stderr)
    print(setting)
    return 0


if __name__ == "__main__":
    main_guard(main)
