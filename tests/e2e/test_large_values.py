"""Message values of 20 MB over SOAP, on SQLite and on PostgreSQL: a value
longer than its column is refused on both (never stored whole), the intake
register keeps it cut with a mark, the administration page and its JSON stay
small, the log cuts it, and the process is back at its resting size soon after
eight such failures at once."""

import concurrent.futures
import json
import os
import time
import unittest

import fenk_harness as fh

APPLICATION = fh.fixture("olo_aanbieden_aanvraag.xml")
TOKEN = "beheer-token-large"
HUGE = 20 * 1024 * 1024


def with_number(number, message_id):
    return (APPLICATION.replace("<LVO:aanvraagnummer>1234567</LVO:aanvraagnummer>",
                                f"<LVO:aanvraagnummer>{number}</LVO:aanvraagnummer>")
            .replace("uuid:6f1e5c2a-9d3b-4e8f-a1c7-2b4d8e9f0a13", message_id))


def rss_bytes(pid):
    with open(f"/proc/{pid}/status", encoding="ascii") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) * 1024
    raise RuntimeError("no VmRSS")


class LargeValues:
    """Mixin: subclasses name their database class."""

    def setUp(self):
        self.db = self.database_class()
        beheer = f"[Beheer]\nAan=T\nToken={fh.encode(TOKEN)}\n\n"
        self.home = fh.make_home(self.db.service, log_level=4, extra_ini=beheer)
        self.server = fh.FenkServer(self.home).start()

    def tearDown(self):
        status = self.server.stop()
        self.db.remove()
        self.home.remove()
        self.assertEqual(status, 0)

    def setolo(self, message):
        """The result code, "fault" for a SOAP fault (a refused permit row is
        one), "HTTP n: ..." for anything else; every answer is small."""
        response = fh.post_soap(self.server.soap_url, fh.setolo_envelope(message, "DMS-1"),
                                fh.soap_action("nb_olo_setolo"), timeout=120)
        self.assertLess(len(response.body), 10_000)
        if response.status == 200:
            return fh.return_text(response)
        if response.status == 500 and b"<faultstring>" in response.body:
            return "fault"
        return f"HTTP {response.status}: {response.text[-600:]}"

    def page(self, query=""):
        return fh.http_request("GET", f"{self.server.module_url}/beheer/{query}",
                               headers={"Authorization": f"Bearer {TOKEN}"})

    def test_a_huge_application_number_is_refused_and_bounded_in_the_register_page_and_log(self):
        self.assertEqual(self.setolo(with_number("7" * HUGE, "huge-1")), "fault")
        # Longer than DVLVOAANVRAAGNR: refused on SQLite as on PostgreSQL, nothing half-written.
        self.assertEqual(int(self.db.execute("select count(*) from TBOMGVERGUNNING")[0][0]), 0)
        [[length, kept]] = self.db.execute(
            "select length(DVAANVRAAGNR), case when DTBERICHT is null then 'F' else 'T' end"
            " from TBOLOONTVANGST")
        self.assertLess(int(length), 1000)
        self.assertEqual(kept, "T")  # the message itself is kept whole, packed
        for _ in range(12):
            self.assertEqual(self.setolo(with_number("7" * HUGE, f"huge-{_ + 2}")), "fault")
        listing = self.page("?format=json")
        self.assertEqual(listing.status, 200)
        self.assertLess(len(listing.body), 100_000)
        deliveries = json.loads(listing.text)["deliveries"]
        self.assertEqual(len(deliveries), 13)
        self.assertTrue(deliveries[0]["applicationNumber"].startswith("7777"))
        self.assertIn("ingekort", deliveries[0]["applicationNumber"])
        html = self.page()
        self.assertEqual(html.status, 200)
        self.assertLess(len(html.body), 200_000)
        self.assertLess(os.path.getsize(self.home.log_path), 1_000_000)

    def test_a_huge_function_text_is_cut_in_the_log(self):
        message = APPLICATION.replace("<StUF:functie>AanbiedenAanvraag</StUF:functie>",
                                      "<StUF:functie>" + "Q" * HUGE + "</StUF:functie>")
        self.assertEqual(self.setolo(message), "500")
        log = self.home.read_log()
        self.assertLess(len(log), 100_000)
        self.assertIn("Geen geldige functie: QQQQ", log)
        self.assertIn("ingekort", log)

    def test_the_process_returns_to_its_resting_size_after_eight_huge_failures(self):
        pid = self.server.process.pid
        with concurrent.futures.ThreadPoolExecutor(8) as pool:
            warm = list(pool.map(self.setolo, [with_number(f"W{i}", f"warm-{i}") for i in range(8)]))
        self.assertEqual(warm, ["0"] * 8)
        time.sleep(2)
        rest = rss_bytes(pid)
        with concurrent.futures.ThreadPoolExecutor(8) as pool:
            # Digits that do not pack small: the kept text too is megabytes.
            numbers = [os.urandom(HUGE // 2).hex() for _ in range(8)]
            answers = list(pool.map(self.setolo, [with_number(n, f"big-{i}") for i, n in enumerate(numbers)]))
        self.assertEqual(answers, ["fault"] * 8)
        time.sleep(10)
        after = rss_bytes(pid)
        self.assertLess(after, rest * 1.2, f"resting {rest >> 20} MiB, 10 s after {after >> 20} MiB")


class LargeValuesOnSqlite(LargeValues, unittest.TestCase):
    database_class = fh.SqliteDatabase


class LargeValuesOnPostgreSql(LargeValues, unittest.TestCase):
    database_class = fh.PgDatabase


if __name__ == "__main__":
    fh.main(LargeValuesOnSqlite, LargeValuesOnPostgreSql)
