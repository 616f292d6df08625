#!/usr/bin/env python3
"""Web clients of `tavorin-plc run` for the service benchmarks, and a client process.

As a module: `Service` (the service started with its web debugger on a free loopback port, the
ports from STATE_DIR/ports.json), `Web` (one keep-alive connection for the API's JSON calls),
`Stream` (one live stream, GET /api/stream, read by a thread of its own, counting its events)
and the clients that the benchmarks run: `StreamClient` (a fixed list of variables), `PageClient`
(what the page does: a page of rows and a trend subscribed, the status and the log polled each
second) and `ChurnClient` (subscribes and unsubscribes in a loop, reconnecting now and then).

As a program it is a client process, so that the clients' own work is never counted as the
service's: it reads one JSON plan ({"port", "cookie", "role", "clients": [{...}, ...]}) from the
file given, starts the clients, and then answers each line on standard input: `report` with
one JSON line of the counts so far, `stop` by closing every client and exiting.

Where the service has per-stream subscriptions (its `hello` carries a "stream" id and POST
/api/stream/subscription changes a stream's variables) the page-like and churning clients use
them; where it has not, they open a stream of exactly their variables (`vars=`) instead and
reconnect to change them, which is the nearest a client could do before.
"""
import http.client
import json
import os
import random
import signal
import subprocess
import sys
import threading
import time
import urllib.parse

DEADLINE = 120


def cpu_seconds(pid):
    """utime + stime of the process (all its threads, live and ended), in seconds."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return None


class Service:
    """`tavorin-plc run ARGS... --http 127.0.0.1:0` in a state directory of its own; ready once
    ports.json names this process. Standard output and error are drained by threads."""

    def __init__(self, binary, state_dir, args, deadline=DEADLINE):
        self.state = state_dir
        self.process = subprocess.Popen(
            [binary, "run", "--state-dir", state_dir, "--http", "127.0.0.1:0"] + list(args),
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
            text=True)
        self.pid = self.process.pid
        self.lines = []
        threading.Thread(target=self._drain, daemon=True).start()
        end = time.monotonic() + deadline
        self.ports = None
        while time.monotonic() < end and self.process.poll() is None:
            try:
                with open(os.path.join(state_dir, "ports.json")) as f:
                    ports = json.load(f)
                if ports.get("pid") == self.pid:
                    self.ports = ports
                    break
            except (FileNotFoundError, ValueError):
                pass
            time.sleep(0.1)
        if self.ports is None:
            self.kill()
            raise SystemExit("the service did not list its ports:\n" + "".join(self.lines))
        self.port = self.ports["web"]["port"]
        with open(os.path.join(state_dir, "web-session")) as f:
            session = json.load(f)
        # The session secret logs the clients in and lets them POST.
        self.cookie = "%s=%s" % (session["cookie"], session["secret"])

    def _drain(self):
        for line in self.process.stderr:
            self.lines.append(line)

    def cpu(self):
        return cpu_seconds(self.pid)

    def rss(self):
        return rss_kib(self.pid)

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
        try:
            return self.process.wait(timeout=60)
        finally:
            self.kill()

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()


class Web:
    """One keep-alive connection for GET and POST of the API's JSON; reconnects when the
    server closed it."""

    def __init__(self, port, cookie):
        self.port, self.cookie = port, cookie
        self.conn = None

    def call(self, method, path, body=None):
        headers = {"Host": "127.0.0.1:%d" % self.port, "Cookie": self.cookie}
        data = None
        if body is not None:
            data = json.dumps(body).encode()
            headers["Content-Type"] = "application/json"
        for attempt in (0, 1):
            if self.conn is None:
                self.conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
            try:
                self.conn.request(method, path, body=data, headers=headers)
                r = self.conn.getresponse()
                text = r.read()
                return r.status, json.loads(text) if text else None
            except (http.client.HTTPException, OSError):
                self.conn.close()
                self.conn = None
                if attempt:
                    raise

    def get(self, path):
        status, body = self.call("GET", path)
        if status != 200:
            raise RuntimeError("GET %s: %d %s" % (path, status, body))
        return body

    def close(self):
        if self.conn is not None:
            self.conn.close()


def variables(port, cookie):
    """Every variable's path, in catalogue order."""
    web = Web(port, cookie)
    try:
        return [v["path"] for v in web.get("/api/variables")["variables"]]
    finally:
        web.close()


class Busy(RuntimeError):
    """Every stream slot of the server is taken."""


class Stream:
    """One live stream read by a thread of its own. `counts` holds the events seen by name;
    `hello` the data of the first hello (with "stream" where subscriptions exist). A sample's
    data is decoded only while `check` holds the paths it must carry (after a change), and
    `mismatches` counts the changes whose event or next sample did not carry what was asked."""

    def __init__(self, port, cookie, query):
        self.counts = {}
        self.bytes = 0
        self.hello = None
        self.error = None
        self.expect = []  # (paths, time asked) of the changes whose event has not come
        self.latencies = []  # seconds from a change asked to its subscribed event
        self.check = None
        self.mismatches = 0
        self.notes = []
        self.checked = 0
        self.ready = threading.Event()
        self._closing = False
        self.conn = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
        self.conn.request("GET", "/api/stream" + ("?" + query if query else ""),
                          headers={"Host": "127.0.0.1:%d" % port, "Cookie": cookie,
                                   "Accept": "text/event-stream"})
        self.response = self.conn.getresponse()
        if self.response.status == 503:
            self.conn.close()
            raise Busy()
        if self.response.status != 200:
            raise RuntimeError("GET /api/stream?%s: %d %s" % (
                query[:200], self.response.status, self.response.read()[:500]))
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    @property
    def samples(self):
        return self.counts.get("sample", 0)

    def _read(self):
        pending = b""
        try:
            while True:
                data = self.response.read1(65536)
                if not data:
                    break
                self.bytes += len(data)
                pending += data
                *blocks, pending = pending.split(b"\n\n")
                for block in blocks:
                    self._event(block)
        except (OSError, http.client.HTTPException, ValueError) as e:
            if not self._closing:
                self.error = "%s: %s" % (type(e).__name__, e)
        if not self._closing and self.error is None:
            self.error = "the stream ended"
        self.ready.set()

    def _event(self, block):
        name, data = None, None
        for line in block.split(b"\n"):
            if line.startswith(b"event: "):
                name = line[7:].decode()
            elif line.startswith(b"data: "):
                data = line[6:]
        if name is None:
            return
        self.counts[name] = self.counts.get(name, 0) + 1
        if name == "hello":
            if self.hello is None:
                self.hello = json.loads(data)
            self.ready.set()
        elif name == "subscribed" and self.expect:
            # The event names the set of one of the changes asked for, the oldest still
            # unanswered or a later one (the server may fold a burst into one); the samples
            # after it carry exactly those paths.
            named = set(json.loads(data)["vars"])
            now = time.monotonic()
            for i, (wanted, asked_at) in enumerate(self.expect):
                if wanted == named:
                    self.latencies.append(now - asked_at)
                    del self.expect[:i + 1]
                    break
            else:
                self.mismatches += 1
                self._note("subscribed", self.expect[0][0], named)
            self.check = named
        elif name == "sample" and self.check is not None:
            carried = set(json.loads(data)["values"])
            self.checked += 1
            if carried != self.check:
                self.mismatches += 1
                self._note("sample", self.check, carried)
            self.check = None

    def _note(self, where, wanted, got):
        """The first few mismatches, for the report: what was missing and what was extra."""
        if len(self.notes) < 5:
            self.notes.append("%s: %d asked, %d missing (%s), %d extra (%s)" % (
                where, len(wanted), len(wanted - got), ", ".join(sorted(wanted - got)[:3]),
                len(got - wanted), ", ".join(sorted(got - wanted)[:3])))

    def wait_hello(self, timeout=DEADLINE):
        if not self.ready.wait(timeout) or self.hello is None:
            raise RuntimeError("no hello on the stream: %s" % self.error)
        return self.hello

    def close(self):
        self._closing = True
        # The reader ends at the shutdown; the connection is closed only once it has.
        try:
            self.conn.sock.shutdown(2)
        except (OSError, AttributeError):
            pass
        self.thread.join(timeout=30)
        self.conn.close()


def vars_query(paths, hz=None):
    q = {"vars": ",".join(paths)}
    if hz:
        q["hz"] = str(hz)
    return urllib.parse.urlencode(q, safe=",[]")


def subscribe(web, stream, paths):
    """Replaces the stream's variables; the `subscribed` event that follows and the sample
    after it are checked against them, and the time to the event is noted."""
    wanted = set(paths)
    stream.expect.append((wanted, time.monotonic()))
    status, body = web.call("POST", "/api/stream/subscription",
                            {"stream": stream.hello["stream"], "vars": list(paths)})
    if status != 200:
        raise RuntimeError("POST /api/stream/subscription: %d %s" % (status, body))
    if body.get("vars") != len(wanted):
        raise RuntimeError("POST /api/stream/subscription answered %s for %d paths" % (
            body, len(wanted)))


class StreamClient:
    """A stream of a fixed list of variables (`vars=`)."""

    def __init__(self, port, cookie, plan):
        self.streams = [Stream(port, cookie, vars_query(plan["vars"]))]

    def stop(self):
        for s in self.streams:
            s.close()


class PageClient:
    """What the page does with a large program: one page of rows and a trend on the stream,
    the status and the log polled once a second."""

    def __init__(self, port, cookie, plan):
        self.web = Web(port, cookie)
        self.polls = 0
        self.error = None
        wanted = plan["rows"] + [p for p in plan["trend"] if p not in plan["rows"]]
        self.web.get("/api/variables?offset=%d&limit=%d" % (plan["offset"], len(plan["rows"])))
        stream = Stream(port, cookie, "subscribe=none")
        if "stream" in stream.wait_hello():
            subscribe(self.web, stream, wanted)
        else:
            stream.close()
            stream = Stream(port, cookie, vars_query(wanted))
            stream.wait_hello()
        self.streams = [stream]
        self._stop = threading.Event()
        self.thread = threading.Thread(target=self._poll, daemon=True)
        self.thread.start()

    def _poll(self):
        since = 0
        while not self._stop.wait(1.0):
            try:
                self.web.get("/api/status")
                log = self.web.get("/api/log?since=%d&level=3" % since)
                since = log.get("last_seq", since)
                self.polls += 1
            except (RuntimeError, OSError, http.client.HTTPException, ValueError) as e:
                self.error = str(e)

    def stop(self):
        self._stop.set()
        self.thread.join(timeout=30)
        for s in self.streams:
            s.close()
        self.web.close()


class ChurnClient:
    """Subscribes to a random set of rows and a trend, then to another, then to nothing, each
    held for `hold` seconds; every `reconnect` changes it closes its stream and opens a new one.
    Without subscriptions every change is a new stream of the variables (none for nothing)."""

    def __init__(self, port, cookie, plan):
        self.port, self.cookie, self.plan = port, cookie, plan
        self.web = Web(port, cookie)
        self.rng = random.Random(plan["seed"])
        self.changes = 0
        self.reconnects = 0
        self.busy = 0
        self.native = False
        self.latencies = []
        self.error = None
        self.streams = []
        self.closed = {"sample": 0, "mismatches": 0, "checked": 0}
        self._stop = threading.Event()
        self.thread = threading.Thread(target=self._loop, daemon=True)
        self.thread.start()

    def _choice(self, step):
        paths = self.plan["paths"]
        if step % 3 == 2:
            return []
        start = self.rng.randrange(0, max(1, len(paths) - 50))
        rows = paths[start:start + 50]
        return rows + [p for p in self.rng.sample(paths, 10) if p not in rows]

    def _open(self, query):
        """A new stream; a slot of one just closed may take the server a moment to free."""
        for attempt in range(100):
            try:
                stream = Stream(self.port, self.cookie, query)
                stream.wait_hello()
                return stream
            except Busy:
                self.busy += 1
                time.sleep(0.05)
        raise RuntimeError("no stream slot for 5 s")

    def _retire(self, stream):
        stream.close()
        self.closed["sample"] += stream.samples
        self.closed["mismatches"] += stream.mismatches
        self.closed["checked"] += stream.checked
        self.latencies += stream.latencies
        self.notes = (getattr(self, "notes", []) + stream.notes)[:5]
        self.streams.remove(stream)

    def _loop(self):
        step, stream, native = 0, None, None
        # Any failure ends the loop and is reported, so that a broken run is never taken for
        # a quiet one.
        try:
            while not self._stop.is_set():
                wanted = self._choice(step)
                if stream is not None and (not native or step % self.plan["reconnect"] == 0):
                    self._retire(stream)
                    stream = None
                    self.reconnects += 1
                if step % 4 == 0:
                    offset = self.rng.randrange(0, max(1, len(self.plan["paths"]) - 50))
                    self.web.get("/api/variables?offset=%d&limit=50" % offset)
                if stream is None and native is None:
                    probe = self._open("subscribe=none")
                    native = "stream" in probe.hello
                    if native:
                        stream = probe
                        self.streams.append(stream)
                    else:
                        probe.close()
                # Without subscriptions, no variables is no stream (an empty vars= is all).
                if stream is None and (native or wanted):
                    stream = self._open("subscribe=none" if native else vars_query(wanted))
                    self.streams.append(stream)
                if native:
                    self.native = True
                    subscribe(self.web, stream, wanted)
                self.changes += 1
                step += 1
                self._stop.wait(self.plan["hold"])
        except Exception as e:  # noqa: BLE001
            self.error = "%s: %s" % (type(e).__name__, e)

    def stop(self):
        self._stop.set()
        self.thread.join(timeout=60)
        for s in list(self.streams):
            self._retire(s)
        self.web.close()


ROLES = {"stream": StreamClient, "page": PageClient, "churn": ChurnClient}


def report(clients):
    streams = [s for c in clients for s in c.streams]
    samples = [sum(s.samples for s in c.streams) + getattr(c, "closed", {}).get("sample", 0)
               for c in clients]
    errors = [e for e in [getattr(c, "error", None) for c in clients] +
              [s.error for s in streams] if e]
    return {
        "samples": samples,
        "bytes": sum(s.bytes for s in streams),
        "errors": errors[:10],
        "error_count": len(errors),
        "mismatches": sum(s.mismatches for s in streams) +
                      sum(getattr(c, "closed", {}).get("mismatches", 0) for c in clients),
        "latencies": sorted([x for s in streams for x in s.latencies] +
                            [x for c in clients for x in getattr(c, "latencies", [])]),
        "mismatch_notes": ([n for s in streams for n in s.notes] +
                           [n for c in clients for n in getattr(c, "notes", [])])[:5],
        "checked": sum(s.checked for s in streams) +
                   sum(getattr(c, "closed", {}).get("checked", 0) for c in clients),
        "subscription": any("stream" in (s.hello or {}) for s in streams) or
                        any(getattr(c, "native", False) for c in clients),
        "changes": sum(getattr(c, "changes", 0) for c in clients),
        "reconnects": sum(getattr(c, "reconnects", 0) for c in clients),
        "busy": sum(getattr(c, "busy", 0) for c in clients),
        "polls": sum(getattr(c, "polls", 0) for c in clients),
        "cpu_s": cpu_seconds(os.getpid()),
    }


def client_main(plan_path):
    with open(plan_path) as f:
        plan = json.load(f)
    make = ROLES[plan["role"]]
    clients = []
    try:
        for c in plan["clients"]:
            clients.append(make(plan["port"], plan["cookie"], c))
        for c in clients:
            for s in c.streams:
                s.wait_hello()
        print(json.dumps({"ready": True}), flush=True)
    except (RuntimeError, OSError, http.client.HTTPException) as e:
        print(json.dumps({"ready": False, "error": str(e)}), flush=True)
    for line in sys.stdin:
        if line.strip() == "report":
            print(json.dumps(report(clients)), flush=True)
        elif line.strip() == "stop":
            break
    for c in clients:
        c.stop()
    print(json.dumps(report(clients)), flush=True)
    return 0


class ClientProcess:
    """A client process (this file as a program) with `plan`; `report()` asks for its counts."""

    def __init__(self, plan, directory, name):
        path = os.path.join(directory, name + ".json")
        with open(path, "w") as f:
            json.dump(plan, f)
        self.process = subprocess.Popen([sys.executable, os.path.abspath(__file__), path],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        first = json.loads(self.process.stdout.readline() or '{"ready": false}')
        if not first.get("ready"):
            self.process.kill()
            raise SystemExit("the clients did not start: %s" % first.get("error"))

    def report(self):
        self.process.stdin.write("report\n")
        self.process.stdin.flush()
        return json.loads(self.process.stdout.readline())

    def stop(self):
        self.process.stdin.write("stop\n")
        self.process.stdin.flush()
        last = json.loads(self.process.stdout.readline())
        self.process.wait(timeout=DEADLINE)
        return last


def start_clients(role, port, cookie, plans, directory, name, per_process=25):
    """The clients of `plans`, at most `per_process` in each client process."""
    procs = []
    for i in range(0, len(plans), per_process):
        procs.append(ClientProcess({"port": port, "cookie": cookie, "role": role,
                                    "clients": plans[i:i + per_process]},
                                   directory, "%s_%d" % (name, i)))
    return procs


def merged(reports):
    out = {"samples": [], "bytes": 0, "errors": [], "mismatch_notes": [], "error_count": 0,
           "mismatches": 0, "latencies": [],
           "checked": 0, "subscription": False, "changes": 0, "reconnects": 0, "busy": 0, "polls": 0,
           "cpu_s": 0.0}
    for r in reports:
        out["samples"] += r["samples"]
        out["errors"] += r["errors"]
        out["latencies"] = sorted(out["latencies"] + r["latencies"])
        out["mismatch_notes"] = (out["mismatch_notes"] + r["mismatch_notes"])[:5]
        for k in ("bytes", "error_count", "mismatches", "checked", "changes", "reconnects",
                  "busy", "polls", "cpu_s"):
            out[k] += r[k]
        out["subscription"] = out["subscription"] or r["subscription"]
    return out


if __name__ == "__main__":
    sys.exit(client_main(sys.argv[1]))
