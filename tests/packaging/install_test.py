"""`cmake --install` lays out the bundle, the link in bin/ and the desktop integration, and lists
every file it made, the link included, in install_manifest.txt, so that a removal by the manifest
leaves only folders; a plain install carries no package-manager mark. A build without the tests
holds neither the tests nor the in-memory backend that only they use.

  install_test.py CMAKE BUILD SOURCE BUNDLE BINDIR
"""
import os
import subprocess
import sys
import tempfile
import unittest

from support import run_tests

CMAKE, BUILD, SOURCE, BUNDLE, BINDIR = sys.argv[1:6]


class Install(unittest.TestCase):

    def test_the_manifest_lists_everything_installed_and_a_removal_by_it_leaves_only_folders(self):
        with tempfile.TemporaryDirectory() as prefix:
            subprocess.run([CMAKE, "--install", BUILD, "--prefix", prefix], check=True, capture_output=True, timeout=300)
            with open(os.path.join(BUILD, "install_manifest.txt"), encoding="utf-8") as f:
                listed = set(f.read().split("\n")) - {""}
            made = {os.path.join(folder, name) for folder, folders, files in os.walk(prefix)
                    for name in files + [d for d in folders if os.path.islink(os.path.join(folder, d))]}
            self.assertEqual(made, listed)

            link = os.path.join(prefix, BINDIR, "tevrin_desktop")
            executable = os.path.join(prefix, BUNDLE, "Contents/MacOS/tevrin_desktop")
            self.assertIn(link, listed)
            self.assertTrue(os.path.islink(link) and not os.path.isabs(os.readlink(link)), "bin/ holds no relative link")
            self.assertEqual(os.path.realpath(link), os.path.realpath(executable))
            extensions = os.path.join(prefix, BUNDLE, "Contents/MacOS/web-extensions")
            self.assertTrue([n for n in os.listdir(extensions) if n.endswith(".so")], "no web process extension")
            self.assertIn(os.path.join(prefix, BUNDLE, "Contents/MacOS/libtevrin_update_channel.so"), listed)
            for name in ("user-install.sh", "com.pomvak.tevrin.desktop", "icons/256x256.png"):
                self.assertIn(os.path.join(prefix, BUNDLE, "Contents/Resources", name), listed)
            self.assertFalse(os.path.exists(os.path.join(prefix, BUNDLE, "Contents/Resources/package-manager")),
                             "a plain install is marked as a package manager's")

            for path in listed:
                os.unlink(path)
            left = [os.path.join(folder, name) for folder, _, files in os.walk(prefix) for name in files]
            self.assertEqual(left, [])

    def test_a_build_without_the_tests_has_no_test_targets(self):
        with tempfile.TemporaryDirectory() as build:
            subprocess.run([CMAKE, "-S", SOURCE, "-B", build, "-G", "Ninja", "-DBUILD_TESTING=OFF"], check=True,
                           capture_output=True, timeout=300)
            targets = subprocess.run(["ninja", "-C", build, "-t", "targets", "all"], check=True, capture_output=True,
                                     text=True, timeout=60).stdout
            self.assertIn("src/tevrin_desktop:", targets)
            for test_only in ("libplatform_inmem.a", "libtest_app.a", "shell_tests", "tevrin_desktop_e2e",
                              "bench_"):
                self.assertNotIn(test_only, targets)


if __name__ == "__main__":
    run_tests()
