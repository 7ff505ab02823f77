"""What a message can do to the service log, at level 7 over real HTTP: no
text from a message ever starts a log line, whatever line-break character it
carries (a child element in the function name or the application number, CR,
LF, U+0085, U+2028), and personal data is masked unless switched off. And
what the log says about refused rows is true: on PostgreSQL a refused row
makes the message be processed once more with savepoints, and only that
attempt's lines are written."""

import os
import re
import unittest

import fenk_harness as fh

FORGED = "12:00:00 ! TOloWorker - fake"
OUR_LINE = re.compile(r"^\d\d:\d\d:\d\d ! (Created New Log File$|Datum \d\d-\d\d-\d{4}$|[A-Za-z]\w* - )")


class LogLinesTest(unittest.TestCase):
    def start(self, log_keys="", level=7):
        self.db = fh.SqliteDatabase()
        self.home = fh.make_home(self.db.service, log_level=level)
        with open(self.home.ini_path, encoding="utf-8") as f:
            self.home.write_ini(f.read().replace("[Log]\n", "[Log]\n" + log_keys))
        self.server = fh.FenkServer(self.home).start()

    def tearDown(self):
        status = self.server.stop()
        self.home.remove()
        self.db.remove()
        self.assertEqual(status, 0, self.server.stderr_text())

    def setolo(self, message):
        response = fh.post_soap(self.server.soap_url, fh.setolo_envelope(message, "DMS-1"),
                                fh.soap_action("nb_olo_setolo"))
        return fh.return_text(response)

    def log_lines(self):
        # splitlines() breaks at every character a reader could take for a line end.
        return self.home.read_log().splitlines()

    def getversie(self):
        return fh.post_soap(self.server.soap_url, fh.call_envelope("nb_olo_getversie"),
                            fh.soap_action("nb_olo_getversie"))

    def test_a_log_file_moved_away_while_serving_is_followed_by_a_new_one(self):
        self.start(level=1)
        self.assertEqual(fh.return_text(self.getversie()), "3.0.4.3")
        moved = self.home.log_path + ".1"
        os.rename(self.home.log_path, moved)
        self.assertEqual(fh.return_text(self.getversie()), "3.0.4.3")
        with open(moved, encoding="utf-8") as f:
            before = f.read().splitlines()
        after = self.log_lines()
        self.assertRegex(after[0], r"^\d\d:\d\d:\d\d ! Created New Log File$")
        self.assertEqual([line[11:] for line in after[1:]],
                         ["TOloWorker - fenk.ini inlezen", "TOloWorker - bepaal dll-naam", "TOloWorker - ok",
                          "TOloService - verwijder FObjWorker"])
        self.assertTrue(before[-1].endswith("TOloService - verwijder FObjWorker"), before)
        self.getversie()
        with open(moved, encoding="utf-8") as f:
            self.assertEqual(f.read().splitlines(), before)

    def test_a_log_file_that_cannot_be_written_ends_the_call_in_a_fault_naming_it(self):
        self.start(level=1)
        self.assertEqual(fh.return_text(self.getversie()), "3.0.4.3")
        os.remove(self.home.log_path)
        os.mkdir(self.home.log_path)  # a directory cannot be appended to
        try:
            response = self.getversie()
            self.assertEqual(response.status, 500)
            self.assertIn("cannot write log file " + self.home.log_path, response.text)
        finally:
            os.rmdir(self.home.log_path)
        self.assertEqual(fh.return_text(self.getversie()), "3.0.4.3")

    def test_no_message_text_starts_a_log_line(self):
        self.start()
        application = fh.fixture("olo_aanbieden_aanvraag.xml")
        function = "<StUF:functie>AanbiedenAanvraag</StUF:functie>"
        for breaker in ("\r\n", "\n", "\r", "\u0085", "\u2028", "\u2029"):
            forged = f"<StUF:functie>Onbekend<x/>{breaker}{FORGED}</StUF:functie>"
            self.assertEqual(self.setolo(application.replace(function, forged)), "500", repr(breaker))
        follow_up = fh.fixture("olo_intrekken_aanvraag.xml").replace(
            "<LVO:aanvraagnummer>1234567", f"<LVO:aanvraagnummer>7654321<x/>\u2028{FORGED}")
        self.assertIsNotNone(self.setolo(follow_up))

        lines = self.log_lines()
        self.assertTrue(any("Geen geldige functie: Onbekend\\r\\n12:00:00" in line for line in lines))
        for line in lines:
            self.assertRegex(line, OUR_LINE)
            self.assertNotRegex(line, r"^\d\d:\d\d:\d\d ! TOloWorker - fake")

    def test_personal_data_is_masked_by_default_and_shown_when_switched_off(self):
        self.start()
        self.assertEqual(self.setolo(fh.fixture("olo_aanbieden_aanvraag.xml")), "0")
        log = self.home.read_log()
        self.assertIn("&lt;BG:bsn&gt;***&lt;/BG:bsn&gt;", log)
        for personal in ("123456782", "Ĳsselmuïden", "jp.vanderijsselmuiden@example.nl", "070-3456789"):
            self.assertNotIn(personal, log)

    def test_switched_off_the_log_says_so_and_shows_the_message(self):
        self.start(log_keys="VerbergPersoonsgegevens=F\n")
        self.setolo(fh.fixture("olo_aanbieden_aanvraag.xml"))
        log = self.home.read_log()
        self.assertIn("TvelLog - VerbergPersoonsgegevens=F", log)
        self.assertIn("123456782", log)


PART_REFUSED = ("CREATE UNIQUE INDEX ux_test_part ON TBTOESTEMMINGEN (DVWERKZAAMHEDEN)",
                "INSERT INTO TBTOESTEMMINGEN (DVWERKZAAMHEDEN) VALUES ('Kappen')")
ADVICE_REFUSED = ("CREATE UNIQUE INDEX ux_test_advice ON TBADVIEZEN (DVCODEADVIESINSTANTIES)",
                  "INSERT INTO TBADVIEZEN (DVCODEADVIESINSTANTIES) VALUES ('BRW')")


class RefusedRowLinesTest(unittest.TestCase):

    def test_only_the_rows_really_refused_are_logged_once(self):
        cases = [  # refusals, parts stored, advice requests stored, the refusal lines in order
            ("advice", ADVICE_REFUSED, [["Bouwen"], ["Kappen"], ["Uitrit"], ["Monument"]],
             [["MON"], ["BOM"], ["WLS"]], ["Adviesaanvraag aan 'BRW' voor aanvraag '1234567' niet opgeslagen"]),
            # The advice of "BOM" is asked for felling only, whose part is refused.
            ("part and advice", PART_REFUSED + ADVICE_REFUSED, [["Bouwen"], ["Uitrit"], ["Monument"]],
             [["MON"], ["WLS"]], ["Update van dataset 'TblTbWorker' mislukt! (1 fouten)",
                                  "Adviesaanvraag aan 'BRW' voor aanvraag '1234567' niet opgeslagen"]),
        ]
        for name, refusals, parts, advice, expected in cases:
            with self.subTest(name):
                db = fh.PgDatabase()
                home = fh.make_home(db.service, log_level=2)
                try:
                    for sql in refusals:
                        db.execute(sql)
                    with fh.FenkServer(home).start() as server:
                        response = fh.post_soap(server.soap_url,
                                                fh.setolo_envelope(fh.fixture("olo_aanbieden_aanvraag.xml"), "DMS-1"),
                                                fh.soap_action("nb_olo_setolo"))
                        self.assertEqual(fh.return_text(response), "0")
                    stored = "where DNKEYOMGVERGUNNINGEN is not null order by DNKEY"
                    self.assertEqual(db.execute(f"select DVWERKZAAMHEDEN from TBTOESTEMMINGEN {stored}"), parts)
                    self.assertEqual(db.execute(f"select DVCODEADVIESINSTANTIES from TBADVIEZEN {stored}"), advice)
                    lines = home.read_log().splitlines()
                    refused = [line for line in lines if "mislukt!" in line or "niet opgeslagen" in line]
                    self.assertEqual(len(refused), len(expected), "\n".join(refused))
                    for line, text in zip(refused, expected):
                        self.assertIn(text, line)
                    self.assertEqual(sum("opnieuw verwerkt, nu met savepoints" in line for line in lines), 1)
                finally:
                    home.remove()
                    db.remove()


if __name__ == "__main__":
    fh.main(LogLinesTest, RefusedRowLinesTest)
