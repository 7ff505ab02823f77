"""Faults from outside while messages are being processed: the host killed
with SIGKILL, the database restarted under load, the database connection cut
just before and right after a COMMIT and just before every statement of a
message in turn. Each answer is a result code or a SOAP fault, no case is ever
stored half, and the service goes on without being restarted itself. A
database that goes away is never answered with a code that blames the message
or the settings: only 0, 200 (before the message's transaction) or a SOAP
fault (in it)."""

import concurrent.futures
import os
import signal
import subprocess
import tempfile
import threading
import time
import unittest

import fenk_harness as fh
from db_cut_proxy import DbCutProxy
from test_olo_concurrency import application

CLUSTER_SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "pg_cluster.sh")


def half_written_cases(db):
    """Permit rows that lack a part every stored application has, and contacts
    that belong to no case: what a transaction cut short would leave."""
    incomplete = db.execute(
        "select v.DVLVOAANVRAAGNR from TBOMGVERGUNNING v"
        " where v.DVZAAKCODE is null"
        "    or (select count(*) from TBOMGVERGCONTACTENNN l where l.DNKEYOMGVERGUNNINGEN = v.DNKEY) <> 3"
        "    or (select count(*) from TBINBEHANDELINGBIJ b where b.DNKEYOMGVERGUNNINGEN = v.DNKEY) <> 1"
        "    or (select count(*) from TBOMGOLOBERICHTEN m where m.DNKEYOMGVERGUNNINGEN = v.DNKEY) <> 2"
        "    or (select count(*) from TBTERMIJNBEWSTAPPEN s where s.DNKEYOMGVERGUNNINGEN = v.DNKEY) = 0")
    orphans = db.execute(
        "select count(*) from TBCONTACTADRESSEN c where not exists"
        " (select 1 from TBOMGVERGCONTACTENNN l where l.DNKEYCONTACTADRESSEN = c.DNKEY)")
    return [row[0] for row in incomplete] + ([f"{orphans[0][0]} orphan contacts"] if orphans != [["0"]] else [])


def send(url, number, timeout=60):
    """One application; the answer as "0", another code, "fault" or "no answer"."""
    envelope = fh.setolo_envelope(application(number), "DMS-" + number)
    try:
        response = fh.post_soap(url, envelope, fh.soap_action("nb_olo_setolo"), timeout=timeout)
    except OSError:
        return "no answer"
    if response.status == 500 and "Fault" in response.text:
        return "fault"
    if response.status != 200:
        return f"HTTP {response.status}"
    return fh.return_text(response)


def is_result_or_fault(answer):
    return answer == "fault" or answer.isdigit()


# What a sound message may be answered while the database fails under it.
ANSWERS_OF_A_FAILING_DATABASE = ("0", "200", "fault")


class PgCluster:
    """A PostgreSQL server of the test's own, so that it can be restarted."""

    def __init__(self):
        self.directory = tempfile.mkdtemp(prefix="fenk-faults-pg-", dir="/tmp")
        os.rmdir(self.directory)
        port = subprocess.run([CLUSTER_SCRIPT, "start", self.directory], check=True, capture_output=True,
                              text=True).stdout.strip()
        self.port = int(port)

    def restart(self):
        subprocess.run([CLUSTER_SCRIPT, "restart", self.directory], check=True, capture_output=True)

    def pause(self):
        """Stops the server, keeping its data and port."""
        subprocess.run([CLUSTER_SCRIPT, "pause", self.directory], check=True, capture_output=True)

    def resume(self):
        subprocess.run([CLUSTER_SCRIPT, "resume", self.directory], check=True, capture_output=True)

    def stop(self):
        subprocess.run([CLUSTER_SCRIPT, "stop", self.directory], capture_output=True)


class OwnPgDatabase:
    """The demo database on a cluster of the test's own; goes with the cluster."""

    def __init__(self, cluster):
        self.service = {"Driver": "PGS", "Host": "127.0.0.1", "Port": cluster.port, "Database": "faults",
                        "User": "fenk", "Password": ""}
        self._psql("postgres", "-c", "CREATE DATABASE faults")
        for sql in [os.path.join(fh.source_dir(), "db", "schema", "postgresql.sql")] + fh._demo_files():
            self._psql("faults", "-f", sql)

    def _psql(self, database, *arguments):
        return subprocess.run(fh._psql(self.service, database, "-A", "-t", "-F", "\t", "-v", "ON_ERROR_STOP=1")
                              + list(arguments), check=True, capture_output=True, text=True).stdout

    def execute(self, sql):
        return [line.split("\t") for line in self._psql("faults", "-c", sql).splitlines() if line]


class TestHostKilledDuringMessages(unittest.TestCase):
    def setUp(self):
        self.db = fh.PgDatabase()
        self.home = fh.make_home(self.db.service, log_level=1)

    def tearDown(self):
        self.db.remove()
        self.home.remove()

    def test_no_half_written_case_and_the_next_host_answers(self):
        server = fh.FenkServer(self.home).start()
        numbers = [str(710000 + i) for i in range(48)]
        with concurrent.futures.ThreadPoolExecutor(8) as pool:
            answers = [pool.submit(send, server.soap_url, n, 30) for n in numbers]
            # Kill it while messages are in their transactions.
            deadline = time.monotonic() + 20
            while not any(a.done() for a in answers) and time.monotonic() < deadline:
                time.sleep(0.01)
            time.sleep(0.05)
            os.kill(server.process.pid, signal.SIGKILL)
            server.wait(10)
            results = [a.result() for a in answers]
        self.assertIn("no answer", results, "the host was killed after every message was done")
        self.assertEqual(half_written_cases(self.db), [])

        with fh.FenkServer(self.home).start() as again:
            self.assertEqual(send(again.soap_url, "719999"), "0", self.home.read_log()[-2000:])
        self.assertEqual(half_written_cases(self.db), [])


class TestDatabaseRestartedUnderLoad(unittest.TestCase):
    def setUp(self):
        self.cluster = PgCluster()
        self.db = OwnPgDatabase(self.cluster)
        self.home = fh.make_home(self.db.service, log_level=1)
        self.server = fh.FenkServer(self.home).start()

    def tearDown(self):
        self.server.stop()
        self.cluster.stop()
        self.home.remove()

    def test_every_answer_is_a_result_or_a_fault_and_the_service_recovers(self):
        stop = threading.Event()
        answers = []

        def client(first):
            n = first
            while not stop.is_set():
                answers.append(send(self.server.soap_url, str(n)))
                n += 1

        threads = [threading.Thread(target=client, args=(720000 + 1000 * i,)) for i in range(8)]
        for t in threads:
            t.start()
        for _ in range(3):
            time.sleep(1.0)
            self.cluster.restart()
        time.sleep(1.5)
        stop.set()
        for t in threads:
            t.join(120)
        self.assertTrue(answers)
        self.assertEqual([a for a in answers if a not in ANSWERS_OF_A_FAILING_DATABASE], [])
        self.assertEqual(half_written_cases(self.db), [])
        # No restart of the host: the next messages are processed as before.
        self.assertEqual([send(self.server.soap_url, str(729990 + i)) for i in range(3)], ["0"] * 3,
                         self.home.read_log()[-3000:])
        self.assertEqual(half_written_cases(self.db), [])


class CutProxyService:
    """A host whose database connections run through a DbCutProxy; log_level is the class's."""

    def setUp(self):
        self.db = fh.PgDatabase()
        self.proxy = DbCutProxy(self.db.service["Host"], self.db.service["Port"])
        service = dict(self.db.service, Port=self.proxy.port)
        self.home = fh.make_home(service, log_level=self.log_level)
        self.server = fh.FenkServer(self.home).start()

    def tearDown(self):
        self.server.stop()
        self.proxy.close()
        self.db.remove()
        self.home.remove()


class TestConnectionCutAtTheCommit(CutProxyService, unittest.TestCase):
    log_level = 1

    def stored(self, number):
        return self.db.execute(f"select count(*) from TBOMGVERGUNNING where DVLVOAANVRAAGNR = '{number}'")[0][0]

    def test_cut_before_and_after_the_commit(self):
        cases = [  # moment, application number, cases stored afterwards
            ("before", "730001", "0"),
            ("after", "730002", "1"),
        ]
        for moment, number, stored in cases:
            with self.subTest(moment=moment):
                self.proxy.arm(moment)
                answer = send(self.server.soap_url, number)
                self.assertTrue(is_result_or_fault(answer), answer)
                self.assertNotEqual(answer, "0", "a cut commit was reported as processed")
                self.assertEqual(self.stored(number), stored)
                self.assertEqual(half_written_cases(self.db), [])
                # The service itself goes on.
                self.assertEqual(send(self.server.soap_url, number + "9"), "0", self.home.read_log()[-2000:])
        self.assertEqual(self.proxy.cuts, 2)


class TestConnectionCutAtEveryStatement(CutProxyService, unittest.TestCase):
    """The connection cut just before the first, the second, ... statement a
    message sends, from the intake's checks through the intake register and
    the reference look-ups to the commit, until a message runs out of
    statements to cut."""

    log_level = 4

    def call(self, number):
        """The answer ("0", a code or "fault") and the fault's text."""
        envelope = fh.setolo_envelope(application(number), "DMS-" + number)
        response = fh.post_soap(self.server.soap_url, envelope, fh.soap_action("nb_olo_setolo"), timeout=60)
        if response.status == 500 and "Fault" in response.text:
            return "fault", response.text
        self.assertEqual(response.status, 200, response.text[:500])
        return fh.return_text(response), ""

    def test_only_0_200_or_a_fault_naming_the_step_and_nothing_half_stored(self):
        # Before each statement, also those sent together in one pipeline.
        self.cut_in_turn(self.proxy.arm_statement, 740000, "statements")

    def test_cut_at_every_wait_for_the_server(self):
        # Where the client waits: a statement of its own, or the Sync that ends a pipeline.
        self.cut_in_turn(self.proxy.arm_wait, 750000, "waits for the server")

    def cut_in_turn(self, arm, first_number, what):
        # The first message also reads what a process reads once (the register's presence).
        answers = []
        for n in range(1, 300):
            number = str(first_number + n)
            arm(n)
            answer, fault = self.call(number)
            cut = self.proxy.disarm()
            answers.append(answer)
            with self.subTest(statement=n):
                self.assertIn(answer, ANSWERS_OF_A_FAILING_DATABASE, self.home.read_log()[-1500:])
                if answer == "fault":
                    self.assertIn("Databasefout bij", fault)
                if cut and self.proxy.cut_after_commit:
                    # The Sync that ends the commit's pipeline comes after the
                    # commit ran: as a commit whose answer was cut, never 0,
                    # stored once, and the repeat answered from the register.
                    self.assertNotEqual(answer, "0", "a cut commit was reported as processed")
                    self.assertEqual(self.stored(number), "1")
                    self.assertEqual(self.call(number)[0], "0", self.home.read_log()[-1500:])
                    self.assertEqual(self.stored(number), "1")
                else:
                    # Cut before the commit, a message is stored completely or not at all.
                    self.assertEqual(self.stored(number), "1" if answer == "0" else "0", answer)
            if not cut:
                break
        else:
            self.fail(f"a message of more than 300 {what}")
        print(f"cut before {what} 1 to {len(answers) - 1}:",
              {a: answers.count(a) for a in sorted(set(answers))}, flush=True)
        self.assertEqual(answers[-1], "0")
        self.assertIn("200", answers, "no cut fell before the message's transaction")
        self.assertIn("fault", answers, "no cut fell inside the message's transaction")
        self.assertEqual(half_written_cases(self.db), [])
        log = self.home.read_log()
        for code in ("501", "502", "503", "504", "505", "506", "507", "999"):
            self.assertNotIn(f"resultaat {code},", log)

    def stored(self, number):
        return self.db.execute(f"select count(*) from TBOMGVERGUNNING where DVLVOAANVRAAGNR = '{number}'")[0][0]


class TestConnectionCutDuringACopy(CutProxyService, unittest.TestCase):
    """An application with so many attachments that their records go to
    PostgreSQL as a COPY: the connection cut while the rows are on their way
    is a fault naming the step, nothing of the case stays, and the same
    message sent again is stored whole."""

    log_level = 1
    attachments = 300

    def message(self, number):
        text = application(number)
        marker = '<LVO:bijlage StUF:entiteittype="BIJ">'
        extra = "".join(
            f'{marker}<LVO:soort>Bouwtekening</LVO:soort><LVO:bestandsnaam>blad_{i:04d}.pdf'
            f'</LVO:bestandsnaam><LVO:documentnummer>D-{i:06d}</LVO:documentnummer></LVO:bijlage>'
            for i in range(self.attachments - 2))
        assert marker in text
        return text.replace(marker, extra + marker, 1)

    def call(self, number):
        envelope = fh.setolo_envelope(self.message(number), "DMS-" + number)
        response = fh.post_soap(self.server.soap_url, envelope, fh.soap_action("nb_olo_setolo"), timeout=60)
        if response.status == 500 and "Fault" in response.text:
            return "fault", response.text
        self.assertEqual(response.status, 200, response.text[:500])
        return fh.return_text(response), ""

    def records(self, number):
        return self.db.execute(
            "select count(*) from TBOMGOLOBERICHTEN m join TBOMGVERGUNNING v on v.DNKEY = m.DNKEYOMGVERGUNNINGEN"
            f" where v.DVLVOAANVRAAGNR = '{number}'")[0][0]

    def test_a_cut_copy_is_a_fault_and_stores_nothing(self):
        number = "760001"
        self.proxy.arm_copy_data(1)
        answer, fault = self.call(number)
        self.assertTrue(self.proxy.disarm(), "no COPY was sent")
        self.assertEqual(answer, "fault", self.home.read_log()[-1500:])
        self.assertIn("Databasefout bij 'OLO-berichten opslaan'", fault)
        self.assertEqual(self.db.execute(
            f"select count(*) from TBOMGVERGUNNING where DVLVOAANVRAAGNR = '{number}'")[0][0], "0")
        self.assertEqual(self.db.execute("select count(*) from TBOMGOLOBERICHTEN")[0][0], "0")
        self.assertEqual(half_written_cases(self.db), [])
        # Sent again, the message is stored whole: every record, once.
        self.assertEqual(self.call(number)[0], "0", self.home.read_log()[-1500:])
        self.assertEqual(self.records(number), str(self.attachments))


if __name__ == "__main__":
    fh.main(TestHostKilledDuringMessages, TestDatabaseRestartedUnderLoad, TestConnectionCutAtTheCommit,
            TestConnectionCutAtEveryStatement, TestConnectionCutDuringACopy)
