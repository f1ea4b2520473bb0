"""The executables load none of the update channel's libraries when they start: libcurl, libarchive
and libsodium, and what only they bring, are needed by the update channel's module alone, which
exports its entry point and nothing else.

  libraries_test.py MODULE EXECUTABLE...
"""
import re
import sys
import unittest

from support import command, run_tests

MODULE, EXECUTABLES = sys.argv[1], sys.argv[2:]
CHANNEL_ONLY = re.compile(r"^lib(curl|archive|sodium|ssl|crypto|gnutls|nettle|hogweed|gmp|p11-kit|ldap|lber|sasl2|rtmp|ssh2|acl)[.-]")


def needed(binary):
    """The DT_NEEDED names of a binary."""
    done = command("readelf", "-d", binary)
    assert done.returncode == 0, done.stderr
    return re.findall(r"\(NEEDED\)\s+Shared library: \[([^]]+)\]", done.stdout)


def loaded(binary):
    """Every library the loader maps for a binary, its whole tree."""
    done = command("ldd", binary)
    assert done.returncode == 0, done.stderr
    return [line.split()[0] for line in done.stdout.splitlines() if line.strip()]


class Libraries(unittest.TestCase):

    def test_the_executables_start_without_the_update_channels_libraries(self):
        for executable in EXECUTABLES:
            with self.subTest(executable=executable):
                self.assertEqual([n for n in needed(executable) if CHANNEL_ONLY.match(n)], [])
                self.assertEqual([n for n in loaded(executable) if CHANNEL_ONLY.match(n)], [])

    def test_the_module_needs_them_and_exports_its_entry_point_only(self):
        names = needed(MODULE)
        for library in ("libcurl", "libarchive", "libsodium"):
            self.assertTrue([n for n in names if n.startswith(library + ".")], f"{MODULE} does not need {library}")
        done = command("nm", "-D", "--defined-only", MODULE)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual([line.split()[-1] for line in done.stdout.splitlines()], ["tevrin_update_channel_open"])


if __name__ == "__main__":
    run_tests()
