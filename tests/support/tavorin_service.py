"""`tavorin-plc run` as the end-to-end tests drive it.

The service is started with its servers on port 0; the ports it bound come from the
STATE_DIR/ports.json it writes once everything serves, never from its banner. Standard error is
read by a thread of its own into `lines`, so that a chatty service never blocks on a full pipe.
The binary and the library come in TAVORIN_PLC and TAVORIN_LIB.
"""

import csv
import io
import json
import os
import signal
import subprocess
import threading
import time

PLC = os.environ.get("TAVORIN_PLC", "")
LIB = os.environ.get("TAVORIN_LIB", "")

# Generous: the tests must pass on a loaded two-core machine and under the sanitizers.
DEADLINE = 60


def eventually(condition, limit=DEADLINE, pause=0.01):
    """Polls `condition` until it gives a true value or `limit` seconds pass; its last value."""
    end = time.monotonic() + limit
    while True:
        value = condition()
        if value or time.monotonic() > end:
            return value
        time.sleep(pause)


def run(args, cwd, timeout=DEADLINE, binary=None):
    """Runs the service (or `binary`) to its end; returns (exit status, stdout, stderr)."""
    done = subprocess.run([binary or PLC] + args, cwd=cwd, capture_output=True, text=True,
                          timeout=timeout)
    return done.returncode, done.stdout, done.stderr


def rows(stdout):
    """The CSV trace as dictionaries keyed by the header's paths."""
    return list(csv.DictReader(io.StringIO(stdout)))


def read_ports(state_dir, pid=None):
    """STATE_DIR/ports.json as a dict, or None while it is not there (or, given `pid`, while it
    is another process's: one that was killed leaves its file behind)."""
    try:
        with open(os.path.join(state_dir, "ports.json")) as f:
            ports = json.load(f)
    except FileNotFoundError:
        return None
    return ports if pid is None or ports.get("pid") == pid else None


class Service:
    """A running `tavorin-plc run --module MODULE ARGS...` in `directory`, state in
    DIRECTORY/plc-state unless ARGS say otherwise.

    `stdout` is a callable that takes each line of standard output (read by a thread), or None
    to discard it. The constructor returns once ports.json is there; it raises with the
    service's standard error when the service ends first or the file does not come in time.
    """

    def __init__(self, directory, *args, module=None, state_dir=None, stdout=None, env=None,
                 wait=True):
        self.directory = directory
        self.state = state_dir or os.path.join(directory, "plc-state")
        argv = [PLC, "run", "--module", module or LIB]
        if state_dir:
            argv += ["--state-dir", state_dir]
        self.process = subprocess.Popen(
            argv + list(args), cwd=directory, stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE if stdout else subprocess.DEVNULL, stderr=subprocess.PIPE,
            text=True, bufsize=1, env=env)
        self.lines = []
        self._lock = threading.Lock()
        self.readers = [threading.Thread(target=self._read_err, daemon=True)]
        if stdout:
            self.readers.append(
                threading.Thread(target=self._read_out, args=(stdout,), daemon=True))
        for reader in self.readers:
            reader.start()
        self.ports = None
        if wait:
            self.wait_ready()

    def _read_err(self):
        for line in self.process.stderr:
            with self._lock:
                self.lines.append(line)

    def _read_out(self, take):
        for line in self.process.stdout:
            take(line)

    def wait_ready(self):
        """Waits for ports.json (see the class); returns the ports."""
        self.ports = eventually(lambda: read_ports(self.state, self.process.pid) or
                                (None if self.alive() else "ended"))
        if not isinstance(self.ports, dict):
            ended = self.ports == "ended"
            self.ports = None
            if not ended:
                self.process.kill()
            self.process.wait(timeout=DEADLINE)
            for reader in self.readers:
                reader.join(timeout=DEADLINE)
            raise AssertionError("the service %s before it listed its ports:\n%s"
                                 % ("ended" if ended else "did not start in time", self.stderr()))
        return self.ports

    def stderr(self):
        with self._lock:
            return "".join(self.lines)

    def alive(self):
        return self.process.poll() is None

    def endpoint(self, name):
        """(address, port) the service bound for `name`: "web", "modbus" or "udp_sync"."""
        entry = self.ports[name]
        return entry["address"], entry["port"]

    def port_of(self, name):
        return self.ports[name]["port"]

    @property
    def url(self):
        """The web debugger's base URL without the final slash: "http://127.0.0.1:41234"."""
        return self.ports["web"]["url"].rstrip("/")

    def login_cookie(self):
        """The page's login: the session secret the web server leaves in the state directory."""
        with open(os.path.join(self.state, "web-session")) as f:
            session = json.load(f)
        return "%s=%s" % (session["cookie"], session["secret"])

    def stop(self, signum=signal.SIGTERM):
        """Sends `signum` (unless the service has ended) and waits; (exit status, standard
        error). Kills the service if it does not end within the deadline."""
        if self.alive():
            self.process.send_signal(signum)
        try:
            rc = self.process.wait(timeout=DEADLINE)
        finally:
            if self.alive():
                self.process.kill()
                self.process.wait()
            for reader in self.readers:
                reader.join(timeout=DEADLINE)
            for stream in (self.process.stdout, self.process.stderr):
                if stream:
                    stream.close()
        return rc, self.stderr()

    def kill(self):
        """Ends the service at once (a test's clean-up)."""
        if self.alive():
            self.process.kill()
        self.process.wait()
