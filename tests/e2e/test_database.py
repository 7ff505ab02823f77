"""The service over SOAP on real databases made from db/: PostgreSQL (the test
server) and an embedded SQLite file. Messages reach message processing, an
old database version answers 204, an unreachable database 200, and a FENK.INI
whose only entry names another module answers 999 once a new web module has
read it."""

import concurrent.futures
import os
import shutil
import unittest

import fenk_harness as fh


class DatabaseBackend:
    """Mixin: subclasses name their database class and how to set its version."""

    def setUp(self):
        self.db = self.database_class()
        self.service = self.db.service
        self.home = fh.make_home(self.service, log_level=4)
        self.server = fh.FenkServer(self.home).start()

    def tearDown(self):
        status = self.server.stop()
        self.db.remove()
        self.home.remove()
        self.assertEqual(status, 0, self.server.stderr_text())

    def setolo(self, message, dms_code=""):
        response = fh.post_soap(self.server.soap_url, fh.setolo_envelope(message, dms_code),
                                fh.soap_action("nb_olo_setolo"))
        self.assertEqual(response.status, 200, response.text)
        return fh.return_text(response)

    def test_a_follow_up_for_an_unknown_case_reaches_message_processing(self):
        # 506 is a code only message processing gives.
        self.assertEqual(self.setolo(fh.fixture("olo_intrekken_aanvraag.xml")), "506")

    def test_an_application_becomes_a_case(self):
        self.assertEqual(self.setolo(fh.fixture("olo_aanbieden_aanvraag.xml"), "DMS-1"), "0")
        self.assertEqual(self.db.execute("select count(*) from TBOMGVERGUNNING"), [["1"]])
        # The follow-up now finds its case.
        self.assertEqual(self.setolo(fh.fixture("olo_intrekken_aanvraag.xml")), "0")

    def test_an_old_database_version_answers_204(self):
        self.set_database_version("3.0.3")
        self.assertEqual(self.setolo(fh.fixture("olo_intrekken_aanvraag.xml")), "204")
        self.assertEqual(self.setolo(""), "300")

    def test_a_changed_fenk_ini_is_read_by_the_next_new_web_module(self):
        self.assertEqual(self.setolo(fh.fixture("olo_intrekken_aanvraag.xml")), "506")
        # Only entry now names another module file (which exists, so the entry is usable).
        other = os.path.join(self.home.webservices_dir, "Nb_Ander.so")
        shutil.copy(fh.module_path(), other)
        with open(self.home.ini_path, encoding="utf-8") as f:
            ini = f.read()
        self.home.write_ini(ini.replace("Dll=Nb_Olo.so", "Dll=Nb_Ander.so"))
        # Requests in parallel make the pool grow; a new web module re-reads FENK.INI.
        message = fh.fixture("olo_intrekken_aanvraag.xml")
        answers = set()
        for _ in range(10):
            with concurrent.futures.ThreadPoolExecutor(32) as pool:
                answers |= set(pool.map(lambda _: self.setolo(message), range(32)))
            if "999" in answers:
                break
        self.assertIn("999", answers)
        self.assertEqual(self.setolo(message), "999")


class TestPostgreSQL(DatabaseBackend, unittest.TestCase):
    database_class = fh.PgDatabase

    def set_database_version(self, version):
        self.db.execute("CREATE OR REPLACE VIEW VWADM_DATABASE_INFO AS SELECT CAST('%s' AS VARCHAR(20)) AS "
                        "DATABASEVERSIE, CAST(current_database() AS VARCHAR(128)) AS DATABASENAAM" % version)


class TestSQLite(DatabaseBackend, unittest.TestCase):
    database_class = fh.SqliteDatabase

    def set_database_version(self, version):
        self.db.execute("DROP VIEW VWADM_DATABASE_INFO; CREATE VIEW VWADM_DATABASE_INFO AS "
                        "SELECT '%s' AS DATABASEVERSIE, 'main' AS DATABASENAAM" % version)


class TestUnreachableDatabase(unittest.TestCase):
    def test_answers_200_and_logs_the_failed_connect(self):
        service = {"Driver": "PGS", "Host": "127.0.0.1", "Port": fh.closed_port(), "Database": "fenk",
                   "User": "fenk", "Password": "s3cret; x='y'"}
        home = fh.make_home(service, log_level=4)
        try:
            with fh.FenkServer(home) as server:
                response = fh.post_soap(server.soap_url, fh.setolo_envelope(fh.fixture("olo_intrekken_aanvraag.xml")),
                                        fh.soap_action("nb_olo_setolo"))
                self.assertEqual(fh.return_text(response), "200")
                self.assertEqual(fh.return_text(fh.post_soap(server.soap_url, fh.setolo_envelope(""))), "300")
            log = home.read_log()
            for line in ("maak datamodule", "open connectie", "fout met het maken van een connectie"):
                self.assertIn(line, log)
            self.assertNotIn("s3cret", log)
        finally:
            home.remove()


if __name__ == "__main__":
    fh.main(TestPostgreSQL, TestSQLite, TestUnreachableDatabase)
