"""End-to-end tests of the Modbus server in tavorin-plc: the real binary and library, driven by
clients nobody here wrote (Debian's pymodbus, synchronous TCP client, and mbpoll).

Run by CTest with /usr/bin/python3: modbus_e2e_test.py <TestCase>. The environment names the
binary (TAVORIN_PLC) and the library (TAVORIN_LIB). Every server listens on a port the kernel
picks (127.0.0.1:0); the service's ports.json says which.
"""
import csv
import json
import os
import random
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.request

import logging

from pymodbus.client import ModbusTcpClient
from pymodbus.exceptions import ConnectionException

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from tavorin_service import DEADLINE, LIB, PLC, eventually  # noqa: E402
import tavorin_service  # noqa: E402

# The web debugger on a free port: tests run beside others on one machine.
WEB = ["--http", "127.0.0.1:0"]

# pymodbus logs every refused or failed request; the assertions say what matters.
logging.getLogger("pymodbus").setLevel(logging.CRITICAL)


class Service(tavorin_service.Service):
    """tavorin-plc run with a Modbus server, in a scratch directory; stopped with SIGTERM."""

    def __init__(self, directory, *args, module=None):
        super().__init__(directory, *WEB, "--modbus", "127.0.0.1:0", *args, module=module)
        self.port = self.port_of("modbus")

    def client(self, **kw):
        c = ModbusTcpClient("127.0.0.1", port=self.port, timeout=5, retries=0, **kw)
        c.connect()
        return c

    def status(self):
        """The web debugger's /api/status."""
        request = urllib.request.Request(self.url + "/api/status",
                                         headers={"Cookie": self.login_cookie()})
        with urllib.request.urlopen(request, timeout=DEADLINE) as r:
            return json.load(r)


def summary_counts(stderr):
    """The stop summary's numbers: cycles run and the Modbus counters."""
    counts = {}
    found = re.search(r"cycles run (\d+)", stderr)
    if found:
        counts["cycles"] = int(found.group(1))
    found = re.search(r"Modbus requests (\d+), exceptions (\d+), connections (\d+), "
                      r"refused (\d+), dropped (\d+)", stderr)
    if found:
        for key, value in zip(["requests", "exceptions", "connections", "refused", "dropped"],
                              found.groups()):
            counts[key] = int(value)
    return counts


class ModbusTest(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.TemporaryDirectory(prefix="tavorin_modbus_")
        self.dir = self.scratch.name
        self.services = []

    def tearDown(self):
        for s in self.services:
            if s.alive():
                s.stop(signal.SIGKILL)
        self.scratch.cleanup()

    def start(self, *args, module=None):
        s = Service(self.dir, *args, module=module)
        self.services.append(s)
        return s

    def write_map(self, entries):
        path = os.path.join(self.dir, "map.json")
        with open(path, "w") as f:
            json.dump({"entries": entries}, f)
        return path

    def assertException(self, response, code):
        self.assertTrue(response.isError(), response)
        self.assertEqual(getattr(response, "exception_code", None), code, response)


def bit(client, address):
    r = client.read_discrete_inputs(address, 1, slave=1)
    return None if r.isError() else r.bits[0]


def milliseconds(client, address):
    r = client.read_input_registers(address, 2, slave=1)
    if r.isError():
        return None
    value = r.registers[0] << 16 | r.registers[1]
    return value - (1 << 32) if value >= 1 << 31 else value


class Plant(ModbusTest):
    def test_the_level_written_over_modbus_drives_the_outputs(self):
        s = self.start()
        c = s.client()
        self.assertFalse(c.write_register(0, 95, slave=1).isError())
        self.assertTrue(eventually(lambda: bit(c, 0) is True), "OUT_A did not rise")
        self.assertEqual(c.read_holding_registers(0, 1, slave=1).registers, [95])

        # Window A closes: OUT_A falls after its 50 ms off-delay, TOF2.ET counting meanwhile.
        self.assertFalse(c.write_register(0, 0, slave=1).isError())
        seen = []
        end = time.monotonic() + DEADLINE
        while time.monotonic() < end:
            seen.append(milliseconds(c, 0))
            if bit(c, 0) is False:
                break
        self.assertIs(bit(c, 0), False, "OUT_A did not fall")
        counting = [ms for ms in seen if ms is not None and 0 < ms <= 50]
        self.assertTrue(counting, "TOF2.ET never seen between 0 and 50 ms: %s" % seen)
        self.assertEqual(counting, sorted(counting), seen)
        time.sleep(0.1)
        self.assertIs(bit(c, 0), False)

        # Window B, written with mbpoll: OUT_B rises.
        mbpoll = ["mbpoll", "-m", "tcp", "-p", str(s.port), "-0", "-1"]
        done = subprocess.run(mbpoll + ["-t", "4", "-r", "0", "127.0.0.1", "125"],
                              capture_output=True, text=True, timeout=DEADLINE)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)

        def out_b_with_mbpoll():
            read = subprocess.run(mbpoll + ["-t", "1", "-r", "0", "-c", "4", "127.0.0.1"],
                                  capture_output=True, text=True, timeout=DEADLINE)
            return read.returncode == 0 and re.search(r"^\[1\]:\s+1$", read.stdout, re.M)

        self.assertTrue(eventually(out_b_with_mbpoll, pause=0.05), "OUT_B did not rise")
        self.assertIs(bit(c, 0), False)
        c.close()
        rc, err = s.stop()
        self.assertEqual(rc, 0, err)
        counts = summary_counts(err)
        self.assertGreater(counts.get("requests", 0), 4, err)
        self.assertEqual(counts.get("exceptions"), 0, err)

    def test_modbus_map_prints_the_built_in_map(self):
        done = subprocess.run([PLC, "modbus-map", "--module", LIB], capture_output=True,
                              text=True, timeout=DEADLINE)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertRegex(done.stdout, r"holding register\s+0\s+LEVEL_IN\s+UINT\s+read/write")
        self.assertRegex(done.stdout, r"input register\s+0\.\.1\s+TOF2\.ET\s+TIME\s+read")


class Located(ModbusTest):
    """The built-in module described in format 2 with located variables: the map comes from
    the locations, and a Modbus write never reaches a %I input."""

    LOCATIONS = {"OUT_A": "%QX0.0", "LEVEL_IN": "%IW0", "SPARE_1": "%QW1", "TOF2.ET": "%ID1",
                 "TOF0.PT": "%MD0"}

    def located_module(self, renamed=None):
        """A copy of the built-in module whose description gives locations (and other paths:
        `renamed` maps a short name to the path it takes)."""
        renamed = renamed or {}
        directory = os.path.join(self.dir, "module")
        os.mkdir(directory)
        for name in ("libtavorin_plc.so", "tavorin_plc.id"):
            shutil.copy(os.path.join(os.path.dirname(LIB), name), directory)
        with open(os.path.join(os.path.dirname(LIB), "debug_variables.json")) as f:
            description = json.load(f)
        description.update({"format": 2, "program": "LUMORAK"})
        for v in description["variables"]:
            v["instance"] = "RES0__INSTANCE0"
            short = v["path"].split("RES0.INSTANCE0.", 1)[1]
            if short in self.LOCATIONS:
                v["location"] = self.LOCATIONS[short]
            v["path"] = renamed.get(short, v["path"])
        with open(os.path.join(directory, "debug_variables.json"), "w") as f:
            json.dump(description, f)
        return os.path.join(directory, "libtavorin_plc.so")

    def test_located_variables_give_the_map_and_inputs_stay_the_programs(self):
        module = self.located_module()
        done = subprocess.run([PLC, "modbus-map", "--module", module], capture_output=True,
                              text=True, timeout=DEADLINE)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertRegex(done.stdout, r"coil\s+0\s+OUT_A\s+BOOL\s+read/write\s+%QX0\.0")
        self.assertRegex(done.stdout, r"input register\s+0\s+LEVEL_IN\s+UINT\s+read\s+%IW0")
        self.assertRegex(done.stdout, r"holding register\s+1024\.\.1025\s+TOF0\.PT")
        s = self.start("--force", "LEVEL_IN=95", module=module)
        self.assertTrue(eventually(lambda: "from located variables" in s.stderr()), s.stderr())
        c = s.client()
        self.assertTrue(eventually(
            lambda: c.read_input_registers(0, 1, slave=1).registers == [95]))
        self.assertTrue(eventually(lambda: c.read_coils(0, 1, slave=1).bits[0] is True))
        pt = c.read_holding_registers(1024, 2, slave=1).registers  # TOF0.PT, ms
        self.assertEqual(pt[0] << 16 | pt[1], 50)
        # LEVEL_IN is an input: no holding register stands for it, no write reaches it.
        self.assertException(c.write_register(0, 5, slave=1), 2)
        self.assertFalse(c.write_register(1, 7, slave=1).isError())  # SPARE_1 AT %QW1
        self.assertTrue(eventually(
            lambda: c.read_holding_registers(1, 1, slave=1).registers == [7]))
        self.assertEqual(c.read_input_registers(0, 1, slave=1).registers, [95])
        c.close()
        rc, err = s.stop()
        self.assertEqual(rc, 0, err)


    def test_paths_with_brackets_and_commas_trace_and_force_by_name(self):
        module = self.located_module({"SPARE_2": "RES0.INSTANCE0.A[1,2]"})
        done = subprocess.run(
            [PLC, "run", "--module", module, "--no-http", "--force", "a[1, 2]=7",
             "--trace", "OUT_A", "--duration", "0.5"],
            cwd=self.dir, capture_output=True, text=True, timeout=DEADLINE)
        self.assertEqual(done.returncode, 0, done.stderr)
        lines = done.stdout.splitlines()
        self.assertEqual(lines[0], 'tick,RES0.INSTANCE0.OUT_A,"RES0.INSTANCE0.A[1,2]"')
        table = list(csv.reader(lines))
        self.assertEqual(table[0][2], "RES0.INSTANCE0.A[1,2]")
        self.assertEqual({row[2] for row in table[1:] if row[2]}, {"7"})


class Exceptions(ModbusTest):
    def test_each_refusal_carries_its_exception_code(self):
        path = self.write_map([
            {"table": "holding_registers", "address": 0, "variable": "LEVEL_IN",
             "access": "read_write"},
            {"table": "holding_registers", "address": 10, "variable": "TMP_1",
             "access": "read_write"},
            {"table": "holding_registers", "address": 11, "variable": "SPARE_1"},
            {"table": "input_registers", "address": 0, "variable": "TOF2.ET"},
        ])
        s = self.start("--modbus-map", path, "--force", "LEVEL_IN=95")
        c = s.client()
        self.assertException(c.read_holding_registers(100, 1, slave=1), 2)
        self.assertException(c.write_coil(0, True, slave=1), 2)  # this map has no coils
        # Input registers take no writes: register 1 is mapped only there.
        self.assertException(c.write_register(1, 7, slave=1), 2)
        self.assertException(c.write_register(11, 7, slave=1), 2)  # a read-only entry
        self.assertException(c.write_register(10, 2, slave=1), 3)  # 2 in a BOOL
        self.assertException(c.write_register(0, 0, slave=1), 4)  # LEVEL_IN is forced
        self.assertException(c.mask_write_register(0, 0xFFFF, 0, slave=1), 1)
        self.assertException(c.diag_read_bus_message_count(slave=1), 1)
        # The force stands (reads show it from the first sample after it) and the link serves.
        self.assertTrue(eventually(
            lambda: c.read_holding_registers(0, 1, slave=1).registers == [95]))
        self.assertFalse(c.write_register(10, 1, slave=1).isError())
        c.close()
        counters = s.status()["modbus"]
        self.assertEqual(counters["exceptions"], 8, counters)
        self.assertGreaterEqual(counters["requests"], 10, counters)
        rc, err = s.stop()
        self.assertEqual(rc, 0, err)
        self.assertEqual(summary_counts(err).get("exceptions"), 8, err)

    def test_a_bad_map_is_refused_before_the_start_with_its_line(self):
        path = os.path.join(self.dir, "map.json")
        with open(path, "w") as f:
            f.write('{"entries": [\n'
                    '  {"table": "input_registers", "address": 0, "variable": "TOF2.ET"},\n'
                    '  {"table": "input_registers", "address": 1, "variable": "LEVEL_IN"}\n'
                    ']}\n')
        done = subprocess.run([PLC, "run", "--module", LIB, *WEB, "--modbus", "127.0.0.1:0",
                               "--modbus-map", path, "--duration", "5"],
                              cwd=self.dir, capture_output=True, text=True, timeout=DEADLINE)
        self.assertEqual(done.returncode, 2, done.stderr)
        self.assertIn("map.json, line 3: input register 1 of LEVEL_IN is already mapped to "
                      "TOF2.ET (line 2)", done.stderr)
        self.assertNotIn("cycles run", done.stderr)


class Access(ModbusTest):
    def test_a_read_only_link_refuses_writes(self):
        s = self.start("--modbus-read-only")
        c = s.client()
        self.assertException(c.write_register(0, 95, slave=1), 1)
        self.assertEqual(c.read_holding_registers(0, 1, slave=1).registers, [0])
        c.close()
        self.assertEqual(s.stop()[0], 0)

    def test_a_source_outside_the_allow_list_is_not_served(self):
        s = self.start("--modbus-allow", "127.0.0.1")
        outsider = s.client(source_address=("127.0.0.2", 0))
        try:
            answered = not outsider.read_holding_registers(0, 1, slave=1).isError()
        except ConnectionException:  # the server closed the connection under the request
            answered = False
        self.assertFalse(answered)
        outsider.close()
        insider = s.client()
        self.assertFalse(insider.read_holding_registers(0, 1, slave=1).isError())
        insider.close()
        rc, err = s.stop()
        self.assertEqual(rc, 0, err)
        self.assertGreaterEqual(summary_counts(err).get("refused", 0), 1, err)


    def test_idle_connections_never_lock_a_new_client_out(self):
        s = self.start("--modbus-idle-timeout", "1")
        idle = [socket.create_connection(("127.0.0.1", s.port)) for _ in range(32)]
        late = s.client()
        self.assertEqual(late.read_holding_registers(0, 1, slave=1).registers, [0])
        # The silent ones are closed after the idle timeout: their slots come back.
        self.assertTrue(eventually(lambda: s.status()["modbus"]["clients"] <= 1), s.status())
        late.close()
        for sock in idle:
            sock.close()
        rc, err = s.stop()
        self.assertEqual(rc, 0, err)
        self.assertEqual(summary_counts(err).get("refused", 0), 0, err)


class Robustness(ModbusTest):
    SECONDS = 10

    def test_misbehaving_clients_leave_the_others_and_the_cycle_alone(self):
        s = self.start()
        started = time.monotonic()
        stop = threading.Event()
        results = []  # (answers, failures) per polling client

        def poll(n):
            c = s.client()
            answers = failures = 0
            while not stop.is_set():
                level = c.read_holding_registers(0, 4, slave=1)
                outputs = c.read_discrete_inputs(0, 4, slave=1)
                times = c.read_input_registers(0, 6, slave=1)
                ok = not (level.isError() or outputs.isError() or times.isError())
                ok = ok and outputs.bits[3] is True  # FLAG_D starts TRUE
                answers, failures = answers + ok, failures + (not ok)
            c.close()
            results.append((answers, failures))

        pollers = [threading.Thread(target=poll, args=(n,)) for n in range(16)]
        for t in pollers:
            t.start()

        # Half a frame, then silence: that connection alone is closed.
        stalled = socket.create_connection(("127.0.0.1", s.port), timeout=DEADLINE)
        stalled.sendall(bytes([0, 1, 0, 0, 0, 6, 1, 3, 0]))
        self.assertEqual(stalled.recv(64), b"", "the stalled connection was not closed")
        stalled.close()

        # Random bytes from a seeded generator, one connection per frame: sound headers with
        # random bodies, and plain noise.
        rng = random.Random(20261223)
        frames = 0
        while frames < 3000 and time.monotonic() - started < self.SECONDS - 1:
            if frames % 2 == 0:
                body = bytes(rng.randrange(256) for _ in range(rng.randrange(1, 13)))
                data = bytes([frames >> 8 & 0xFF, frames & 0xFF, 0, 0, 0, len(body) + 1, 1]) + body
            else:
                data = bytes(rng.randrange(256) for _ in range(rng.randrange(1, 300)))
            with socket.create_connection(("127.0.0.1", s.port), timeout=DEADLINE) as noise:
                noise.sendall(data)
                noise.shutdown(socket.SHUT_WR)
                while noise.recv(512):
                    pass
            frames += 1
        time.sleep(max(0.0, self.SECONDS - (time.monotonic() - started)))
        stop.set()
        for t in pollers:
            t.join(timeout=DEADLINE)
        elapsed = time.monotonic() - started
        self.assertTrue(s.alive())
        rc, err = s.stop()
        self.assertEqual(rc, 0, err)

        self.assertEqual(len(results), 16)
        for answers, failures in results:
            self.assertEqual(failures, 0, results)
            self.assertGreater(answers, 0, results)
        self.assertGreater(frames, 100)
        counts = summary_counts(err)
        self.assertGreaterEqual(counts.get("dropped", 0), 1, err)
        # The cycle keeps its pace: a generous floor of a quarter of the 50 cycles a second.
        self.assertGreater(counts.get("cycles", 0), elapsed * 50 / 4, err)


if __name__ == "__main__":
    if not PLC or not LIB:
        sys.exit("TAVORIN_PLC and TAVORIN_LIB must name the binary and the library")
    unittest.main(argv=[sys.argv[0]] + sys.argv[1:], verbosity=2)
