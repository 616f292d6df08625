"""What a careless operator or a hostile local user can do to the service's state directory
and its command line: a second service on the same directory, a token rotated by a start that
fails, symlinks planted in the state directory, a directory others may write, retain saves
that fail, a run of the wrong build, and bad options and configuration files.

Each case runs the real binary on a scratch state directory, bounded in time, loopback only.
Imported by hostile_test.py, so the hostile-client suite runs these too.
"""
import os
import pwd
import re
import signal
import socket
import subprocess
import tempfile
import time
import unittest

from service_client import PLC, Service, eventually

RETAINED_LIB = os.environ.get("TAVORIN_RETAINED_LIB", "")
TIMEOUT = 60


def run_plc(args, timeout=TIMEOUT, user=None, cwd=None):
    """Runs the binary to its end: (status, stdout, stderr as text with bytes escaped)."""
    def as_user():
        os.setgid(user.pw_gid)
        os.setuid(user.pw_uid)
    p = subprocess.run([PLC] + args, stdin=subprocess.DEVNULL, capture_output=True,
                       timeout=timeout, preexec_fn=as_user if user else None, cwd=cwd)
    return (p.returncode, p.stdout.decode(errors="backslashreplace"),
            p.stderr.decode(errors="backslashreplace"))


def put_in_place(path, make):
    """Removes what is at `path` and calls `make` to put something else there. The running
    service renames its current retain file and creates it anew at each save, so an attempt that
    meets a save (the name just gone, or just made again) tries again."""
    def attempt():
        try:
            if os.path.isdir(path) and not os.path.islink(path):
                os.rmdir(path)
            else:
                os.unlink(path)
        except FileNotFoundError:
            pass
        try:
            make()
            return True
        except FileExistsError:
            return False
    if not eventually(attempt, 10):
        raise AssertionError("could not put anything in place of " + path)


def files_of(directory):
    """Every file below `directory` with its bytes (symlinks as their target)."""
    found = {}
    for root, dirs, names in os.walk(directory):
        for name in names + [d for d in dirs if os.path.islink(os.path.join(root, d))]:
            path = os.path.join(root, name)
            if os.path.islink(path):
                found[path] = "-> " + os.readlink(path)
            else:
                try:
                    with open(path, "rb") as f:
                        found[path] = f.read()
                except FileNotFoundError:
                    pass  # renamed or removed since it was listed (ports.json's temporary file)
    return found


def nobody():
    try:
        return pwd.getpwnam("nobody") if os.geteuid() == 0 else None
    except KeyError:
        return None


@unittest.skipUnless(PLC and RETAINED_LIB, "TAVORIN_PLC and TAVORIN_RETAINED_LIB are needed")
class HostileOperator(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.TemporaryDirectory(prefix="tavorin_state_")
        self.dir = self.scratch.name
        self.state = os.path.join(self.dir, "state")

    def tearDown(self):
        self.scratch.cleanup()

    def retained(self, *args, duration="1", http=False):
        argv = ["run", "--module", RETAINED_LIB, "--state-dir", self.state]
        argv += ["--http", "127.0.0.1:0"] if http else ["--no-http"]
        return run_plc(argv + ["--duration", duration] + list(args))

    def test_a_second_service_on_the_state_directory_is_refused_and_touches_nothing(self):
        first = Service([], module=RETAINED_LIB)
        try:
            self.assertTrue(eventually(lambda: os.path.exists(
                os.path.join(first.state, "retain_buffer_file"))))
            token_file = os.path.join(first.state, "access-token")
            before = {name: files_of(first.state)[os.path.join(first.state, name)]
                      for name in ("access-token", "web-session", "lock")}
            began = time.monotonic()
            status, _, err = run_plc(["run", "--module", RETAINED_LIB, "--state-dir", first.state,
                                      "--http", "127.0.0.1:0", "--rotate-token", "--cold",
                                      "--duration", "30"])
            self.assertEqual(status, 1, err)
            self.assertLess(time.monotonic() - began, 20, "not refused at once")
            self.assertIn("state directory %s is in use by process %d" % (first.state,
                                                                          first.proc.pid), err)
            self.assertNotIn("tick thread:", err)
            after = files_of(first.state)
            for name, content in before.items():
                self.assertEqual(after[os.path.join(first.state, name)], content, name)
            with open(token_file) as f:
                self.assertEqual(f.read(), before["access-token"].decode())
            # The first one is still reachable through its own session file.
            self.assertIsNotNone(first.status().get("tick"))
            self.assertIn(os.path.join(first.state, "retain_buffer_file"), after,
                          "the --cold of the refused start removed a retain file")
            stop_s, status = first.stop()
            self.assertEqual(status, 0, first.stderr()[-2000:])
        finally:
            first.close()

    def test_the_token_is_rotated_only_once_every_port_is_bound(self):
        os.mkdir(self.state, 0o700)
        status, token, err = run_plc(["token", "--state-dir", self.state])
        self.assertEqual(status, 0, err)
        holder = Service([])
        udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        try:
            udp.bind(("127.0.0.1", 0))
            for ports in (["--http", "127.0.0.1:%d" % holder.port],
                          ["--http", "127.0.0.1:0", "--sync-udp",
                           "127.0.0.1:%d" % udp.getsockname()[1]]):
                status, _, err = run_plc(["run", "--state-dir", self.state, "--rotate-token",
                                          "--duration", "5"] + ports)
                self.assertEqual(status, 1, err)
                with open(os.path.join(self.state, "access-token")) as f:
                    self.assertEqual(f.read(), token, "a failed start replaced the token")
        finally:
            udp.close()
            holder.close()
        status, _, err = run_plc(["run", "--state-dir", self.state, "--rotate-token",
                                  "--http", "127.0.0.1:0", "--duration", "0.5"])
        self.assertEqual(status, 0, err)
        with open(os.path.join(self.state, "access-token")) as f:
            self.assertNotEqual(f.read(), token)

    def test_symlinked_state_files_are_never_followed(self):
        precious = os.path.join(self.dir, "precious")
        with open(precious, "wb") as f:
            f.write(b"not the service's\n")
        os.mkdir(self.state, 0o700)
        for name in ("retain_buffer_file", "retain_buffer_file.bak", "access-token"):
            link = os.path.join(self.state, name)
            if os.path.lexists(link):
                os.unlink(link)
            os.symlink(precious, link)
            status, _, err = self.retained(http=True, duration="2")
            self.assertEqual(status, 1, name + ": " + err)
            self.assertIn("symbolic link", err, name)
            self.assertTrue(os.path.islink(link), name)
            os.unlink(link)
            with open(precious, "rb") as f:
                self.assertEqual(f.read(), b"not the service's\n", name)
        # The module's own open does not follow one either: planted once the service runs,
        # where its next save creates the file, the save fails and the target stays.
        service = Service([], module=RETAINED_LIB)
        try:
            current = os.path.join(service.state, "retain_buffer_file")
            # Once there is a backup, a directory in the way is not simply moved onto it.
            self.assertTrue(eventually(lambda: os.path.exists(current + ".bak")))
            put_in_place(current, lambda: os.mkdir(current))  # the next save fails here...
            self.assertTrue(eventually(lambda: (service.status().get("retain") or {})
                                       .get("failures", 0) >= 1))
            # ...and the one after must not follow this
            put_in_place(current, lambda: os.symlink(precious, current))
            failures = service.status()["retain"]["failures"]
            self.assertTrue(eventually(lambda: service.status()["retain"]["failures"]
                                       > failures))
            self.assertIn("Too many levels of symbolic links",
                          service.status()["retain"]["last_error"])
            with open(precious, "rb") as f:
                self.assertEqual(f.read(), b"not the service's\n")
        finally:
            service.close()

    def test_a_state_directory_others_may_write_or_own_is_refused(self):
        os.mkdir(self.state)
        for mode in (0o777, 0o1777, 0o702):
            os.chmod(self.state, mode)
            status, _, err = self.retained()
            self.assertEqual(status, 2, "%o: %s" % (mode, err))
            self.assertIn("may be written by others", err)
            self.assertEqual(os.listdir(self.state), [], "touched before it was refused")
        # The service's group may share it.
        for mode in (0o700, 0o750, 0o770):
            os.chmod(self.state, mode)
            status, _, err = self.retained(duration="0.3")
            self.assertEqual(status, 0, "%o: %s" % (mode, err))
        user = nobody()
        if user is None:
            self.skipTest("needs root and the user nobody for another owner")
        os.chown(self.state, user.pw_uid, user.pw_gid)
        status, _, err = self.retained()
        self.assertEqual(status, 2, err)
        self.assertIn("belongs to user %d" % user.pw_uid, err)

    def test_an_unwritable_state_directory_fails_the_start(self):
        user = nobody()
        if user is None:
            self.skipTest("needs root and the user nobody (root may write anywhere)")
        os.chmod(self.dir, 0o755)
        os.mkdir(self.state, 0o755)  # root's: allowed, but not writable for nobody
        status, _, err = run_plc(["run", "--module", RETAINED_LIB, "--state-dir", self.state,
                                  "--no-http", "--duration", "1"], user=user)
        self.assertEqual(status, 1, err)
        self.assertIn("state directory %s is not writable" % self.state, err)

    def test_failed_saves_are_logged_once_per_cause_and_shown_in_the_status(self):
        service = Service([], module=RETAINED_LIB)
        try:
            current = os.path.join(service.state, "retain_buffer_file")
            self.assertTrue(eventually(lambda: os.path.exists(current + ".bak")))
            self.assertTrue(eventually(lambda: service.status()["retain"]["last_good_save"]))
            put_in_place(current, lambda: os.mkdir(current))
            self.assertTrue(eventually(lambda: service.status()["retain"]["failures"] >= 3))
            st = service.status()["retain"]
            self.assertEqual(st["last_error"], "cannot create retain_buffer_file: Is a directory")
            err = service.stderr()
            self.assertEqual(err.count("Retain save failed: cannot create retain_buffer_file: "
                                       "Is a directory"), 1, err[-3000:])
            self.assertIn("log warning", err)
            self.assertIn("Failed to create retain file : retain_buffer_file", err)
            os.rmdir(current)
            self.assertTrue(eventually(lambda: service.status()["retain"]["last_error"] is None))
            self.assertTrue(eventually(lambda: "Retain saves work again" in service.stderr()))
            status, out, err = run_plc(["ctl", "--state-dir", service.state, "status"])
            self.assertEqual(status, 0, err)
            self.assertRegex(out, r'\nretain +last good save \d{4}-\d\d-\d\dT[^,]+, \d+ failures\n')
            self.assertNotIn("last error", out)
            # A stop whose own save fails says so, in its exit status too.
            self.assertTrue(eventually(lambda: os.path.isfile(current)))
            os.unlink(current)
            os.mkdir(current)
            _, status = service.stop()
            self.assertEqual(status, 1, service.stderr()[-2000:])
            self.assertIn("retain: the last save failed (cannot create retain_buffer_file: Is a "
                          "directory)", service.stderr())
        finally:
            service.close()

    def test_a_wrong_build_never_destroys_the_right_builds_values(self):
        status, _, err = self.retained("--force", "SPARE_1=4321")
        self.assertEqual(status, 0, err)
        right = {n: v for n, v in files_of(self.state).items() if "retain_buffer_file" in n}
        self.assertEqual(len(right), 2)
        identity = re.search(r"identity: +([0-9a-f]+)", err).group(1)

        status, _, err = self.retained("--id", "00ff", "--force", "SPARE_1=7", duration="2.5")
        self.assertEqual(status, 0, err)
        aside = os.path.join(self.state, "retain-" + identity[:12])
        self.assertIn("aside to " + aside, err)
        for path, content in right.items():
            self.assertEqual(files_of(aside)[os.path.join(aside, os.path.basename(path))],
                             content, "the wrong build's saves reached " + path)

        # The right build again: the wrong one's files go aside in their turn, and the right
        # build's own files come back with retain restore, exactly as they were.
        status, out, err = run_plc(["retain", "restore", os.path.basename(aside), "--module",
                                    RETAINED_LIB, "--state-dir", self.state])
        self.assertEqual(status, 0, err)
        status, out, err = self.retained("--trace", "SPARE_1")
        self.assertEqual(status, 0, err)
        self.assertEqual(out.splitlines()[1].split(",")[1], "4321")
        self.assertTrue(os.path.isdir(os.path.join(self.state, "retain-00ff")))

    def test_sigterm_during_the_python_init_stops_the_service(self):
        marker = os.path.join(self.dir, "init-began")
        init = os.path.join(self.dir, "init.py")
        with open(init, "w") as f:
            f.write("open(%r, 'w').close()\nimport time\ntime.sleep(120)\n" % marker)
        p = subprocess.Popen([PLC, "run", "--no-http", "--state-dir", self.state,
                              "--python-init", init], stdin=subprocess.DEVNULL,
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        try:
            self.assertTrue(eventually(lambda: os.path.exists(marker)))
            began = time.monotonic()
            p.send_signal(signal.SIGTERM)
            status = p.wait(timeout=TIMEOUT)
            self.assertLess(time.monotonic() - began, 10)
            self.assertEqual(status, 0)
            self.assertIn(b"SIGTERM received during --python-init", p.stderr.read())
        finally:
            if p.poll() is None:
                p.kill()
                p.wait()
            p.stderr.close()

    def test_bad_options_and_configuration_files_are_refused(self):
        config = os.path.join(self.dir, "plc.toml")
        cases = [
            # (configuration file or None, arguments, exit status, message)
            ("cold = 2\n", [], 2, "plc.toml:1: cold takes true or false, not 2"),
            ('cold = "yes"\n', [], 2, "plc.toml:1: cold takes true or false, not yes"),
            ("module =\n", [], 2, "plc.toml:1: module needs a value"),
            ('module = ""\n', [], 2, "plc.toml:1: module needs a value"),
            (b"\x01\x1b[2J = 1\n", [], 2, "a key that is not printable text: \\x01\\x1b[2J"),
            (None, ["--id", ""], 2, "--id must name an identity"),
            (None, ["--module", ""], 2, "--module must name a module file"),
            (None, ["--state-dir", ""], 2, "--state-dir must name a directory"),
            (None, ["--no-http", "--http", "127.0.0.1:99999"], 2, "127.0.0.1:99999"),
            (None, ["--config", "/dev/zero"], 2, "/dev/zero: not a file"),
            (None, ["--force", "TOF2.PT=T#_1s"], 2, "TOF2.PT is TIME"),
        ]
        for text, args, expected, message in cases:
            with self.subTest(text=text, args=args):
                argv = ["run", "--duration", "0.3"] + args
                if "--state-dir" not in args:
                    argv += ["--state-dir", self.state]
                if text is not None:
                    with open(config, "wb") as f:
                        f.write(text if isinstance(text, bytes) else text.encode())
                    argv += ["--config", config]
                status, _, err = run_plc(argv)
                self.assertEqual(status, expected, err)
                self.assertIn(message, err)
                self.assertNotIn("\x1b", err, "a control byte reached the terminal")
        # Nothing is made in a mistyped directory, and ctl says where it looked.
        status, out, err = run_plc(["token", "--state-dir", "typo/dir"], cwd=self.dir)
        self.assertEqual(status, 2, err)
        self.assertEqual(out, "")
        self.assertFalse(os.path.exists(os.path.join(self.dir, "typo")))
        status, _, err = run_plc(["ctl", "--state-dir", "nowhere", "status"], cwd=self.dir)
        self.assertEqual(status, 1, err)
        self.assertIn("no service runs on state directory %s/nowhere" % self.dir, err)


if __name__ == "__main__":
    unittest.main(verbosity=2)
