"""Soak of the whole service: the real tavorin-plc on the soak build of the module for SOAK_S
seconds (60 by default, SOAK_S=600 for ten minutes), with at once
  - all 47 variables streamed to 20 web clients,
  - 8 host threads logging into the module's rings,
  - forces and releases churning through the web API,
  - the module's Python block answered by the service's Python loop,
  - UDP alignment events every 30 ms,
  - Modbus clients polling and one writing.
Afterwards: the tick kept pace, every sample decodes consistently with the program and with what
was forced or written at the time, every log message is read back intact, resident memory stayed
flat after the warm-up, descriptors and threads are back to their count before the load, and the
service stops promptly. The figures are printed.

Loopback only, bounded in time; run by CTest with /usr/bin/python3.
"""
import os
import re
import socket
import struct
import sys
import threading
import time
import unittest
import zlib

sys.path.insert(0, os.path.dirname(__file__))
from service_client import Modbus, Service, Stream, eventually  # noqa: E402

SOAK_S = float(os.environ.get("SOAK_S", "60"))
LIB = os.environ.get("TAVORIN_SOAK_LIB", "")
INIT = os.path.join(os.path.dirname(__file__), "soak_init.py")
STREAMS = 20
MODBUS_POLLERS = 3
UDP_PERIOD_S = 0.030


def soak_message(thread, n):
    body = "soak t%d n%d " % (thread, n)
    return "%s%08x" % (body, zlib.crc32(body.encode()))


def read_back(err):
    """The soak messages the service printed: {thread: {message numbers}}, and those altered."""
    seen = {}
    bad = []
    for m in re.finditer(r"tavorin-plc: log (?:info|debug) tick \d+ \S+: (soak t(\d+) n(\d+) \S*)",
                         err):
        text, t, n = m.group(1), int(m.group(2)), int(m.group(3))
        if text != soak_message(t, n):
            bad.append(text)
        seen.setdefault(t, set()).add(n)
    return seen, bad


class Load:
    """The clients, each on a thread of its own, until stop is set."""

    def __init__(self, service):
        self.s = service
        self.stop = threading.Event()
        self.errors = []
        self.lock = threading.Lock()
        self.samples = 0
        self.spare1_forced = {0}  # every value SPARE_1 was forced to
        self.spare2_written = {0}
        self.udp_events = 0
        self.modbus_requests = 0
        self.api_changes = 0
        self.threads = []

    def error(self, text):
        with self.lock:
            if len(self.errors) < 20:
                self.errors.append(text)

    def start(self):
        for i in range(STREAMS):
            self._spawn(self.stream_client, i)
        self._spawn(self.churn)
        self._spawn(self.udp_events_sender)
        self._spawn(self.modbus_writer)
        for i in range(MODBUS_POLLERS):
            self._spawn(self.modbus_poller, i)

    def _spawn(self, fn, *args):
        t = threading.Thread(target=self._guarded, args=(fn,) + args, daemon=True)
        t.start()
        self.threads.append(t)

    def _guarded(self, fn, *args):
        try:
            fn(*args)
        except Exception as e:  # a client that fails is a finding, not a crash of the test
            if not self.stop.is_set():
                self.error("%s: %r" % (fn.__name__, e))

    def join(self):
        self.stop.set()
        for t in self.threads:
            t.join(timeout=60)

    # Every sample: the outputs equal their timers' Q (the program assigns them in the same
    # cycle); a timer's IN follows LEVEL_IN when LEVEL_IN held still since the previous sample;
    # SPARE_1 only ever holds a value it was forced to and never goes back (forced in increasing
    # order), SPARE_2 likewise for the Modbus writes; ticks increase.
    def stream_client(self, index):
        stream = Stream(self.s)
        last_tick, last = None, None
        windows = {"TOF2": (90, 100), "TOF1": (120, 130), "TOF0": (75, 85)}
        try:
            for name, data in stream.events():
                if self.stop.is_set():
                    return
                if name != "sample":
                    continue
                v = {k.rsplit("RES0.INSTANCE0.", 1)[-1]: x for k, x in data["values"].items()}
                tick = data["tick"]
                problems = []
                if len(v) != 47 or any(x is None for x in v.values()):
                    problems.append("not all 47 values")
                if last_tick is not None and tick <= last_tick:
                    problems.append("tick %d after %d" % (tick, last_tick))
                for out, tof in (("OUT_A", "TOF2"), ("OUT_B", "TOF1"), ("OUT_C", "TOF0")):
                    if v[out] != v[tof + ".Q"]:
                        problems.append("%s %s but %s.Q %s" % (out, v[out], tof, v[tof + ".Q"]))
                if last is not None and last["LEVEL_IN"] == v["LEVEL_IN"]:
                    for tof, (lo, hi) in windows.items():
                        if v[tof + ".IN"] != (lo <= v["LEVEL_IN"] < hi):
                            problems.append("%s.IN %s at LEVEL_IN %d" %
                                            (tof, v[tof + ".IN"], v["LEVEL_IN"]))
                with self.lock:
                    self.samples += 1
                    forced, written = set(self.spare1_forced), set(self.spare2_written)
                if v["SPARE_1"] not in forced:
                    problems.append("SPARE_1 %d was never forced" % v["SPARE_1"])
                if v["SPARE_2"] not in written:
                    problems.append("SPARE_2 %d was never written" % v["SPARE_2"])
                if last is not None:
                    for spare in ("SPARE_1", "SPARE_2"):
                        if v[spare] < last[spare]:
                            problems.append("%s went back from %d to %d" %
                                            (spare, last[spare], v[spare]))
                if problems:
                    self.error("stream %d, tick %d: %s" % (index, tick, "; ".join(problems)))
                last_tick, last = tick, v
        finally:
            stream.close()

    # Forces and releases through the API: LEVEL_IN through the three windows and outside,
    # SPARE_1 forced to ever larger values and released in between.
    def churn(self):
        levels = [95, 125, 80, 50]
        k = 0
        while not self.stop.is_set():
            k += 1
            with self.lock:
                self.spare1_forced.add(k)  # before the request: a sample may show it at once
            for body in ({"name": "LEVEL_IN", "value": levels[k % 4]},
                         {"name": "SPARE_1", "value": k}):
                code, answer = self.s.request("POST", "/api/force", body)
                if code != 200:
                    self.error("force %s: %s %s" % (body, code, answer))
            for body in ({"name": "SPARE_1"},) + (({"all": True},) if k % 5 == 0 else ()):
                code, answer = self.s.request("POST", "/api/release", body)
                if code != 200:
                    self.error("release %s: %s %s" % (body, code, answer))
            with self.lock:
                self.api_changes += 3 + (k % 5 == 0)
            time.sleep(0.05)

    def udp_events_sender(self):
        port = self.s.port_of("udp_sync")
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as u:
            next_at = time.monotonic()
            while not self.stop.is_set():
                u.sendto(b"tick", ("127.0.0.1", port))
                with self.lock:
                    self.udp_events += 1
                next_at += UDP_PERIOD_S
                time.sleep(max(0.0, next_at - time.monotonic()))

    # SPARE_2 is holding register 2: written with ever larger values.
    def modbus_writer(self):
        client = Modbus(self.s.port_of("modbus"))
        value = 0
        try:
            while not self.stop.is_set():
                value += 1
                with self.lock:
                    self.spare2_written.add(value)
                if not client.write_register(2, value):
                    self.error("Modbus write of SPARE_2 %d refused" % value)
                with self.lock:
                    self.modbus_requests += 1
                time.sleep(0.05)
        finally:
            client.close()

    def modbus_poller(self, index):
        client = Modbus(self.s.port_of("modbus"))
        last = 0
        try:
            while not self.stop.is_set():
                regs = client.read_holding(0, 4)
                bits = client.read_bits(2, 0, 4)
                if regs is not None:
                    if regs[2] < last:
                        self.error("Modbus poller %d: SPARE_2 went back to %d" % (index, regs[2]))
                    last = regs[2]
                with self.lock:
                    self.modbus_requests += 2
                if bits is not None and len(bits) != 1:
                    self.error("Modbus poller %d: %d bytes for 4 bits" % (index, len(bits)))
                time.sleep(0.02)
        finally:
            client.close()


class Soak(unittest.TestCase):
    def test_the_service_under_every_load_at_once_keeps_pace_data_and_resources(self):
        s = Service(["--python-init", INIT, "--sync-udp", "127.0.0.1:0", "--modbus",
                     "127.0.0.1:0", "--max-clients", str(STREAMS + 4)],
                    env={"TAVORIN_SOAK_LIB": LIB}, module=LIB)
        try:
            self.run_soak(s)
        finally:
            s.close()

    def run_soak(self, s):
        # Warm: the PLC runs, samples flow, the banner is out.
        self.assertTrue(eventually(lambda: (s.status().get("samples_received") or 0) > 10))
        s.port_of("modbus")
        threads_before, fds_before = s.threads(), s.descriptors()
        status_before = s.status()
        began = time.monotonic()

        load = Load(s)
        load.start()
        with open(os.path.join(s.state, "soak-log-go"), "w"):
            pass
        rss = []
        # The service's bounded histories (the hub's recent samples, the log reader's entries)
        # fill within about half a minute; after that nothing may grow.
        warm_up = min(40.0, 0.6 * SOAK_S)
        while time.monotonic() - began < SOAK_S:
            time.sleep(1.0)
            rss.append((time.monotonic() - began, s.rss_kib()))
            self.assertIsNone(s.proc.poll(), "the service ended during the load:\n" + s.stderr())
        with open(os.path.join(s.state, "soak-log-stop"), "w"):
            pass
        load.join()
        elapsed = time.monotonic() - began
        status_after = s.status()

        # The clients are gone: what the load took is given back.
        self.assertTrue(eventually(lambda: s.threads() <= threads_before),
                        "threads %d before, %d after" % (threads_before, s.threads()))
        self.assertTrue(eventually(lambda: s.descriptors() <= fds_before),
                        "descriptors %d before, %d after" % (fds_before, s.descriptors()))
        threads_after, fds_after = s.threads(), s.descriptors()
        log_sent = eventually(lambda: self.sent_counts(s))
        self.assertTrue(log_sent, "the logging threads did not finish")
        # The log reader polls: wait until it has printed as many messages as were sent (or
        # the deadline passes; what is missing is reported below).
        eventually(lambda: sum(len(n) for n in read_back(s.stderr())[0].values()) >=
                   sum(log_sent.values()), pause=0.25)
        stop_s, status = s.stop()
        err = s.stderr()

        self.assertEqual(load.errors, [], "\n".join(load.errors))
        self.assertEqual(status, 0, err[-3000:])

        # Every message the threads sent, read back byte for byte; none lost.
        seen, bad = read_back(err)
        self.assertEqual(bad[:5], [], "messages read back altered")
        missing = sum(log_sent[t] - len(seen.get(t, ())) for t in log_sent)
        lost_notices = re.findall(r"(\d+) messages lost at level", err)
        sent_total = sum(log_sent.values())

        # The tick kept pace: with events every 30 ms the tick runs a whole number of cycles per
        # event period; cycles lost to a late thread collapse into one expiry each, so the rate
        # stays near that of one cycle per event (half of it: generous for a loaded machine).
        cycles = status_after["tick"] - status_before["tick"]
        per_event = cycles / max(1, load.udp_events)
        self.assertGreater(cycles, 0.5 * elapsed / UDP_PERIOD_S, "the tick fell behind")

        summary = re.search(r"tavorin-plc: stopped: (.*)", err)
        served = re.search(r"python requests served (\d+)", err)
        self.assertTrue(served and int(served.group(1)) > SOAK_S, err[-2000:])

        after_warm = [kib for t, kib in rss if t >= warm_up]
        growth = after_warm[-1] - after_warm[0] if after_warm else 0
        figures = {
            "seconds": round(elapsed, 1),
            "cycles": cycles,
            "cycles per UDP event": round(per_event, 3),
            "UDP events": load.udp_events,
            "samples decoded by the streams": load.samples,
            "samples lost (session)": status_after["samples_lost"] - status_before["samples_lost"],
            "API changes": load.api_changes,
            "Modbus requests": load.modbus_requests,
            "log messages sent": sent_total,
            "log messages read back": sum(len(x) for x in seen.values()),
            "log messages missing": missing,
            "log loss notices": sum(int(x) for x in lost_notices),
            "python requests served": int(served.group(1)),
            "RSS KiB at warm-up end": after_warm[0] if after_warm else None,
            "RSS KiB at the end": after_warm[-1] if after_warm else None,
            "RSS growth KiB after warm-up": growth,
            "threads before/after": "%d/%d" % (threads_before, threads_after),
            "descriptors before/after": "%d/%d" % (fds_before, fds_after),
            "stop seconds": round(stop_s, 3),
        }
        print("\nsoak figures:")
        for k, v in figures.items():
            print("  %-32s %s" % (k, v))
        if summary:
            print("  summary: " + summary.group(1))
        self.assertEqual(missing, 0, "log messages not read back")
        self.assertLessEqual(growth, 1024, "resident memory grew after the warm-up")
        self.assertLess(stop_s, 10, "the stop took too long")

    @staticmethod
    def sent_counts(s):
        counts = {}
        for t in range(8):
            try:
                with open(os.path.join(s.state, "soak-log-sent-%d" % t)) as f:
                    counts[t] = int(f.read())
            except (OSError, ValueError):
                return None
        return counts


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + sys.argv[1:], verbosity=2)
