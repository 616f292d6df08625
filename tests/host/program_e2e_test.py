"""End-to-end tests of programs in Structured Text and of the counted and virtual-time runs:
check, build, run --program with its build cache, --program against --module, the
configuration file's program, and run --cycles / --virtual-time of the built-in module and of
a compiled program. The real binary, each test in a temporary directory of its own.

Run by CTest with /usr/bin/python3: program_e2e_test.py <TestCase>. The environment names the
binary (TAVORIN_PLC), the built-in module (TAVORIN_LIB), a build of it whose variables are all
retained (TAVORIN_RETAINED_LIB), a stand-in module without the run-mode exports
(TAVORIN_FAILING_LIB), the source tree (TAVORIN_SOURCE_DIR), and the build tree with cmake for the install test (TAVORIN_BUILD_DIR,
CMAKE_COMMAND).
"""
import hashlib
import io
import json
import os
import re
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import tavorin_service  # noqa: E402
from tavorin_service import rows  # noqa: E402

PLC = os.environ.get("TAVORIN_PLC", "")
LIB = os.environ.get("TAVORIN_LIB", "")
RETAINED_LIB = os.environ.get("TAVORIN_RETAINED_LIB", "")
FAILING_LIB = os.environ.get("TAVORIN_FAILING_LIB", "")
SOURCE_DIR = os.environ.get("TAVORIN_SOURCE_DIR", "")

# Generous: a build runs g++, and the tests must pass on a loaded two-core machine and under
# the sanitizers.
DEADLINE = 240
WEB = ["--http", "127.0.0.1:0"]

COUNTER = """\
PROGRAM COUNTER
  VAR
    N : INT;
    STEP : INT := 1;
  END_VAR
  VAR RETAIN
    TOTAL : UDINT;
  END_VAR
  N := N + STEP;
  TOTAL := TOTAL + 1;
END_PROGRAM
"""

# The same retained layout with one more variable: another build, the same identity.
COUNTER_EDITED = COUNTER.replace("    STEP : INT := 1;\n", "    STEP : INT := 1;\n    SPARE : BOOL;\n")

LOCATED = """\
PROGRAM IO
  VAR
    PUMP AT %QX0.3 : BOOL;
    SETPOINT AT %MW0 : INT;
  END_VAR
  PUMP := SETPOINT > 10;
END_PROGRAM
"""

UNUSED_IN_FUNCTION = """\
FUNCTION TWICE : INT
  VAR_INPUT X : INT; END_VAR
  VAR UNUSED : INT; END_VAR
  TWICE := X * 2;
END_FUNCTION

PROGRAM DOUBLER
  VAR N : INT := 1; END_VAR
  N := TWICE(N);
END_PROGRAM
"""

MISSPELT = """\
PROGRAM TANK
  VAR LEVEL : INT; END_VAR
  LEVL := 1;
END_PROGRAM
"""


def run(args, cwd, timeout=DEADLINE, binary=None):
    """As the harness's run, with the longer deadline of a build."""
    return tavorin_service.run(args, cwd, timeout, binary)


class ProgramTest(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.TemporaryDirectory(prefix="tavorin_program_")
        self.dir = self.scratch.name
        self.state = os.path.join(self.dir, "state")

    def tearDown(self):
        self.scratch.cleanup()

    def write(self, name, text):
        path = os.path.join(self.dir, name)
        with open(path, "w") as f:
            f.write(text)
        return path

    def plc(self, *args, **kw):
        return run(list(args), self.dir, **kw)

    def run_program(self, source, *args):
        return self.plc("run", "--program", source, "--state-dir", self.state, *WEB, *args)

    def cache_entries(self):
        return sorted(os.listdir(os.path.join(self.state, "build")))


class Choice(ProgramTest):
    """--program and --module exclude each other wherever both exist."""

    def test_program_and_module_are_refused_together_with_exit_2(self):
        source = self.write("counter.st", COUNTER)
        for command in (["run"], ["vars"], ["modbus-map"], ["retain", "show"]):
            with self.subTest(command=command):
                rc, out, err = self.plc(*command, "--program", source, "--module", LIB)
                self.assertEqual(rc, 2, err)
                self.assertIn("--program", err)
                self.assertIn("--module", err)
                self.assertEqual(out, "")

    def test_module_on_the_command_line_against_a_program_of_the_configuration(self):
        source = self.write("counter.st", COUNTER)
        config = self.write("plc.toml", 'program = ["%s"]\n' % source)
        rc, _, err = self.plc("run", "--config", config, "--module", LIB, "--duration", "0.2")
        self.assertEqual(rc, 2, err)
        self.assertIn("--module", err)

    def test_missing_source_is_bad_input(self):
        rc, _, err = self.plc("run", "--program", "nowhere.st", "--cycles", "1")
        self.assertEqual(rc, 2, err)
        self.assertIn("nowhere.st", err)


class RunMode(ProgramTest):
    """--cycles and --virtual-time on the built-in module."""

    def run_lib(self, *args, module=LIB):
        return self.plc("run", "--module", module, "--state-dir", self.state, *WEB, *args)

    def test_virtual_time_traces_every_cycle_from_the_first_with_its_forces(self):
        # LAST_IN forced TRUE while IN stays FALSE: the off-delay starts in cycle 1 and runs
        # out after 50 ms of PLC time, in 20 ms steps whatever the wall clock does.
        for fmt in ("csv", "jsonl"):
            with self.subTest(format=fmt):
                rc, out, err = self.run_lib("--cycles", "6", "--virtual-time", "--force",
                                            "TOF2.LAST_IN=TRUE", "--trace", "OUT_A", "--trace",
                                            "TOF2.ET", "--trace-format", fmt)
                self.assertEqual(rc, 0, err)
                if fmt == "csv":
                    table = rows(out)
                else:
                    table = [json.loads(line) for line in out.splitlines()]
                got = [(int(r["tick"]), r["RES0.INSTANCE0.OUT_A"], r["RES0.INSTANCE0.TOF2.ET"])
                       for r in table]
                on, off = ("TRUE", "FALSE") if fmt == "csv" else (True, False)  # typed JSON
                self.assertEqual(got, [(1, on, "T#0ms"), (2, on, "T#20ms"),
                                       (3, on, "T#40ms"), (4, off, "T#50ms"),
                                       (5, off, "T#50ms"), (6, off, "T#50ms")], err)
                self.assertIn("cycles run 6", err)
                self.assertIn("samples received 6, lost 0", err)
                self.assertRegex(err, r"run mode: +virtual time, 6 cycles")

    def test_a_long_virtual_run_keeps_every_cycle(self):
        rc, out, err = self.run_lib("--cycles", "3000", "--virtual-time", "--trace", "FLAG_D")
        self.assertEqual(rc, 0, err)
        self.assertEqual([int(r["tick"]) for r in rows(out)], list(range(1, 3001)), err)
        self.assertIn("cycles run 3000", err)

    def test_counted_cycles_in_real_time_stop_and_exit_0(self):
        rc, out, err = self.run_lib("--cycles", "5", "--trace", "FLAG_D")
        self.assertEqual(rc, 0, err)
        self.assertIn("cycles run 5", err)
        ticks = [int(r["tick"]) for r in rows(out)]
        self.assertEqual(ticks, sorted(set(ticks)))
        self.assertTrue(ticks and ticks[-1] == 5, ticks)

    def test_the_last_counted_cycle_saves_the_retained_values(self):
        rc, _, err = self.run_lib("--cycles", "3", "--virtual-time", "--force", "SPARE_1=4711",
                                  module=RETAINED_LIB)
        self.assertEqual(rc, 0, err)
        self.assertTrue(os.path.exists(os.path.join(self.state, "retain_buffer_file")))
        rc, out, err = self.run_lib("--cycles", "2", "--virtual-time", "--trace", "SPARE_1",
                                    module=RETAINED_LIB)
        self.assertEqual(rc, 0, err)
        self.assertEqual([r["RES0.INSTANCE0.SPARE_1"] for r in rows(out)], ["4711", "4711"])

    def test_a_module_without_the_run_mode_is_named(self):
        for option in (["--cycles", "3"], ["--virtual-time"]):
            with self.subTest(option=option):
                rc, _, err = self.run_lib(*option, "--duration", "1", module=FAILING_LIB)
                self.assertEqual(rc, 1, err)
                self.assertIn(FAILING_LIB, err)
                self.assertIn("tavorin_set_run_mode", err)

    def test_cycles_must_be_a_positive_count(self):
        for value in ("0", "-1", "many"):
            with self.subTest(value=value):
                rc, _, err = self.run_lib("--cycles", value)
                self.assertEqual(rc, 2, err)
                self.assertIn("--cycles", err)


class Commands(ProgramTest):
    """check and build."""

    def test_check_exit_status_and_diagnostics(self):
        clean = self.write("counter.st", COUNTER)
        warned = self.write("doubler.st", UNUSED_IN_FUNCTION)
        misspelt = self.write("tank.st", MISSPELT)
        cases = [
            (["check", clean], 0, None),
            (["check", warned], 0, r"doubler\.st:3:\d+: warning: .*UNUSED"),
            (["check", warned, "--Werror"], 2, r"doubler\.st:3:\d+: error: .*UNUSED"),
            (["check", misspelt], 2,
             r"tank\.st:3:3: error: [^\n]*'LEVL'; did you mean 'LEVEL'\?\n"
             r"\s*3 \|   LEVL := 1;\n\s*\| +\^~~~"),
            # Every source of a program is checked together: the error names its own file.
            (["check", clean, misspelt], 2, r"tank\.st:3:3: error:"),
        ]
        for args, status, pattern in cases:
            with self.subTest(args=[os.path.basename(a) for a in args]):
                rc, out, err = self.plc(*args)
                self.assertEqual(rc, status, err)
                self.assertEqual(out, "")
                if pattern:
                    self.assertRegex(err, pattern)
                else:
                    self.assertNotIn("error", err)

    def test_build_writes_the_module_its_identity_description_and_modbus_map(self):
        source = self.write("counter.st", COUNTER)
        out_dir = os.path.join(self.dir, "out")
        rc, out, err = self.plc("build", source, "-o", out_dir)
        self.assertEqual(rc, 0, err)
        for name in ("libtavorin_plc.so", "tavorin_plc.id", "debug_variables.json"):
            self.assertTrue(os.path.isfile(os.path.join(out_dir, name)), name)
            self.assertIn(os.path.join(out_dir, name), out)
        # No located variable and no map file beside the source: no map.
        self.assertFalse(os.path.exists(os.path.join(out_dir, "modbus_map.json")))
        # The identity is that of the retained layout alone.
        with open(os.path.join(out_dir, "tavorin_plc.id")) as f:
            identity = f.read().strip()
        self.assertEqual(identity,
                         hashlib.sha256(b"RES0.INSTANCE0.TOTAL UDINT 4\n").hexdigest())
        with open(os.path.join(out_dir, "debug_variables.json")) as f:
            paths = [v["path"] for v in json.load(f)["variables"]]
        self.assertIn("RES0.INSTANCE0.N", paths)
        # What was built runs as any module does.
        rc, out, err = self.plc("run", "--module", os.path.join(out_dir, "libtavorin_plc.so"),
                                "--state-dir", self.state, *WEB, "--cycles", "3",
                                "--virtual-time", "--trace", "N")
        self.assertEqual(rc, 0, err)
        self.assertEqual([r["RES0.INSTANCE0.N"] for r in rows(out)], ["1", "2", "3"])

    def test_build_of_a_program_with_an_error_writes_nothing(self):
        source = self.write("tank.st", MISSPELT)
        out_dir = os.path.join(self.dir, "out")
        rc, _, err = self.plc("build", source, "-o", out_dir)
        self.assertEqual(rc, 2, err)
        self.assertIn("tank.st:3:3: error:", err)
        self.assertFalse(os.path.exists(os.path.join(out_dir, "libtavorin_plc.so")))

    def test_a_cxx_that_does_not_exist_is_a_runtime_failure(self):
        source = self.write("counter.st", COUNTER)
        rc, _, err = self.plc("build", source, "-o", os.path.join(self.dir, "out"), "--cxx",
                              os.path.join(self.dir, "no-such-g++"))
        self.assertEqual(rc, 1, err)
        self.assertIn("no-such-g++", err)


class Cache(ProgramTest):
    """run --program and its build cache in the state directory."""

    def test_an_unchanged_program_reuses_its_build(self):
        source = self.write("counter.st", COUNTER)
        rc, out, err = self.run_program(source, "--cycles", "4", "--virtual-time", "--trace",
                                        "N")
        self.assertEqual(rc, 0, err)
        self.assertEqual([r["RES0.INSTANCE0.N"] for r in rows(out)], ["1", "2", "3", "4"])
        self.assertIn("tavorin-plc: building counter.st", err)
        [key] = self.cache_entries()
        self.assertRegex(key, r"^[0-9a-f]{64}$")
        entry = os.path.join(self.state, "build", key)
        for name in ("libtavorin_plc.so", "tavorin_plc.id", "debug_variables.json"):
            self.assertTrue(os.path.isfile(os.path.join(entry, name)), name)
        self.assertRegex(err, r"program: +%s \(build %s, built now\)" % (re.escape(source), key[:12]))
        built = os.stat(os.path.join(entry, "libtavorin_plc.so")).st_mtime_ns

        rc, out, err = self.run_program(source, "--cycles", "2", "--virtual-time", "--trace",
                                        "N")
        self.assertEqual(rc, 0, err)
        self.assertNotIn("building", err)
        self.assertRegex(err, r"program: +.*\(build %s, cached\)" % key[:12])
        self.assertEqual(self.cache_entries(), [key])
        self.assertEqual(os.stat(os.path.join(entry, "libtavorin_plc.so")).st_mtime_ns, built)

    def test_lumorak_from_source_runs_as_the_built_in_module(self):
        source = os.path.join(SOURCE_DIR, "application", "lumorak.st")
        trace = ["--cycles", "6", "--virtual-time", "--force", "TOF2.LAST_IN=TRUE", "--force",
                 "LEVEL_IN=80", "--trace", "OUT_A", "--trace", "OUT_C", "--trace", "TOF2.ET"]
        rc, built_in, err = self.plc("run", "--module", LIB, "--state-dir", self.state, *WEB,
                                     *trace)
        self.assertEqual(rc, 0, err)
        rc, compiled, err = self.run_program(source, *trace)
        self.assertEqual(rc, 0, err)
        self.assertEqual(len(rows(compiled)), 6, compiled)
        self.assertEqual(compiled, built_in)

    def test_an_edit_that_keeps_the_retained_layout_keeps_the_retained_values(self):
        source = self.write("counter.st", COUNTER)
        rc, _, err = self.run_program(source, "--cycles", "5", "--virtual-time")
        self.assertEqual(rc, 0, err)
        [first] = self.cache_entries()
        self.write("counter.st", COUNTER_EDITED)
        rc, out, err = self.run_program(source, "--cycles", "5", "--virtual-time", "--trace",
                                        "TOTAL")
        self.assertEqual(rc, 0, err)
        self.assertIn("building", err)
        self.assertEqual(len(self.cache_entries()), 2)
        self.assertIn(first, self.cache_entries())
        self.assertEqual([r["RES0.INSTANCE0.TOTAL"] for r in rows(out)],
                         ["6", "7", "8", "9", "10"], err)

    def test_an_interrupted_build_is_cleared_and_an_emptied_entry_rebuilt(self):
        source = self.write("counter.st", COUNTER)
        rc, _, err = self.run_program(source, "--cycles", "1")
        self.assertEqual(rc, 0, err)
        [key] = self.cache_entries()
        cache = os.path.join(self.state, "build")
        # The build directory of a process that is gone, and one of a process still alive.
        gone = os.path.join(cache, ".building-%s-2147483646" % key[:12])
        alive = os.path.join(cache, ".building-%s-%d" % (key[:12], os.getpid()))
        for d in (gone, alive):
            os.makedirs(d)
            open(os.path.join(d, "plc_0.cpp"), "w").close()
        os.remove(os.path.join(cache, key, "libtavorin_plc.so"))
        rc, _, err = self.run_program(source, "--cycles", "1")
        self.assertEqual(rc, 0, err)
        self.assertIn("building", err)
        self.assertFalse(os.path.exists(gone))
        self.assertTrue(os.path.exists(alive))
        self.assertTrue(os.path.isfile(os.path.join(cache, key, "libtavorin_plc.so")))

    def test_a_program_with_an_error_is_not_run_nor_cached(self):
        source = self.write("tank.st", MISSPELT)
        rc, out, err = self.run_program(source, "--cycles", "1")
        self.assertEqual(rc, 2, err)
        self.assertIn("tank.st:3:3: error:", err)
        self.assertIn("not built", err)
        self.assertEqual([e for e in self.cache_entries() if not e.startswith(".")], [])

    def test_vars_modbus_map_and_retain_show_take_the_program(self):
        source = self.write("counter.st", COUNTER)
        rc, out, err = self.plc("vars", "--program", source, "--state-dir", self.state)
        self.assertEqual(rc, 0, err)
        self.assertRegex(out, r"RES0\.INSTANCE0\.N +INT +2")
        self.assertRegex(out, r"RES0\.INSTANCE0\.TOTAL +UDINT +4")
        [key] = self.cache_entries()
        # Without located variables or a map file beside it the program has no map.
        rc, out, err = self.plc("modbus-map", "--program", source, "--state-dir", self.state)
        self.assertEqual(rc, 2, err)
        self.assertIn("map", err)
        rc, out, err = self.plc("retain", "show", "--program", source, "--state-dir",
                                self.state)
        self.assertEqual(rc, 0, err)
        self.assertIn(hashlib.sha256(b"RES0.INSTANCE0.TOTAL UDINT 4\n").hexdigest(), out)
        self.assertEqual(self.cache_entries(), [key], "one build served all three")

    def test_a_modbus_map_beside_the_source_travels_with_the_build(self):
        source = self.write("counter.st", COUNTER)
        self.write("counter.modbus.json",
                   '{"entries": [\n  {"table": "holding_registers", "address": 7, '
                   '"variable": "N"}\n]}\n')
        rc, out, err = self.plc("modbus-map", "--program", source, "--state-dir", self.state)
        self.assertEqual(rc, 0, err)
        self.assertRegex(out, r"holding register +7 +N +INT")
        [key] = self.cache_entries()
        self.assertTrue(os.path.isfile(os.path.join(self.state, "build", key, "modbus_map.json")))

    def test_located_variables_give_the_map(self):
        source = self.write("io.st", LOCATED)
        rc, out, err = self.plc("modbus-map", "--program", source, "--state-dir", self.state)
        self.assertEqual(rc, 0, err)
        self.assertRegex(out, r"coil +3 +PUMP +BOOL")
        self.assertRegex(out, r"holding register +1024 +SETPOINT +INT")

    def test_the_configuration_file_names_the_program(self):
        source = self.write("counter.st", COUNTER)
        config = self.write("plc.toml", 'program = ["%s"]\ncycles = 3\nvirtual-time = true\n'
                            'trace = ["N"]\n' % source)
        rc, out, err = self.plc("run", "--config", config, "--state-dir", self.state, *WEB)
        self.assertEqual(rc, 0, err)
        self.assertEqual([r["RES0.INSTANCE0.N"] for r in rows(out)], ["1", "2", "3"])
        # retain show takes run's program from the same file.
        rc, out, err = self.plc("retain", "show", "--config", config, "--state-dir", self.state)
        self.assertEqual(rc, 0, err)
        self.assertIn("TOTAL", out)


class InstalledProgram(ProgramTest):
    def test_installed_service_builds_against_the_installed_runtime(self):
        prefix = os.path.join(self.dir, "prefix")
        subprocess.run([os.environ["CMAKE_COMMAND"], "--install", os.environ["TAVORIN_BUILD_DIR"],
                        "--prefix", prefix], check=True, capture_output=True, timeout=DEADLINE)
        binary = os.path.join(prefix, "bin", "tavorin-plc")
        self.assertTrue(os.path.isfile(os.path.join(prefix, "lib", "tavorin-plc",
                                                    "tavorin_runtime.json")))
        source = self.write("counter.st", COUNTER)
        rc, out, err = run(["run", "--program", source, "--state-dir", self.state, *WEB,
                            "--cycles", "2", "--virtual-time", "--trace", "N"], self.dir,
                           binary=binary)
        self.assertEqual(rc, 0, err)
        self.assertEqual([r["RES0.INSTANCE0.N"] for r in rows(out)], ["1", "2"])


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + sys.argv[1:], verbosity=2)
