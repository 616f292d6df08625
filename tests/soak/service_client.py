"""The real tavorin-plc service as a child process, and the clients the soak and the hostile
clients test drive it with: HTTP requests on raw sockets (so that a test controls every byte),
a live stream reader, Modbus TCP frames and the process's own figures from /proc.

Everything talks to loopback addresses only. Deadlines are generous: the tests must pass on a
loaded two-core machine and under the sanitizers.
"""
import json
import os
import re
import resource
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from tavorin_service import DEADLINE, eventually, read_ports  # noqa: E402

PLC = os.environ.get("TAVORIN_PLC", "")


class Service:
    """`tavorin-plc run` in a scratch state directory, with the web debugger on a free port and
    the extra arguments given; stopped with SIGTERM."""

    def __init__(self, args, env=None, module=None, nofile=None):
        self.scratch = tempfile.TemporaryDirectory(prefix="tavorin_soak_")
        self.dir = self.scratch.name
        self.state = os.path.join(self.dir, "state")
        os.makedirs(self.state)
        self.err_path = os.path.join(self.dir, "service.err")
        argv = [PLC, "run", "--state-dir", self.state, "--http", "127.0.0.1:0"]
        if module:
            argv += ["--module", module]
        self.err = open(self.err_path, "w")
        def limit():
            if nofile:
                resource.setrlimit(resource.RLIMIT_NOFILE, (nofile, nofile))
        self.proc = subprocess.Popen(argv + args, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=self.err,
                                     env=dict(os.environ, **(env or {})), preexec_fn=limit)
        session = eventually(self._session)
        if not session:
            self.stop()
            raise AssertionError("the service did not come up:\n" + self.stderr())
        url = session["url"]
        self.host = url.split("://", 1)[1].rstrip("/")
        self.port = int(self.host.rsplit(":", 1)[1])
        self.cookie = "%s=%s" % (session["cookie"], session["secret"])

    def _session(self):
        if self.proc.poll() is not None:
            raise AssertionError("the service ended early:\n" + self.stderr())
        try:
            with open(os.path.join(self.state, "web-session")) as f:
                return json.load(f)
        except (OSError, ValueError):
            return None

    def stderr(self):
        with open(self.err_path, errors="replace") as f:
            return f.read()

    def port_of(self, name):
        """The port of the room `name` ("modbus", "udp_sync", "web") from STATE_DIR/ports.json,
        written once every room serves."""
        ports = eventually(lambda: read_ports(self.state, self.proc.pid))
        if not ports or name not in ports:
            raise AssertionError("no %s in ports.json (%s):\n%s" % (name, ports, self.stderr()))
        return ports[name]["port"]

    def stop(self):
        """SIGTERM; the seconds until the process ended, and its exit status."""
        if self.proc.poll() is None:
            began = time.monotonic()
            self.proc.send_signal(signal.SIGTERM)
            try:
                status = self.proc.wait(timeout=DEADLINE)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                status = self.proc.wait()
            took = time.monotonic() - began
        else:
            status, took = self.proc.returncode, 0.0
        self.err.close()
        return took, status

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        if not self.err.closed:
            self.err.close()
        self.scratch.cleanup()

    # ---- the process's own figures ----
    def threads(self):
        return len(os.listdir("/proc/%d/task" % self.proc.pid))

    def descriptors(self):
        return len(os.listdir("/proc/%d/fd" % self.proc.pid))

    def rss_kib(self, field="VmRSS"):
        """The resident set now (VmRSS), or its peak so far (field="VmHWM")."""
        with open("/proc/%d/status" % self.proc.pid) as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
        return 0

    def token(self):
        with open(os.path.join(self.state, "access-token")) as f:
            return f.read().strip()

    # ---- HTTP ----
    def request(self, method, path, body=None, headers=None, cookie=True, timeout=30):
        """One request on its own connection; (status, parsed JSON or text)."""
        head = {"Host": self.host, "Connection": "close"}
        if cookie:
            head["Cookie"] = self.cookie
        data = b""
        if body is not None:
            data = json.dumps(body).encode()
            head["Content-Type"] = "application/json"
        head.update(headers or {})
        if data or method == "POST":
            head["Content-Length"] = str(len(data))
        raw = "%s %s HTTP/1.1\r\n" % (method, path)
        raw += "".join("%s: %s\r\n" % kv for kv in head.items()) + "\r\n"
        return http_exchange(self.port, raw.encode() + data, timeout)

    def status(self):
        code, body = self.request("GET", "/api/status")
        if code != 200:
            raise AssertionError("status answered %s: %s" % (code, body))
        return body


def http_exchange(port, raw, timeout=30):
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        s.sendall(raw)
        chunks = []
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            chunks.append(chunk)
    answer = b"".join(chunks)
    head, _, body = answer.partition(b"\r\n\r\n")
    m = re.match(rb"HTTP/1\.[01] (\d{3})", head)
    if not m:
        return None, answer
    text = body.decode("utf-8", "replace")
    try:
        return int(m.group(1)), json.loads(text)
    except ValueError:
        return int(m.group(1)), text


class Stream:
    """A live stream of samples on its own connection; events() yields (name, data)."""

    def __init__(self, service, query="", timeout=30):
        self.sock = socket.create_connection(("127.0.0.1", service.port), timeout=timeout)
        self.sock.sendall(("GET /api/stream%s HTTP/1.1\r\nHost: %s\r\nCookie: %s\r\n\r\n"
                           % (query, service.host, service.cookie)).encode())
        self.buffer = b""
        head = self._until(b"\r\n\r\n")
        if not head.startswith(b"HTTP/1.1 200"):
            raise AssertionError("the stream was refused: %r" % head[:200])
        self.chunked = b"chunked" in head.lower()

    def _fill(self):
        chunk = self.sock.recv(65536)
        if not chunk:
            raise EOFError
        self.buffer += chunk

    def _until(self, mark):
        while mark not in self.buffer:
            self._fill()
        piece, _, self.buffer = self.buffer.partition(mark)
        return piece

    def _payload(self):
        """The next piece of the body, unchunked."""
        if not self.chunked:
            piece, self.buffer = self.buffer, b""
            if not piece:
                self._fill()
                piece, self.buffer = self.buffer, b""
            return piece
        size = int(self._until(b"\r\n").split(b";")[0], 16)
        if size == 0:
            raise EOFError
        while len(self.buffer) < size + 2:
            self._fill()
        piece, self.buffer = self.buffer[:size], self.buffer[size + 2:]
        return piece

    def events(self):
        text = b""
        while True:
            try:
                text += self._payload()
            except (EOFError, OSError):
                return
            while b"\n\n" in text:
                block, _, text = text.partition(b"\n\n")
                name, data = None, None
                for line in block.split(b"\n"):
                    if line.startswith(b"event: "):
                        name = line[7:].decode()
                    elif line.startswith(b"data: "):
                        data = json.loads(line[6:])
                if name:
                    yield name, data

    def close(self):
        try:
            self.sock.close()
        except OSError:
            pass


class Modbus:
    """A Modbus TCP client on raw frames."""

    def __init__(self, port, timeout=30):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=timeout)
        self.tid = 0

    def call(self, pdu):
        """Sends one request; the answer's PDU (function code first)."""
        self.tid = (self.tid + 1) & 0xFFFF
        self.sock.sendall(struct.pack(">HHHB", self.tid, 0, len(pdu) + 1, 1) + pdu)
        head = self._read(7)
        tid, protocol, length, _unit = struct.unpack(">HHHB", head)
        if tid != self.tid or protocol != 0 or length < 2:
            raise AssertionError("a Modbus answer out of step: %r" % head)
        return self._read(length - 1)

    def _read(self, n):
        data = b""
        while len(data) < n:
            chunk = self.sock.recv(n - len(data))
            if not chunk:
                raise EOFError("the Modbus server closed the connection")
            data += chunk
        return data

    def read_holding(self, address, count):
        """The registers, or None for an exception answer (06 before the first sample)."""
        answer = self.call(struct.pack(">BHH", 3, address, count))
        if answer[0] & 0x80:
            return None
        return list(struct.unpack(">%dH" % count, answer[2:2 + 2 * count]))

    def read_bits(self, function, address, count):
        answer = self.call(struct.pack(">BHH", function, address, count))
        return None if answer[0] & 0x80 else answer[2:]

    def write_register(self, address, value):
        """True when stored; False for an exception answer."""
        answer = self.call(struct.pack(">BHH", 6, address, value))
        return not answer[0] & 0x80

    def close(self):
        self.sock.close()
