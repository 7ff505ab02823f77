"""An "AanbiedenAanvraag" through SOAP on the demo reference data becomes a
complete case: procedure steps numbered, linked and marked, their deadlines,
the fatal date, checklist items, case folders and the hyperlink. Expected
values were worked out by hand from db/demo/2-procedures.sql for the fixture's
application date, Tuesday 5 March 2024, regular procedure, fatal period 56 days:

  1001 Ontvangst aanvraag      deadline = completion = 5 March (start of case)
  1002 Ontvankelijkheidstoets  12 March (1 We carried from 1001)
  1003 Aanvulling nodig?       condition step, outcome "F": no deadline
  1004 Inhoudelijke beoordeling 26 March (1002 + 2 We)
  1005 Aanvullende gegevens    branch not taken: not in use, no deadline
  1006 Adviezen                16 April (1004's no-branch: + 3 We)
  1007 Besluit ("+")           30 April (+ 2 We); linked on to 2001
  2001 Verzenden besluit       7 May (carried: 30 April + 1 We)
  2002 Bekendmaking (fixed)    14 May (+ 1 We)
  2003 Archiveren              25 June (+ 6 We)
  fatal date 5 March + 56 days = 30 April.
"""

import os
import unittest

import fenk_harness as fh

EXPECTED_STEPS = [
    ("1001", "Ontvangst aanvraag", "2024-03-05", "T"),
    ("1002", "Ontvankelijkheidstoets", "2024-03-12", "T"),
    ("1003", "Aanvulling nodig?", "", "T"),
    ("1004", "Inhoudelijke beoordeling", "2024-03-26", "T"),
    ("1005", "Aanvullende gegevens", "", "F"),
    ("1006", "Adviezen", "2024-04-16", "T"),
    ("1007", "Besluit", "2024-04-30", "T"),
    ("2001", "Verzenden besluit", "2024-05-07", "T"),
    ("2002", "Bekendmaking", "2024-05-14", "T"),
    ("2003", "Archiveren", "2024-06-25", "T"),
]

STEPS_SQL = ("select DNVOLGNR, DVTERMIJNOMSCHRIJVING, coalesce(substr(cast(DDDEADLINE as text), 1, 10), ''), "
             "DLINGEBRUIK from TBTERMIJNBEWSTAPPEN order by DNVOLGNR")
PERMIT_SQL = ("select DVZAAKCODE, substr(cast(DDFATALEDATUM as text), 1, 10), DVHYPERLINK, DVDMSZAAKCODE "
              "from TBOMGVERGUNNING")
FOLDERS_ON = "update TBINITIALISATIE set D1LOGIC = 'T' where DVSECTIE = 'Koppeling OLO' and DVITEM = 'AanmaakMappen'"


class CaseProcedures:
    def setUp(self):
        self.db = self.database_class()
        self.service = self.db.service

    def tearDown(self):
        self.db.remove()

    def execute(self, sql):
        return self.db.execute(sql)

    def test_an_application_becomes_a_complete_case(self):
        self.execute(FOLDERS_ON)
        home = fh.make_home(self.service)
        try:
            with fh.FenkServer(home) as server:
                response = fh.post_soap(server.soap_url,
                                        fh.setolo_envelope(fh.fixture("olo_aanbieden_aanvraag.xml"), " DMS-2024-17 "),
                                        fh.soap_action("nb_olo_setolo"))
                self.assertEqual(fh.return_text(response), "0", response.text)

            self.assertEqual([tuple(row) for row in self.execute(STEPS_SQL)], EXPECTED_STEPS)
            [[code, fatal, hyperlink, dms]] = self.execute(PERMIT_SQL)
            self.assertEqual(fatal, "2024-04-30")
            self.assertEqual(dms, "DMS-2024-17")
            self.assertEqual(hyperlink, f"https://dms.gemeente.example/zaken/2024/{code}")
            self.assertEqual(self.execute("select count(*) from TBCHKITWERK where DLSTATUS = 'N'"), [["6"]])
            for folder in (f"zaken/2024/{code}", f"zaken/2024/{code}/tekeningen"):
                self.assertTrue(os.path.isdir(os.path.join(home.path, folder)), folder)
        finally:
            home.remove()


class TestSQLiteDemo(CaseProcedures, unittest.TestCase):
    database_class = fh.SqliteDatabase


class TestPostgreSQLDemo(CaseProcedures, unittest.TestCase):
    database_class = fh.PgDatabase


if __name__ == "__main__":
    fh.main(TestSQLiteDemo, TestPostgreSQLDemo)
