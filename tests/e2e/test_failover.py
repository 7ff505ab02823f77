"""A PostgreSQL failover under load: a primary with a synchronous streaming
standby, one host whose FENK.INI names both (the standby first), clients
sending applications; the primary is stopped with `immediate` in the middle and
the standby promoted. The host follows without an edit or a restart, every call
that did not answer 0 is delivered again, and afterwards every application is
one whole case, with gapless case codes and a register that matches."""

import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

import fenk_harness as fh
from portal_load import Clients, redeliver, stored_once_problems

PGBIN = sorted((os.path.join("/usr/lib/postgresql", v, "bin") for v in os.listdir("/usr/lib/postgresql")),
               key=lambda p: [int(x) for x in p.split("/")[-2].split(".")])[-1]
# The same settings on both servers: a standby refuses to start with fewer
# connections or senders than its primary.
SERVER_SETTINGS = ["-c", "listen_addresses=127.0.0.1", "-c", "max_connections=100", "-c", "fsync=off",
                   "-c", "max_wal_senders=5", "-c", "wal_level=replica"]
DATABASE = "failover"


def as_postgres(arguments, **kwargs):
    if os.getuid() == 0:
        arguments = ["runuser", "-u", "postgres", "--"] + arguments
    return subprocess.run(arguments, check=True, capture_output=True, text=True, **kwargs)


class Server:
    """One PostgreSQL server of the pair, in its own directory, on loopback."""

    def __init__(self, directory, name):
        self.directory = directory
        self.data = os.path.join(directory, name)
        self.log = os.path.join(directory, name + ".log")
        self.name = name
        self.port = fh.free_port()

    def start(self):
        options = " ".join(SERVER_SETTINGS + ["-p", str(self.port), "-k", self.directory,
                                              "-c", f"cluster_name={self.name}"])
        as_postgres([f"{PGBIN}/pg_ctl", "-D", self.data, "-l", self.log, "-o", options, "-w", "start"])

    def stop(self, mode="fast"):
        if os.path.isdir(self.data):
            subprocess.run((["runuser", "-u", "postgres", "--"] if os.getuid() == 0 else [])
                           + [f"{PGBIN}/pg_ctl", "-D", self.data, "-m", mode, "-w", "stop"], capture_output=True)

    def psql(self, sql, database=DATABASE):
        result = subprocess.run(["psql", "-X", "-q", "-A", "-t", "-F", "\t", "-v", "ON_ERROR_STOP=1",
                                 "-h", "127.0.0.1", "-p", str(self.port), "-U", "fenk", "-d", database, "-c", sql],
                                check=True, capture_output=True, text=True)
        return [line.split("\t") for line in result.stdout.splitlines() if line]

    execute = psql


class ReplicatedPair:
    """A primary and a streaming standby made from it with pg_basebackup -R;
    commits wait for the standby (synchronous replication), so a promotion
    loses no commit that was answered."""

    def __init__(self):
        self.directory = tempfile.mkdtemp(prefix="fenk-failover-", dir="/tmp")
        os.chmod(self.directory, 0o755)
        if os.getuid() == 0:
            shutil.chown(self.directory, "postgres", "postgres")
        self.primary = Server(self.directory, "primary")
        self.standby = Server(self.directory, "standby")
        try:
            self._make()
        except BaseException:
            self.remove()
            raise

    def _make(self):
        as_postgres([f"{PGBIN}/initdb", "-D", self.primary.data, "-U", "fenk", "--auth=trust", "-E", "UTF8",
                     "--no-locale"])
        self.primary.start()
        self.primary.psql(f"CREATE DATABASE {DATABASE}", database="postgres")
        for sql in [os.path.join(fh.source_dir(), "db", "schema", "postgresql.sql")] + fh._demo_files():
            subprocess.run(["psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-h", "127.0.0.1",
                            "-p", str(self.primary.port), "-U", "fenk", "-d", DATABASE, "-f", sql],
                           check=True, capture_output=True)
        as_postgres(["pg_basebackup", "-h", "127.0.0.1", "-p", str(self.primary.port), "-U", "fenk",
                     "-D", self.standby.data, "-R", "-X", "stream", "-c", "fast"])
        self.standby.start()
        self.primary.psql("ALTER SYSTEM SET synchronous_standby_names = 'standby'", database="postgres")
        self.primary.psql("SELECT pg_reload_conf()", database="postgres")
        fh.wait_until(lambda: self.primary.psql(
            "select sync_state from pg_stat_replication where application_name = 'standby'",
            database="postgres") == [["sync"]], 20)

    def promote_standby(self):
        as_postgres([f"{PGBIN}/pg_ctl", "-D", self.standby.data, "-w", "promote"])

    def remove(self):
        self.primary.stop("immediate")
        self.standby.stop("fast")
        shutil.rmtree(self.directory, ignore_errors=True)


class TestPrimaryFailsUnderLoad(unittest.TestCase):
    def setUp(self):
        self.pair = ReplicatedPair()
        self.addCleanup(self.pair.remove)
        # The standby first: read-write (the default for a list) passes it over until it is promoted.
        service = {"Driver": "PGS", "Host": "127.0.0.1, 127.0.0.1",
                   "Port": f"{self.pair.standby.port}, {self.pair.primary.port}", "Database": DATABASE,
                   "User": "fenk", "Password": "", "PoolWaitSeconds": 5}
        self.home = fh.make_home(service, log_level=1)
        self.server = fh.FenkServer(self.home).start()

    def tearDown(self):
        self.server.stop()
        self.home.remove()

    def test_every_application_stored_once_after_the_promotion(self):
        url = self.server.soap_url
        clients = Clients(lambda i: url, 8, 810000, timeout=30).start()
        time.sleep(1.5)
        stopped = time.monotonic()
        self.pair.primary.stop("immediate")
        time.sleep(1.0)
        self.pair.promote_standby()
        promoted = time.monotonic()
        time.sleep(4.0)
        clients.stop()

        self.assertTrue(any(c[1] == "0" and c[3] < stopped for c in clients.calls), "no load before the stop")
        failed = clients.answers_other_than_0()
        self.assertTrue(failed, "no call failed: the primary was stopped after the load")
        after = [c for c in clients.calls if c[2] >= promoted and c[1] == "0"]
        self.assertTrue(after, f"nothing answered 0 after the promotion: {failed[-5:]}\n{self.home.read_log()[-3000:]}")
        first_zero = min(c[3] for c in after) - promoted
        in_flight = [c for c in failed if c[2] < stopped]
        after_promotion = [c for c in failed if c[2] >= promoted]
        print(f"failover: {len(clients.calls)} calls, {len(failed)} not answered 0 ({sorted({c[1] for c in failed})}):"
              f" {len(in_flight)} in flight at the stop, {len(failed) - len(in_flight) - len(after_promotion)}"
              f" sent while no server was writable, {len(after_promotion)} sent after the promotion;"
              f" first 0 {first_zero:.2f} s after the promotion", file=sys.stderr)
        self.assertLess(first_zero, 10.0)

        # The portal delivers every call that was not answered 0 again.
        self.assertEqual(redeliver(url, clients.not_processed()), {}, self.home.read_log()[-3000:])
        # A redelivery of an application answered 0 is answered 0 and changes nothing.
        done = [c[0] for c in clients.calls if c[1] == "0"][:3]
        self.assertEqual(redeliver(url, done, attempts=1), {})
        self.assertEqual(stored_once_problems(self.pair.standby, clients.numbers()), [])

        # The host named the server its sessions reached: the primary, then the promoted standby.
        log = self.home.read_log()
        self.assertIn(f"connectie met server 127.0.0.1:{self.pair.primary.port}", log)
        self.assertIn(f"connectie met server 127.0.0.1:{self.pair.standby.port}", log)


if __name__ == "__main__":
    fh.main(TestPrimaryFailsUnderLoad)
