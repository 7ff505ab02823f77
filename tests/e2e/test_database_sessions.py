"""Database sessions kept between calls, on PostgreSQL over HTTP: a server
restart between two messages fails neither; a table changed while the service
runs costs no failed message; a statement that fails on the fast path (no
savepoints) gets the message processed again with savepoints, storing and
answering what a run with savepoints throughout would."""

import unittest

import fenk_harness as fh
from test_faults import OwnPgDatabase, PgCluster, send

AGAIN = "Bericht wordt opnieuw verwerkt"


def case_rows(db, number):
    """Rows of the case of an application number, per table."""
    key = db.execute(f"select DNKEY from TBOMGVERGUNNING where DVLVOAANVRAAGNR = '{number}'")
    counts = {"permits": len(key)}
    if len(key) == 1:
        for table in ("TBTERMIJNBEWSTAPPEN", "TBADVIEZEN", "TBTOESTEMMINGEN", "TBOMGOLOBERICHTEN", "TBCHKITWERK"):
            counts[table] = int(db.execute(f"select count(*) from {table} where DNKEYOMGVERGUNNINGEN = {key[0][0]}")[0][0])
    return counts


class TestRestartBetweenMessages(unittest.TestCase):
    def setUp(self):
        self.cluster = PgCluster()
        self.db = OwnPgDatabase(self.cluster)
        self.home = fh.make_home(self.db.service, log_level=4)
        self.server = fh.FenkServer(self.home).start()

    def tearDown(self):
        self.server.stop()
        self.cluster.stop()
        self.home.remove()

    def test_both_messages_answer_0(self):
        self.assertEqual(send(self.server.soap_url, "730001"), "0", self.home.read_log()[-2000:])
        self.cluster.restart()
        self.assertEqual(send(self.server.soap_url, "730002"), "0", self.home.read_log()[-2000:])
        log = self.home.read_log()
        self.assertIn("antwoordt niet meer", log)
        self.assertEqual(log.count("UConnectionAlgemeen - open connectie"), 2, log[-3000:])
        self.assertEqual(self.db.execute("select count(distinct DVZAAKCODE) from TBOMGVERGUNNING"), [["2"]])


class TestFastPathFailures(unittest.TestCase):
    def setUp(self):
        self.db = fh.PgDatabase()
        self.home = fh.make_home(self.db.service, log_level=4)
        self.server = fh.FenkServer(self.home).start()
        # A case stored on the fast path, to compare with.
        self.assertEqual(send(self.server.soap_url, "740001"), "0", self.home.read_log()[-2000:])
        self.assertNotIn(AGAIN, self.home.read_log())
        self.reference = case_rows(self.db, "740001")

    def tearDown(self):
        self.server.stop()
        self.db.remove()
        self.home.remove()

    def test_a_table_changed_while_running_costs_no_failed_message(self):
        self.db.execute("ALTER TABLE TBTERMIJNBEWSTAPPEN ADD COLUMN DVUPGRADE VARCHAR(10)")
        self.assertEqual(send(self.server.soap_url, "740002"), "0", self.home.read_log()[-3000:])
        self.assertEqual(self.home.read_log().count(AGAIN), 1)
        self.assertEqual(case_rows(self.db, "740002"), self.reference)

    def test_a_refused_row_gets_the_message_processed_again_with_savepoints(self):
        self.assertGreater(self.reference["TBADVIEZEN"], 0)
        self.db.execute("ALTER TABLE TBADVIEZEN ADD CONSTRAINT CK_NO_ADVICE CHECK (DNKEY < 0) NOT VALID")
        self.assertEqual(send(self.server.soap_url, "740003"), "0", self.home.read_log()[-3000:])
        log = self.home.read_log()
        self.assertEqual(log.count(AGAIN), 1, log[-3000:])
        # Each refusal is logged once, by the run that counts; the case is stored once, without its
        # advice requests.
        self.assertEqual(log.count("Adviesaanvraag aan"), self.reference["TBADVIEZEN"], log[-3000:])
        self.assertEqual(case_rows(self.db, "740003"), dict(self.reference, TBADVIEZEN=0))


if __name__ == "__main__":
    fh.main(TestRestartBetweenMessages, TestFastPathFailures)
