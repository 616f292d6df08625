#!/usr/bin/env python3
"""Tick timing inside `tavorin-plc run`, beside cyclictest in the same run.

The service loads the bench-only module libtavorin_plc_tick_timed.so (the module with its cycle
hook wrapped by bench/tick_recorder.cpp), which records every cycle's start and the arming of
the timer. cyclictest runs for the same time at the same 20 ms interval with the same policy
and priority: SCHED_OTHER, or with --rt-priority N SCHED_FIFO at N for both (the service's
--rt-priority and cyclictest's --policy=fifo -p N).

--web-clients N: N clients stream all 47 variables over Server-Sent Events from the service's
web debugger on loopback (GET /api/stream) for the whole run.

CPU time: the tick thread's and cyclictest's timer thread's run time from
/proc/PID/task/TID/schedstat over the same window, as a share of one core. Lateness statistics
and drift as bench/tick_timing.cpp computes them. Prints a summary and writes one JSON file.
"""
import argparse
import json
import math
import os
import re
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time


def run_ns(pid, tid):
    with open("/proc/%d/task/%d/schedstat" % (pid, tid)) as f:
        return int(f.read().split()[0])


def stats(ns):
    s = {"samples": len(ns), "p50_us": 0.0, "p99_us": 0.0, "p999_us": 0.0, "max_us": 0.0}
    if not ns:
        return s
    ns = sorted(ns)

    def rank(q):
        k = int(math.ceil(q * len(ns)))
        return ns[max(k, 1) - 1] / 1000.0

    s.update(p50_us=rank(0.50), p99_us=rank(0.99), p999_us=rank(0.999), max_us=ns[-1] / 1000.0)
    return s


def lateness(record, window_start, window_end):
    """Each cycle's lateness against the latest expiry at or before it, and the expiry index."""
    with open(record) as f:
        armed, first_due, period = (int(x) for x in f.readline().split())
        starts = [int(line) for line in f if line.strip()]
    base = armed + first_due
    late, expiry = [], []
    for t in starts:
        if t > window_end or t < max(base, window_start):
            continue
        k = (t - base) // period
        late.append(t - (base + k * period))
        expiry.append(k)
    drift_ppm, missed = 0.0, 0
    if len(expiry) >= 20:
        tenth = len(expiry) // 10

        def median(v):
            return float(sorted(v)[len(v) // 2])

        span = expiry[len(expiry) - 1 - tenth // 2] - expiry[tenth // 2]
        drift_ppm = (median(late[-tenth:]) - median(late[:tenth])) / (span * period) * 1e6
        missed = expiry[-1] - expiry[0] + 1 - len(expiry)
    return late, drift_ppm, missed, period


class Cyclictest:
    def __init__(self, seconds, priority):
        policy = ["--policy=fifo", "-p", str(priority)] if priority else ["--policy=other"]
        self.process = subprocess.Popen(
            ["cyclictest", "-t1", "-d", "0", "-i", "20000", "-D", str(seconds), "-q", "-v", "-N",
             "--secaligned", "--default-system"] + policy,
            stdout=subprocess.PIPE, text=True)
        self.latencies = []
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.process.stdout:
            m = re.match(r"\s*(\d+):\s*(\d+):\s*(-?\d+)", line)
            if m:
                self.latencies.append(int(m.group(3)))

    def timer_tid(self, deadline):
        """cyclictest's measuring thread: the one that is not its main thread."""
        while time.monotonic() < deadline:
            tids = [int(t) for t in os.listdir("/proc/%d/task" % self.process.pid)]
            others = [t for t in tids if t != self.process.pid]
            if others:
                return min(others)
            time.sleep(0.05)
        return None

    def finish(self):
        self.process.wait(timeout=60)
        self.reader.join(timeout=30)
        return self.latencies


class StreamClient:
    """One web client reading the SSE stream of all variables until stopped."""

    def __init__(self, port, names, cookie):
        self.samples = 0
        self.bytes = 0
        self.error = None
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=10)
        self.sock.sendall(("GET /api/stream?vars=%s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n"
                           "Cookie: %s\r\nAccept: text/event-stream\r\n\r\n"
                           % (",".join(names), port, cookie)).encode())
        self.stopping = False
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        tail = b""
        try:
            while True:
                data = self.sock.recv(65536)
                if not data:
                    break
                self.bytes += len(data)
                chunk = tail + data
                self.samples += chunk.count(b"event: sample")
                tail = chunk[-16:]
        except OSError as e:
            if not self.stopping:
                self.error = str(e)

    def stop(self):
        self.stopping = True
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.sock.close()
        self.thread.join(timeout=10)


def variables(binary, module):
    out = subprocess.run([binary, "vars", "--module", module], capture_output=True, text=True,
                         check=True).stdout
    return [line.split()[1] for line in out.splitlines()[1:] if line.strip()]


def wait_for(path, deadline):
    while time.monotonic() < deadline:
        if os.path.exists(path) and os.path.getsize(path) > 0:
            return True
        time.sleep(0.05)
    return False


def main():
    p = argparse.ArgumentParser(description=__doc__)
    p.add_argument("--binary", default="build-bench/tavorin-plc")
    p.add_argument("--module", default="build-bench/libtavorin_plc_tick_timed.so")
    p.add_argument("--seconds", type=int, default=30)
    p.add_argument("--web-clients", type=int, default=0)
    p.add_argument("--rt-priority", type=int, default=0)
    p.add_argument("--label", default="service")
    p.add_argument("--json", default="")
    args = p.parse_args()

    names = variables(args.binary, args.module)
    with tempfile.TemporaryDirectory(prefix="tavorin_bench_tick_") as state:
        record = os.path.join(state, "cycles")
        env = dict(os.environ, TAVORIN_TICK_RECORD=record)
        cmd = [args.binary, "run", "--module", args.module, "--state-dir",
               os.path.join(state, "state"), "--http", "127.0.0.1:0"]
        if args.rt_priority:
            cmd += ["--rt-priority", str(args.rt_priority)]
        service = subprocess.Popen(cmd, env=env, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.PIPE, text=True)
        banner = []
        port = None
        for line in service.stderr:
            banner.append(line)
            m = re.search(r"https?://127\.0\.0\.1:(\d+)", line)
            if m:
                port = int(m.group(1))
                break
        if port is None:
            service.kill()
            raise SystemExit("no web address in the banner:\n" + "".join(banner))
        threading.Thread(target=lambda: [banner.append(l) for l in service.stderr],
                         daemon=True).start()
        if not wait_for(record + ".tid", time.monotonic() + 10):
            service.kill()
            raise SystemExit("the tick thread did not start:\n" + "".join(banner))
        with open(record + ".tid") as f:
            tick_tid = int(f.read())

        # The session secret in the state directory logs the clients in.
        with open(os.path.join(state, "state", "web-session")) as f:
            session = json.load(f)
        cookie = "%s=%s" % (session["cookie"], session["secret"])
        clients = [StreamClient(port, names, cookie) for _ in range(args.web_clients)]
        window_start = time.monotonic_ns()
        cyclic = Cyclictest(args.seconds, args.rt_priority)
        cyc_tid = cyclic.timer_tid(time.monotonic() + 10)
        time.sleep(1.0)  # cyclictest's first wake-up comes at the next whole second
        wall0 = time.monotonic_ns()
        tick0, cyc0 = run_ns(service.pid, tick_tid), run_ns(cyclic.process.pid, cyc_tid)
        time.sleep(max(1, args.seconds - 3))
        tick1, cyc1 = run_ns(service.pid, tick_tid), run_ns(cyclic.process.pid, cyc_tid)
        wall1 = time.monotonic_ns()
        cyc_ns = cyclic.finish()
        window_end = time.monotonic_ns()
        for c in clients:
            c.stop()
        service.send_signal(signal.SIGTERM)
        rc = service.wait(timeout=30)
        late, drift_ppm, missed, period = lateness(record, window_start, window_end)

    wall = wall1 - wall0
    tick, cyc = stats(late), stats(cyc_ns)
    policy = "SCHED_FIFO %d" % args.rt_priority if args.rt_priority else "SCHED_OTHER"
    result = {
        "label": args.label, "seconds": args.seconds, "period_ms": period // 1000000,
        "policy": policy, "missed_expiries": missed, "tick": tick, "cyclictest": cyc,
        "drift_ppm": drift_ppm, "tick_cpu_share": (tick1 - tick0) / wall,
        "cyclictest_cpu_share": (cyc1 - cyc0) / wall, "web_clients": args.web_clients,
        "stream_samples": [c.samples for c in clients],
        "stream_bytes": sum(c.bytes for c in clients),
        "stream_errors": [c.error for c in clients if c.error], "exit_status": rc,
    }
    if args.json:
        with open(args.json, "w") as f:
            json.dump(result, f, indent=1)
    print("tick timing in tavorin-plc run, %s, %d s, %s, %d web clients" % (
        args.label, args.seconds, policy, args.web_clients))
    for name, s in (("tick", tick), ("cyclictest", cyc)):
        print("  %-10s %d: p50 %.1f us, p99 %.1f us, p99.9 %.1f us, max %.1f us" % (
            name, s["samples"], s["p50_us"], s["p99_us"], s["p999_us"], s["max_us"]))
    print("  tick p99 / cyclictest p99 = %.2f; drift %.4f ppm; missed %d" % (
        tick["p99_us"] / cyc["p99_us"] if cyc["p99_us"] else 0, drift_ppm, missed))
    print("  CPU: tick thread %.4f %% of a core, cyclictest's timer thread %.4f %%" % (
        result["tick_cpu_share"] * 100, result["cyclictest_cpu_share"] * 100))
    if clients:
        print("  streamed %d samples to %d clients (min %d), %d bytes, errors %d" % (
            sum(result["stream_samples"]), len(clients), min(result["stream_samples"]),
            result["stream_bytes"], len(result["stream_errors"])))
    ok = rc == 0 and tick["samples"] > 0 and cyc["samples"] > 0
    ok = ok and all(n > 0 for n in result["stream_samples"]) and not result["stream_errors"]
    if not ok:
        print("".join(banner), file=sys.stderr)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
