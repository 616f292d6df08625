"""Hostile clients against the real service's web debugger: 200 connections opened at once, slow
clients (one byte a second), clients that leave mid-stream, malformed and oversized requests,
requests with a forged Host or Origin, a wrong session cookie and wrong tokens in a loop. All
the while a legitimate client keeps being served and the PLC keeps its pace; afterwards nothing
in the PLC has changed (no variable forced, the forced variable still at its value) and the
service stops normally.

Loopback only, bounded in count and time; run by CTest with /usr/bin/python3.
"""
import os
import socket
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from service_client import Modbus, Service, Stream, eventually, http_exchange  # noqa: E402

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
            port = s.banner_port("modbus")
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


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + sys.argv[1:], verbosity=2)
