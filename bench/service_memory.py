#!/usr/bin/env python3
"""Resident memory of `tavorin-plc run`: idle, and streaming for a long run.

idle:      the service as it starts by default (its web debugger on a free loopback port,
           which traces all 47 variables) with no client, for --idle-seconds.
streaming: --web-clients clients streaming all 47 variables from the web debugger (Server-Sent
           Events, GET /api/stream), all 47 variables traced to standard output as well (read
           and dropped by this script) and --clients Modbus TCP clients, each reading every
           mapped table once per 20 ms cycle, for --seconds. Growth is the resident size at the end minus the size after
           the first minute (start-up and the first connections are done by then), and the
           slope of a least-squares line through the samples after that minute.
The resident size (VmRSS) is sampled once a second. Writes one JSON file and prints a summary.
"""
import argparse
import json
import os
import re
import signal
import subprocess
import sys
import tempfile
import threading
import time

from pymodbus.client import ModbusTcpClient

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from service_tick import StreamClient  # noqa: E402
from web_clients import rss_kib  # noqa: E402


def variables(binary, module):
    out = subprocess.run([binary, "vars", "--module", module], capture_output=True, text=True,
                         check=True).stdout
    return [line.split()[1] for line in out.splitlines()[1:] if line.strip()]


class Service:
    def __init__(self, binary, module, state_dir, args):
        self.process = subprocess.Popen(
            [binary, "run", "--module", module, "--state-dir", state_dir] + args,
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.port = None
        self.http_port = None
        self.stderr = []
        self.traced_lines = 0
        # The web debugger's address comes last in the banner, after the Modbus server's.
        for line in self.process.stderr:
            self.stderr.append(line)
            found = re.search(r"modbus:\s+127\.0\.0\.1:(\d+)", line)
            if found:
                self.port = int(found.group(1))
            found = re.search(r"http://127\.0\.0\.1:(\d+)", line)
            if found:
                self.http_port = int(found.group(1))
                break
        if self.http_port is None or ("--modbus" in args and self.port is None):
            raise RuntimeError("no Modbus or web banner:\n" + "".join(self.stderr))
        threading.Thread(target=self._drain_stderr, daemon=True).start()
        threading.Thread(target=self._drain_stdout, daemon=True).start()

    def _drain_stderr(self):
        for line in self.process.stderr:
            self.stderr.append(line)

    def _drain_stdout(self):
        for _ in self.process.stdout:
            self.traced_lines += 1

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
        return self.process.wait(timeout=30)


def poll_modbus(port, stop, counts, index):
    client = ModbusTcpClient("127.0.0.1", port=port, timeout=5, retries=0)
    client.connect()
    next_at = time.monotonic()
    while not stop.is_set():
        ok = True
        for r in (client.read_discrete_inputs(0, 4, slave=1),
                  client.read_holding_registers(0, 4, slave=1),
                  client.read_input_registers(0, 6, slave=1)):
            ok = ok and not r.isError()
        counts[index] += 1 if ok else 0
        next_at += 0.02
        time.sleep(max(0.0, next_at - time.monotonic()))
    client.close()


def sample(service, seconds, start):
    samples = []
    end = start + seconds
    while time.monotonic() < end and service.process.poll() is None:
        samples.append((time.monotonic() - start, rss_kib(service.process.pid)))
        time.sleep(1.0)
    return samples


def slope_kib_per_min(points):
    if len(points) < 3:
        return 0.0
    n = len(points)
    mx = sum(t for t, _ in points) / n
    my = sum(v for _, v in points) / n
    sxx = sum((t - mx) ** 2 for t, _ in points)
    sxy = sum((t - mx) * (v - my) for t, v in points)
    return sxy / sxx * 60.0 if sxx else 0.0


def main():
    p = argparse.ArgumentParser(description=__doc__)
    p.add_argument("--binary", default="build-bench/tavorin-plc")
    p.add_argument("--module", default="build-bench/libtavorin_plc.so")
    p.add_argument("--seconds", type=int, default=600)
    p.add_argument("--idle-seconds", type=int, default=20)
    p.add_argument("--clients", type=int, default=20, help="Modbus TCP clients")
    p.add_argument("--web-clients", type=int, default=20)
    p.add_argument("--json", default="")
    args = p.parse_args()

    with tempfile.TemporaryDirectory(prefix="tavorin_bench_memory_") as state:
        web = ["--http", "127.0.0.1:0"]
        idle = Service(args.binary, args.module, os.path.join(state, "idle"), web)
        start = time.monotonic()
        idle_samples = sample(idle, args.idle_seconds, start)
        idle.stop()

        trace = []
        for name in variables(args.binary, args.module):
            trace += ["--trace", name]
        streaming = Service(args.binary, args.module, os.path.join(state, "streaming"),
                            trace + web + ["--modbus", "127.0.0.1:0",
                                     "--modbus-max-clients", str(args.clients + 4)])
        stop = threading.Event()
        counts = [0] * args.clients
        clients = [threading.Thread(target=poll_modbus, args=(streaming.port, stop, counts, i))
                   for i in range(args.clients)]
        for c in clients:
            c.start()
        names = variables(args.binary, args.module)
        # The session secret in the state directory logs the clients in.
        with open(os.path.join(state, "streaming", "web-session")) as f:
            session = json.load(f)
        cookie = "%s=%s" % (session["cookie"], session["secret"])
        streams = [StreamClient(streaming.http_port, names, cookie)
                   for _ in range(args.web_clients)]
        start = time.monotonic()
        stream_samples = sample(streaming, args.seconds, start)
        stop.set()
        for c in streams:
            c.stop()
        for c in clients:
            c.join(timeout=30)
        rc = streaming.stop()

    after_warmup = [(t, v) for t, v in stream_samples if t >= 60] or stream_samples
    result = {
        "idle_rss_kib": idle_samples[-1][1] if idle_samples else None,
        "streaming_seconds": args.seconds,
        "clients": args.clients,
        "web_clients": args.web_clients,
        "web_samples": sum(c.samples for c in streams),
        "web_samples_min": min((c.samples for c in streams), default=0),
        "web_errors": [c.error for c in streams if c.error],
        "streaming_rss_kib_after_first_minute": after_warmup[0][1],
        "streaming_rss_kib_at_end": stream_samples[-1][1],
        "streaming_rss_kib_max": max(v for _, v in stream_samples),
        "growth_kib": stream_samples[-1][1] - after_warmup[0][1],
        "growth_slope_kib_per_min": slope_kib_per_min(after_warmup),
        "modbus_polls": sum(counts),
        "trace_lines": streaming.traced_lines,
        "exit_status": rc,
        "samples": stream_samples,
    }
    if args.json:
        with open(args.json, "w") as f:
            json.dump(result, f, indent=1)
    print("service memory: idle %s KiB; streaming (%d web clients, 47 traced, %d Modbus clients, "
          "%d s): %s KiB after the first minute, %s KiB at the end, max %s KiB, growth %+d KiB "
          "(%.2f KiB/min); %d web samples (fewest per client %d), %d polls, %d trace lines, "
          "exit %d" % (
              result["idle_rss_kib"], args.web_clients, args.clients, args.seconds,
              result["streaming_rss_kib_after_first_minute"], result["streaming_rss_kib_at_end"],
              result["streaming_rss_kib_max"], result["growth_kib"],
              result["growth_slope_kib_per_min"], result["web_samples"],
              result["web_samples_min"], result["modbus_polls"],
              result["trace_lines"], rc))
    ok = rc == 0 and result["trace_lines"] > 0 and not result["web_errors"]
    ok = ok and (args.clients == 0 or result["modbus_polls"] > 0)
    ok = ok and (args.web_clients == 0 or result["web_samples_min"] > 0)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
