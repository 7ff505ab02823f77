"""The host reaching PostgreSQL through Debian's PgBouncer in session pooling:
applications from several clients are each one whole case, as without it."""

import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

import fenk_harness as fh
from portal_load import Clients, stored_once_problems


class PgBouncer:
    """PgBouncer on loopback in front of the test server (as the postgres
    user when run as root: it refuses to run as root)."""

    def __init__(self, server, pool_mode):
        self.port = fh.free_port()
        self.directory = tempfile.mkdtemp(prefix="fenk-pgbouncer-", dir="/tmp")
        os.chmod(self.directory, 0o755)
        with open(os.path.join(self.directory, "users.txt"), "w") as f:
            f.write(f'"{server["User"]}" ""\n')
        self.config = os.path.join(self.directory, "pgbouncer.ini")
        with open(self.config, "w") as f:
            f.write(f"""[databases]
* = host={server["Host"]} port={server["Port"]}
[pgbouncer]
listen_addr = 127.0.0.1
listen_port = {self.port}
unix_socket_dir =
auth_type = trust
auth_file = {self.directory}/users.txt
pool_mode = {pool_mode}
max_client_conn = 200
default_pool_size = 40
logfile = {self.directory}/pgbouncer.log
""")
        if os.getuid() == 0:
            shutil.chown(self.directory, "postgres", "postgres")
        user = ["runuser", "-u", "postgres", "--"] if os.getuid() == 0 else []
        self.process = subprocess.Popen(user + ["pgbouncer", self.config], stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        fh.wait_until(lambda: fh.accepts(self.port), 10)

    def stop(self):
        fh.stop_process(self.process)
        shutil.rmtree(self.directory, ignore_errors=True)


class TestThroughPgBouncerInSessionPooling(unittest.TestCase):
    def setUp(self):
        self.db = fh.PgDatabase()
        self.addCleanup(self.db.remove)
        self.bouncer = PgBouncer(self.db.service, "session")
        self.addCleanup(self.bouncer.stop)
        self.home = fh.make_home(dict(self.db.service, Port=self.bouncer.port), log_level=1)
        self.addCleanup(self.home.remove)
        self.server = fh.FenkServer(self.home).start()
        self.addCleanup(self.server.stop)

    def test_applications_are_stored_as_without_it(self):
        url = self.server.soap_url
        clients = Clients(lambda i: url, 8, 850000, timeout=30).start()
        time.sleep(3.0)
        clients.stop()
        print(f"pgbouncer (session): {len(clients.calls)} calls", file=sys.stderr)
        self.assertGreater(len(clients.calls), 8)
        self.assertEqual(clients.answers_other_than_0(), [], self.home.read_log()[-3000:])
        self.assertEqual(stored_once_problems(self.db, clients.numbers()), [])


if __name__ == "__main__":
    fh.main(TestThroughPgBouncerInSessionPooling)
