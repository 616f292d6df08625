#!/usr/bin/env python3
"""Runs every benchmark, prints one table and writes the raw results.

The micro benchmarks (log, CRC, retain, cycle) run pinned to --cpus; the tick timing runs
pinned to --tick-cpus, in the bench harness idle and with `stress-ng --cpu N` on the same CPUs
(N = their number), then inside `tavorin-plc run` (service_tick.py) with 20 web clients
streaming and with --rt-priority under SCHED_FIFO; then the service's memory
(service_memory.py) on the same CPUs; then the web page on a 20 000-variable program in
headless Chromium (page_bench.cjs: frame times while scrolling the tree and searching, and
the JS heap after --page-minutes of streaming), pinned to --cpus. Results go to --out: Google
Benchmark's JSON (micro.json), one JSON per tick timing setting, service_memory.json,
page.json, the table as Markdown (table.md) and a description of the machine (machine.txt).

The web debugger with a large program (service_stream.py, pinned to --cpus, since its client
processes need CPUs of their own): the service's CPU per stream event with 10 and 100 clients,
with 10 page-like clients against one, and its resident memory while clients subscribe and
unsubscribe in a loop (--churn-seconds); and the tick thread's CPU with the page open and 10
variables subscribed against nothing subscribed and against cyclictest (service_tick.py
--subscribe), on the 47-variable module and on the 20 000-variable program.

--parts runs only some of them; the table then takes the others from the results already in
--out, and machine.txt says which rows come from which run (runs.json keeps the date of each).
"""
import argparse
import datetime
import json
import os
import platform
import signal
import subprocess
import sys


def cpu_count(cpus):
    n = 0
    for part in cpus.split(","):
        lo, _, hi = part.partition("-")
        n += int(hi or lo) - int(lo) + 1
    return n


def run(cmd, **kw):
    print("+", " ".join(cmd), flush=True)
    subprocess.run(cmd, check=True, **kw)


PARTS = ("micro", "tick_idle", "tick_load", "tick_web", "tick_fifo", "memory", "compile",
         "stream_cost", "stream_page", "stream_churn", "tick_page", "tick_page_plant", "page")
PLANT_VARIABLES = 20000


def load_micro(out):
    with open(out) as f:
        data = json.load(f)
    medians = {}
    for b in data["benchmarks"]:
        if b.get("aggregate_name", "median") == "median":
            medians[b["run_name"]] = b
    return data["context"], medians


def micro(args):
    out = os.path.join(args.out, "micro.json")
    cmd = ["taskset", "-c", args.cpus, os.path.join(args.build, "bench", "tavorin_bench"),
           "--benchmark_repetitions=%d" % args.repetitions,
           "--benchmark_report_aggregates_only=true",
           "--benchmark_min_time=%s" % args.min_time,
           "--benchmark_out=" + out, "--benchmark_out_format=json"]
    if args.filter:
        cmd.append("--benchmark_filter=" + args.filter)
    run(cmd, stdout=subprocess.DEVNULL)
    return load_micro(out)


def tick(args, label, load):
    out = os.path.join(args.out, "tick_%s.json" % label)
    stress = None
    if load:
        n = cpu_count(args.tick_cpus)
        stress = subprocess.Popen(["taskset", "-c", args.tick_cpus, "stress-ng", "--cpu", str(n),
                                   "--timeout", str(args.seconds + 30), "--quiet"],
                                  start_new_session=True)
    try:
        run(["taskset", "-c", args.tick_cpus,
             os.path.join(args.build, "bench", "tavorin_tick_timing"),
             "--seconds", str(args.seconds), "--label", label, "--json", out])
    finally:
        if stress is not None:
            os.killpg(stress.pid, signal.SIGTERM)
            stress.wait()
    with open(out) as f:
        return json.load(f)


def service_tick(args, label, extra):
    out = os.path.join(args.out, "tick_%s.json" % label)
    bench = os.path.dirname(os.path.abspath(__file__))
    run(["taskset", "-c", args.tick_cpus, sys.executable, os.path.join(bench, "service_tick.py"),
         "--binary", os.path.join(args.build, "tavorin-plc"),
         "--module", os.path.join(args.build, "libtavorin_plc_tick_timed.so"),
         "--seconds", str(args.service_seconds), "--label", label, "--json", out] + extra)
    with open(out) as f:
        return json.load(f)


def plant_program(args):
    """The generated plant program, written once into the build directory."""
    path = os.path.abspath(os.path.join(args.build, "bench-stream", "plant%d.st" % PLANT_VARIABLES))
    if not os.path.exists(path):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        run([sys.executable, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..",
                                          "scripts", "generate_plant.py"),
             "--variables", str(PLANT_VARIABLES), "-o", path], stdout=subprocess.DEVNULL)
    return path


def service_stream(args, part, extra):
    """service_stream.py --part PART; the program's build is cached in the build directory."""
    out = os.path.join(args.out, "stream_%s.json" % part)
    run(["taskset", "-c", args.cpus, sys.executable,
         os.path.join(os.path.dirname(os.path.abspath(__file__)), "service_stream.py"),
         "--binary", os.path.join(args.build, "tavorin-plc"), "--part", part,
         "--program", plant_program(args), "--work", os.path.join(args.build, "bench-stream"),
         "--window", str(args.stream_window), "--json", out] + extra)
    with open(out) as f:
        return json.load(f)


def memory(args):
    out = os.path.join(args.out, "service_memory.json")
    run(["taskset", "-c", args.tick_cpus, sys.executable,
         os.path.join(os.path.dirname(os.path.abspath(__file__)), "service_memory.py"),
         "--binary", os.path.join(args.build, "tavorin-plc"),
         "--module", os.path.join(args.build, "libtavorin_plc.so"),
         "--seconds", str(args.memory_seconds), "--json", out])
    with open(out) as f:
        return json.load(f)


def compile_time(args):
    out = os.path.join(args.out, "compile_time.json")
    run(["taskset", "-c", args.cpus, sys.executable,
         os.path.join(os.path.dirname(os.path.abspath(__file__)), "compile_time.py"),
         "--binary", os.path.join(args.build, "tavorin-plc"), "--json", out])
    with open(out) as f:
        return json.load(f)


def page(args):
    out = os.path.join(args.out, "page.json")
    bench = os.path.dirname(os.path.abspath(__file__))
    run(["taskset", "-c", args.cpus, "node", os.path.join(bench, "page_bench.cjs"),
         "--binary", os.path.join(args.build, "tavorin-plc"),
         "--node-modules", os.path.join(args.build, "web-npm", "node_modules"),
         "--variables", "20000", "--minutes", str(args.page_minutes), "--json", out],
        stdout=subprocess.DEVNULL)
    with open(out) as f:
        return json.load(f)


def fmt(v, digits=2):
    if v is None:
        return "–"
    if abs(v) >= 100:
        return "%.0f" % v
    return ("%." + str(digits) + "f") % v


class Table:
    def __init__(self):
        self.rows = []

    def add(self, what, value, unit, reference="", ratio=None, goal=""):
        verdict = ""
        if ratio is not None and goal:
            op, target = goal.split(" ")
            ok = ratio >= float(target) if op == ">=" else ratio <= float(target)
            verdict = "met" if ok else "MISSED"
        self.rows.append((what, value, unit, reference, fmt(ratio) if ratio is not None else "",
                          goal, verdict))

    def markdown(self):
        head = ("Measurement", "Value", "Unit", "Reference", "Ratio", "Goal", "")
        lines = ["| " + " | ".join(head) + " |", "|" + "---|" * len(head)]
        for r in self.rows:
            lines.append("| " + " | ".join(r) + " |")
        return "\n".join(lines)


def stream_rows(t, streams, pages):
    """The rows of the web debugger with a large program and of the tick with the page open."""
    cost, page, churn = (streams.get(k) for k in ("cost", "page", "churn"))
    if cost and cost.get("per_event_us") is not None:
        t.add("Stream event to one client, %d-variable program, %d and %d clients streaming %d"
              % (cost["variables"], cost["few"], cost["many"], cost["vars"]),
              fmt(cost["per_event_us"]), "µs of service CPU",
              "%d clients %.2f %% of a core, %d clients %.2f %%; %.0f more events/s%s" % (
                  cost["few"], cost["cpu_share_few"] * 100, cost["many"],
                  cost["cpu_share_many"] * 100,
                  cost["event_rate_many"] - cost["event_rate_few"],
                  "" if cost["clients_kept_up"] else "; clients fell behind"),
              cost["per_event_us"] / cost["goal_us"], "<= 1")
    if page and page.get("ratio") is not None:
        t.add("Service CPU, %d page-like clients (50 rows + 10-variable trend) vs 1, "
              "%d-variable program" % (page["pages"], page["variables"]),
              "%.2f" % (page["cpu_share_many"] * 100), "% of a core",
              "1 client %.2f %%; %s" % (
                  page["cpu_share_one"] * 100,
                  "subscriptions" if page["subscription"] else "streams of vars= (no "
                                                               "subscriptions)"),
              page["ratio"], "<= 2")
    if churn:
        t.add("tavorin-plc run, %d-variable program, %d clients subscribing and unsubscribing "
              "for %d s: resident memory at the end vs the first minute" % (
                  churn["variables"], churn["clients"], churn["seconds"]),
              "%.1f" % (churn["last_kib"] / 1024), "MiB",
              "first minute %.1f MiB, max %.1f MiB; %d changes, %d reconnects; %s" % (
                  churn["first_kib"] / 1024, churn["max_kib"] / 1024, churn["changes"],
                  churn["reconnects"],
                  "subscriptions" if churn["subscription"] else "streams of vars="),
              churn["ratio"], "<= 1.05")
    for label, r in pages:
        if "tick_cpu_share_subscribed" not in r:
            continue
        sub, none = r["tick_cpu_share_subscribed"], r["tick_cpu_share_none"]
        cyc = r["cyclictest_cpu_share_subscribed"]
        what = "page open, %d subscribed" % r["subscribe"]
        if r.get("program"):
            label = "in tavorin-plc run, %d-variable program" % r["variables"]
        t.add("Tick thread CPU, %s vs nothing subscribed, %s" % (what, label),
              "%.4f" % (sub * 100), "% of a core", "nothing subscribed %.4f %%" % (none * 100),
              sub / none if none else None, "<= 1.1")
        t.add("Tick thread CPU, %s vs cyclictest's timer thread, %s" % (what, label),
              "%.4f" % (sub * 100), "% of a core", "cyclictest's timer thread %.4f %%" % (
                  cyc * 100), sub / cyc if cyc else None, "<= 1.3")


def build_table(m, ticks, mem, compiled=None, streams=None, pages=(), paged=None):
    t = Table()

    def rate(name):  # million items per second
        b = m.get(name)
        return b["items_per_second"] / 1e6 if b else None

    def ns(name):
        b = m.get(name)
        return b["real_time"] if b else None

    for size in ("32B", "1024B"):
        for layout in ("one_level", "spread"):
            for threads in (1, 2, 4, 8):
                tail = "%s/%s/real_time/threads:%d" % (size, layout, threads)
                lf, mx = rate("log_write/lockfree/" + tail), rate("log_write/mutex/" + tail)
                goal = ">= 4" if threads == 8 else ""
                t.add("LogMessage %s, %d writer%s, %s" % (size, threads, "s" * (threads > 1),
                                                          layout.replace("_", " ")),
                      fmt(lf), "M msg/s", "mutex exchange " + fmt(mx) + " M msg/s",
                      lf / mx if lf and mx else None, goal)
        one = rate("log_write/lockfree/%s/spread/real_time/threads:1" % size)
        eight = rate("log_write/lockfree/%s/spread/real_time/threads:8" % size)
        t.add("LogMessage %s, 8 writers spread vs 1 writer alone" % size, fmt(eight), "M msg/s",
              "1 writer " + fmt(one) + " M msg/s", eight / one if one and eight else None, ">= 1")
    for which in ("newest", "oldest"):
        for size in ("32B", "1024B"):
            name = "log_read/%s/%s" % (which, size)
            walked = m.get(name, {}).get("records_walked")
            t.add("GetLogMessage %s of a full ring, %s messages" % (which, size), fmt(ns(name)),
                  "ns", "%d records walked" % walked if walked else "")
    for size in (64, 1024, 65536):
        mod, z = m.get("crc/module/%d" % size), m.get("crc/zlib/%d" % size)
        if mod and z:
            t.add("GenerateCRC32Sum, %d bytes" % size, fmt(mod["bytes_per_second"] / 1e9), "GB/s",
                  "zlib crc32 " + fmt(z["bytes_per_second"] / 1e9) + " GB/s",
                  mod["bytes_per_second"] / z["bytes_per_second"])
    save, nosave = m.get("retain/pass_with_save"), m.get("retain/pass_without_save")
    if save and nosave:
        t.add("Retain save, every variable retained (%d bytes)" % save["retained_bytes"],
              fmt((save["real_time"] - nosave["real_time"]) / 1000), "µs",
              "pass with save %s µs, without %s µs; %.2f allocations per save" % (
                  fmt(save["real_time"] / 1000), fmt(nosave["real_time"] / 1000),
                  save["allocs_per_pass"]))
    traced, base = m.get("cycle/run/traced_all"), m.get("cycle/run/traced_all_baseline")
    for name, what in (("cycle/run/untraced", "__run, nothing traced"),
                       ("cycle/run/traced_all", "__run, 47 traced, sample taken and freed"),
                       ("cycle/program_body", "LUMORAK_body__ alone, generated"),
                       ("cycle/publish_debug/traced_all", "__publish_debug alone, 47 traced")):
        b = m.get(name)
        if not b:
            continue
        ref, ratio, goal = "", None, ""
        bl = m.get(name + "_baseline")
        hand = m.get(name + "/reference")
        if bl:
            ref = "straightforward pass " + fmt(bl["real_time"]) + " ns"
            ratio = b["real_time"] / bl["real_time"]
            goal = "<= 0.5" if name == "cycle/run/traced_all" else ""
        elif hand:
            ref = "hand-written reference " + fmt(hand["real_time"]) + " ns"
            ratio = b["real_time"] / hand["real_time"]
            goal = "<= 1.05"
        ref += ("; " if ref else "") + "%.2f allocations per cycle" % b["allocs_per_cycle"]
        t.add(what, fmt(b["real_time"]), "ns", ref, ratio, goal)
    plant_none = m.get("plant/run/traced/0")
    for traced in (0, 100, 1000):
        b = m.get("plant/run/traced/%d" % traced)
        if not b:
            continue
        what = "__run of the 20 000-variable plant program, "
        what += "nothing traced" if traced == 0 else (
            "%s traced, sample taken and freed" % format(traced, ",").replace(",", " "))
        ref, ratio, goal = "", None, ""
        if traced and plant_none:
            ref = "nothing traced %s ns; " % fmt(plant_none["real_time"])
            ratio = b["real_time"] / plant_none["real_time"]
            goal = "<= 1.1" if traced == 100 else ""
        pub = m.get("plant/publish_debug/traced/%d" % traced)
        if pub:
            ref += "__publish_debug alone %s ns; " % fmt(pub["real_time"])
        t.add(what, fmt(b["real_time"]), "ns",
              ref + "%.2f allocations per cycle" % b["allocs_per_cycle"], ratio, goal)
    mon = m.get("monitor/cycle_one_task")
    if mon:
        plain = m.get("monitor/cycle_one_task/monotonic_clock")
        ref = "budget 50 ns; "
        if plain:
            ref += "on the monotonic clock alone %s ns; " % fmt(plain["real_time"])
        t.add("Task monitor per cycle (cycle and one task, begin and end)", fmt(mon["real_time"]),
              "ns", ref + "%.2f allocations per cycle" % mon["allocs_per_cycle"],
              mon["real_time"] / 50.0, "<= 1")
    for label, r in ticks:
        tk, cy = r["tick"], r["cyclictest"]
        if r.get("policy", "SCHED_OTHER") != "SCHED_OTHER":
            label += ", " + r["policy"]
        t.add("Tick lateness p50 / p99 / p99.9 / max, %s" % label,
              "%s / %s / %s / %s" % tuple(fmt(tk[k], 1) for k in ("p50_us", "p99_us", "p999_us",
                                                                  "max_us")), "µs",
              "cyclictest %s / %s / %s / %s" % tuple(fmt(cy[k], 1) for k in (
                  "p50_us", "p99_us", "p999_us", "max_us")),
              tk["p99_us"] / cy["p99_us"] if cy["p99_us"] else None, "<= 1.2")
        t.add("Tick drift (mean period error), %s" % label, "%.5f" % (r["drift_ppm"] / 1e4), "%",
              "%d cycles, %d expiries missed" % (tk["samples"], r["missed_expiries"]),
              abs(r["drift_ppm"] / 1e4) / 0.005, "<= 1")
        for key, what in (("bare_timer_cpu_share", "bare platform-timer thread"),
                          ("bare_sleep_cpu_share", "bare clock_nanosleep thread"),
                          ("cyclictest_cpu_share", "cyclictest's timer thread")):
            if key not in r:
                continue
            t.add("Tick thread CPU vs %s, %s" % (what, label),
                  "%.4f" % (r["tick_cpu_share"] * 100), "% of a core",
                  "%s %.4f %%" % (what, r[key] * 100),
                  r["tick_cpu_share"] / r[key] if r[key] else None, "<= 1.2")
    if mem:
        t.add("tavorin-plc run, idle: resident memory", "%.1f" % (mem["idle_rss_kib"] / 1024), "MiB")
        t.add("tavorin-plc run, %d web clients streaming 47 + %d Modbus clients: resident memory"
              % (mem.get("web_clients", 0), mem["clients"]),
              "%.1f" % (mem["streaming_rss_kib_at_end"] / 1024), "MiB",
              "max %.1f MiB; %d web samples, %d polls, %d trace lines" % (
                  mem["streaming_rss_kib_max"] / 1024, mem.get("web_samples", 0),
                  mem["modbus_polls"], mem["trace_lines"]))
        t.add("tavorin-plc run, growth from minute 1 to the end of %d s" % mem["streaming_seconds"],
              "%+d" % mem["growth_kib"], "KiB", "slope %.2f KiB/min" % mem["growth_slope_kib_per_min"],
              mem["growth_kib"], "<= 0")
    if compiled:
        small, large = (str(n) for n in (compiled["sizes"][0], compiled["sizes"][-1]))
        for key, what, goal in (("check", "tavorin-plc check", "<= 12"),
                                ("build", "tavorin-plc build (with the C++ compiler)", "<= 15")):
            times = compiled[key + "_s"]
            t.add("%s of the %s-variable plant program" % (what, large),
                  "%.2f" % times[large], "s",
                  "%s variables: %.2f s" % (small, times[small]), compiled[key + "_ratio"], goal)
    stream_rows(t, streams or {}, pages)
    if paged:
        n = "{:,}".format(paged["variables"]).replace(",", " ")
        how = "every variable parsed in a worker" if paged["full_stream"] else "subscribed"
        s = paged["scroll"]
        t.add("Web page, %s-variable program: longest frame scrolling through the whole tree "
              "unfolded (%d rows, %d px a frame)" % (n, s["rows"], s["step_px"]),
              "%.1f" % s["max_ms"], "ms", "p99 %.1f ms, median %.1f ms, %d of %d frames over 50 ms"
              % (s["p99_ms"], s["median_ms"], s["over_50ms"], s["frames"]), s["max_ms"], "<= 50")
        f = paged["filter"]
        t.add("Web page, %s-variable program: longest frame while typing searches" % n,
              "%.1f" % f["max_ms"], "ms", "p99 %.1f ms, %d of %d frames over 50 ms"
              % (f["p99_ms"], f["over_50ms"], f["frames"]), f["max_ms"], "<= 50")
        t.add("Web page, %s-variable program: JS heap after %g min of streaming (%s)"
              % (n, paged["minutes"], how), "%.1f" % paged["heap_end_mb"], "MB",
              "after the load %.1f MB, most %.1f MB; renderer processes %.0f MB resident, "
              "%.0f MB after the load" % (paged["heap_mb"][0], max(paged["heap_mb"]),
                                          paged["renderer_rss_mb"][-1], paged["renderer_rss_mb"][0])
              if "renderer_rss_mb" in paged else
              "after the load %.1f MB, most %.1f MB" % (paged["heap_mb"][0], max(paged["heap_mb"])),
              paged["heap_end_mb"], "<= 200")
    return t


def machine(context, args, loadavg, provenance):
    model = ""
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    hypervisor = ""
    try:
        out = subprocess.run(["lscpu"], capture_output=True, text=True).stdout
        for line in out.splitlines():
            if line.startswith("Hypervisor vendor:"):
                hypervisor = ", %s guest" % line.split(":", 1)[1].strip()
    except OSError:
        pass
    with open("/proc/meminfo") as f:
        mem_gib = int(f.readline().split()[1]) / 1024 / 1024
    return "\n".join([
        "date: " + datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC"),
        "cpu: %s, %d logical CPUs, %s MHz (Google Benchmark's reading)%s, %.0f GiB" % (
            model, os.cpu_count(), context.get("mhz_per_cpu", "?"), hypervisor, mem_gib),
        "kernel: " + platform.release(),
        "micro benchmarks and the stream parts pinned to CPUs %s; tick timing pinned to CPUs %s, "
        "load: stress-ng --cpu %d on those CPUs" % (args.cpus, args.tick_cpus,
                                                      cpu_count(args.tick_cpus)),
        "load average at start: " + " ".join("%.2f" % x for x in loadavg),
    ] + provenance)


BEGIN, END = "<!-- bench-table begin -->", "<!-- bench-table end -->"


def update_readme(path, desc, table):
    with open(path) as f:
        text = f.read()
    start, stop = text.find(BEGIN), text.find(END)
    if start < 0 or stop < start:
        print("%s has no bench-table markers; left unchanged" % path, file=sys.stderr)
        return
    block = "%s\n%s\n\n%s\n" % (BEGIN, "\n".join("    " + l for l in desc.splitlines()), table)
    with open(path, "w") as f:
        f.write(text[:start] + block + text[stop:])


def main():
    p = argparse.ArgumentParser(description=__doc__)
    p.add_argument("--build", default="build-bench")
    p.add_argument("--out", default="bench/results")
    p.add_argument("--cpus", default=os.environ.get("BENCH_CPUS", "1-8"))
    p.add_argument("--tick-cpus", default=os.environ.get("TICK_CPUS", "9-11"))
    p.add_argument("--seconds", type=int, default=60)
    p.add_argument("--repetitions", type=int, default=3)
    p.add_argument("--min-time", default="0.5")
    p.add_argument("--filter", default="")
    p.add_argument("--no-tick", action="store_true")
    p.add_argument("--service-seconds", type=int, default=60,
                   help="duration of each tick timing setting inside the service")
    p.add_argument("--rt-priority", type=int, default=80,
                   help="SCHED_FIFO priority of the tick thread and cyclictest")
    p.add_argument("--memory-seconds", type=int, default=600)
    p.add_argument("--stream-window", type=int, default=20,
                   help="seconds of each setting of the stream cost and page parts")
    p.add_argument("--churn-seconds", type=int, default=600,
                   help="duration of the subscription churn run (stream_churn)")
    p.add_argument("--no-memory", action="store_true")
    p.add_argument("--page-minutes", type=float, default=10,
                   help="minutes the web page streams before its JS heap is read (page part)")
    p.add_argument("--parts", default=",".join(PARTS),
                   help="what to run, of " + ", ".join(PARTS) + "; the rest of the table comes "
                        "from the results already in --out")
    p.add_argument("--readme", default="",
                   help="a file whose text between the two bench-table markers is replaced by "
                        "the machine and the table")
    args = p.parse_args()
    parts = set(args.parts.split(","))
    if parts - set(PARTS):
        p.error("unknown parts: " + ", ".join(sorted(parts - set(PARTS))))
    if args.no_tick:
        parts -= {"tick_idle", "tick_load", "tick_web", "tick_fifo"}
    if args.no_memory:
        parts.discard("memory")
    os.makedirs(args.out, exist_ok=True)
    loadavg = os.getloadavg()
    now = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")
    runs_path = os.path.join(args.out, "runs.json")
    runs = {}
    if os.path.exists(runs_path):
        with open(runs_path) as f:
            runs = json.load(f)
    elif os.path.exists(os.path.join(args.out, "machine.txt")):
        with open(os.path.join(args.out, "machine.txt")) as f:
            before = f.readline().strip().replace("date: ", "")
        runs = {x: before for x in PARTS}

    def existing(name):
        path = os.path.join(args.out, name)
        if not os.path.exists(path):
            return None
        with open(path) as f:
            return json.load(f)

    context, medians = micro(args) if "micro" in parts else (
        load_micro(os.path.join(args.out, "micro.json"))
        if os.path.exists(os.path.join(args.out, "micro.json")) else ({}, {}))
    ticks = []
    settings = (
        ("tick_idle", "idle", lambda: tick(args, "idle", False)),
        ("tick_load", "stress-ng --cpu %d" % cpu_count(args.tick_cpus),
         lambda: tick(args, "load", True)),
        ("tick_web", "in tavorin-plc run, 20 web clients streaming 47",
         lambda: service_tick(args, "web", ["--web-clients", "20"])),
        ("tick_fifo", "in tavorin-plc run",
         lambda: service_tick(args, "fifo", ["--rt-priority", str(args.rt_priority)])),
    )
    for part, label, measure in settings:
        r = measure() if part in parts else existing(part + ".json")
        if r is not None:
            ticks.append((label, r))
    mem = memory(args) if "memory" in parts else existing("service_memory.json")
    compiled = compile_time(args) if "compile" in parts else existing("compile_time.json")
    streams = {}
    for part, extra in (("cost", []), ("page", []),
                        ("churn", ["--seconds", str(args.churn_seconds)])):
        r = service_stream(args, part, extra) if "stream_" + part in parts else existing(
            "stream_%s.json" % part)
        if r is not None:
            streams[part] = r
    pages = []
    for part, label, extra in (
            ("tick_page", "in tavorin-plc run", []),
            ("tick_page_plant", "in tavorin-plc run, generated plant program",
             ["--program", plant_program(args)] if "tick_page_plant" in parts else [])):
        r = service_tick(args, part[5:], ["--subscribe", "10"] + extra) if part in parts \
            else existing(part + ".json")
        if r is not None:
            pages.append((label, r))
    paged = page(args) if "page" in parts else existing("page.json")
    table = build_table(medians, ticks, mem, compiled, streams, pages, paged)
    for x in parts:
        runs[x] = now
    with open(runs_path, "w") as f:
        json.dump(runs, f, indent=1)
    provenance = []
    if len(set(runs.get(x) for x in PARTS if x in runs)) > 1:
        provenance.append("rows measured in separate runs: " + "; ".join(
            "%s %s" % (x, runs[x]) for x in PARTS if x in runs))
    desc = machine(context, args, loadavg, provenance)
    text = table.markdown()
    with open(os.path.join(args.out, "table.md"), "w") as f:
        f.write(text + "\n")
    with open(os.path.join(args.out, "machine.txt"), "w") as f:
        f.write(desc + "\n")
    if args.readme:
        update_readme(args.readme, desc, text)
    print()
    print(desc)
    print()
    print(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
