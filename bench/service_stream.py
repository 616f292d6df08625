#!/usr/bin/env python3
"""The web debugger's cost with a large program: `tavorin-plc run --program` on the plant
program of scripts/generate_plant.py (20 000 variables by default), its web clients in client
processes of their own (bench/web_clients.py), so that only the service's work is measured.

--part cost   One stream event to one client: --few (10) clients alone and with the others
              of --many (100), --rounds (2) times in turn and the few alone last, all streaming
              the same --vars (50) variables spread over the catalogue. The service's CPU (utime
              + stime of /proc/PID/stat) and the events the clients counted over --window
              seconds in each setting; the cost of an event is (CPU rate with many - with few) /
              (event rate with many - with few), each rate pooled over its settings. Goal: at
              most 10 µs.
--part page   Page-like clients (bench/web_clients.py PageClient: a page of 50 rows, each
              client its own, and a trend of the same 10 variables on the stream, status and
              log polled each second): 1, and 10, in turn as above. Goal: the service's CPU
              with 10 at most 2 times that with 1.
--part churn  Resident memory over --seconds (600 by default) with --churn-clients (10)
              clients each subscribing to 50 rows and 10 others, then to others, then to none,
              in a loop, reconnecting every few changes. VmRSS every --rss-every seconds; the
              settled value of the first minute (the median of its second half) against the
              median of the last half minute. Goal: at most 5 % apart.

Each part starts the service afresh; the program is built once into --work (a build cache
that later parts and runs reuse). Prints the figures and the goal and writes --json.
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import web_clients  # noqa: E402
from web_clients import Service, merged, start_clients  # noqa: E402

GENERATOR = os.path.join(HERE, "..", "scripts", "generate_plant.py")
HZ = 20  # the service's default --stream-hz


def program(args):
    path = args.program or os.path.join(args.work, "plant%d.st" % args.variables)
    if not args.program and not os.path.exists(path):
        subprocess.run([sys.executable, GENERATOR, "--variables", str(args.variables), "-o",
                        path], check=True, stdout=subprocess.DEVNULL)
    return os.path.abspath(path)


def start_service(args, extra):
    began = time.monotonic()
    service = Service(args.binary, os.path.join(args.work, "state"),
                      ["--program", program(args)] + extra, deadline=600)
    paths = web_clients.variables(service.port, service.cookie)
    print("  service up in %.1f s (the build included when not cached), %d variables" % (
        time.monotonic() - began, len(paths)), flush=True)
    return service, paths


def spread(paths, n):
    step = max(1, len(paths) // n)
    return paths[::step][:n]


def traced_now(service):
    """The number of variables the service traces now (None where /api/status has no count)."""
    web = web_clients.Web(service.port, service.cookie)
    try:
        return web.get("/api/status").get("traced")
    finally:
        web.close()


def measure(service, procs, seconds, what):
    traced = traced_now(service)
    r0 = merged([p.report() for p in procs])
    c0, t0 = service.cpu(), time.monotonic()
    time.sleep(seconds)
    r1 = merged([p.report() for p in procs])
    c1, t1 = service.cpu(), time.monotonic()
    wall = t1 - t0
    per_client = [(b - a) / wall for a, b in zip(r0["samples"], r1["samples"])]
    m = {
        "what": what, "clients": len(per_client), "seconds": wall,
        "service_cpu_s": c1 - c0, "service_cpu_share": (c1 - c0) / wall,
        "events": sum(r1["samples"]) - sum(r0["samples"]),
        "event_rate": (sum(r1["samples"]) - sum(r0["samples"])) / wall,
        "min_client_rate": min(per_client) if per_client else 0.0,
        "client_cpu_share_per_process": (r1["cpu_s"] - r0["cpu_s"]) / wall / max(1, len(procs)),
        "client_errors": r1["error_count"], "errors": r1["errors"],
        "subscription": r1["subscription"], "mismatches": r1["mismatches"],
        "checked": r1["checked"], "traced": traced,
    }
    print("  %-22s %3d clients: service CPU %.3f s in %.1f s (%.2f %% of a core), %d events "
          "(%.0f/s, fewest per client %.1f/s), clients' CPU %.0f %% of a core per process%s" % (
              what, m["clients"], m["service_cpu_s"], wall, m["service_cpu_share"] * 100,
              m["events"], m["event_rate"], m["min_client_rate"],
              m["client_cpu_share_per_process"] * 100,
              "" if traced is None else ", %d traced" % traced), flush=True)
    return m


def stop_all(procs):
    return merged([p.stop() for p in procs]) if procs else None


def settled_ok(m, hz):
    """The clients kept up: every one got nearly every event it was due, none failed, and no
    client process was near a full core."""
    return (m["client_errors"] == 0 and m["min_client_rate"] >= 0.8 * hz and
            m["client_cpu_share_per_process"] < 0.8)


def alternate(args, service, role, base_plans, extra_plans, names):
    """Measures the base clients alone and with the extra ones, --rounds times, the base alone
    last again: base, both, base, ..., base. Returns (phases of the base, phases of both)."""
    base = start_clients(role, service.port, service.cookie, base_plans, args.work, "base")
    alone, both = [], []
    extra = None
    try:
        time.sleep(args.settle)
        for i in range(args.rounds):
            alone.append(measure(service, base, args.window, "%s, %d" % (names[0], i + 1)))
            extra = start_clients(role, service.port, service.cookie, extra_plans, args.work,
                                  "extra%d" % i)
            time.sleep(args.settle)
            both.append(measure(service, base + extra, args.window,
                                "%s, %d" % (names[1], i + 1)))
            stop_all(extra)
            extra = None
            time.sleep(args.settle)
        alone.append(measure(service, base, args.window,
                             "%s, %d" % (names[0], args.rounds + 1)))
    finally:
        if extra:
            stop_all(extra)
        stop_all(base)
    return alone, both


def pooled(phases, key):
    """The rate over all the phases together: `key` summed over their summed time."""
    return sum(m[key] for m in phases) / sum(m["seconds"] for m in phases)


def part_cost(args):
    service, paths = start_service(args, ["--max-clients", str(args.many + 8)])
    chosen = spread(paths, args.vars)
    try:
        few, many = alternate(args, service, "stream", [{"vars": chosen}] * args.few,
                              [{"vars": chosen}] * (args.many - args.few),
                              ("%d clients" % args.few, "%d clients" % args.many))
    finally:
        rc = service.stop()
    cpu_few, cpu_many = pooled(few, "service_cpu_s"), pooled(many, "service_cpu_s")
    ev_few, ev_many = pooled(few, "events"), pooled(many, "events")
    extra_events = ev_many - ev_few
    per_event_us = (cpu_many - cpu_few) / extra_events * 1e6 if extra_events > 0 else None
    phases = few + many
    result = {"part": "cost", "variables": len(paths), "vars": len(chosen), "few": args.few,
              "many": args.many, "window_s": args.window, "rounds": args.rounds,
              "phases": phases, "cpu_share_few": cpu_few, "cpu_share_many": cpu_many,
              "event_rate_few": ev_few, "event_rate_many": ev_many,
              "per_event_us": per_event_us, "goal_us": 10.0,
              "clients_kept_up": all(settled_ok(m, HZ) for m in phases),
              "client_errors": sum(m["client_errors"] for m in phases), "exit_status": rc}
    print("cost of one stream event: %s µs of the service's CPU (goal <= 10 µs); %d-variable "
          "program, %d clients %.2f %% of a core, %d clients %.2f %%, %.0f more events a "
          "second; clients kept up: %s" % (
              "%.1f" % per_event_us if per_event_us is not None else "?", len(paths), args.few,
              cpu_few * 100, args.many, cpu_many * 100, extra_events,
              result["clients_kept_up"]))
    ok = rc == 0 and per_event_us is not None and result["client_errors"] == 0
    return result, ok


def part_page(args):
    service, paths = start_service(args, ["--max-clients", str(args.pages + 8)])
    trend = spread(paths, 10)
    plans = [{"offset": 50 * i, "rows": paths[50 * i:50 * i + 50], "trend": trend}
             for i in range(args.pages)]
    try:
        one, many = alternate(args, service, "page", plans[:1], plans[1:],
                              ("1 page", "%d pages" % args.pages))
    finally:
        rc = service.stop()
    phases = one + many
    cpu_one, cpu_many = pooled(one, "service_cpu_s"), pooled(many, "service_cpu_s")
    ratio = cpu_many / cpu_one if cpu_one > 0 else None
    subscribed = all(m["subscription"] for m in phases)
    result = {"part": "page", "variables": len(paths), "pages": args.pages,
              "window_s": args.window, "rounds": args.rounds, "phases": phases,
              "cpu_share_one": cpu_one, "cpu_share_many": cpu_many, "ratio": ratio,
              "goal_ratio": 2.0, "subscription": subscribed,
              "mismatches": sum(m["mismatches"] for m in phases),
              "clients_kept_up": all(settled_ok(m, HZ) for m in phases),
              "client_errors": sum(m["client_errors"] for m in phases), "exit_status": rc}
    print("service CPU with %d page-like clients %.2f %% of a core, with 1 %.2f %%: ratio %s "
          "(goal <= 2); %s" % (
              args.pages, cpu_many * 100, cpu_one * 100,
              "%.2f" % ratio if ratio is not None else "?",
              "subscribed with POST /api/stream/subscription" if subscribed
              else "no subscriptions in this service: streams of vars="))
    ok = rc == 0 and ratio is not None and result["client_errors"] == 0 and \
        result["mismatches"] == 0
    return result, ok


def quantiles(sorted_values):
    """p50, p99 and the largest of a sorted list (None when empty)."""
    if not sorted_values:
        return None
    n = len(sorted_values)
    return {"count": n, "p50": sorted_values[n // 2],
            "p99": sorted_values[min(n - 1, int(n * 0.99))], "max": sorted_values[-1]}


def part_churn(args):
    service, paths = start_service(args, ["--max-clients", str(2 * args.churn_clients + 8)])
    plans = [{"paths": paths, "seed": i, "hold": args.hold, "reconnect": 5}
             for i in range(args.churn_clients)]
    procs = None
    samples = []
    c0 = service.cpu()
    try:
        procs = start_clients("churn", service.port, service.cookie, plans, args.work, "churn")
        start = time.monotonic()
        next_print = start + 60
        while time.monotonic() - start < args.seconds and service.process.poll() is None:
            samples.append((time.monotonic() - start, service.rss()))
            if time.monotonic() >= next_print:
                print("  %4.0f s: %d KiB" % samples[-1], flush=True)
                next_print += 60
            time.sleep(args.rss_every)
        last_report = stop_all(procs)
        procs = None
    finally:
        if procs:
            stop_all(procs)
        cpu = service.cpu() - c0
        rc = service.stop()
    settle = min(60.0, args.seconds / 3)
    first = [v for t, v in samples if settle / 2 <= t <= settle] or [samples[0][1]]
    tail = [v for t, v in samples if t >= samples[-1][0] - settle / 2] or [samples[-1][1]]
    first_kib, last_kib = statistics.median(first), statistics.median(tail)
    ratio = last_kib / first_kib
    result = {"part": "churn", "variables": len(paths), "clients": args.churn_clients,
              "seconds": args.seconds, "hold_s": args.hold, "first_kib": first_kib,
              "last_kib": last_kib, "max_kib": max(v for _, v in samples), "ratio": ratio,
              "goal_ratio": 1.05, "changes": last_report["changes"],
              "reconnects": last_report["reconnects"], "busy_retries": last_report["busy"],
              "samples": sum(last_report["samples"]),
              "subscription": last_report["subscription"],
              "mismatches": last_report["mismatches"], "checked": last_report["checked"],
              "mismatch_notes": last_report["mismatch_notes"],
              "subscribed_latency_s": quantiles(last_report["latencies"]),
              "client_errors": last_report["error_count"], "errors": last_report["errors"],
              "service_cpu_s": cpu, "exit_status": rc, "rss": samples}
    print("resident memory with %d clients churning for %d s: %.1f MiB settled in the first "
          "minute, %.1f MiB at the end (max %.1f MiB): %+.1f %% (goal within 5 %%); %d changes, "
          "%d reconnects, %d samples, %s, %d errors" % (
              args.churn_clients, args.seconds, first_kib / 1024, last_kib / 1024,
              result["max_kib"] / 1024, (ratio - 1) * 100, result["changes"],
              result["reconnects"], result["samples"],
              "subscriptions" if result["subscription"] else "streams of vars=",
              result["client_errors"]))
    lat = result["subscribed_latency_s"]
    if lat:
        print("  a change's subscribed event came %.0f ms after it was asked (median), p99 %.0f "
              "ms, max %.0f ms; %d of %d checks wrong%s" % (
                  lat["p50"] * 1000, lat["p99"] * 1000, lat["max"] * 1000,
                  result["mismatches"], result["checked"],
                  ": " + "; ".join(result["mismatch_notes"]) if result["mismatches"] else ""))
    ok = rc == 0 and result["changes"] > 0 and result["client_errors"] == 0 and \
        result["mismatches"] == 0
    return result, ok


PARTS = {"cost": part_cost, "page": part_page, "churn": part_churn}


def main():
    p = argparse.ArgumentParser(description=__doc__,
                                formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--binary", default="build-bench/tavorin-plc")
    p.add_argument("--part", choices=sorted(PARTS), required=True)
    p.add_argument("--program", default="", help="ST program (default: a generated plant)")
    p.add_argument("--variables", type=int, default=20000)
    p.add_argument("--work", default="", help="directory for the program and its build cache")
    p.add_argument("--window", type=float, default=20.0, help="seconds of each measurement")
    p.add_argument("--settle", type=float, default=5.0,
                   help="seconds after clients come or go before a measurement")
    p.add_argument("--rounds", type=int, default=2,
                   help="times the base setting alternates with the larger one")
    p.add_argument("--vars", type=int, default=50)
    p.add_argument("--few", type=int, default=10)
    p.add_argument("--many", type=int, default=100)
    p.add_argument("--pages", type=int, default=10)
    p.add_argument("--churn-clients", type=int, default=10)
    p.add_argument("--seconds", type=int, default=600, help="length of the churn run")
    p.add_argument("--hold", type=float, default=0.5, help="seconds each churn set is held")
    p.add_argument("--rss-every", type=float, default=2.0)
    p.add_argument("--json", default="")
    args = p.parse_args()
    temp = None
    if not args.work:
        temp = tempfile.TemporaryDirectory(prefix="tavorin_bench_stream_")
        args.work = temp.name
    os.makedirs(args.work, exist_ok=True)
    args.work = os.path.abspath(args.work)
    args.binary = os.path.abspath(args.binary)
    result, ok = PARTS[args.part](args)
    if args.json:
        with open(args.json, "w") as f:
            json.dump(result, f, indent=1)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
