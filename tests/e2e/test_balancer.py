"""Three hosts on one database behind HAProxy with the example configuration
of packaging/haproxy.cfg: one host is killed with SIGKILL under load, the
balancer takes it out, the calls that were not answered 0 are delivered again,
and every application is one whole case."""

import os
import re
import signal
import subprocess
import sys
import tempfile
import time
import unittest

import fenk_harness as fh
from portal_load import Clients, redeliver, stored_once_problems

HOSTS = 3


def balancer_config(listen_port, host_ports):
    """The example configuration, with loopback addresses for its listener and
    its hosts; everything else (checks, time-outs, retries) as shipped."""
    with open(os.path.join(fh.source_dir(), "packaging", "haproxy.cfg"), encoding="utf-8") as f:
        text = f.read()
    text, binds = re.subn(r"(?m)^(\s*)bind \S+", rf"\g<1>bind 127.0.0.1:{listen_port}", text)
    servers = iter(host_ports)
    text, count = re.subn(r"(?m)^(\s*)server (\S+) \S+", lambda m: f"{m.group(1)}server {m.group(2)} 127.0.0.1:{next(servers)}",
                          text)
    assert binds == 1 and count == len(host_ports), (binds, count)
    # No syslog here: the balancer's log goes nowhere.
    return text.replace("log /dev/log local0", "log stderr format short local0 emerg")


class Balancer:
    def __init__(self, host_ports):
        self.port = fh.free_port()
        self.directory = tempfile.mkdtemp(prefix="fenk-haproxy-", dir="/tmp")
        self.config = os.path.join(self.directory, "haproxy.cfg")
        with open(self.config, "w", encoding="utf-8") as f:
            f.write(balancer_config(self.port, host_ports))
        check = subprocess.run(["haproxy", "-c", "-f", self.config], capture_output=True, text=True)
        if check.returncode != 0:
            raise RuntimeError(f"haproxy refuses the configuration:\n{check.stdout}{check.stderr}")
        self.stderr = open(os.path.join(self.directory, "haproxy.stderr"), "wb")
        self.process = subprocess.Popen(["haproxy", "-db", "-f", self.config], stdin=subprocess.DEVNULL,
                                        stdout=self.stderr, stderr=subprocess.STDOUT)
        fh.wait_until(lambda: fh.accepts(self.port), 10)

    @property
    def soap_url(self):
        return f"http://127.0.0.1:{self.port}/Nb_Olo/soap/IOloService"

    def stop(self):
        fh.stop_process(self.process)
        self.stderr.close()
        subprocess.run(["rm", "-rf", self.directory])


class TestHostKilledBehindTheBalancer(unittest.TestCase):
    def setUp(self):
        self.db = fh.PgDatabase()
        self.addCleanup(self.db.remove)
        self.homes = []
        self.servers = []
        for _ in range(HOSTS):
            home = fh.make_home(self.db.service, log_level=1, fenk_server={"TrustedProxies": "127.0.0.1"})
            self.addCleanup(home.remove)
            server = fh.FenkServer(home).start()
            self.addCleanup(server.stop)
            self.homes.append(home)
            self.servers.append(server)
        self.balancer = Balancer([server.port for server in self.servers])
        self.addCleanup(self.balancer.stop)

    def test_every_application_stored_once_after_a_host_is_killed(self):
        # The balancer answers for the module only; the hosts' own paths stay inside.
        self.assertEqual(fh.http_request("GET", f"http://127.0.0.1:{self.balancer.port}/readyz").status, 404)
        url = self.balancer.soap_url
        clients = Clients(lambda i: url, 12, 840000, timeout=30).start()
        time.sleep(1.5)
        victim = self.servers[1]
        os.kill(victim.process.pid, signal.SIGKILL)
        killed = time.monotonic()
        victim.wait(10)
        time.sleep(6.0)
        clients.stop()

        self.assertTrue(any(c[1] == "0" and c[3] < killed for c in clients.calls), "no load before the kill")
        failed = clients.answers_other_than_0()
        # Out after two failed checks a second apart: later calls all go to the two others.
        late = [c for c in clients.calls if c[2] > killed + 3.0]
        self.assertTrue(late)
        self.assertEqual([c for c in late if c[1] != "0"], [])
        print(f"balancer: {len(clients.calls)} calls, {len(failed)} not answered 0"
              f" ({sorted({c[1] for c in failed})})", file=sys.stderr)

        self.assertEqual(redeliver(url, clients.not_processed()), {})
        self.assertEqual(stored_once_problems(self.db, clients.numbers()), [],
                         "\n".join(home.read_log()[-2000:] for home in self.homes))


if __name__ == "__main__":
    fh.main(TestHostKilledBehindTheBalancer)
