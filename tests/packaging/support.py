"""What the packaging tests share: their runner, and bounded runs of the project's commands."""
import subprocess
import sys
import unittest


def run_tests(skip_reason=None):
    """Runs the test cases of __main__; ends with "N passed, N failed" and exit status 1 on a
    failure, 77 (skipped) when skip_reason is given or a test skipped."""
    if skip_reason:
        print(f"SKIPPED: {skip_reason}")
        print("0 passed, 0 failed, all skipped")
        sys.exit(77)
    result = unittest.main(argv=sys.argv[:1], exit=False, verbosity=2).result
    failed = len({getattr(test, "test_case", test).id() for test, _ in result.failures + result.errors})
    skipped = len(result.skipped)
    print(f"{result.testsRun - failed - skipped} passed, {failed} failed, {skipped} skipped")
    sys.exit(1 if failed else 77 if skipped else 0)


def command(*argv, timeout=600, **options):
    """A finished command, its output as text; its status is for the caller to judge."""
    return subprocess.run([str(a) for a in argv], capture_output=True, text=True, timeout=timeout,
                          stdin=subprocess.DEVNULL, **options)
