"""The index upgrade scripts of db/upgrade run on a database of db/schema, and
again (an installation may run them twice), and the service's upper-cased
look-ups find their expression indexes."""

import os
import subprocess
import unittest

import fenk_harness as fh

# (statement the service runs, index it must be able to use)
LOOKUPS = [
    ("select * from TBINITIALISATIE where upper(DVSECTIE) = upper('Koppeling OLO') and upper(DVITEM) = upper('x')",
     "IX_INIT_SECTIE_ITEM"),
    ("select dnkey from TbOmgvergunning where upper(DVLVOAANVRAAGNR) = '1234567'", "IX_OMGVERG_LVONR_UPPER"),
    ("select dnkey from TbSoortOmgVerg where upper(DvLvoTag) = 'REGULIER'", "IX_SOORTOMGVERG_LVOTAG"),
    ("select * from VwPerceelAdressen where ddpercvervaldatum is null and Upper(DvObjPlaats) = Upper('Delft')"
     " and DvObjStraat = 'Markt'", "IX_PERCEEL_ADRES"),
]


def upgrade_script(vendor):
    return os.path.join(fh.source_dir(), "db", "upgrade", f"001-indexes.{vendor}.sql")


class TestSQLite(unittest.TestCase):
    def setUp(self):
        self.db = fh.SqliteDatabase()

    def tearDown(self):
        self.db.remove()

    def test_upgrade_runs_twice_and_lookups_use_the_indexes(self):
        for _ in range(2):
            with open(upgrade_script("sqlite"), "rb") as sql:
                subprocess.run(["sqlite3", "-bail", self.db.path], stdin=sql, check=True, capture_output=True)
        for statement, index in LOOKUPS:
            plan = " ".join(" ".join(row) for row in self.db.execute("EXPLAIN QUERY PLAN " + statement))
            self.assertIn(index, plan.upper(), statement)


class TestPostgreSQL(unittest.TestCase):
    def setUp(self):
        self.db = fh.PgDatabase()

    def tearDown(self):
        self.db.remove()

    def psql_file(self, path):
        service = self.db.service
        subprocess.run(["psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-h", service["Host"], "-p",
                        str(service["Port"]), "-U", service["User"], "-d", service["Database"], "-f", path],
                       check=True, capture_output=True)

    def test_upgrade_runs_twice_and_lookups_use_the_indexes(self):
        for _ in range(2):
            self.psql_file(upgrade_script("postgresql"))
        for statement, index in LOOKUPS:
            # The demo tables are tiny: without this the planner rightly prefers a scan.
            plan = self.db.execute("SET enable_seqscan = off; EXPLAIN " + statement)
            self.assertIn(index.lower(), " ".join(" ".join(row) for row in plan).lower(), statement)


if __name__ == "__main__":
    fh.main(TestSQLite, TestPostgreSQL)
