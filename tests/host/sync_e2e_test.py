"""End-to-end tests of tavorin-plc's tick alignment to UDP datagrams: the real binary against the
real library, each in a temporary directory of its own.

Run by CTest with /usr/bin/python3: sync_e2e_test.py <TestCase>. The environment names the
binary (TAVORIN_PLC) and the library (TAVORIN_LIB).
"""
import os
import re
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from tavorin_service import DEADLINE, LIB, PLC  # noqa: E402
import tavorin_service  # noqa: E402

# The web debugger on a free port: tests run beside others on one machine.
WEB = ["--http", "127.0.0.1:0"]


class Service(tavorin_service.Service):
    """A running `tavorin-plc run` tracing OUT_A: the arrival time and tick of every CSV row,
    and everything it writes to standard error."""

    def __init__(self, args, cwd):
        self.rows = []  # (time.monotonic() at arrival, tick)
        self.rows_lock = threading.Lock()
        super().__init__(cwd, *WEB, "--trace", "OUT_A", *args, stdout=self._take_row)

    def _take_row(self, line):
        tick = line.split(",", 1)[0]
        if tick.isdigit():
            with self.rows_lock:
                self.rows.append((time.monotonic(), int(tick)))

    def sync_address(self):
        """The address the service bound for the clock."""
        return self.endpoint("udp_sync")

    def rate(self, begin, end):
        """Ticks per second between two moments, from the rows that arrived in between."""
        with self.rows_lock:
            inside = [(t, tick) for t, tick in self.rows if begin <= t <= end]
        if len(inside) < 2:
            raise AssertionError("too few trace rows between the moments: %d" % len(inside))
        (t0, tick0), (t1, tick1) = inside[0], inside[-1]
        return (tick1 - tick0) / (t1 - t0)


def sender(source):
    """A UDP socket bound to `source` on a free port."""
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind((source, 0))
    return s


def send_every(sock, target, period, count):
    """`count` empty datagrams, one every `period` seconds on a fixed schedule."""
    next_at = time.monotonic()
    for _ in range(count):
        delay = next_at - time.monotonic()
        if delay > 0:
            time.sleep(delay)
        sock.sendto(b"", target)
        next_at += period


def send_until_aligned(plc, sock, target, period):
    """Sends the clock's events until the tick follows them: under load a late datagram can
    make the module refuse a calibration, and the service then calibrates again."""
    aligned = 1 / period + 0.5 * (1 / 0.020 - 1 / period)  # halfway to the free-running tick
    for _ in range(10):
        begin = time.monotonic()
        send_every(sock, target, period, int(1 / period))
        if plc.rate(begin, time.monotonic()) < aligned:
            return
    raise AssertionError("the tick never followed the clock")


def sync_counts(err):
    found = re.search(r"sync events (\d+) \(calibration (\d+), alignment (\d+)\), dropped (\d+)",
                      err)
    if not found:
        raise AssertionError("no sync counts in the summary: " + err)
    return tuple(int(n) for n in found.groups())


class ServiceTest(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.TemporaryDirectory(prefix="tavorin_sync_")
        self.dir = self.scratch.name

    def tearDown(self):
        self.scratch.cleanup()


class Sync(ServiceTest):
    def test_datagrams_thirty_ms_apart_bring_the_tick_near_thirty_three_per_second(self):
        # Twenty calibration events: one late datagram then moves the measured period by a
        # twentieth of its delay.
        plc = Service(["--sync-udp", "127.0.0.1:0", "--sync-calibrate", "20"], self.dir)
        try:
            target = plc.sync_address()
            with sender("127.0.0.1") as clock:
                send_every(clock, target, 0.030, 20)  # calibrate
                send_until_aligned(plc, clock, target, 0.030)
                begin = time.monotonic()
                send_every(clock, target, 0.030, 100)  # 3 s
                end = time.monotonic()
        finally:
            rc, err = plc.stop()
        self.assertEqual(rc, 0, err)
        rate = plc.rate(begin, end)
        print("ticks per second while aligned: %.2f" % rate)
        # One tick per datagram is 33.3 per second; the unaligned tick gives 50.
        self.assertGreater(rate, 25.0, err)
        self.assertLess(rate, 42.0, err)
        events, calibration, alignment, dropped = sync_counts(err)
        # Twenty, or a multiple where a calibration was refused and made again.
        self.assertTrue(calibration >= 20 and calibration % 20 == 0, err)
        self.assertGreaterEqual(alignment, 100, err)  # the stop may come before the last few
        self.assertEqual(dropped, 0, err)

    def test_a_flood_from_an_allowed_source_does_not_stop_the_cycle(self):
        # A hostile local user floods the port at about 1000 datagrams a second while the real
        # clock goes on at 22 ms: the tick keeps about one cycle per clock event.
        plc = Service(["--sync-udp", "127.0.0.1:0"], self.dir)
        stop = threading.Event()
        try:
            target = plc.sync_address()
            with sender("127.0.0.1") as clock, sender("127.0.0.1") as flooder:
                send_every(clock, target, 0.022, 10)  # calibrate
                send_until_aligned(plc, clock, target, 0.022)

                def flood():
                    while not stop.is_set():
                        for _ in range(10):
                            flooder.sendto(b"", target)
                        time.sleep(0.01)

                flooding = threading.Thread(target=flood, daemon=True)
                flooding.start()
                begin = time.monotonic()
                send_every(clock, target, 0.022, 200)  # 4.4 s under the flood
                end = time.monotonic()
                stop.set()
                flooding.join(timeout=DEADLINE)
        finally:
            stop.set()
            rc, err = plc.stop()
        self.assertEqual(rc, 0, err)
        rate = plc.rate(begin, end)
        print("ticks per second under the flood: %.2f" % rate)
        # One tick per clock event is 45 a second; before the fix a few ticks in 4 s. The host
        # counts at most one event per half calibrated period, so however the flood's datagrams
        # fall, the tick is aligned at most twice per clock period (91 a second at 22 ms).
        self.assertGreater(rate, 25.0, err)
        self.assertLess(rate, 2 / 0.022 + 5, err)
        found = re.search(r"too soon (\d+)", err)
        self.assertIsNotNone(found, err)
        self.assertGreater(int(found.group(1)), 1000, err)

    def test_datagrams_from_outside_the_allow_list_change_nothing_and_are_counted(self):
        plc = Service(["--sync-udp", "127.0.0.1:0", "--sync-allow", "127.0.0.1"], self.dir)
        try:
            target = plc.sync_address()
            with sender("127.0.0.2") as stranger:
                send_every(stranger, target, 0.010, 50)
            time.sleep(0.3)  # lets the service read what is queued before the stop
        finally:
            rc, err = plc.stop()
        self.assertEqual(rc, 0, err)
        events, calibration, alignment, dropped = sync_counts(err)
        self.assertEqual((events, calibration, alignment), (0, 0, 0), err)  # align_tick not called
        self.assertGreater(dropped, 0, err)
        self.assertLessEqual(dropped, 50, err)

    def test_a_port_in_use_exits_1_before_the_plc_starts(self):
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as holder:
            holder.bind(("127.0.0.1", 0))
            port = holder.getsockname()[1]
            done = subprocess.run([PLC, "run", "--module", LIB, *WEB, "--duration", "30",
                                   "--sync-udp", "127.0.0.1:%d" % port], cwd=self.dir,
                                  capture_output=True,
                                  text=True, timeout=DEADLINE)
        self.assertEqual(done.returncode, 1, done.stderr)
        self.assertIn("--sync-udp 127.0.0.1:%d: cannot bind: Address already in use" % port,
                      done.stderr)
        self.assertNotIn("tick period", done.stderr, "the PLC did not start")


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + sys.argv[1:], verbosity=2)
