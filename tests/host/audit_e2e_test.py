"""End-to-end tests of the audit trail in tavorin-plc: the real binary and library, changed from
every side a plant changes it (the command line, the page, ctl, a stock Modbus client) and
read back from audit.log, GET /api/audit, `ctl audit` and the service's log.

Run by CTest with /usr/bin/python3: audit_e2e_test.py <TestCase>. The environment names the
binary (TAVORIN_PLC) and the library (TAVORIN_LIB). Every server listens on a port the kernel
picks (127.0.0.1:0); the service's ports.json says which.
"""
import json
import logging
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.error
import urllib.request

from pymodbus.client import ModbusTcpClient

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from tavorin_service import DEADLINE, LIB, PLC, eventually  # noqa: E402
import tavorin_service  # noqa: E402

P = "RES0.INSTANCE0."
logging.getLogger("pymodbus").setLevel(logging.CRITICAL)


class Service(tavorin_service.Service):
    """tavorin-plc run with the web debugger and Modbus, state in DIR/plc-state; SIGTERM stops."""

    def __init__(self, directory, *args):
        super().__init__(directory, "--http", "127.0.0.1:0", "--modbus", "127.0.0.1:0", *args)
        self.modbus_port = self.port_of("modbus")
        self.cookie = self.login_cookie()

    def request(self, path, body=None, cookie=True):
        """(status, JSON answer) of a GET, or of a POST when `body` is given: as the page asks."""
        headers = {"Content-Type": "application/json"}
        if cookie:
            headers["Cookie"] = self.cookie
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.url + path, data=data, headers=headers)
        try:
            with urllib.request.urlopen(req, timeout=DEADLINE) as r:
                return r.status, json.load(r)
        except urllib.error.HTTPError as e:
            return e.code, json.loads(e.read() or b"{}")

    def ctl(self, *args):
        return subprocess.run([PLC, "ctl", "--state-dir", self.state, *args], cwd=self.directory,
                              capture_output=True, text=True, timeout=DEADLINE)

    def records(self, since=0):
        status, answer = self.request("/api/audit?since=%d" % since)
        assert status == 200, answer
        return answer["records"]

    def modbus(self):
        c = ModbusTcpClient("127.0.0.1", port=self.modbus_port, timeout=5, retries=0)
        c.connect()
        return c

    def value(self, name):
        _, answer = self.request("/api/variables")
        for v in answer["variables"]:
            if v["path"] == P + name:
                return v["text"]
        return None



def file_records(state, name="audit.log"):
    path = os.path.join(state, name)
    if not os.path.exists(path):
        return []
    with open(path) as f:
        return [json.loads(line) for line in f if line.strip()]


class Scratch(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="tavorin-audit-")
        self.services = []

    def tearDown(self):
        for s in self.services:
            _, err = s.stop()
            self.assertNotIn("ThreadSanitizer", err)
            self.assertNotIn("Sanitizer", err)
        shutil.rmtree(self.dir, ignore_errors=True)

    def start(self, *args):
        s = Service(self.dir, *args)
        self.services.append(s)
        return s

    def stop(self, s):
        self.services.remove(s)
        rc, err = s.stop()
        self.assertNotIn("Sanitizer", err)
        return rc, err


class Sources(Scratch):
    """Each source and action gives one record with its origin, variable and values."""

    def test_every_source_and_action(self):
        s = self.start("--force", "SPARE_3=12", "--force-after", "0.5:SPARE_2=7")
        eventually(lambda: any(r["variable"] == P + "SPARE_2" for r in s.records()))
        eventually(lambda: s.value("LEVEL_IN") == "0")
        self.assertEqual(s.request("/api/force", {"name": "LEVEL_IN", "value": 95})[0], 200)
        eventually(lambda: s.value("LEVEL_IN") == "95")
        self.assertEqual(s.ctl("release", "LEVEL_IN").returncode, 0)
        self.assertEqual(s.ctl("force", "OUT_A=TRUE").returncode, 0)
        # release all: one record per variable released (OUT_A, SPARE_3, SPARE_2)
        self.assertEqual(s.request("/api/release", {"all": True})[0], 200)
        with open(os.path.join(s.state, "access-token")) as f:
            token = f.read().strip()
        self.assertEqual(s.request("/api/login", {"token": token}, cookie=False)[0], 200)
        self.assertEqual(s.request("/api/login", {"token": "0" * 64}, cookie=False)[0], 401)
        eventually(lambda: s.value("SPARE_1") == "0")
        c = s.modbus()
        # One request of two cells: one record per variable.
        self.assertFalse(c.write_registers(1, [21, 22], slave=1).isError())
        c.close()

        rows = eventually(lambda: (lambda r: r if len(r) >= 12 else None)(s.records()))
        self.assertTrue(rows, s.records())
        ANY = object()  # an old value that depends on whether a sample was in yet
        expected = [
            ("cli", "force", P + "SPARE_3", ANY, "12"),
            ("cli", "force", P + "SPARE_2", "0", "7"),
            ("web", "force", P + "LEVEL_IN", "0", "95"),
            ("ctl", "release", P + "LEVEL_IN", "95", None),
            ("ctl", "force", P + "OUT_A", ANY, "TRUE"),
            ("web", "release", P + "SPARE_2", "7", None),
            ("web", "release", P + "SPARE_3", "12", None),
            ("web", "release", P + "OUT_A", "TRUE", None),
            ("web", "login", None, None, None),
            ("web", "login-failed", None, None, None),
            ("modbus", "modbus-write", P + "SPARE_1", "0", "21"),
            ("modbus", "modbus-write", P + "SPARE_2", "7", "22"),
        ]
        got = [(r["source"], r["action"], r["variable"], r["old"], r["new"]) for r in rows]
        # A release of all comes in table order, the rest in the order made.
        key = lambda t: (t[0], t[1], t[2] or "")
        self.assertEqual(sorted([t[:3] + t[4:] for t in got], key=key),
                         sorted([t[:3] + t[4:] for t in expected], key=key))
        olds = {key(t): t[3] for t in got}
        for t in expected:
            if t[3] is not ANY:
                self.assertEqual(olds[key(t)], t[3], t)
        for r in rows:
            self.assertRegex(r["time"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$")
            self.assertEqual(r["count"], 1)
            if r["source"] == "cli":
                self.assertIsNone(r["client"])
            else:
                self.assertRegex(r["client"], r"^127\.0\.0\.1:\d+$")
            self.assertEqual(r["unit"], 1 if r["source"] == "modbus" else None, r)
        self.assertEqual([r["seq"] for r in rows], list(range(1, len(rows) + 1)))

        # The same records in audit.log, in ctl audit and as info lines of the service's log.
        self.assertEqual(file_records(s.state), rows)
        out = s.ctl("audit", "--since", "3")
        self.assertEqual(out.returncode, 0, out.stderr)
        lines = out.stdout.splitlines()
        self.assertEqual(len(lines), len(rows) - 2)
        self.assertRegex(lines[0], r"^3\s+\S+Z web 127\.0\.0\.1:\d+\s+force\s+" +
                         re.escape(P) + r"LEVEL_IN 0 -> 95$")
        _, log = s.request("/api/log?level=info")
        texts = [e["text"] for e in log["entries"] if e["level"] == "info"]
        self.assertIn("audit 3: web", " ".join(texts))
        rc, err = self.stop(s)
        self.assertEqual(rc, 0)
        self.assertRegex(err, r"log info tick \d+ \S+Z: audit 1: cli force " + re.escape(P) +
                         r"SPARE_3 \S+ -> 12")

    def test_since_and_next(self):
        s = self.start("--force", "SPARE_3=12", "--force", "SPARE_2=7")
        eventually(lambda: len(s.records()) == 2)
        status, a = s.request("/api/audit?since=0")
        self.assertEqual((status, [r["seq"] for r in a["records"]], a["next"]), (200, [1, 2], 3))
        status, a = s.request("/api/audit?since=2")
        self.assertEqual(([r["seq"] for r in a["records"]], a["next"]), ([2], 3))
        status, a = s.request("/api/audit?since=3")
        self.assertEqual((a["records"], a["next"]), ([], 3))
        self.assertEqual(s.request("/api/audit?since=x")[0], 400)
        self.assertEqual(s.request("/api/audit", cookie=False)[0], 401)


class Folding(Scratch):
    """An HMI writing every cycle: same values make no record, changes fold to one a second."""

    def test_same_value_writes_make_no_record(self):
        s = self.start()
        eventually(lambda: s.value("SPARE_1") == "0")
        c = s.modbus()
        self.assertFalse(c.write_register(1, 5).isError())
        eventually(lambda: s.value("SPARE_1") == "5")
        for _ in range(30):
            self.assertFalse(c.write_register(1, 5).isError())
            time.sleep(0.01)
        # A value the variable already holds: SPARE_2 is 0 from the start.
        for _ in range(10):
            self.assertFalse(c.write_register(2, 0).isError())
        c.close()
        time.sleep(1.5)  # any folded record would be out by now
        rows = [r for r in s.records() if r["action"] == "modbus-write"]
        self.assertEqual([(r["variable"], r["old"], r["new"], r["count"]) for r in rows],
                         [(P + "SPARE_1", "0", "5", 1)])

    def test_many_changes_in_a_second_fold_with_their_count(self):
        s = self.start()
        eventually(lambda: s.value("SPARE_1") == "0")
        c = s.modbus()
        writes = 40
        started = time.monotonic()
        for i in range(writes):
            self.assertFalse(c.write_register(1, 100 + i).isError())
        spent = time.monotonic() - started
        c.close()
        rows = eventually(lambda: (lambda r: r if sum(x["count"] for x in r) == writes else None)(
            [r for r in s.records() if r["variable"] == P + "SPARE_1"]))
        self.assertTrue(rows, s.records())
        # The first change at once, the rest of each second as one record with its count.
        self.assertLessEqual(len(rows), 2 + int(spent))
        self.assertEqual(rows[0]["count"], 1)
        self.assertEqual(rows[-1]["new"], str(100 + writes - 1))
        self.assertGreater(max(r["count"] for r in rows), 1)


class Files(Scratch):
    """audit.log: rotated at its size, numbers kept across restarts, never through a link."""

    def test_numbers_continue_across_a_restart(self):
        s = self.start("--force", "SPARE_3=12")
        eventually(lambda: len(file_records(s.state)) == 1)
        self.assertEqual(self.stop(s)[0], 0)
        s = self.start("--force", "SPARE_2=3")
        eventually(lambda: len(file_records(s.state)) == 2)
        self.assertEqual([r["seq"] for r in file_records(s.state)], [1, 2])
        # The records of the run before are served too.
        self.assertEqual([r["variable"] for r in s.records()], [P + "SPARE_3", P + "SPARE_2"])

    def test_rotated_at_the_size_and_numbered_on(self):
        state = os.path.join(self.dir, "plc-state")
        os.mkdir(state, 0o700)
        old = {"seq": 0, "time": "2026-01-01T00:00:00.000Z", "source": "cli", "client": None,
               "unit": None, "action": "force", "variable": P + "SPARE_1", "old": None,
               "new": "1", "count": 1}
        lines = []
        for seq in range(1, 9):
            old["seq"] = seq
            lines.append(json.dumps(old) + "\n")
        with open(os.path.join(state, "audit.log"), "w") as f:
            f.writelines(lines)
        self.assertGreater(sum(map(len, lines)), 1024)
        s = self.start("--audit-max-bytes", "1024", "--force", "SPARE_3=12")
        eventually(lambda: file_records(state))
        self.assertEqual([r["seq"] for r in file_records(state, "audit.log.1")],
                         list(range(1, 9)))
        self.assertEqual([(r["seq"], r["new"]) for r in file_records(state)], [(9, "12")])
        self.assertEqual(os.stat(os.path.join(state, "audit.log")).st_mode & 0o777, 0o640)
        # The new file keeps under the limit, whatever is written.
        c = s.modbus()
        for i in range(12):
            self.assertFalse(c.write_register(2, 50 + i).isError())
            time.sleep(0.1)
        c.close()
        eventually(lambda: sum(r["count"] for r in file_records(state)
                               + file_records(state, "audit.log.1")
                               if r["variable"] == P + "SPARE_2") >= 12)
        self.assertLessEqual(os.path.getsize(os.path.join(state, "audit.log")), 1024)
        seqs = [r["seq"] for r in file_records(state, "audit.log.1") + file_records(state)]
        self.assertEqual(seqs, sorted(seqs))

    def test_a_symbolic_link_in_its_place_is_refused(self):
        state = os.path.join(self.dir, "plc-state")
        os.mkdir(state, 0o700)
        target = os.path.join(self.dir, "elsewhere")
        with open(target, "w") as f:
            f.write("untouched\n")
        os.symlink(target, os.path.join(state, "audit.log"))
        run = subprocess.run([PLC, "run", "--module", LIB, "--http", "127.0.0.1:0",
                              "--duration", "5"], cwd=self.dir, capture_output=True, text=True,
                             timeout=DEADLINE)
        self.assertEqual(run.returncode, 1, run.stderr)
        self.assertIn("audit.log is a symbolic link", run.stderr)
        with open(target) as f:
            self.assertEqual(f.read(), "untouched\n")


if __name__ == "__main__":
    if len(sys.argv) > 1 and not sys.argv[1].startswith("-"):
        suite = unittest.defaultTestLoader.loadTestsFromName(sys.argv[1], sys.modules[__name__])
        result = unittest.TextTestRunner(verbosity=2).run(suite)
        sys.exit(0 if result.wasSuccessful() else 1)
    unittest.main(verbosity=2)
