"""tools/demo.sh, which make demo runs, on a demo home of the test's own: the
first run writes FENK.INI, a later one keeps what the user added to it and
serves on the port it is asked for. Each run is stopped by its PID (the
script becomes fenkserver)."""

import os
import shutil
import signal
import subprocess
import tempfile
import unittest

import fenk_harness as fh


class TestDemo(unittest.TestCase):

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="fenk-demo-", dir="/tmp")
        self.home = os.path.join(self.tmp, "demo")
        self.process = None
        self.runs = 0

    def tearDown(self):
        self.stop()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def start(self):
        """Runs the script on a free port until it listens; returns the port and its output so far."""
        self.runs += 1
        port = fh.free_port()
        output_path = os.path.join(self.tmp, f"run{self.runs}.out")
        env = dict(os.environ, FENK_DEMO_HOME=self.home, FENK_DEMO_PORT=str(port))
        with open(output_path, "wb") as output:
            self.process = subprocess.Popen(["bash", os.path.join(fh.source_dir(), "tools", "demo.sh"),
                                             fh.build_dir()], env=env, stdin=subprocess.DEVNULL,
                                            stdout=output, stderr=subprocess.STDOUT)
        fh.wait_until(lambda: self.process.poll() is not None or fh.accepts(port), 60)
        with open(output_path, encoding="utf-8", errors="replace") as f:
            text = f.read()
        self.assertIsNone(self.process.poll(), text)
        return port, text

    def stop(self):
        if self.process is not None and self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.process = None

    def test_a_second_run_keeps_what_the_user_added_to_fenk_ini(self):
        port, output = self.start()
        self.assertIn("demo FENK.INI written", output)
        self.assertEqual(fh.http_request("GET", f"http://127.0.0.1:{port}/Nb_Olo/").status, 200)
        self.stop()

        ini_path = os.path.join(self.home, "FENK.INI")
        token = fh.encode("demo-token", self.home)
        with open(ini_path, "a", encoding="utf-8") as f:
            f.write(f"\n[Beheer]\nAan=T\nToken={token}\n")
        with open(ini_path, encoding="utf-8") as f:
            edited = f.read()

        port, output = self.start()
        self.assertIn("demo FENK.INI kept", output)
        with open(ini_path, encoding="utf-8") as f:
            self.assertEqual(f.read(), edited)
        page = fh.http_request("GET", f"http://127.0.0.1:{port}/Nb_Olo/beheer/?format=json",
                               headers={"Authorization": "Bearer demo-token"})
        self.assertEqual(page.status, 200, page.text)


if __name__ == "__main__":
    fh.main(TestDemo)
