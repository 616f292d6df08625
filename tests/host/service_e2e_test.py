"""End-to-end tests of tavorin-plc: the real binary against the real library, each in a
temporary directory of its own.

Run by CTest with /usr/bin/python3: service_e2e_test.py <TestCase>. The environment names the
binary (TAVORIN_PLC), the library (TAVORIN_LIB), a build of it whose variables are retained
(TAVORIN_RETAINED_LIB), a library lacking an export (TAVORIN_INCOMPLETE_LIB), one whose start
fails (TAVORIN_FAILING_LIB), and the build
tree with cmake for the install test (TAVORIN_BUILD_DIR, CMAKE_COMMAND).
"""
import datetime
import json
import os
import re
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from tavorin_service import DEADLINE, LIB, PLC, read_ports, rows, run  # noqa: E402
import tavorin_service  # noqa: E402

RETAINED_LIB = os.environ.get("TAVORIN_RETAINED_LIB", "")
INCOMPLETE_LIB = os.environ.get("TAVORIN_INCOMPLETE_LIB", "")
FAILING_LIB = os.environ.get("TAVORIN_FAILING_LIB", "")

# The web debugger on a free port: tests run beside others on one machine.
WEB = ["--http", "127.0.0.1:0"]


class ServiceTest(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.TemporaryDirectory(prefix="tavorin_service_")
        self.dir = self.scratch.name

    def tearDown(self):
        self.scratch.cleanup()

    def run_plc(self, *args, module=LIB, **kw):
        return run(["run", "--module", module] + WEB + list(args), self.dir, **kw)


class TraceAndForce(ServiceTest):
    def test_forced_level_drives_out_a_in_csv(self):
        rc, out, err = self.run_plc("--force", "LEVEL_IN=95", "--trace", "OUT_A", "--trace",
                                    "LEVEL_IN", "--duration", "1")
        self.assertEqual(rc, 0, err)
        self.assertTrue(out.startswith("tick,RES0.INSTANCE0.OUT_A,RES0.INSTANCE0.LEVEL_IN\n"), out)
        table = rows(out)
        self.assertGreater(len(table), 5, out)
        for row in table:
            self.assertEqual(row["RES0.INSTANCE0.LEVEL_IN"], "95", row)
            self.assertEqual(row["RES0.INSTANCE0.OUT_A"], "TRUE", row)
        ticks = [int(r["tick"]) for r in table]
        self.assertEqual(ticks, sorted(set(ticks)), "ticks rise, each once")
        self.assertIn("samples received %d" % len(table), err)
        self.assertRegex(err, r"cycles run \d+")

    def test_jsonl_prints_typed_values(self):
        rc, out, err = self.run_plc("--force", "tof2.pt=T#1s500ms", "--force", "LEVEL_IN=16#5F",
                                    "--trace", "OUT_A", "--trace-format", "jsonl",
                                    "--duration", "0.5")
        self.assertEqual(rc, 0, err)
        lines = [json.loads(line) for line in out.splitlines()]
        self.assertTrue(lines, err)
        for line in lines:
            self.assertEqual(line["RES0.INSTANCE0.TOF2.PT"], "T#1s500ms")
            self.assertEqual(line["RES0.INSTANCE0.LEVEL_IN"], 95)
            self.assertIsInstance(line["RES0.INSTANCE0.OUT_A"], bool)
            self.assertIsInstance(line["tick"], int)
            self.assertNotIn("time", line)

    def test_trace_time_adds_the_wall_time_after_the_tick(self):
        iso = r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$"
        before = time.time()
        rc, out, err = self.run_plc("--trace", "LEVEL_IN", "--trace-time", "--duration", "0.5")
        after = time.time()
        self.assertEqual(rc, 0, err)
        self.assertTrue(out.startswith("tick,time,RES0.INSTANCE0.LEVEL_IN\n"), out)
        table = rows(out)
        self.assertTrue(table, err)
        stamps = []
        for row in table:
            self.assertRegex(row["time"], iso)
            stamp = datetime.datetime.strptime(row["time"], "%Y-%m-%dT%H:%M:%S.%fZ").replace(
                tzinfo=datetime.timezone.utc).timestamp()
            self.assertTrue(before - 1 <= stamp <= after + 1, row)
            stamps.append(stamp)
        self.assertEqual(stamps, sorted(stamps))
        rc, out, err = self.run_plc("--trace", "LEVEL_IN", "--trace-time", "--trace-format",
                                    "jsonl", "--duration", "0.5")
        self.assertEqual(rc, 0, err)
        first = out.splitlines()[0]
        self.assertEqual(list(json.loads(first))[:2], ["tick", "time"], first)
        self.assertRegex(json.loads(first)["time"], iso)

    def test_out_a_falls_after_its_off_delay(self):
        # LEVEL_IN 95 holds window A on; at 0.5 s it drops to 0. TOF2's Q (OUT_A) stays TRUE
        # for its 50 ms off-delay: in the first cycle that sees 0 it is still TRUE.
        rc, out, err = self.run_plc("--force", "LEVEL_IN=95", "--force-after", "0.5:LEVEL_IN=0",
                                    "--trace", "OUT_A", "--trace", "TOF2.ET", "--duration", "1.5")
        self.assertEqual(rc, 0, err)
        table = rows(out)
        levels = [r["RES0.INSTANCE0.LEVEL_IN"] for r in table]
        self.assertIn("0", levels, err)
        drop = levels.index("0")
        self.assertGreater(drop, 0)
        self.assertEqual(table[drop - 1]["RES0.INSTANCE0.OUT_A"], "TRUE")
        self.assertEqual(table[drop]["RES0.INSTANCE0.OUT_A"], "TRUE", "off-delay holds OUT_A")
        after = [r["RES0.INSTANCE0.OUT_A"] for r in table[drop:]]
        self.assertIn("FALSE", after, "OUT_A falls once the delay has run out")
        fall = drop + after.index("FALSE")
        self.assertNotIn("TRUE", [r["RES0.INSTANCE0.OUT_A"] for r in table[fall:]])
        # The timer's elapsed time reached its preset when Q fell.
        self.assertEqual(table[fall]["RES0.INSTANCE0.TOF2.ET"], "T#50ms")

    def test_a_trace_reader_that_goes_away_does_not_end_the_service_unstopped(self):
        proc = subprocess.Popen([PLC, "run", "--module", LIB, *WEB, "--trace", "OUT_A",
                                 "--duration", "1"], cwd=self.dir, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)
        try:
            self.assertTrue(proc.stdout.readline().startswith(b"tick,"))
            proc.stdout.close()  # like `| head -1`
            err = proc.stderr.read().decode()
            proc.wait(timeout=DEADLINE)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        self.assertEqual(proc.returncode, 0, err)
        self.assertIn("trace output closed", err)
        self.assertIn("stopped: cycles run", err)


class Signals(ServiceTest):
    def stop_with(self, signum):
        # Running once it has listed its ports.
        plc = tavorin_service.Service(self.dir, *WEB, "--trace", "OUT_A")
        sent = time.monotonic()
        rc, err = plc.stop(signum)
        took = time.monotonic() - sent
        self.assertEqual(rc, 0, err)
        self.assertIn("stopping", err)
        self.assertIn("stopped: cycles run", err)
        # One second is the promise; the bound is generous for a loaded machine.
        self.assertLess(took, 5.0)

    def test_sigterm_stops_cleanly(self):
        self.stop_with(signal.SIGTERM)

    def test_sigint_stops_cleanly(self):
        self.stop_with(signal.SIGINT)


class Ports(ServiceTest):
    def test_ports_json_names_what_listens_and_goes_with_the_service(self):
        state = os.path.join(self.dir, "plc-state")
        os.makedirs(state, mode=0o700)
        # What a killed run leaves behind: the next run removes it before it listens.
        with open(os.path.join(state, "ports.json"), "w") as f:
            json.dump({"pid": 1, "web": {"address": "127.0.0.1", "port": 1}}, f)
        plc = tavorin_service.Service(self.dir, *WEB, "--modbus", "127.0.0.1:0",
                                      "--sync-udp", "127.0.0.1:0")
        try:
            ports = plc.ports
            self.assertEqual(sorted(ports), ["modbus", "pid", "udp_sync", "web"], ports)
            self.assertEqual(ports["pid"], plc.process.pid)
            web, modbus = plc.endpoint("web"), plc.endpoint("modbus")
            self.assertEqual(ports["web"]["url"], "http://127.0.0.1:%d/" % web[1])
            for address, port in (web, modbus):
                self.assertEqual(address, "127.0.0.1")
                socket.create_connection((address, port), timeout=DEADLINE).close()
            address, port = plc.endpoint("udp_sync")
            with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as udp:
                with self.assertRaises(OSError, msg="the sync port is free: nobody bound it"):
                    udp.bind((address, port))
            self.assertEqual(os.stat(os.path.join(state, "ports.json")).st_mode & 0o777, 0o644)
            self.assertEqual([n for n in os.listdir(state) if n.startswith("ports.json.")], [])
        finally:
            rc, err = plc.stop()
        self.assertEqual(rc, 0, err)
        self.assertIsNone(read_ports(state), "a stopped service leaves no ports.json")

    def test_a_run_without_servers_lists_only_its_pid(self):
        plc = tavorin_service.Service(self.dir, "--no-http")
        try:
            self.assertEqual(plc.ports, {"pid": plc.process.pid})
        finally:
            rc, err = plc.stop()
        self.assertEqual(rc, 0, err)


class BadInput(ServiceTest):
    CASES = [
        (["--trace", "NOPE"], "unknown variable NOPE"),
        (["--trace", "PT"], "PT is ambiguous: RES0.INSTANCE0.TOF0.PT, RES0.INSTANCE0.TOF1.PT, "
                            "RES0.INSTANCE0.TOF2.PT"),
        (["--force", "LEVEL_IN=65536"], "LEVEL_IN is UINT: 0..65535"),
        (["--force", "OUT_A=maybe"], "OUT_A is BOOL: TRUE, FALSE, 1 or 0"),
        (["--force", "TOF2.PT=50ms5s"], "TOF2.PT is TIME"),
        (["--force", "LEVEL_IN"], "--force expects NAME=VALUE"),
        (["--force-after", "soon:LEVEL_IN=1"], "--force-after expects SECONDS:NAME=VALUE"),
        (["--id", "ABC"], "--id must be an even number of hexadecimal digits"),
        (["--id", "XY"], "--id must be an even number of hexadecimal digits"),
        (["--trace-format", "xml"], "--trace-format"),
        (["--duration", "0"], "--duration must be more than 0 and at most 1e9 seconds"),
        (["--no-such-option"], "--no-such-option"),
    ]

    def test_refused_before_the_plc_starts_with_exit_2(self):
        for args, message in self.CASES:
            with self.subTest(args=args):
                rc, out, err = self.run_plc(*(args + ["--duration", "30"] if "--duration" not in args else args))
                self.assertEqual(rc, 2, err)
                self.assertIn(message, err)
                self.assertNotIn("tick period", err, "the PLC did not start")
                self.assertEqual(os.listdir(self.dir), [], "nothing was created")

    def test_usage_errors_exit_2(self):
        for args in [[], ["frobnicate"], ["run", "--no-such-option"]]:
            with self.subTest(args=args):
                rc, _, err = run(args, self.dir)
                self.assertEqual(rc, 2, err)
                self.assertTrue(err.startswith("tavorin-plc: "), err)

    def test_an_unknown_command_names_the_nearest(self):
        for args, message in [
                (["stauts"], "unknown command 'stauts'; did you mean 'ctl status'?"),
                (["rnu"], "unknown command 'rnu'; did you mean 'run'?"),
                (["ctl", "relase", "X"], "unknown command 'relase' for 'ctl'; did you mean 'release'?"),
                (["retain", "shwo"], "unknown command 'shwo' for 'retain'; did you mean 'show'?"),
                (["frobnicate"], "unknown command 'frobnicate'; see 'tavorin-plc --help'"),
                (["run", "--duraton", "1"],
                 "unknown option '--duraton' for 'run'; did you mean '--duration'?"),
                (["ctl", "status", "--jsno"],
                 "unknown option '--jsno' for 'status'; did you mean '--json'?"),
                (["--confg", "x.toml", "run"], "unknown option '--confg'; did you mean '--config'?")]:
            with self.subTest(args=args):
                rc, out, err = run(args, self.dir)
                self.assertEqual(rc, 2, err)
                self.assertEqual(err, "tavorin-plc: " + message + "\n")


class RuntimeFailures(ServiceTest):
    def test_missing_module_exits_1_naming_it(self):
        missing = os.path.join(self.dir, "nowhere", "libtavorin_plc.so")
        rc, _, err = self.run_plc("--duration", "1", module=missing)
        self.assertEqual(rc, 1, err)
        self.assertIn(missing, err)

    def test_module_missing_an_export_exits_1_naming_it(self):
        rc, _, err = self.run_plc("--duration", "1", module=INCOMPLETE_LIB)
        self.assertEqual(rc, 1, err)
        self.assertIn("export GetDebugData missing", err)
        self.assertIn(INCOMPLETE_LIB, err)

    def test_failed_start_exits_1_with_the_modules_own_message(self):
        rc, out, err = self.run_plc("--trace", "OUT_A", "--duration", "1", module=FAILING_LIB)
        self.assertEqual(rc, 1, err)
        self.assertIn("startPLC failed: startPLC CreateSemaphore python_sem error: 24", err)
        self.assertNotIn("CreateSemaphore", out, "standard output carries only the trace")

    def test_state_dir_that_is_a_file_is_refused(self):
        blocker = os.path.join(self.dir, "state")
        open(blocker, "w").close()
        rc, _, err = self.run_plc("--state-dir", blocker, "--duration", "1")
        self.assertEqual(rc, 2, err)
        self.assertIn(blocker + " is not a directory", err)


class Retain(ServiceTest):
    def test_retain_file_written_in_state_dir_and_restored(self):
        state = os.path.join(self.dir, "state")
        rc, out, err = self.run_plc("--state-dir", state, "--force", "SPARE_1=4711",
                                    "--duration", "0.5", module=RETAINED_LIB)
        self.assertEqual(rc, 0, err)
        self.assertIn("RETAIN memory invalid - defaults used", err, "no file yet: the module says so")
        self.assertRegex(err, r"log warning tick \d+")
        self.assertNotIn("retained variables:  none", err)
        self.assertEqual(os.stat(state).st_mode & 0o777, 0o700)
        self.assertTrue(os.path.exists(os.path.join(state, "retain_buffer_file")), os.listdir(state))

        # The next start restores what the last cycle saved; the program never assigns SPARE_1.
        rc, out, err = self.run_plc("--state-dir", state, "--trace", "SPARE_1", "--duration", "0.5",
                                    module=RETAINED_LIB)
        self.assertEqual(rc, 0, err)
        self.assertNotIn("RETAIN memory invalid", err)
        self.assertEqual({r["RES0.INSTANCE0.SPARE_1"] for r in rows(out)}, {"4711"})

        # Files written by another build (another identity) are never restored as they are:
        # they go aside, and what the layout they describe still has is carried over.
        rc, out, err = self.run_plc("--state-dir", state, "--trace", "SPARE_1", "--duration", "0.5",
                                    "--id", "00" * 32, module=RETAINED_LIB)
        self.assertEqual(rc, 0, err)
        self.assertRegex(err, r"retain: moved retain_buffer_file, retain_buffer_file.bak "
                              r"\(identity [0-9a-f]+\) aside to " + re.escape(state) + "/retain-")
        self.assertRegex(err, r"carried OUT_A, .*SPARE_1, .*; initial: none")
        self.assertNotIn("RETAIN memory invalid", err)
        self.assertEqual({r["RES0.INSTANCE0.SPARE_1"] for r in rows(out)}, {"4711"})

    def test_without_retained_variables_the_banner_says_none(self):
        rc, _, err = self.run_plc("--duration", "0.3")
        self.assertEqual(rc, 0, err)
        self.assertRegex(err, r"retained variables: +none")
        self.assertRegex(err, r"state directory: +" + os.path.join(self.dir, "plc-state"))


class Install(ServiceTest):
    def test_installed_service_finds_everything_without_options(self):
        prefix = os.path.join(self.dir, "prefix")
        subprocess.run([os.environ["CMAKE_COMMAND"], "--install", os.environ["TAVORIN_BUILD_DIR"],
                        "--prefix", prefix], check=True, capture_output=True, timeout=DEADLINE)
        binary = os.path.join(prefix, "bin", "tavorin-plc")
        for path in ["lib/libtavorin_plc.so", "lib/tavorin_plc.id",
                     "share/tavorin-plc/debug_variables.json",
                     "share/tavorin-plc/lumorak.modbus.json"]:
            self.assertTrue(os.path.exists(os.path.join(prefix, path)), path)
        work = os.path.join(self.dir, "work")
        os.mkdir(work)
        rc, out, err = run(["vars"], work, binary=binary)
        self.assertEqual(rc, 0, err)
        self.assertIn("RES0.INSTANCE0.TOF2.PT", out)
        self.assertEqual(len(out.splitlines()), 48)
        rc, out, err = run(["run", *WEB, "--trace", "FLAG_D", "--duration", "0.5"], work,
                           binary=binary)
        self.assertEqual(rc, 0, err)
        self.assertIn(os.path.join(prefix, "lib", "libtavorin_plc.so"), err)
        with open(os.path.join(prefix, "lib", "tavorin_plc.id")) as f:
            self.assertIn(f.read().strip(), err)
        self.assertEqual({r["RES0.INSTANCE0.FLAG_D"] for r in rows(out)}, {"TRUE"})
        # The commands that talk to the service default to the installed one's directory.
        for command in [["token"], ["login-url"], ["ctl"], ["retain", "show"]]:
            rc, out, err = run(command + ["--help"], work, binary=binary)
            self.assertIn("/var/lib/tavorin-plc", out, command)
            rc, out, err = run(command + ["--help"], work)  # the build tree's own
            self.assertNotIn("/var/lib/tavorin-plc", out, command)
            self.assertIn("plc-state", out, command)
        rc, out, err = run(["ctl", "status"], work, binary=binary)
        self.assertEqual(rc, 1, err)
        self.assertIn("no service runs on state directory /var/lib/tavorin-plc ", err)
        # The built-in program's Modbus map travels with its description.
        rc, out, err = run(["modbus-map"], work, binary=binary)
        self.assertEqual(rc, 0, err)
        self.assertIn("LEVEL_IN", out)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + sys.argv[1:], verbosity=2)
