"""The administration page of the intake register over HTTP, on SQLite and
on PostgreSQL: the list and counts as JSON, a kept failure processed again
(by the page's JSON and by `fenkserver --replay`), and every refusal: page
switched off, forwarding headers, a foreign Host, a missing or wrong token,
a replay without its form token or from another Origin."""

import base64
import http.client
import json
import os
import unittest

import fenk_harness as fh

APPLICATION = fh.fixture("olo_aanbieden_aanvraag.xml")
TOKEN = "beheer-token-7f3a"
BREAK_DEFAULT_KIND = ("update TBINITIALISATIE set DFNUMBER2 = 999"
                      " where DVSECTIE = 'Koppeling OLO' and DVITEM = 'Onbekende vergunning'")
MEND_DEFAULT_KIND = BREAK_DEFAULT_KIND.replace("999", "1")
PERSONAL_DATA = ("123456782", "987654321", "Ĳsselmuïden", "O'Connor", "Bakker")


def beheer_ini(**keys):
    settings = {"Aan": "T", "Token": fh.encode(TOKEN)}
    settings.update(keys)
    return "[Beheer]\n" + "".join(f"{k}={v}\n" for k, v in settings.items() if v is not None) + "\n"


class BeheerPage:
    """Mixin: subclasses name their database class."""

    def setUp(self):
        self.db = self.database_class()
        self.home = fh.make_home(self.db.service, log_level=4, extra_ini=beheer_ini())
        self.server = fh.FenkServer(self.home).start()
        self.page = f"{self.server.module_url}/beheer/"
        self.origin = self.server.base_url

    def tearDown(self):
        status = self.server.stop()
        self.db.remove()
        self.home.remove()
        self.assertEqual(status, 0)

    def setolo(self, message=APPLICATION):
        response = fh.post_soap(self.server.soap_url, fh.setolo_envelope(message, "DMS-7"),
                                fh.soap_action("nb_olo_setolo"))
        return fh.return_text(response) if response.status == 200 else f"HTTP {response.status}"

    def get(self, url=None, headers=None, token=TOKEN):
        all_headers = {"Authorization": f"Bearer {token}"} if token else {}
        all_headers.update(headers or {})
        return fh.http_request("GET", url or self.page + "?format=json", headers=all_headers)

    def listing(self):
        response = self.get()
        self.assertEqual(response.status, 200, response.text)
        return json.loads(response.text)

    def replay(self, key, form_token=None, origin=None, headers=None):
        form_token = self.listing()["formToken"] if form_token is None else form_token
        all_headers = {"Authorization": f"Bearer {TOKEN}", "Origin": origin or self.origin,
                       "Content-Type": "application/x-www-form-urlencoded"}
        all_headers.update(headers or {})
        return fh.http_request("POST", self.page + "replay?format=json", body=f"id={key}&csrf={form_token}",
                               headers=all_headers)

    def failed_then_mended(self):
        """A 501 delivery, kept; the settings then mended. Its register key."""
        self.db.execute(BREAK_DEFAULT_KIND)
        self.assertEqual(self.setolo(), "501")
        self.db.execute(MEND_DEFAULT_KIND)
        [failed] = self.listing()["deliveries"]
        self.assertEqual((failed["result"], failed["replayable"]), (501, True))
        # The service hands the page each code's meaning.
        self.assertIn('"Onbekende vergunning" names no row of TbSoortOmgVerg', failed["meaning"])
        return failed["id"]

    def cases(self):
        return int(self.db.execute("select count(*) from TBOMGVERGUNNING")[0][0])

    def test_the_json_lists_deliveries_and_counts_without_personal_data(self):
        self.assertEqual(self.setolo(), "0")
        self.assertEqual(self.setolo(), "0")
        response = self.get()
        self.assertEqual(response.status, 200)
        self.assertIn("default-src 'none'", response.headers["content-security-policy"])
        listing = json.loads(response.text)
        rows = [(d["function"], d["applicationNumber"], d["caseCode"], d["result"], d["duplicate"], d["replayable"])
                for d in listing["deliveries"]]
        self.assertEqual(rows, [("Aanbieden aanvraag", "1234567", "OLO-R00001", 0, True, False),
                                ("Aanbieden aanvraag", "1234567", "OLO-R00001", 0, False, False)])
        self.assertEqual([(c["result"], c["count"]) for c in listing["countsPerDay"]], [(0, 2)])
        html = self.get(self.page).text
        for text in (response.text, html):
            for value in PERSONAL_DATA:
                self.assertNotIn(value, text)
        self.assertIn("<svg", html)

    def test_a_kept_failure_replayed_after_mending_makes_one_case(self):
        key = self.failed_then_mended()
        response = self.replay(key)
        self.assertEqual((response.status, json.loads(response.text)), (200, {"id": key, "result": 0}))
        self.assertEqual(self.cases(), 1)
        # The replay was a new delivery of the same identity: a later one is a duplicate.
        self.assertEqual(self.setolo(), "0")
        self.assertEqual(self.cases(), 1)
        results = [(d["result"], d["duplicate"]) for d in self.listing()["deliveries"]]
        self.assertEqual(results, [(0, True), (0, False), (501, False)])
        self.assertEqual(self.db.execute("select DVDMSZAAKCODE from TBOMGVERGUNNING"), [["DMS-7"]])

    def test_fenkserver_replay_answers_with_the_result_in_its_exit_status(self):
        self.db.execute(BREAK_DEFAULT_KIND)
        self.assertEqual(self.setolo(), "501")
        [failed] = self.listing()["deliveries"]
        token_file = os.path.join(self.home.path, "beheer.token")
        with open(token_file, "w") as f:
            f.write(TOKEN + "\n")
        args = ["--replay", str(failed["id"]), "--url", self.page, "--token-file", token_file]
        still_broken = fh.run_fenkserver(args)
        self.assertEqual(still_broken.returncode, 1, still_broken.stderr)
        self.assertIn("result 501", still_broken.stdout)
        self.db.execute(MEND_DEFAULT_KIND)
        # The token on standard input, as --encode reads its text.
        mended = fh.run_fenkserver(args[:-1] + ["-"], input_text=TOKEN)
        self.assertEqual((mended.returncode, mended.stderr), (0, ""))
        self.assertEqual(self.cases(), 1)
        replay = ["--replay", "1", "--url", self.page, "--token-file", "-"]
        self.assertEqual(fh.run_fenkserver(["--replay", "999999", "--url", self.page, "--token-file", token_file])
                         .returncode, 2)
        self.assertEqual(fh.run_fenkserver(replay, input_text="wrong").returncode, 2)
        self.assertEqual(fh.run_fenkserver(["--replay", "1", "--url", f"http://127.0.0.1:{fh.closed_port()}/x/",
                                            "--token-file", token_file]).returncode, 2)
        # A token on the command line would show in the process list: refused before anything is asked.
        on_the_line = fh.run_fenkserver(["--replay", "1", "--url", self.page, "--token", TOKEN])
        self.assertEqual(on_the_line.returncode, 2)
        self.assertIn("process list", on_the_line.stderr)

    def test_refusals(self):
        basic = base64.b64encode(f"beheer:{TOKEN}".encode()).decode()
        self.assertEqual(self.get(headers={"Authorization": f"Basic {basic}"}, token=None).status, 200)
        cases = [
            ("no token", {}, None, 401),
            ("wrong token", {}, "not-the-token", 403),
            ("wrong basic password", {"Authorization": "Basic " + base64.b64encode(b"beheer:x").decode()}, None, 403),
            ("Forwarded", {"Forwarded": "for=203.0.113.9"}, TOKEN, 403),
            ("X-Forwarded-For", {"X-Forwarded-For": "203.0.113.9"}, TOKEN, 403),
            ("X-Real-IP", {"X-Real-IP": "203.0.113.9"}, TOKEN, 403),
            ("foreign Host", {"Host": "rebind.example:80"}, TOKEN, 403),
        ]
        for name, headers, token, status in cases:
            with self.subTest(name):
                response = self.get(headers=headers, token=token)
                self.assertEqual(response.status, status, response.text)
                self.assertNotIn("deliveries", response.text)
        # A request target in absolute form is meant for a proxy; its authority, not Host, names the server.
        connection = http.client.HTTPConnection("127.0.0.1", self.server.port, timeout=30)
        try:
            connection.request("GET", self.page + "?format=json", headers={"Authorization": f"Bearer {TOKEN}"})
            self.assertEqual(connection.getresponse().status, 403)
        finally:
            connection.close()
        self.assertIn('Basic realm="beheer"', self.get(token=None).headers.get("www-authenticate", ""))
        self.assertIn("Beheerpagina geweigerd voor 127.0.0.1", self.home.read_log())

        key = self.failed_then_mended()
        for name, kwargs in [("other Origin", {"origin": "http://evil.example"}),
                             ("no form token", {"form_token": ""}),
                             ("made-up form token", {"form_token": "0" * 64}),
                             ("Forwarded", {"headers": {"X-Forwarded-Host": "a.example"}})]:
            with self.subTest(name):
                self.assertEqual(self.replay(key, **kwargs).status, 403)
        get_replay = self.get(self.page + f"replay?id={key}&format=json")
        self.assertEqual(get_replay.status, 405)
        self.assertEqual(self.cases(), 0)

    def test_wrong_tokens_are_throttled_per_peer(self):
        for attempt in range(5):
            self.assertEqual(self.get(token=f"guess-{attempt}").status, 403, attempt)
        throttled = self.get(token="guess-5")
        self.assertEqual(throttled.status, 429, throttled.text)
        self.assertTrue(1 <= int(throttled.headers["retry-after"]) <= 12, throttled.headers)
        # Not even the right token is compared while the budget is spent.
        self.assertEqual(self.get().status, 429)
        self.assertIn("te veel verkeerde tokens van dit adres", self.home.read_log())

    def test_a_token_written_plain_keeps_the_page_shut(self):
        home = fh.make_home(self.db.service, log_level=1, extra_ini=beheer_ini(Token=TOKEN))
        try:
            with fh.FenkServer(home) as server:
                reason = "Beheerpagina blijft dicht: [Beheer] Token is niet gecodeerd"
                # Said at the host's start, before any request.
                self.assertIn(reason, server.stderr_text())
                self.assertIn(reason, home.read_log())
                page = f"{server.module_url}/beheer/?format=json"
                for token in (TOKEN, "Decryption-Error", "Hex Conversion-error"):
                    with self.subTest(token=token):
                        response = self.get(page, token=token)
                        self.assertEqual(response.status, 403, response.text)
                        self.assertNotIn("deliveries", response.text)
                self.assertEqual(server.stderr_text().count(reason), 1)
                self.assertNotIn(TOKEN, home.read_log())
        finally:
            home.remove()

    def test_a_page_not_switched_on_is_not_there(self):
        home = fh.make_home(self.db.service, extra_ini=beheer_ini(Aan=None))
        try:
            with fh.FenkServer(home) as server:
                self.assertEqual(self.get(f"{server.module_url}/beheer/?format=json").status, 404)
        finally:
            home.remove()


class BeheerInBrowser(unittest.TestCase):
    """The page as an application manager sees it, in headless Chromium: the
    list, the chart, and a kept failure processed again by its button."""

    def setUp(self):
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service
        self.db = fh.SqliteDatabase()
        self.home = fh.make_home(self.db.service, extra_ini=beheer_ini())
        self.server = fh.FenkServer(self.home).start()
        options = webdriver.ChromeOptions()
        for argument in ("--headless=new", "--no-sandbox", "--disable-dev-shm-usage", "--window-size=1280,900"):
            options.add_argument(argument)
        self.browser = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
        self.browser.set_page_load_timeout(30)
        # What a browser's basic-auth prompt would send, set once for the session.
        self.browser.execute_cdp_cmd("Network.enable", {})
        self.browser.execute_cdp_cmd("Network.setExtraHTTPHeaders",
                                     {"headers": {"Authorization": f"Bearer {TOKEN}"}})

    def tearDown(self):
        self.browser.quit()
        self.server.stop()
        self.db.remove()
        self.home.remove()

    def setolo(self):
        response = fh.post_soap(self.server.soap_url, fh.setolo_envelope(APPLICATION, "DMS-7"),
                                fh.soap_action("nb_olo_setolo"))
        return fh.return_text(response)

    def test_list_chart_and_replay_by_its_button(self):
        from selenium.webdriver.common.by import By
        from selenium.webdriver.support.ui import WebDriverWait
        self.db.execute(BREAK_DEFAULT_KIND)
        self.assertEqual(self.setolo(), "501")
        self.db.execute(MEND_DEFAULT_KIND)
        self.browser.get(f"{self.server.module_url}/beheer/")
        self.assertEqual(self.browser.title, "Ontvangstregister")
        rows = self.browser.find_elements(By.CSS_SELECTOR, "#afleveringen tbody tr")
        self.assertEqual(len(rows), 1)
        self.assertIn("501", rows[0].text)
        self.assertIn("1234567", rows[0].text)
        bars = self.browser.find_elements(By.CSS_SELECTOR, "svg#grafiek rect.staaf")
        self.assertEqual([(b.get_attribute("data-resultaat"), b.get_attribute("data-aantal")) for b in bars],
                         [("501", "1")])
        self.assertGreater(bars[0].size["height"], 0)

        rows[0].find_element(By.CSS_SELECTOR, "button").click()
        # The click leaves for the replay's answer page; wait for it to arrive.
        result = WebDriverWait(self.browser, 30).until(lambda b: b.find_elements(By.ID, "resultaat"))
        self.assertEqual(result[0].text, "0")
        self.assertEqual(self.db.execute("select count(*) from TBOMGVERGUNNING"), [["1"]])

        self.browser.find_element(By.ID, "terug").click()
        rows = WebDriverWait(self.browser, 30).until(
            lambda b: b.find_elements(By.CSS_SELECTOR, "#afleveringen tbody tr"))
        self.assertEqual([r.find_element(By.CSS_SELECTOR, ".resultaat").text for r in rows], ["0", "501"])
        bars = self.browser.find_elements(By.CSS_SELECTOR, "svg#grafiek rect.staaf")
        self.assertEqual(sorted(b.get_attribute("data-resultaat") for b in bars), ["0", "501"])
        # Personal data of the message is never on the page.
        self.assertNotIn("123456782", self.browser.page_source)


class BeheerOnSqlite(BeheerPage, unittest.TestCase):
    database_class = fh.SqliteDatabase


class BeheerOnPostgreSql(BeheerPage, unittest.TestCase):
    database_class = fh.PgDatabase


if __name__ == "__main__":
    fh.main(BeheerOnSqlite, BeheerOnPostgreSql, BeheerInBrowser)
