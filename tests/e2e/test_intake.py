"""Exactly-once intake over SOAP, on SQLite and on PostgreSQL: a message
delivered again (one after the other, at once from many clients, through two
hosts on one database) makes one case and every answer is the first one's; a
failed delivery is kept and succeeds once the settings are mended; a COMMIT
whose answer is lost is not processed a second time; kept texts expire."""

import concurrent.futures
import os
import subprocess
import time
import unittest

import fenk_harness as fh
from db_cut_proxy import DbCutProxy

APPLICATION = fh.fixture("olo_aanbieden_aanvraag.xml")
IDENTITY = "uuid:6f1e5c2a-9d3b-4e8f-a1c7-2b4d8e9f0a13"
BREAK_DEFAULT_KIND = ("update TBINITIALISATIE set DFNUMBER2 = 999"
                      " where DVSECTIE = 'Koppeling OLO' and DVITEM = 'Onbekende vergunning'")
MEND_DEFAULT_KIND = BREAK_DEFAULT_KIND.replace("999", "1")


def setolo(url, message, dms_code="DMS-1"):
    """One call; its answer, or "HTTP n: text" for anything but a SOAP answer."""
    response = fh.post_soap(url, fh.setolo_envelope(message, dms_code), fh.soap_action("nb_olo_setolo"))
    if response.status != 200:
        return f"HTTP {response.status}: {response.text[:400]}"
    return fh.return_text(response)


class IntakeRegister:
    """Mixin: subclasses name their database class."""

    def setUp(self):
        self.db = self.database_class()
        self.homes, self.servers = [], []
        self.start_host()

    def tearDown(self):
        statuses = [server.stop() for server in self.servers]
        self.db.remove()
        for home in self.homes:
            home.remove()
        self.assertEqual(statuses, [0] * len(statuses))

    def start_host(self, service=None, extra_ini=""):
        home = fh.make_home(service or self.db.service, log_level=4, extra_ini=extra_ini)
        self.homes.append(home)
        self.servers.append(fh.FenkServer(home).start())
        return self.servers[-1]

    @property
    def url(self):
        return self.servers[0].soap_url

    def logs(self):
        return "\n".join(home.read_log()[-4000:] for home in self.homes)

    def cases(self):
        return int(self.db.execute("select count(*) from TBOMGVERGUNNING")[0][0])

    def register(self):
        """(claim, result, duplicate, conflict, text kept) per row, in order."""
        return [tuple(row) for row in self.db.execute(
            "select DLCLAIM, coalesce(cast(DNRESULTAAT as varchar(10)), '-'), DLDUPLICAAT, DLCONFLICT,"
            " case when DTBERICHT is null then 'F' else 'T' end from TBOLOONTVANGST order by DNKEY")]

    def assert_one_case_and_duplicates(self, answers, duplicates):
        self.assertEqual(answers, ["0"] * (duplicates + 1), self.logs())
        self.assertEqual(self.cases(), 1)
        rows = self.register()
        self.assertEqual(sorted(rows), sorted([("T", "0", "F", "F", "F")] + [("F", "0", "T", "F", "F")] * duplicates))
        self.assertEqual(self.db.execute("select DVIDENTITEIT, DVZAAKCODE from TBOLOONTVANGST where DLCLAIM = 'T'"),
                         [[IDENTITY, "OLO-R00001"]])

    def test_delivered_twice_in_a_row(self):
        answers = [setolo(self.url, APPLICATION) for _ in range(2)]
        self.assert_one_case_and_duplicates(answers, 1)
        self.assertIn("is al verwerkt", self.homes[0].read_log())
        metrics = fh.http_request("GET", self.servers[0].base_url + "/metrics")
        self.assertIn('olo_duplicates_total{module="Nb_Olo"} 1', metrics.text)

    def test_delivered_at_once_by_eight_clients(self):
        with concurrent.futures.ThreadPoolExecutor(8) as pool:
            answers = list(pool.map(lambda _: setolo(self.url, APPLICATION), range(8)))
        self.assert_one_case_and_duplicates(answers, 7)

    def test_delivered_at_once_through_two_hosts(self):
        second = self.start_host()
        urls = [self.url, second.soap_url] * 4
        with concurrent.futures.ThreadPoolExecutor(8) as pool:
            answers = list(pool.map(lambda url: setolo(url, APPLICATION), urls))
        self.assert_one_case_and_duplicates(answers, 7)

    def test_a_failed_delivery_is_kept_and_succeeds_once_mended(self):
        self.db.execute(BREAK_DEFAULT_KIND)
        self.assertEqual(setolo(self.url, APPLICATION), "501")
        self.assertEqual(self.cases(), 0)
        self.db.execute(MEND_DEFAULT_KIND)
        self.assertEqual(setolo(self.url, APPLICATION), "0")
        self.assertEqual(setolo(self.url, APPLICATION), "0")
        self.assertEqual(self.cases(), 1)
        self.assertEqual(self.register(), [("F", "501", "F", "F", "T"), ("T", "0", "F", "F", "F"),
                                           ("F", "0", "T", "F", "F")])

    def test_the_same_identity_with_other_content_is_a_conflict(self):
        self.assertEqual(setolo(self.url, APPLICATION), "0")
        changed = APPLICATION.replace("met een serre", "met een schuur", 1)
        self.assertNotEqual(changed, APPLICATION)
        self.assertEqual(setolo(self.url, changed), "0")
        self.assertEqual(self.cases(), 1)
        self.assertEqual(self.register(), [("T", "0", "F", "F", "F"), ("F", "0", "T", "T", "T")])
        self.assertIn("andere inhoud", self.homes[0].read_log())

    def test_kept_texts_older_than_bewaardagen_are_dropped(self):
        self.db.execute(
            "insert into TBOLOONTVANGST (DVIDENTITEIT, DLCLAIM, DDONTVANGEN, DNRESULTAAT, DTBERICHT)"
            " values ('oud', 'F', '2020-01-01 10:00:00', 501, 'eJwDAAAAAAE=')")
        self.db.execute(BREAK_DEFAULT_KIND)
        self.assertEqual(setolo(self.url, APPLICATION), "501")
        self.assertEqual(self.db.execute(
            "select DVIDENTITEIT, case when DTBERICHT is null then 'F' else 'T' end"
            " from TBOLOONTVANGST order by DNKEY"), [["oud", "F"], [IDENTITY, "T"]])

    def test_a_lost_commit_answer_then_a_redelivery_makes_one_case(self):
        if self.database_class is not fh.PgDatabase:
            self.skipTest("the proxy speaks to PostgreSQL")
        # Passes the COMMIT on and drops the connection before its answer comes back.
        proxy = DbCutProxy(self.db.service["Host"], self.db.service["Port"])
        try:
            host = self.start_host(dict(self.db.service, Port=proxy.port))
            proxy.arm("after")
            answer = setolo(host.soap_url, APPLICATION)
            self.assertTrue(answer.startswith("HTTP 500"), answer)
            self.assertEqual(proxy.cuts, 1)
            self.assertEqual(self.cases(), 1)
            self.assertEqual(setolo(host.soap_url, APPLICATION), "0")
            self.assertEqual(self.cases(), 1)
            self.assertEqual(self.register(), [("T", "0", "F", "F", "F"), ("F", "0", "T", "F", "F")])
        finally:
            proxy.close()

    def test_not_well_formed_messages_answer_310_and_store_nothing(self):
        tables = ("TBOMGVERGUNNING", "TBCONTACTADRESSEN", "TBOMGOLOBERICHTEN", "TBTOESTEMMINGEN")
        count = "select " + ", ".join(f"(select count(*) from {t})" for t in tables)
        messages = not_well_formed_messages()
        for name, text in messages:
            with self.subTest(name):
                self.assertEqual(setolo(self.url, text), "310")
        self.assertEqual(self.db.execute(count), [["0"] * len(tables)])
        # Nothing of the case is stored; the register holds one refused row per delivery, never a claim.
        self.assertEqual(self.db.execute("select DVIDENTITEIT, DLCLAIM, DNRESULTAAT from TBOLOONTVANGST"),
                         [["(geen)", "F", "310"]] * len(messages))
        self.db.execute("delete from TBOLOONTVANGST")
        self.assertEqual([setolo(self.url, blank) for blank in ("", "  \n ")], ["300", "300"])
        # The text arrives decoded: its own encoding declaration does not matter.
        declared = APPLICATION.replace('encoding="UTF-8"', 'encoding="ISO-8859-1"', 1)
        self.assertEqual(setolo(self.url, declared), "0")

    def test_deliveries_refused_before_processing_are_registered_with_their_reason(self):
        unknown_function = APPLICATION.replace("<StUF:functie>AanbiedenAanvraag<", "<StUF:functie>Onbekend<", 1)
        cases = [
            ("empty", "", "300", "(geen)", "Foute invoer: PcsXmlBericht is leeg"),
            ("not well-formed", APPLICATION[:len(APPLICATION) // 2], "310", "(geen)",
             f"Bericht is geen goedgevormde XML, niet verwerkt: %; wsa:MessageID als tekst gelezen: {IDENTITY}"),
            ("unknown function", unknown_function, "500", IDENTITY, "Geen geldige functie: Onbekend"),
        ]
        for name, text, code, _, _ in cases:
            with self.subTest(name):
                self.assertEqual(setolo(self.url, text), code)
        rows = self.db.execute("select DVIDENTITEIT, DLCLAIM, cast(DNRESULTAAT as varchar(10)), DVFOUT,"
                               " case when DTBERICHT is null then 'F' else 'T' end from TBOLOONTVANGST"
                               " order by DNKEY")
        self.assertEqual([row[:3] for row in rows], [[identity, "F", code] for _, _, code, identity, _ in cases])
        for (name, _, _, _, reason), row in zip(cases, rows):
            with self.subTest(name):
                start, _, end = reason.partition("%")
                self.assertTrue(row[3].startswith(start) and row[3].endswith(end), row[3])
        # The broken and the refused texts are kept (BewaarBerichten "mislukt").
        self.assertEqual([row[4] for row in rows[1:]], ["T", "T"])
        # A refused row claims nothing: the same identity, now sent whole, is processed.
        self.assertEqual(setolo(self.url, APPLICATION), "0")
        self.assertEqual(self.cases(), 1)

    def test_a_message_processed_again_with_savepoints_claims_once(self):
        if self.database_class is not fh.PgDatabase:
            self.skipTest("only PostgreSQL loses the transaction over a refused row")
        # Every advice request is refused: the fast path loses the transaction, the second run stores the case.
        self.db.execute("ALTER TABLE TBADVIEZEN ADD CONSTRAINT CK_NO_ADVICE CHECK (DNKEY < 0) NOT VALID")
        answers = [setolo(self.url, APPLICATION) for _ in range(2)]
        self.assertIn("opnieuw verwerkt, nu met savepoints", self.homes[0].read_log())
        self.assert_one_case_and_duplicates(answers, 1)

    def test_a_delivery_waits_at_most_poolwaitseconds_for_a_concurrent_one(self):
        if self.database_class is not fh.PgDatabase:
            self.skipTest("SQLite waits for a writer as long as its busy timeout")
        host = self.start_host(dict(self.db.service, PoolWaitSeconds=1))
        # Another delivery of the identity holds its claim, uncommitted, for 4 s.
        holder = subprocess.Popen(fh._psql(fh.pg_service(), self.db.service["Database"]) + [
            "-c", "begin; insert into TBOLOONTVANGST (DVIDENTITEIT, DLCLAIM, DNRESULTAAT)"
                  f" values ('{IDENTITY}', 'T', 0); select pg_sleep(4); rollback;"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            time.sleep(1)
            started = time.monotonic()
            answer = fh.post_soap(host.soap_url, fh.setolo_envelope(APPLICATION, "DMS-1"),
                                  fh.soap_action("nb_olo_setolo"))
            self.assertLess(time.monotonic() - started, 3)
            self.assertEqual(answer.status, 500)
            self.assertIn("1 seconden (PoolWaitSeconds)", answer.text)
        finally:
            holder.wait(10)
        # The holder rolled back: the identity is free again.
        self.assertEqual(setolo(host.soap_url, APPLICATION), "0")
        self.assertEqual(self.cases(), 1)

    def test_the_upgrade_script_adds_the_register_and_may_run_again(self):
        self.db.execute("drop table TBOLOONTVANGST")
        kind = "postgresql" if self.database_class is fh.PgDatabase else "sqlite"
        script = os.path.join(fh.source_dir(), "db", "upgrade", f"002-intake-register.{kind}.sql")
        for _ in range(2):
            with open(script, "rb") as sql:
                if kind == "sqlite":
                    command = ["sqlite3", "-bail", self.db.path]
                else:
                    command = fh._psql(fh.pg_service(), self.db.service["Database"], "-v", "ON_ERROR_STOP=1")
                subprocess.run(command, stdin=sql, check=True, capture_output=True)
        # A fresh host: the one started before the upgrade remembers that the table was missing.
        host = self.start_host()
        self.assertEqual([setolo(host.soap_url, APPLICATION) for _ in range(2)], ["0", "0"])
        self.assertEqual(self.cases(), 1)

    def test_without_the_register_table_every_delivery_is_processed(self):
        self.db.execute("drop table TBOLOONTVANGST")
        self.assertEqual([setolo(self.url, APPLICATION) for _ in range(2)], ["0", "0"])
        self.assertEqual(self.cases(), 2)
        self.assertEqual(self.homes[0].read_log().count("TBOLOONTVANGST ontbreekt"), 1)


def not_well_formed_messages():
    """(what is wrong, message text) pairs: each answered 310 with nothing stored."""
    half = len(APPLICATION) // 2
    cases = [
        ("cut short", APPLICATION[:half]),
        ("closing tag deleted", APPLICATION.replace("</LVO:werkzaamheid>", "", 1)),
        ("unescaped ampersand", APPLICATION.replace("Bouwen en kappen", "Bouwen & kappen")),
        ("unknown entity", APPLICATION.replace("Bouwen en kappen", "Bouwen &en; kappen")),
        ("reference to U+0001", APPLICATION.replace("Bouwen en kappen", "Bouwen &#1; kappen")),
        ("reference to U+FFFE", APPLICATION.replace("Bouwen en kappen", "Bouwen &#xFFFE; kappen")),
        ("second root element", APPLICATION + "<soapenv:Envelope/>"),
        ("text after the root", APPLICATION + "tail"),
        ("attribute twice", APPLICATION.replace("<LVO:aanvraagGegevens>", '<LVO:aanvraagGegevens a="1" a="2">', 1)),
    ]
    for name, text in cases:
        assert text != APPLICATION, name
    return cases


class IntakeOnSqlite(IntakeRegister, unittest.TestCase):
    database_class = fh.SqliteDatabase


class IntakeOnPostgreSql(IntakeRegister, unittest.TestCase):
    database_class = fh.PgDatabase


if __name__ == "__main__":
    fh.main(IntakeOnSqlite, IntakeOnPostgreSql)
