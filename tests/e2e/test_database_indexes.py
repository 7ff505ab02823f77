"""Every upgrade script of db/upgrade runs, in name order, with its client's
stop-on-error setting, and again (an installation may run them twice): on a
database of db/schema, where the scripts make every index db/schema makes and
the service's upper-cased look-ups find their expression indexes; and on one
that holds only the tables and views the service reads and owns, where the
service then takes an application."""

import glob
import os
import re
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

# Tables of db/schema that the service reads only through views (VWKOPTOESTADV,
# VWPROCEDURES_SOORTVERG, VWPROCEDURESTAPPEN): an installation's views read
# tables of its own, under names of its own.
UNDER_VIEWS = ("TBADVIESINSTANTIES", "TBKOPTOESTADV", "TBPROCEDURES", "TBPROCSOORTVERG")
REGISTER = "TBOLOONTVANGST"  # the service's own table, made by an upgrade script


def scripts(vendor, folder=""):
    return sorted(glob.glob(os.path.join(fh.source_dir(), "db", "upgrade", folder, f"*.{vendor}.sql")))


def schema_indexes(vendor):
    """{index: table} of every index db/schema makes."""
    with open(os.path.join(fh.source_dir(), "db", "schema", f"{vendor}.sql"), encoding="utf-8") as f:
        found = re.findall(r"CREATE (?:UNIQUE )?INDEX (?:IF NOT EXISTS )?(\w+) ON (\w+)", f.read())
    return {index.upper(): table.upper() for index, table in found}


class UpgradeScripts:
    """Mixin: subclasses name the vendor and say how to run a script and list the indexes."""

    def setUp(self):
        self.db = self.database_class()
        self.indexes_of_schema = schema_indexes(self.vendor)
        # An installation's schema has none of them: the scripts must make them.
        for index in self.indexes_of_schema:
            self.db.execute(f"DROP INDEX {index}")

    def tearDown(self):
        self.db.remove()

    def run_scripts(self, paths):
        """Each script with the client's stop-on-error setting; their messages."""
        messages = ""
        for path in paths:
            with open(path, "rb") as sql:
                result = subprocess.run(self.client(), stdin=sql, capture_output=True)
            self.assertEqual(result.returncode, 0, f"{os.path.basename(path)}: {result.stderr.decode()}")
            messages += result.stderr.decode()
        return messages

    def keep_only_what_the_service_reads_and_owns(self):
        for table in UNDER_VIEWS:
            self.db.execute(f"ALTER TABLE {table} RENAME TO EIGEN{table[2:]}")
        self.db.execute(f"DROP TABLE {REGISTER}")

    def test_on_the_full_schema_the_scripts_make_every_index_of_the_schema(self):
        for _ in range(2):
            self.run_scripts(scripts(self.vendor) + scripts(self.vendor, "optional"))
        self.assertEqual(set(self.indexes_of_schema) - self.indexes(), set())
        for statement, index in LOOKUPS:
            self.assertIn(index, self.plan(statement), statement)

    def test_on_a_schema_of_only_what_the_service_reads_and_owns(self):
        self.keep_only_what_the_service_reads_and_owns()
        for _ in range(2):
            messages = self.run_scripts(scripts(self.vendor))
        of_service_tables = {i for i, table in self.indexes_of_schema.items() if table not in UNDER_VIEWS}
        self.assertEqual(of_service_tables - self.indexes(), set())
        self.assertEqual(self.indexes() & (set(self.indexes_of_schema) - of_service_tables), set())
        self.check_skipped(messages)
        # The views still read the renamed tables, and the service needs nothing more.
        home = fh.make_home(self.db.service, log_level=1)
        server = fh.FenkServer(home).start()
        try:
            envelope = fh.setolo_envelope(fh.fixture("olo_aanbieden_aanvraag.xml"), "DMS-1")
            response = fh.post_soap(server.soap_url, envelope, fh.soap_action("nb_olo_setolo"))
            self.assertEqual(fh.return_text(response), "0", home.read_log()[-2000:])
            self.assertNotEqual(self.db.execute("select count(*) from TBADVIEZEN"), [["0"]])
            self.assertEqual(self.db.execute(f"select count(*) from {REGISTER}"), [["1"]])
        finally:
            self.assertEqual(server.stop(), 0)
            home.remove()


class TestSQLite(UpgradeScripts, unittest.TestCase):
    vendor = "sqlite"
    database_class = fh.SqliteDatabase

    def client(self):
        return ["sqlite3", "-bail", self.db.path]

    def indexes(self):
        return {row[0].upper() for row in self.db.execute("select name from sqlite_master where type = 'index'")}

    def plan(self, statement):
        return " ".join(" ".join(row) for row in self.db.execute("EXPLAIN QUERY PLAN " + statement)).upper()

    def check_skipped(self, messages):
        pass  # the indexes under the views are in an optional script of their own


class TestPostgreSQL(UpgradeScripts, unittest.TestCase):
    vendor = "postgresql"
    database_class = fh.PgDatabase

    def client(self):
        return fh._psql(fh.pg_service(), self.db.service["Database"], "-v", "ON_ERROR_STOP=1")

    def indexes(self):
        return {row[0].upper() for row in self.db.execute(
            "select indexname from pg_indexes where schemaname = 'public' and indexname not like '%_pkey'")}

    def plan(self, statement):
        # The demo tables are tiny: without this the planner rightly prefers a scan.
        rows = self.db.execute("SET enable_seqscan = off; EXPLAIN " + statement)
        return " ".join(" ".join(row) for row in rows).upper()

    def check_skipped(self, messages):
        for index in ("IX_ADVIESINST_CODE", "IX_KOPTOESTADV_SOORT", "IX_PROCSOORTVERG_SOORT"):
            self.assertIn(f"index {index} skipped", messages)


if __name__ == "__main__":
    fh.main(TestSQLite, TestPostgreSQL)
