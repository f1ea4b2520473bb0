"""The release command and the key command. The releases of the update tests (made by the release
command, fixture e2e_releases) are what a team publishes: the archive holds the bundle as the update
installs it, the reference minisign verifies its signature, and the manifest names it. Bad input is
refused with a clear error, and nothing is written.

  release_test.py RELEASES KEY   (RELEASES: the fixture's folder; KEY: the test update key)
"""
import base64
import datetime
import json
import os
import re
import shutil
import subprocess
import sys
import tarfile
import tempfile
import unittest

from support import command, run_tests

RELEASES, KEY = sys.argv[1:3]
TOP = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
RELEASE = os.path.join(TOP, "scripts", "release.py")
UPDATE_KEY = os.path.join(TOP, "scripts", "update_key.py")
BASE_URL = "https://downloads.tevrin.test/packages"
NEWER = os.path.join(RELEASES, "1.4.0")
NEWER_BUNDLE = os.path.join(RELEASES, "prefix-1.4.0")  # the prefix the bundle was installed under
PUBLIC_KEY = os.path.join(os.path.dirname(KEY), "update.pub")  # written by the key command beside KEY
ENV = {k: v for k, v in os.environ.items() if not k.startswith("TEVRIN_UPDATE_")}


def bundle_under(prefix):
    found = [folder for folder, _, files in os.walk(prefix) if "tevrin_desktop" in files]
    return os.path.dirname(os.path.dirname(found[0]))


def archive_of(folder):
    names = [n for n in os.listdir(folder) if n.endswith(".tar.gz")]
    return os.path.join(folder, names[0])


class Releases(unittest.TestCase):

    def setUp(self):
        self.work = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.work, True)
        self.notes = os.path.join(self.work, "notes.txt")
        with open(self.notes, "w", encoding="utf-8") as f:
            f.write("Correctifs\n")

    def release(self, *extra, version="1.4.0", key=KEY, out=None, env=None):
        out = out or os.path.join(self.work, "out")
        argv = [sys.executable, RELEASE, "--bundle", bundle_under(NEWER_BUNDLE), "--version", version,
                "--notes", self.notes, "--base-url", BASE_URL, "--out", out, *extra]
        if key:
            argv += ["--key", key]
        return command(*argv, env=dict(ENV, **(env or {})))

    def make_key(self, name, password=None):
        secret = os.path.join(self.work, name)
        env = dict(ENV, TEVRIN_UPDATE_KEY_PASSWORD=password) if password else ENV
        done = command(sys.executable, UPDATE_KEY, "--secret-key", secret, *([] if password else ["--no-password"]),
                       env=env)
        self.assertEqual(done.returncode, 0, done.stderr)
        return secret, done

    def test_the_archive_holds_the_bundle_as_the_update_installs_it(self):
        bundle = bundle_under(NEWER_BUNDLE)
        with tarfile.open(archive_of(NEWER)) as tar:
            members = {m.name: m for m in tar.getmembers()}
        files = {os.path.relpath(os.path.join(folder, name), os.path.dirname(bundle))
                 for folder, _, names in os.walk(bundle) for name in names}
        self.assertEqual({n for n, m in members.items() if m.isfile()}, files)
        self.assertTrue(all(n.split("/")[0] == "Tevrin" for n in members))
        executable = members["Tevrin/Contents/MacOS/tevrin_desktop"]
        self.assertEqual((executable.mode, executable.uid), (0o755, 0))
        self.assertTrue([n for n in members if n.startswith("Tevrin/Contents/MacOS/web-extensions/") and n.endswith(".so")])
        self.assertIn("Tevrin/Contents/Resources/user-install.sh", members)
        self.assertIn("Tevrin/Contents/MacOS/libtevrin_update_channel.so", members)

    def test_the_reference_minisign_verifies_the_signature_and_its_trusted_comment(self):
        archive = archive_of(NEWER)
        done = command("minisign", "-V", "-p", PUBLIC_KEY, "-m", archive)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        comment = re.search(r"Trusted comment: (.*)", done.stdout).group(1).split("\t")
        self.assertIn("version:1.4.0", comment)
        self.assertIn("file:" + os.path.basename(archive), comment)

    def test_the_manifest_names_version_notes_date_and_the_signed_package(self):
        with open(os.path.join(NEWER, "updater.json"), encoding="utf-8") as f:
            manifest = json.load(f)
        self.assertEqual(manifest["version"], "1.4.0")
        self.assertEqual(manifest["notes"], "Correctifs & <b>nouveautés</b>")
        datetime.datetime.fromisoformat(manifest["pub_date"].replace("Z", "+00:00"))
        self.assertRegex(manifest["pub_date"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$")
        [(platform_key, entry)] = manifest["platforms"].items()
        self.assertRegex(platform_key, r"^linux-[a-z0-9_]+-app$")
        self.assertEqual(entry["url"], f"{BASE_URL}/{os.path.basename(archive_of(NEWER))}")
        with open(archive_of(NEWER) + ".minisig", "rb") as f:
            self.assertEqual(base64.b64decode(entry["signature"]), f.read())
        with open(os.path.join(RELEASES, "1.2.0", "updater.json"), encoding="utf-8") as f:
            self.assertNotIn("notes", json.load(f), "empty notes are no notes")

    def test_the_key_may_come_from_the_environment(self):
        with open(KEY, encoding="utf-8") as f:
            done = self.release(key=None, env={"TEVRIN_UPDATE_SECRET_KEY": f.read()})
        self.assertEqual(done.returncode, 0, done.stderr)
        out = os.path.join(self.work, "out")
        self.assertEqual(len(os.listdir(out)), 3)
        self.assertEqual(command("minisign", "-V", "-p", PUBLIC_KEY, "-m", archive_of(out)).returncode, 0)

    def test_bad_input_is_refused_and_nothing_is_written(self):
        other, _ = self.make_key("other.key")
        locked, _ = self.make_key("locked.key", password="le bon mot de passe")
        not_utf8 = os.path.join(self.work, "latin1.txt")
        with open(not_utf8, "wb") as f:
            f.write("Nouveautés".encode("latin-1"))
        cases = [
            ("version not semantic", dict(version="1.4"), "not a semantic version"),
            ("version with a v", dict(version="v1.4.0"), "not a semantic version"),
            ("no key", dict(key=None), "no secret key"),
            ("missing key file", dict(key=os.path.join(self.work, "absent.key")), "no secret key at"),
            ("public key for the secret one", dict(key=PUBLIC_KEY), "not a minisign secret key"),
            ("another team's key", dict(key=other), "wrong key"),
            ("wrong password", dict(key=locked, env={"TEVRIN_UPDATE_KEY_PASSWORD": "pas le bon"}),
             "password does not open the secret key"),
            ("password needed, no terminal", dict(key=locked), "has a password"),
            ("program of another version", dict(version="1.5.0"), "reports version 1.4.0, not 1.5.0"),
            ("notes not UTF-8", dict(extra=["--notes", not_utf8]), "not UTF-8"),
            ("base URL not http", dict(extra=["--base-url", "ftp://downloads.tevrin.test/"]), "not an http(s) URL"),
        ]
        for name, case, error in cases:
            with self.subTest(name):
                done = self.release(*case.pop("extra", []), **case)
                self.assertNotEqual(done.returncode, 0)
                self.assertIn(error, done.stderr)
                self.assertEqual(sorted(n for n in os.listdir(self.work) if n.startswith(".") or n == "out"), [],
                                 "something was written")

    def test_an_output_folder_with_an_earlier_release_is_left_as_it_is(self):
        before = {n: os.stat(os.path.join(NEWER, n)).st_mtime_ns for n in os.listdir(NEWER)}
        done = self.release(out=NEWER)
        self.assertNotEqual(done.returncode, 0)
        self.assertIn("is not empty", done.stderr)
        self.assertEqual({n: os.stat(os.path.join(NEWER, n)).st_mtime_ns for n in os.listdir(NEWER)}, before)
        self.assertEqual([n for n in os.listdir(RELEASES) if n.startswith(".")], [])


class Keys(unittest.TestCase):

    def setUp(self):
        self.work = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.work, True)

    def test_a_new_pair_prints_the_public_key_as_the_build_setting_takes_it(self):
        secret = os.path.join(self.work, "team.key")
        done = command(sys.executable, UPDATE_KEY, "--secret-key", secret,
                       env=dict(ENV, TEVRIN_UPDATE_KEY_PASSWORD="un mot de passe"))
        self.assertEqual(done.returncode, 0, done.stderr)
        setting = done.stdout.strip()
        self.assertEqual(len(setting), 152)
        with open(secret + ".pub", "rb") as f:
            public = f.read()
        self.assertEqual(base64.b64decode(setting), public)
        self.assertEqual(os.stat(secret).st_mode & 0o777, 0o600)
        with open(secret, encoding="utf-8") as f:
            self.assertEqual(base64.b64decode(f.read().splitlines()[1])[2:4], b"Sc", "no password on the key")
        again = command(sys.executable, UPDATE_KEY, "--secret-key", secret, "--no-password", env=ENV)
        self.assertNotEqual(again.returncode, 0)
        self.assertIn("exists already", again.stderr)
        with open(secret + ".pub", "rb") as f:
            self.assertEqual(f.read(), public)

    def test_no_secret_key_among_the_project_files(self):
        secret = os.path.join(TOP, "packaging", f"team-{os.getpid()}.key")
        done = command(sys.executable, UPDATE_KEY, "--secret-key", secret, "--no-password", env=ENV)
        self.assertNotEqual(done.returncode, 0)
        self.assertIn("among the project's files", done.stderr)
        self.assertFalse(os.path.exists(secret))


if __name__ == "__main__":
    missing = [path for path in (os.path.join(RELEASES, "1.4.0", "updater.json"), KEY) if not os.path.exists(path)]
    if subprocess.run(["which", "minisign"], capture_output=True).returncode != 0:
        missing.append("minisign")
    run_tests(f"no test releases or key ({', '.join(missing)})" if missing else None)
