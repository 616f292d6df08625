#!/usr/bin/env python3
"""Tick timing inside `tavorin-plc run`, beside cyclictest in the same run.

The service loads the bench-only module libtavorin_plc_tick_timed.so (the module with its cycle
hook wrapped by bench/tick_recorder.cpp), which records every cycle's start and the arming of
the timer. cyclictest runs for the same time at the same 20 ms interval with the same policy
and priority: SCHED_OTHER, or with --rt-priority N SCHED_FIFO at N for both (the service's
--rt-priority and cyclictest's --policy=fifo -p N).

--web-clients N: N clients stream all 47 variables over Server-Sent Events from the service's
web debugger on loopback (GET /api/stream) for the whole run.

--subscribe N: the run alternates, --rounds times, between nothing subscribed (no client) and
the page open with N variables subscribed (bench/web_clients.py PageClient in a client process:
the stream with N variables, the status and the log polled each second); the tick thread's and
cyclictest's CPU are reported for each of the two.

--program FILE.st: the service builds and runs that program (`run --program`) instead of
--module; the C++ compiler of the build is wrapped so that the module is linked with the same
recorder and wrapped cycle hook as libtavorin_plc_tick_timed.so.

CPU time: the tick thread's and cyclictest's timer thread's run time from
/proc/PID/task/TID/schedstat over the same window, as a share of one core. Lateness statistics
and drift as bench/tick_timing.cpp computes them. The web port comes from STATE_DIR/ports.json.
Prints a summary and writes one JSON file.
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

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import web_clients  # noqa: E402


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


def recording_cxx(binary, work):
    """A C++ compiler for `run --cxx` that links every module it builds with the cycle
    recorder and the wrapped cycle hook, the rest passed through to the toolchain's own."""
    with open(os.path.join(os.path.dirname(binary), "tavorin_runtime.json")) as f:
        toolchain = json.load(f)
    here = os.path.dirname(os.path.abspath(__file__))
    recorder = os.path.join(work, "tick_recorder.o")
    subprocess.run([toolchain["cxx"]] + toolchain["cxx_flags"] +
                   ["-I" + d for d in toolchain["include_dirs"]] +
                   ["-c", os.path.join(here, "tick_recorder.cpp"), "-o", recorder], check=True)
    script = os.path.join(work, "recording-cxx")
    with open(script, "w") as f:
        f.write('#!/bin/sh\n'
                'case " $* " in *" -shared "*)\n'
                '    exec %s %s "$@" -Wl,--wrap=config_run__ ;;\n'
                'esac\n'
                'exec %s "$@"\n' % (toolchain["cxx"], recorder, toolchain["cxx"]))
    os.chmod(script, 0o755)
    return script


def read_ports(state_dir, pid):
    try:
        with open(os.path.join(state_dir, "ports.json")) as f:
            ports = json.load(f)
    except (FileNotFoundError, ValueError):
        return None
    return ports if ports.get("pid") == pid else None


def wait_for(path, deadline):
    while time.monotonic() < deadline:
        if os.path.exists(path) and os.path.getsize(path) > 0:
            return True
        time.sleep(0.05)
    return False


def phase_plan(args):
    """(what, seconds) of the measured part of the run: one window, or with --subscribe the
    two settings in turn."""
    measured = max(1, args.seconds - 3)
    if not args.subscribe:
        return [("run", measured)]
    n = 2 * args.rounds
    return [("none" if i % 2 == 0 else "subscribed", measured / n) for i in range(n)]


def main():
    p = argparse.ArgumentParser(description=__doc__)
    p.add_argument("--binary", default="build-bench/tavorin-plc")
    p.add_argument("--module", default="build-bench/libtavorin_plc_tick_timed.so")
    p.add_argument("--program", default="", help="ST program to build and run instead")
    p.add_argument("--seconds", type=int, default=30)
    p.add_argument("--web-clients", type=int, default=0)
    p.add_argument("--subscribe", type=int, default=0,
                   help="alternate no client with the page open and this many variables")
    p.add_argument("--rounds", type=int, default=2)
    p.add_argument("--rt-priority", type=int, default=0)
    p.add_argument("--label", default="service")
    p.add_argument("--json", default="")
    args = p.parse_args()
    binary = os.path.abspath(args.binary)

    with tempfile.TemporaryDirectory(prefix="tavorin_bench_tick_") as work:
        record = os.path.join(work, "cycles")
        state = os.path.join(work, "state")
        env = dict(os.environ, TAVORIN_TICK_RECORD=record)
        cmd = [binary, "run", "--state-dir", state, "--http", "127.0.0.1:0",
               "--max-clients", str(args.web_clients + 8)]
        if args.program:
            cmd += ["--program", os.path.abspath(args.program), "--cxx",
                    recording_cxx(binary, work)]
        else:
            cmd += ["--module", args.module]
        if args.rt_priority:
            cmd += ["--rt-priority", str(args.rt_priority)]
        service = subprocess.Popen(cmd, env=env, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.PIPE, text=True)
        banner = []
        threading.Thread(target=lambda: [banner.append(l) for l in service.stderr],
                         daemon=True).start()
        deadline = time.monotonic() + (600 if args.program else 30)
        ports = None
        while ports is None and time.monotonic() < deadline and service.poll() is None:
            ports = read_ports(state, service.pid)
            time.sleep(0.05)
        if ports is None:
            service.kill()
            raise SystemExit("the service did not list its ports:\n" + "".join(banner))
        port = ports["web"]["port"]
        if not wait_for(record + ".tid", time.monotonic() + 10):
            service.kill()
            raise SystemExit("the tick thread did not start:\n" + "".join(banner))
        with open(record + ".tid") as f:
            tick_tid = int(f.read())

        # The session secret in the state directory logs the clients in.
        with open(os.path.join(state, "web-session")) as f:
            session = json.load(f)
        cookie = "%s=%s" % (session["cookie"], session["secret"])
        names = web_clients.variables(port, cookie)
        clients = [StreamClient(port, names, cookie) for _ in range(args.web_clients)]
        plan = phase_plan(args)
        page_plan = {"offset": 0, "rows": names[:args.subscribe], "trend": []}
        window_start = time.monotonic_ns()
        cyclic = Cyclictest(args.seconds, args.rt_priority)
        cyc_tid = cyclic.timer_tid(time.monotonic() + 10)
        time.sleep(1.0)  # cyclictest's first wake-up comes at the next whole second
        phases = []
        page = None
        page_report = None
        try:
            for what, seconds in plan:
                if what == "subscribed":
                    page = web_clients.ClientProcess(
                        {"port": port, "cookie": cookie, "role": "page",
                         "clients": [page_plan]}, work, "page")
                    time.sleep(1.0)  # the subscription reaches the module's table
                    seconds -= 1.0
                wall0 = time.monotonic_ns()
                tick0, cyc0 = run_ns(service.pid, tick_tid), run_ns(cyclic.process.pid, cyc_tid)
                time.sleep(seconds)
                tick1, cyc1 = run_ns(service.pid, tick_tid), run_ns(cyclic.process.pid, cyc_tid)
                wall1 = time.monotonic_ns()
                phases.append({"what": what, "wall_ns": wall1 - wall0, "tick_ns": tick1 - tick0,
                               "cyclictest_ns": cyc1 - cyc0})
                if page is not None:
                    page_report = page.stop()
                    page = None
                    if page_report["error_count"]:
                        break
        finally:
            if page is not None:
                page.stop()
        cyc_ns = cyclic.finish()
        window_end = time.monotonic_ns()
        for c in clients:
            c.stop()
        service.send_signal(signal.SIGTERM)
        rc = service.wait(timeout=60)
        late, drift_ppm, missed, period = lateness(record, window_start, window_end)

    def share(what, key):
        chosen = [ph for ph in phases if what is None or ph["what"] == what]
        wall = sum(ph["wall_ns"] for ph in chosen)
        return sum(ph[key] for ph in chosen) / wall if wall else 0.0

    tick, cyc = stats(late), stats(cyc_ns)
    policy = "SCHED_FIFO %d" % args.rt_priority if args.rt_priority else "SCHED_OTHER"
    result = {
        "label": args.label, "seconds": args.seconds, "period_ms": period // 1000000,
        "policy": policy, "missed_expiries": missed, "tick": tick, "cyclictest": cyc,
        "drift_ppm": drift_ppm, "tick_cpu_share": share(None, "tick_ns"),
        "cyclictest_cpu_share": share(None, "cyclictest_ns"), "web_clients": args.web_clients,
        "stream_samples": [c.samples for c in clients],
        "stream_bytes": sum(c.bytes for c in clients),
        "stream_errors": [c.error for c in clients if c.error], "exit_status": rc,
        "program": os.path.basename(args.program) if args.program else "",
        "variables": len(names),
    }
    if args.subscribe:
        result.update({
            "subscribe": args.subscribe, "rounds": args.rounds, "phases": phases,
            "tick_cpu_share_none": share("none", "tick_ns"),
            "tick_cpu_share_subscribed": share("subscribed", "tick_ns"),
            "cyclictest_cpu_share_none": share("none", "cyclictest_ns"),
            "cyclictest_cpu_share_subscribed": share("subscribed", "cyclictest_ns"),
            "page_samples": sum(page_report["samples"]) if page_report else 0,
            "page_subscription": bool(page_report and page_report["subscription"]),
            "page_errors": page_report["errors"] if page_report else ["no page report"],
        })
    if args.json:
        with open(args.json, "w") as f:
            json.dump(result, f, indent=1)
    print("tick timing in tavorin-plc run, %s, %d s, %s, %d web clients%s" % (
        args.label, args.seconds, policy, args.web_clients,
        ", %s (%d variables)" % (result["program"], len(names)) if args.program else ""))
    for name, s in (("tick", tick), ("cyclictest", cyc)):
        print("  %-10s %d: p50 %.1f us, p99 %.1f us, p99.9 %.1f us, max %.1f us" % (
            name, s["samples"], s["p50_us"], s["p99_us"], s["p999_us"], s["max_us"]))
    print("  tick p99 / cyclictest p99 = %.2f; drift %.4f ppm; missed %d" % (
        tick["p99_us"] / cyc["p99_us"] if cyc["p99_us"] else 0, drift_ppm, missed))
    print("  CPU: tick thread %.4f %% of a core, cyclictest's timer thread %.4f %%" % (
        result["tick_cpu_share"] * 100, result["cyclictest_cpu_share"] * 100))
    if args.subscribe:
        none, sub = result["tick_cpu_share_none"], result["tick_cpu_share_subscribed"]
        cyc_sub = result["cyclictest_cpu_share_subscribed"]
        print("  tick thread with the page open and %d subscribed %.4f %%, with nothing "
              "subscribed %.4f %%: %.2f (goal <= 1.1); against cyclictest's timer thread "
              "%.4f %%: %.2f (goal <= 1.3); %d page samples, %s" % (
                  args.subscribe, sub * 100, none * 100, sub / none if none else 0,
                  cyc_sub * 100, sub / cyc_sub if cyc_sub else 0, result["page_samples"],
                  "subscribed with POST /api/stream/subscription"
                  if result["page_subscription"] else "a stream of vars="))
    if clients:
        print("  streamed %d samples to %d clients (min %d), %d bytes, errors %d" % (
            sum(result["stream_samples"]), len(clients), min(result["stream_samples"]),
            result["stream_bytes"], len(result["stream_errors"])))
    ok = rc == 0 and tick["samples"] > 0 and cyc["samples"] > 0
    ok = ok and all(n > 0 for n in result["stream_samples"]) and not result["stream_errors"]
    if args.subscribe:
        ok = ok and result["page_samples"] > 0 and not result["page_errors"]
    if not ok:
        print("".join(banner), file=sys.stderr)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
