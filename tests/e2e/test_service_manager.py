"""fenkserver under a service manager: the notifications of Type=notify to a
socket the test plays systemd on, and --help / --version without any FENK.INI."""

import os
import shutil
import socket
import tempfile
import unittest

import fenk_harness as fh


class FakeServiceManager:
    """An AF_UNIX datagram socket named in NOTIFY_SOCKET, as systemd gives it."""

    def __init__(self):
        self.directory = tempfile.mkdtemp(prefix="fenk-notify-", dir="/tmp")
        self.path = os.path.join(self.directory, "notify")
        self.socket = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.socket.bind(self.path)
        self.socket.settimeout(20)

    def receive(self):
        """The next notification as a dict of its KEY=value lines."""
        message = self.socket.recv(4096).decode()
        return dict(line.split("=", 1) for line in message.splitlines() if "=" in line)

    def close(self):
        self.socket.close()
        shutil.rmtree(self.directory, ignore_errors=True)


class TestNotify(unittest.TestCase):

    def setUp(self):
        self.manager = FakeServiceManager()
        self.home = fh.make_home({"Driver": "SQLite", "Database": "absent.db"})

    def tearDown(self):
        self.home.remove()
        self.manager.close()

    def test_ready_once_listening_and_stopping_on_sigterm(self):
        os.environ["NOTIFY_SOCKET"] = self.manager.path
        try:
            server = fh.FenkServer(self.home).start()
        finally:
            del os.environ["NOTIFY_SOCKET"]
        try:
            ready = self.manager.receive()
            self.assertEqual(ready.get("READY"), "1")
            self.assertEqual(ready.get("STATUS"), f"listening on 127.0.0.1:{server.port}, 1 module(s)")
            server.signal()
            stopping = self.manager.receive()
            self.assertEqual(stopping.get("STOPPING"), "1")
            self.assertIn("STATUS", stopping)
            self.assertEqual(server.wait(30), 0)
        finally:
            server.stop()

    def test_a_host_that_cannot_start_never_says_ready(self):
        os.remove(os.path.join(self.home.webservices_dir, fh.MODULE_FILE))
        os.environ["NOTIFY_SOCKET"] = self.manager.path
        try:
            done = fh.run_fenkserver(["--home", self.home.path, "--port", "0"])
        finally:
            del os.environ["NOTIFY_SOCKET"]
        self.assertEqual(done.returncode, 2)
        self.manager.socket.settimeout(0.5)
        with self.assertRaises(socket.timeout):
            self.manager.receive()


class TestInformationOptions(unittest.TestCase):
    """--help and --version need no home and no FENK.INI; the build directory
    has none, and a --home that does not exist is not even looked at."""

    def test_help_and_version_exit_0_without_fenk_ini(self):
        self.assertFalse(os.path.exists(os.path.join(fh.build_dir(), "FENK.INI")))
        cases = {
            ("--help",): "usage: fenkserver",
            ("-h",): "usage: fenkserver",
            ("--version",): "fenkserver 3.0.4.3 (module interface 3, loads modules of interface 1 to 3)",
            ("--home", "/nonexistent/fenk", "--version"): "fenkserver 3.0.4.3",
            ("--port", "8080", "--help"): "--encode [TEXT]",
        }
        for args, expected in cases.items():
            with self.subTest(args=args):
                done = fh.run_fenkserver(list(args))
                self.assertEqual((done.returncode, done.stderr), (0, ""))
                self.assertIn(expected, done.stdout)

    def test_a_wrong_command_line_still_fails_with_the_usage(self):
        done = fh.run_fenkserver(["--verison"])
        self.assertEqual(done.returncode, 2)
        self.assertIn("unknown argument '--verison'", done.stderr)
        self.assertIn("fenkserver --help | --version", done.stderr)


if __name__ == "__main__":
    fh.main(TestNotify, TestInformationOptions)
