"""Hostile clients against the real service's web debugger: 200 connections opened at once, slow
clients (one byte a second), clients that leave mid-stream, malformed and oversized requests,
requests with a forged Host or Origin, a wrong session cookie and wrong tokens in a loop. All
the while a legitimate client keeps being served and the PLC keeps its pace; afterwards nothing
in the PLC has changed (no variable forced, the forced variable still at its value) and the
service stops normally.

Then each way a client once got the better of the server, on a service of its own: refused
streams that kept their slots, floods of headers and of chunked bodies against the memory, 400
slow and idle connections against a legitimate request, a stop with slow clients, descriptors
taken from the retain file and Modbus, another account of the machine without the token, wrong
tokens from many addresses at once, and access-token files that are no tokens. What each
measured is printed.

Loopback only, bounded in count and time; run by CTest with /usr/bin/python3.
"""
import json
import os
import socket
import stat
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from service_client import (PLC, Modbus, Service, Stream, eventually,  # noqa: E402
                            http_exchange)
from hostile_state import HostileOperator  # noqa: E402,F401  (the state directory's attacks)

ROUND_S = 8.0  # how long each kind of attack runs


class Legitimate:
    """A client that keeps asking for the status and forcing a value it checks, recording the
    longest wait and every failure."""

    def __init__(self, service):
        self.s = service
        self.stop = threading.Event()
        self.failures = []
        self.longest = 0.0
        self.answers = 0
        self.ticks = []
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        while not self.stop.is_set():
            began = time.monotonic()
            try:
                st = self.s.status()
                self.ticks.append((time.monotonic(), st["tick"]))
                code, body = self.s.request("POST", "/api/force",
                                            {"name": "SPARE_3", "value": 4242})
                if code != 200:
                    self.failures.append("force answered %s %s" % (code, body))
                self.answers += 2
            except Exception as e:
                self.failures.append(repr(e))
            self.longest = max(self.longest, time.monotonic() - began)
            time.sleep(0.05)

    def finish(self):
        self.stop.set()
        self.thread.join(timeout=60)


def raw(service, data, timeout=10):
    try:
        return http_exchange(service.port, data, timeout)
    except OSError as e:
        return None, repr(e)


class Hostile(unittest.TestCase):
    def setUp(self):
        self.s = Service([])
        self.assertTrue(eventually(lambda: self.s.status().get("tick") is not None))
        self.legit = Legitimate(self.s)

    def tearDown(self):
        self.legit.finish()
        self.s.close()

    def forced_set(self):
        code, body = self.s.request("GET", "/api/variables")
        self.assertEqual(code, 200, body)
        return {v["path"]: v.get("forced_value") for v in body["variables"] if v.get("forced")}

    def attack(self, name, fn):
        """Runs fn(stop) on a few threads for ROUND_S; the legitimate client must go on."""
        stop = threading.Event()
        threads = [threading.Thread(target=fn, args=(stop,), daemon=True) for _ in range(4)]
        before = self.legit.answers
        for t in threads:
            t.start()
        time.sleep(ROUND_S)
        stop.set()
        for t in threads:
            t.join(timeout=60)
        self.assertIsNone(self.s.proc.poll(), "%s ended the service:\n%s" % (name, self.s.stderr()))
        self.assertGreater(self.legit.answers, before, "%s: the legitimate client starved" % name)

    def test_the_service_stays_up_serves_its_client_and_changes_nothing(self):
        s = self.s
        eventually(lambda: self.legit.answers > 0)
        forced_before = eventually(lambda: self.forced_set() or None)
        tick_began = s.status()["tick"]
        began = time.monotonic()
        fds_before = s.descriptors()

        # 200 connections at once, each sending half a request and waiting.
        socks = []
        for _ in range(200):
            try:
                c = socket.create_connection(("127.0.0.1", s.port), timeout=10)
                c.sendall(b"GET /api/status HTTP/1.1\r\nHost: " + s.host.encode())
                socks.append(c)
            except OSError:
                break
        time.sleep(ROUND_S)
        self.assertEqual(len(socks), 200, "the service stopped accepting connections")
        for c in socks:
            c.close()
        self.assertIsNone(s.proc.poll(), s.stderr())

        # Slow clients: one byte a second.
        def slow(stop):
            request = ("POST /api/force HTTP/1.1\r\nHost: %s\r\nCookie: %s\r\n"
                       "Content-Type: application/json\r\nContent-Length: 40\r\n\r\n"
                       % (s.host, s.cookie)).encode()
            try:
                with socket.create_connection(("127.0.0.1", s.port), timeout=10) as c:
                    for i in range(len(request)):
                        if stop.is_set():
                            return
                        c.sendall(request[i:i + 1])
                        time.sleep(1.0)
            except OSError:
                pass  # the server's read timeout closed it: what it should do
        self.attack("slow clients", slow)

        # Streams left mid-way, over and over.
        def leave_streams(stop):
            while not stop.is_set():
                st = None
                try:
                    st = Stream(s, "?vars=LEVEL_IN")
                    st.sock.recv(100)
                except (OSError, AssertionError, EOFError):
                    pass
                finally:
                    if st:
                        st.close()
        self.attack("streams left mid-way", leave_streams)

        # Malformed and oversized requests.
        garbage = [
            b"\x00\xff\xfe garbage\r\n\r\n",
            b"GET / HTTP/9.9\r\n\r\n",
            b"GET /" + b"a" * 100000 + b" HTTP/1.1\r\nHost: " + s.host.encode() + b"\r\n\r\n",
            b"GET / HTTP/1.1\r\nHost: " + s.host.encode() + b"\r\n" + b"X: y\r\n" * 5000 + b"\r\n",
            ("POST /api/force HTTP/1.1\r\nHost: %s\r\nCookie: %s\r\nContent-Type: "
             "application/json\r\nContent-Length: 10000000\r\n\r\n" % (s.host, s.cookie)).encode()
            + b"{" * 70000,
            ("POST /api/force HTTP/1.1\r\nHost: %s\r\nCookie: %s\r\nContent-Type: "
             "application/json\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n" % (s.host, s.cookie)
             ).encode(),
            ("POST /api/force HTTP/1.1\r\nHost: %s\r\nCookie: %s\r\nContent-Type: "
             "application/json\r\nContent-Length: 16\r\n\r\n{\"name\":\"OUT_A\"" % (s.host, s.cookie)
             ).encode(),
            b"GET /\xff\xfe HTTP/1.1\r\nHost: " + s.host.encode() + b"\r\n\r\n",
            b"GET /../../etc/passwd HTTP/1.1\r\nHost: " + s.host.encode() + b"\r\n\r\n",
        ]

        def malformed(stop):
            while not stop.is_set():
                for g in garbage:
                    code, body = raw(s, g)
                    if code == 200 and b"root:" in (body if isinstance(body, bytes) else
                                                     str(body).encode()):
                        raise AssertionError("served a file outside the page")
        self.attack("malformed requests", malformed)

        # Forged Host and Origin, a wrong cookie, wrong tokens: each must be refused.
        refusals = []

        def forged(stop):
            cases = [
                ({"Host": "evil.example"}, True),
                ({"Origin": "http://evil.example"}, True),
                ({"Sec-Fetch-Site": "cross-site"}, True),
                ({"Cookie": "%s=%s" % (s.cookie.split("=")[0], "0" * 32)}, False),
                ({"Cookie": "nothing=here"}, False),
            ]
            while not stop.is_set():
                for headers, keep_cookie in cases:
                    code, body = s.request("POST", "/api/force",
                                           {"name": "OUT_A", "value": True}, headers=headers,
                                           cookie=keep_cookie)
                    if code is None or not 400 <= code < 500:
                        refusals.append("forged %s answered %s %s" % (headers, code, body))
                # Two Host headers, and a key given twice (which value would count?).
                code, body = raw(s, ("POST /api/force HTTP/1.1\r\nHost: evil.example\r\nHost: %s"
                                     "\r\nCookie: %s\r\nContent-Type: application/json\r\n"
                                     "Content-Length: 2\r\n\r\n{}" % (s.host, s.cookie)).encode())
                if code != 400:
                    refusals.append("two Host headers answered %s %s" % (code, body))
                dup = b'{"name": "SPARE_3", "value": 1, "name": "OUT_A", "value": true}'
                code, body = raw(s, ("POST /api/force HTTP/1.1\r\nHost: %s\r\nCookie: %s\r\n"
                                     "Content-Type: application/json\r\nContent-Length: %d\r\n"
                                     "\r\n" % (s.host, s.cookie, len(dup))).encode() + dup)
                if code != 400:
                    refusals.append("duplicate keys answered %s %s" % (code, body))
                    # On loopback no login is asked for (every local page gets the session
                    # cookie): a wrong token must still never reach a force.
                    code, body = s.request("POST", "/api/login", {"token": "f" * 64},
                                           cookie=False)
                    if code is None:
                        refusals.append("a login with a wrong token got no answer")
        self.attack("forged requests", forged)
        self.assertEqual(refusals[:5], [])

        # Nothing changed in the PLC, the tick kept its pace, the client was served, and what
        # the attacks opened is closed again.
        elapsed = time.monotonic() - began
        ticks = s.status()["tick"] - tick_began
        self.assertEqual(self.forced_set(), forced_before)
        self.assertGreater(ticks, 0.5 * elapsed / 0.020, "the tick fell behind")
        self.assertEqual(self.legit.failures[:5], [])
        self.assertTrue(eventually(lambda: s.descriptors() <= fds_before + 2),
                        "descriptors %d before, %d after" % (fds_before, s.descriptors()))
        self.legit.finish()
        stop_s, status = s.stop()
        self.assertEqual(status, 0, s.stderr()[-3000:])
        print("\nhostile: %.0f s, %d cycles (%.1f per 20 ms), legitimate answers %d, longest "
              "wait %.2f s, stop %.2f s" % (elapsed, ticks, ticks / (elapsed / 0.020),
                                            self.legit.answers, self.legit.longest, stop_s))


class HostileModbus(unittest.TestCase):
    """Silent Modbus clients take every slot and vanish; a legitimate client is served all the
    same, and the silent ones are closed after the idle timeout. A function code with its high
    bit set gets a well-formed exception."""

    def test_idle_and_vanished_clients_never_lock_the_modbus_server(self):
        s = Service(["--modbus", "127.0.0.1:0", "--modbus-idle-timeout", "2"])
        try:
            port = s.port_of("modbus")
            silent = [socket.create_connection(("127.0.0.1", port), timeout=10)
                      for _ in range(64)]
            client = Modbus(port)
            self.assertIsNotNone(eventually(lambda: client.read_holding(0, 1)))
            self.assertEqual(client.call(bytes([0x81, 0, 0])), bytes([0x81, 0x01]))
            # The silent ones never read or write: after the idle timeout they are gone.
            self.assertTrue(eventually(lambda: s.status()["modbus"]["clients"] <= 1),
                            s.status())
            self.assertEqual(s.status()["modbus"]["refused"], 0)
            for sock in silent:
                sock.close()
            client.close()
        finally:
            s.close()


ROOT = os.geteuid() == 0


def connect(port, data=b"", source=None, timeout=10):
    c = socket.create_connection(("127.0.0.1", port), timeout=timeout,
                                 source_address=(source, 0) if source else None)
    if data:
        c.sendall(data)
    return c


def closed_by_server(c, wait):
    """Whether the server ended the connection within `wait` seconds."""
    c.settimeout(wait)
    try:
        while c.recv(65536):
            pass
        return True
    except socket.timeout:
        return False
    except OSError:
        return True


def holding(s, descriptors, slow):
    """Waits until the service holds `descriptors` (the connections have been accepted) and
    each slow connection has sent two bytes of its request."""
    eventually(lambda: s.descriptors() >= descriptors and slow.rounds >= 2)


def timed_status(s):
    """A legitimate request on a new connection: its status and the seconds it took."""
    began = time.monotonic()
    code, _ = s.request("GET", "/api/status", timeout=30)
    return code, time.monotonic() - began


class Dawdlers:
    """Connections that each send a byte of a request head every second, from one thread."""

    def __init__(self, s, count):
        self.request = ("GET /api/status HTTP/1.1\r\nHost: %s\r\nCookie: %s\r\nX-Pad: %s"
                        "\r\n\r\n" % (s.host, s.cookie, "p" * 200)).encode()
        self.socks = [connect(s.port) for _ in range(count)]
        self.rounds = 0  # bytes each connection has sent so far
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        i = 0
        while not self.stop.wait(1.0):
            for c in list(self.socks):
                try:
                    c.sendall(self.request[i % len(self.request):][:1])
                except OSError:
                    self.socks.remove(c)
                    c.close()
            i += 1
            self.rounds = i

    def close(self):
        self.stop.set()
        self.thread.join(timeout=30)
        for c in self.socks:
            c.close()


class Limits(unittest.TestCase):
    """Each attack on a service of its own."""

    def service(self, args=(), **kw):
        s = Service(list(args), **kw)
        self.addCleanup(s.close)
        self.assertTrue(eventually(lambda: s.status().get("tick") is not None))
        return s

    def test_refused_and_abandoned_streams_give_their_slots_back(self):
        s = self.service(["--max-clients", "4"])
        for query in ["?format=xml", "?hz=0", "?vars=NOPE", "?vars=OUT_A&hz=x"] * 10:
            code, body = s.request("GET", "/api/stream" + query)
            self.assertEqual(code, 400, body)
        for _ in range(5):
            for st in [Stream(s, "?vars=OUT_A") for _ in range(4)]:
                st.close()
            self.assertTrue(eventually(lambda: s.status()["clients"] == 0), s.status())
        streams = [Stream(s, "?vars=OUT_A") for _ in range(4)]
        self.assertEqual(s.status()["clients"], 4)
        code, _ = s.request("GET", "/api/stream")
        self.assertEqual(code, 503)
        for st in streams:
            st.close()
        self.assertTrue(eventually(lambda: s.status()["clients"] == 0), s.status())

    def test_header_and_chunked_floods_keep_the_memory_bounded(self):
        s = self.service()
        peak_before = s.rss_kib("VmHWM")
        mib = 1 << 20

        def header_flood(results):
            c = connect(s.port, b"GET / HTTP/1.1\r\nHost: " + s.host.encode() + b"\r\n")
            line = b"X-Flood: " + b"f" * (mib - 11) + b"\r\n"
            sent = 0
            try:
                while sent < 200 * mib:
                    c.sendall(line)
                    sent += len(line)
            except OSError:
                pass
            results.append(sent)
            c.close()

        def chunked_flood(results):
            c = connect(s.port, ("POST /api/force HTTP/1.1\r\nHost: %s\r\nCookie: %s\r\n"
                                 "Content-Type: application/json\r\nTransfer-Encoding: chunked"
                                 "\r\n\r\n" % (s.host, s.cookie)).encode())
            chunk = b"100000\r\n" + b"a" * mib + b"\r\n"
            sent = 0
            try:
                while sent < 300 * mib:
                    c.sendall(chunk)
                    sent += len(chunk)
            except OSError:
                pass
            answer = b""
            try:
                answer = c.recv(100)
            except OSError:
                pass
            results.append((sent, answer[:12]))
            c.close()

        began = time.monotonic()
        heads = []
        header_flood(heads)
        threads = [threading.Thread(target=header_flood, args=(heads,)) for _ in range(4)]
        bodies = []
        threads += [threading.Thread(target=chunked_flood, args=(bodies,)) for _ in range(2)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(timeout=120)
        took = time.monotonic() - began
        grown = (s.rss_kib("VmHWM") - peak_before) / 1024.0
        self.assertLessEqual(max(heads), 8 * mib, "the header floods were read on: %s" % heads)
        for sent, answer in bodies:
            self.assertLessEqual(sent, 8 * mib, "the chunked flood was read on")
            self.assertEqual(answer, b"HTTP/1.1 413")
        code, body = s.request("POST", "/api/force",
                               {"name": "LEVEL_IN", "value": 95, "pad": "x" * 70000})
        self.assertEqual(code, 413, body)
        self.assertLessEqual(grown, 32, "the peak RSS grew by %.1f MiB" % grown)
        self.assertEqual(timed_status(s)[0], 200)
        print("\nfloods: 5 x 200 MB of headers, 2 x 300 MB chunked: peak RSS +%.1f MiB, "
              "%.1f s, read at most %.1f MiB of one" % (grown, took,
                                                        max(heads + [b[0] for b in bodies]) / mib))

    def test_400_slow_and_idle_connections_leave_room_for_a_request(self):
        s = self.service()
        fds = s.descriptors()
        idle = [connect(s.port) for _ in range(200)]
        slow = Dawdlers(s, 200)
        self.addCleanup(slow.close)
        holding(s, fds + 400, slow)
        times = []
        for _ in range(5):
            code, took = timed_status(s)
            self.assertEqual(code, 200)
            times.append(took)
        # A request that is neither whole nor over within its deadline is closed; so is a
        # connection kept alive without a next request.
        self.assertTrue(closed_by_server(idle[0], 30), "an idle connection was kept")
        self.assertTrue(eventually(lambda: len(slow.socks) < 200, 30), "slow heads were kept")
        kept = connect(s.port, ("GET /api/status HTTP/1.1\r\nHost: %s\r\nCookie: %s\r\n\r\n"
                                % (s.host, s.cookie)).encode())
        self.assertTrue(kept.recv(12).startswith(b"HTTP/1.1 200"))
        began = time.monotonic()
        self.assertTrue(closed_by_server(kept, 30), "a kept-alive connection stayed open")
        idle_closed = time.monotonic() - began
        for c in idle:
            c.close()
        print("\n400 slow and idle connections: a new request answered in %.3f s at most "
              "(%s); a kept-alive connection closed after %.1f s idle"
              % (max(times), ", ".join("%.3f" % t for t in times), idle_closed))
        self.assertLess(max(times), 5.0)

    def test_the_stop_is_prompt_whatever_the_clients_do(self):
        s = self.service()
        fds = s.descriptors()
        slow = Dawdlers(s, 10)
        self.addCleanup(slow.close)
        idle = [connect(s.port) for _ in range(10)]
        # Streams that never read, and a body that comes a byte at a time.
        streams = [connect(s.port, ("GET /api/stream HTTP/1.1\r\nHost: %s\r\nCookie: %s\r\n\r\n"
                                    % (s.host, s.cookie)).encode()) for _ in range(4)]
        for c in streams:
            c.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        body = connect(s.port, ("POST /api/force HTTP/1.1\r\nHost: %s\r\nCookie: %s\r\n"
                                "Content-Type: application/json\r\nContent-Length: 1000\r\n\r\n{"
                                % (s.host, s.cookie)).encode())
        holding(s, fds + 25, slow)
        took, status = s.stop()
        for c in idle + streams + [body]:
            c.close()
        print("\nstop with 10 slow, 10 idle, 4 unread streams and a slow body: %.2f s" % took)
        self.assertEqual(status, 0, s.stderr()[-2000:])
        self.assertLess(took, 5.0)

    def test_descriptors_stay_for_the_retain_file_and_modbus(self):
        retained = os.environ.get("TAVORIN_RETAINED_LIB", "")
        if not os.path.exists(retained):
            self.skipTest("no module with retained variables (TAVORIN_RETAINED_LIB)")
        s = self.service(["--modbus", "127.0.0.1:0"], module=retained, nofile=256)
        modbus_port = s.port_of("modbus")
        idle = []
        for _ in range(200):
            try:
                idle.append(connect(s.port))
            except OSError:
                break
        slow = Dawdlers(s, 200)
        self.addCleanup(slow.close)
        flooded = time.time()
        time.sleep(3)  # the flood lasts three retain saves

        def saved_since_flooded():
            # Each save renames the current file away before it creates it anew.
            try:
                return os.path.getmtime(os.path.join(s.state, "retain_buffer_file")) > flooded
            except FileNotFoundError:
                return False
        self.assertTrue(eventually(saved_since_flooded, 10), "no retain save during the flood")
        code, took = timed_status(s)
        self.assertEqual(code, 200)
        m = Modbus(modbus_port, timeout=10)
        self.assertIsNotNone(eventually(lambda: m.read_holding(0, 2), 10))
        m.close()
        made_room = sum(1 for c in idle[:20] if closed_by_server(c, 0.2))
        for c in idle:
            c.close()
        self.assertIsNone(s.proc.poll(), s.stderr()[-2000:])
        self.assertNotIn("Failed to create retain file", s.stderr())
        print("\ndescriptor limit 256 with 400 connections: a request answered in %.3f s, "
              "Modbus served, no failed retain save, %d of the 20 oldest closed to make room"
              % (took, made_room))

    def test_another_account_without_the_token_is_refused(self):
        if not ROOT:
            self.skipTest("runs its client as the user nobody, which needs root")
        s = self.service()
        client = r'''
import json, socket, sys
port, host = int(sys.argv[1]), sys.argv[2]
def ask(method, path, cookie="", body=b""):
    c = socket.create_connection(("127.0.0.1", port), timeout=30)
    head = "%s %s HTTP/1.1\r\nHost: %s\r\nConnection: close\r\n" % (method, path, host)
    if cookie:
        head += "Cookie: %s\r\n" % cookie
    if body:
        head += "Content-Type: application/json\r\nContent-Length: %d\r\n" % len(body)
    c.sendall(head.encode() + b"\r\n" + body)
    data = b""
    while True:
        piece = c.recv(65536)
        if not piece:
            break
        data += piece
    head = data.split(b"\r\n\r\n", 1)[0].decode("latin-1")
    cookies = [l.split(":", 1)[1].strip().split(";")[0] for l in head.split("\r\n")
               if l.lower().startswith("set-cookie:")]
    return int(head.split()[1]), cookies
out = {}
for path in ["/", "/api/session", "/api/status", "/api/variables", "/app.js"]:
    out[path] = ask("GET", path)
cookie = "; ".join(out["/"][1] + out["/api/session"][1])
out["force"] = ask("POST", "/api/force", cookie, b'{"name": "LEVEL_IN", "value": 95}')
try:
    open(sys.argv[3]).read()
    out["token"] = "read"
except OSError as e:
    out["token"] = e.__class__.__name__
print(json.dumps(out))
'''
        run = subprocess.run(["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups",
                              "/usr/bin/python3", "-c", client, str(s.port), s.host,
                              os.path.join(s.state, "access-token")],
                             capture_output=True, text=True, timeout=120)
        self.assertEqual(run.returncode, 0, run.stderr)
        out = json.loads(run.stdout)
        self.assertEqual(out["/"], [200, []], "the login form, and no cookie")
        self.assertEqual(out["/api/session"], [200, []])
        for path in ["/api/status", "/api/variables", "/app.js"]:
            self.assertEqual(out[path][0], 401, path)
        self.assertEqual(out["force"][0], 401)
        self.assertEqual(out["token"], "PermissionError")
        code, body = s.request("GET", "/api/variables")
        self.assertFalse([v for v in body["variables"] if v["forced"]])

    def test_wrong_tokens_from_many_addresses_are_throttled_per_network(self):
        s = self.service()
        answers = []
        lock = threading.Lock()
        go = threading.Event()

        def guess(source):
            go.wait(30)
            body = b'{"token": "' + b"0" * 64 + b'"}'
            try:
                code, _ = http_exchange_from(s, source, "/api/login", body)
            except OSError as e:
                code = repr(e)
            with lock:
                answers.append(code)

        # 200 addresses of 127.0.0.0/24 at once.
        threads = [threading.Thread(target=guess, args=("127.0.0.%d" % (i + 1),))
                   for i in range(200)]
        for t in threads:
            t.start()
        go.set()
        for t in threads:
            t.join(timeout=60)
        checked = answers.count(401)
        self.assertEqual(checked + answers.count(429), 200, answers)
        self.assertLessEqual(checked, 5, "wrong tokens checked: %d" % checked)
        # The service's own account still gets a login link (its session secret vouches for
        # it) while the guessers' network waits.
        link = subprocess.run([PLC, "login-url", "--state-dir", s.state], capture_output=True,
                              text=True, timeout=60)
        self.assertEqual(link.returncode, 0, link.stderr)
        code, _ = s.request("GET", "/" + link.stdout.strip().rsplit("/", 1)[1], cookie=False)
        self.assertEqual(code, 303)
        # Another network is not locked out: the right token from 127.0.9.1 logs in.
        right = json.dumps({"token": s.token()}).encode()
        code, _ = http_exchange_from(s, "127.0.9.1", "/api/login", right)
        self.assertEqual(code, 200)
        print("\n200 wrong tokens from 200 addresses of one /24 at once: %d checked, %d held "
              "back; another /24 logged in" % (checked, answers.count(429)))

    def test_access_token_files_that_are_no_tokens_are_refused(self):
        for what, content in [("a word", b"x"), ("binary", bytes(range(256)) * 4),
                              ("1.3 MB", b"a" * 1300000), ("63 digits", b"a" * 63 + b"\n")]:
            with tempfile.TemporaryDirectory(prefix="tavorin_token_") as d:
                state = os.path.join(d, "state")
                os.makedirs(state, mode=0o700)
                token = os.path.join(state, "access-token")
                with open(token, "wb") as f:
                    f.write(content)
                os.chmod(token, stat.S_IRUSR | stat.S_IWUSR)
                run = subprocess.run([PLC, "run", "--state-dir", state, "--http", "127.0.0.1:0",
                                      "--duration", "5"], capture_output=True, text=True,
                                     timeout=120)
                self.assertEqual(run.returncode, 2, "%s: %s" % (what, run.stderr))
                self.assertIn("not an access token (64 hex digits expected)", run.stderr, what)


def http_exchange_from(s, source, path, body):
    """A POST from the loopback address `source`; (status, body)."""
    c = connect(s.port, source=source, timeout=30)
    c.sendall(("POST %s HTTP/1.1\r\nHost: %s\r\nConnection: close\r\nContent-Type: "
               "application/json\r\nContent-Length: %d\r\n\r\n" % (path, s.host, len(body))
               ).encode() + body)
    data = b""
    while True:
        piece = c.recv(65536)
        if not piece:
            break
        data += piece
    c.close()
    return int(data.split()[1]), data


def part_of_suite(part):
    """The tests of part K of N ("K/N", K from 1): every N-th test of the whole suite in name
    order, so that the parts together run each test once, a test added later included. Each
    test starts services of its own, so the parts may run at the same time."""
    k, n = (int(x) for x in part.split("/"))
    if not 1 <= k <= n:
        raise SystemExit("--part %s: expected K/N with 1 <= K <= N" % part)
    loader = unittest.TestLoader()
    cases = sorted((t for group in loader.loadTestsFromModule(sys.modules[__name__])
                    for t in group), key=lambda t: t.id())
    return unittest.TestSuite(cases[k - 1::n])


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "--part":
        result = unittest.TextTestRunner(verbosity=2).run(part_of_suite(sys.argv[2]))
        sys.exit(0 if result.wasSuccessful() else 1)
    unittest.main(argv=[sys.argv[0]] + sys.argv[1:], verbosity=2)
