"""End-to-end tests of tavorin-plc's Python start-up file: the real binary against the real
library, in a temporary directory.

Run by CTest with /usr/bin/python3: python_e2e_test.py <TestCase>. The environment names the
binary (TAVORIN_PLC) and the library (TAVORIN_LIB).
"""
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from tavorin_service import DEADLINE, LIB, PLC  # noqa: E402

# The web debugger on a free port: tests run beside others on one machine.
WEB = ["--http", "127.0.0.1:0"]


def run(args, cwd):
    return subprocess.run([PLC, "run", "--module", LIB, *WEB] + args, cwd=cwd, capture_output=True,
                          text=True, timeout=DEADLINE)


class PythonInit(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.TemporaryDirectory(prefix="tavorin_python_")
        self.dir = self.scratch.name

    def tearDown(self):
        self.scratch.cleanup()

    def test_a_start_up_file_that_raises_exits_1_with_its_traceback(self):
        init = os.path.join(self.dir, "init.py")
        with open(init, "w") as f:
            f.write("limit = 7\nlimit = missing + 1\n")
        done = run(["--duration", "30", "--python-init", "init.py"], self.dir)
        self.assertEqual(done.returncode, 1, done.stderr)
        self.assertIn("--python-init %s: NameError: name 'missing' is not defined" % init,
                      done.stderr)
        self.assertIn('File "%s", line 2' % init, done.stderr)
        self.assertNotIn("tick period", done.stderr, "the PLC did not start")

    def test_a_start_up_file_runs_before_the_start(self):
        with open(os.path.join(self.dir, "init.py"), "w") as f:
            f.write("import sys\nprint('init ran', file=sys.stderr)\n")
        done = run(["--duration", "0.3", "--python-init", "init.py"], self.dir)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertLess(done.stderr.index("init ran"), done.stderr.index("tick period"))
        self.assertIn("python requests served 0", done.stderr)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + sys.argv[1:], verbosity=2)
