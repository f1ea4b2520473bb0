"""What the release commands share: checks of their input, the update signing key (through the
minisign tool), what a built program says of itself, the CMake build folder, and an output folder
that is written whole or not at all."""

import base64
import getpass
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

TOP = Path(__file__).resolve().parent.parent
KEY_ENV = "TEVRIN_UPDATE_SECRET_KEY"  # the secret key file's text, for CI secret stores
PASSWORD_ENV = "TEVRIN_UPDATE_KEY_PASSWORD"

# Semantic versioning 2.0.0, as its own grammar writes it.
_IDENT = r"(?:0|[1-9]\d*|\d*[A-Za-z-][0-9A-Za-z-]*)"
SEMVER = re.compile(r"(0|[1-9]\d*)\.(0|[1-9]\d*)\.(0|[1-9]\d*)"
                    rf"(?:-{_IDENT}(?:\.{_IDENT})*)?(?:\+[0-9A-Za-z-]+(?:\.[0-9A-Za-z-]+)*)?")
# What `tevrin_desktop --version` prints.
VERSION_LINE = re.compile(r"Tevrin (\S+) \((\S+), update key ([0-9A-F]{16})\)")


class ReleaseError(Exception):
    """A refusal with the text that the user reads."""


def main_guard(main):
    """Runs main(); a ReleaseError ends the command with its text and status 1."""
    try:
        sys.exit(main())
    except ReleaseError as e:
        print(f"{Path(sys.argv[0]).name}: {e}", file=sys.stderr)
        sys.exit(1)
    except KeyboardInterrupt:
        sys.exit(130)


def check_version(text):
    if not SEMVER.fullmatch(text):
        raise ReleaseError(f"version {text!r} is not a semantic version (for example 1.4.0 or 1.4.0-beta.1)")
    return text


def run(command, what, **options):
    """Runs a command; on failure, a ReleaseError with what was being done and the command's last words."""
    try:
        done = subprocess.run(command, capture_output=True, text=True, **options)
    except FileNotFoundError:
        raise ReleaseError(f"{what}: {command[0]} is not installed") from None
    except subprocess.TimeoutExpired:
        raise ReleaseError(f"{what}: {command[0]} did not end in time") from None
    if done.returncode != 0:
        words = (done.stderr.strip() or done.stdout.strip()).splitlines()[-15:]
        raise ReleaseError(f"{what} failed:\n  " + "\n  ".join(words))
    return done


def require_tool(name, package):
    path = shutil.which(name)
    if not path:
        raise ReleaseError(f"{name} is missing: install the Debian package {package}")
    return path


# The update signing key ----------------------------------------------------------------------------

def _key_line(text, what):
    """The Base64 line of a minisign key file (its second line), decoded."""
    lines = text.splitlines()
    if len(lines) < 2 or not lines[0].startswith("untrusted comment:"):
        raise ReleaseError(f"{what} is not a minisign key file")
    try:
        return base64.b64decode(lines[1].strip(), validate=True)
    except ValueError:
        raise ReleaseError(f"{what} is not a minisign key file") from None


def key_id(raw):
    """minisign's key id: the 8 bytes after the algorithm, read as a little-endian number."""
    return raw[2:10][::-1].hex().upper()


def public_key_id(pubkey_text, what="the public key"):
    raw = _key_line(pubkey_text, what)
    if len(raw) != 42 or raw[:2] != b"Ed":
        raise ReleaseError(f"{what} is not a minisign Ed25519 public key")
    return key_id(raw)


def setting_key_id(setting, what):
    """The key id of a TEVRIN_UPDATE_PUBKEY value (Base64 of the public-key file)."""
    try:
        text = base64.b64decode(setting, validate=True).decode("utf-8")
    except ValueError:
        raise ReleaseError(f"{what} is not the Base64 form of a minisign public key") from None
    return public_key_id(text, what)


class SecretKey:
    """The team's secret key, from a file or from the environment, opened once with its password:
    `path` is a file that minisign can read, `public` the matching public-key file's text."""

    def __init__(self, path, work):
        self.work = work
        if path:
            source = Path(path)
            if not source.is_file():
                raise ReleaseError(f"no secret key at {source}")
            text = source.read_text(encoding="utf-8", errors="replace")
            self.path = source
        elif os.environ.get(KEY_ENV):
            text = os.environ[KEY_ENV]
            self.path = Path(work) / "secret.key"
            fd = os.open(self.path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
            with os.fdopen(fd, "w", encoding="utf-8") as f:
                f.write(text if text.endswith("\n") else text + "\n")
        else:
            raise ReleaseError(f"no secret key: give --key FILE, or the key file's text in {KEY_ENV}")
        raw = _key_line(text, "the secret key")
        if len(raw) != 158 or raw[:2] != b"Ed" or raw[4:6] != b"B2" or raw[2:4] not in (b"Sc", b"\0\0"):
            raise ReleaseError("the secret key is not a minisign secret key (a public key, or another file?)")
        self.encrypted = raw[2:4] == b"Sc"
        self.password = self._password() if self.encrypted else ""
        self.public = self._public_key()
        self.id = public_key_id(self.public)

    def _password(self):
        if PASSWORD_ENV in os.environ:
            return os.environ[PASSWORD_ENV]
        if sys.stdin.isatty():
            return getpass.getpass("Password of the update signing key: ")
        raise ReleaseError(f"the secret key has a password: set {PASSWORD_ENV}, or run from a terminal")

    def _minisign(self, arguments, what):
        """minisign with the password on its standard input, where it reads it when it has no terminal."""
        minisign = require_tool("minisign", "minisign")
        done = subprocess.run([minisign, *arguments], input=self.password + "\n", capture_output=True, text=True,
                              timeout=600, start_new_session=True)  # no terminal: the password comes from us
        if done.returncode != 0:
            if "Wrong password" in done.stdout + done.stderr:
                raise ReleaseError("the password does not open the secret key")
            words = (done.stderr.strip() or done.stdout.strip()).splitlines()[-5:]
            raise ReleaseError(f"{what} failed:\n  " + "\n  ".join(words))

    def _public_key(self):
        public = Path(self.work) / "public.key"
        self._minisign(["-R", "-s", str(self.path), "-p", str(public)], "reading the secret key")
        return public.read_text(encoding="utf-8")

    def sign(self, path, trusted_comment):
        """Writes path.minisig, after the signature of path."""
        self._minisign(["-S", "-s", str(self.path), "-m", str(path), "-x", f"{path}.minisig", "-t", trusted_comment],
                       "signing")
        return Path(f"{path}.minisig")

    def check_with_reference(self, path, signature):
        """The reference tool verifies the signature with the public key."""
        public = Path(self.work) / "public.key"
        run([require_tool("minisign", "minisign"), "-V", "-q", "-p", str(public), "-m", str(path), "-x", str(signature)],
            "checking the signature with minisign")

    def check_trusted(self, key_id_wanted, whose):
        if self.id != key_id_wanted:
            raise ReleaseError(f"wrong key: the secret key is key {self.id}, but {whose} trusts key {key_id_wanted}; "
                               "sign with the key whose public key the build carries (TEVRIN_UPDATE_PUBKEY)")


# What a build says of itself ---------------------------------------------------------------------------

def program_report(executable):
    """(version, platform key, update key id) that the built program reports."""
    if not os.access(executable, os.X_OK):
        raise ReleaseError(f"no program at {executable}")
    done = run([str(executable), "--version"], f"asking {executable} for its version", timeout=120,
               stdin=subprocess.DEVNULL)
    found = VERSION_LINE.fullmatch(done.stdout.strip())
    if not found:
        raise ReleaseError(f"{executable} --version answered {done.stdout.strip()!r}, not a version line")
    return found.groups()


def cmake_cache(build_dir):
    """The settings of a configured build folder, name to value."""
    cache = Path(build_dir) / "CMakeCache.txt"
    if not cache.is_file():
        raise ReleaseError(f"{build_dir} is not a configured build folder (no CMakeCache.txt)")
    values = {}
    for line in cache.read_text(encoding="utf-8", errors="replace").splitlines():
        found = re.match(r"([A-Za-z_0-9]+):[A-Z_]+=(.*)", line)
        if found:
            values[found.group(1)] = found.group(2)
    return values


def effective_version(cache):
    """The version a build folder's program is built with: TEVRIN_VERSION, else config/app.json's."""
    if cache.get("TEVRIN_VERSION"):
        return cache["TEVRIN_VERSION"]
    with open(TOP / "config" / "app.json", encoding="utf-8") as f:
        return json.load(f)["version"]


# The output folder ---------------------------------------------------------------------------------------

class Output:
    """Files are made in a hidden folder beside the output folder, which takes its place only when
    everything is there: a refused or failed release leaves no output."""

    def __init__(self, folder):
        self.folder = Path(folder).absolute()
        if self.folder.exists() and not self.folder.is_dir():
            raise ReleaseError(f"{self.folder} is not a folder")
        if self.folder.is_dir() and any(self.folder.iterdir()):
            raise ReleaseError(f"{self.folder} is not empty (it holds an earlier release?): give a new or empty folder")
        self.folder.parent.mkdir(parents=True, exist_ok=True)
        self.staging = Path(tempfile.mkdtemp(prefix=f".{self.folder.name}.", dir=self.folder.parent))

    def path(self, name):
        return self.staging / name

    def commit(self):
        self.staging.chmod(0o755)  # made private by mkdtemp; a release is for publishing
        if self.folder.is_dir():
            self.folder.rmdir()  # empty, checked above
        os.rename(self.staging, self.folder)

    def discard(self):
        shutil.rmtree(self.staging, ignore_errors=True)
