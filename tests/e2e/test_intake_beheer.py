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
import urllib.parse

import fenk_harness as fh

APPLICATION = fh.fixture("olo_aanbieden_aanvraag.xml")
TOKEN = "beheer-token-7f3a"
BREAK_DEFAULT_KIND = ("update TBINITIALISATIE set DFNUMBER2 = 999"
                      " where DVSECTIE = 'Koppeling OLO' and DVITEM = 'Onbekende vergunning'")
MEND_DEFAULT_KIND = BREAK_DEFAULT_KIND.replace("999", "1")
# A follow-up for an application the service has not seen yet, and that application.
OTHER_NUMBER = "7654321"
FOLLOW_UP = fh.fixture("olo_intrekken_aanvraag.xml").replace("1234567", OTHER_NUMBER)
OTHER_APPLICATION = (APPLICATION.replace("1234567", OTHER_NUMBER)
                     .replace("uuid:6f1e5c2a-9d3b-4e8f-a1c7-2b4d8e9f0a13", "uuid:0b6c2f1e-1111-4222-8333-444455556666")
                     .replace("OLO-2024-0305-000417", "OLO-2024-0305-000999"))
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
        self.assertIn('"Onbekende vergunning" verwijst naar geen rij van TbSoortOmgVerg', failed["meaning"])
        return failed["id"]

    def detail(self, key):
        response = self.get(self.page + f"{key}?format=json")
        self.assertEqual(response.status, 200, response.text)
        return json.loads(response.text)

    def post_form(self, path, fields, headers=None):
        all_headers = {"Authorization": f"Bearer {TOKEN}", "Origin": self.origin,
                       "Content-Type": "application/x-www-form-urlencoded"}
        all_headers.update(headers or {})
        body = urllib.parse.urlencode(dict(fields, csrf=self.listing()["formToken"]))
        return fh.http_request("POST", self.page + path + "?format=json", body=body, headers=all_headers)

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
        # The duplicate is counted as one, not as a second processed message.
        self.assertEqual([(c["result"], c["outcome"], c["count"]) for c in listing["countsPerDay"]],
                         [(0, "processed", 1), (0, "duplicate", 1)])
        self.assertEqual([(d["kind"], d["state"]) for d in listing["deliveries"]],
                         [("duplicate", "ok"), ("processed", "ok")])
        html = self.get(self.page).text
        for text in (response.text, html):
            for value in PERSONAL_DATA:
                self.assertNotIn(value, text)
        self.assertIn("<svg", html)

    def test_a_kept_failure_replayed_after_mending_makes_one_case(self):
        key = self.failed_then_mended()
        response = self.replay(key)
        self.assertEqual(response.status, 200, response.text)
        answer = json.loads(response.text)
        replay = answer["replay"]
        self.assertEqual({k: answer[k] for k in ("id", "result", "duplicate", "state")},
                         {"id": key, "result": 0, "duplicate": False, "state": "resolved"})
        self.assertEqual(self.cases(), 1)
        # Resolved by the replay, named; no second replay of it.
        failed = self.detail(key)
        self.assertEqual((failed["state"], failed["resolvedBy"], failed["replayable"]), ("resolved", replay, False))
        self.assertEqual([(r["id"], r["result"], r["kind"]) for r in failed["replays"]], [(replay, 0, "processed")])
        self.assertEqual(self.detail(replay)["replayOf"], key)
        # Counted as a message, told apart from the portal's.
        metrics = fh.http_request("GET", self.server.base_url + "/metrics").text
        self.assertIn('olo_messages_total{module="Nb_Olo",delivery="replay",function="AanbiedenAanvraag",'
                      'result="0"} 1', metrics)
        self.assertIn('olo_messages_total{module="Nb_Olo",function="AanbiedenAanvraag",result="501"} 1', metrics)
        again = self.replay(key)
        self.assertEqual(again.status, 409, again.text)
        self.assertIn(f"al opgelost door aflevering {replay}", json.loads(again.text)["error"])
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


    def test_a_failure_is_open_until_handled_or_a_later_delivery_succeeds(self):
        self.assertEqual(self.setolo(FOLLOW_UP), "506")
        self.db.execute(BREAK_DEFAULT_KIND)
        self.assertEqual(self.setolo(), "501")
        self.db.execute(MEND_DEFAULT_KIND)
        listing = self.listing()
        follow_up, failed = sorted(d["id"] for d in listing["deliveries"])
        self.assertEqual(listing["openFailures"], 2)
        metrics = fh.http_request("GET", self.server.base_url + "/metrics").text
        self.assertIn('olo_open_failures{module="Nb_Olo"} 2', metrics)
        opened = json.loads(self.get(self.page + "?state=open&format=json").text)
        self.assertEqual([(d["id"], d["result"], d["kind"], d["state"]) for d in opened["deliveries"]],
                         [(failed, 501, "processed", "open"), (follow_up, 506, "processed", "open")])
        # The code's meaning stands in for the error text the register has none of.
        self.assertIn("bij geen zaak hoort", opened["deliveries"][1]["meaning"])
        self.assertEqual(opened["deliveries"][1]["error"], opened["deliveries"][1]["meaning"])

        basic = base64.b64encode(f"marieke:{TOKEN}".encode()).decode()
        for fields, status in [({"notitie": ""}, 400), ({"notitie": "x" * 501}, 400)]:
            self.assertEqual(self.post_form(f"{failed}/afgehandeld", fields).status, status)
        self.assertEqual(self.post_form("999999/afgehandeld", {"notitie": "x"}).status, 404)
        handled = self.post_form(f"{failed}/afgehandeld", {"notitie": "instelling hersteld"},
                                 headers={"Authorization": f"Basic {basic}"})
        self.assertEqual(handled.status, 200, handled.text)
        detail = self.detail(failed)
        self.assertEqual((detail["state"], detail["note"], detail["handledBy"]),
                         ("handled", "instelling hersteld", "marieke"))
        self.assertIsNotNone(detail["handledAt"])
        self.assertTrue(detail["replayable"])
        self.assertEqual([d["id"] for d in json.loads(self.get(self.page + "?state=handled&format=json").text)
                          ["deliveries"]], [failed])

        # The portal sends the application, then the follow-up again: that delivery resolves it.
        self.assertEqual(self.setolo(OTHER_APPLICATION), "0")
        self.assertEqual(self.setolo(FOLLOW_UP), "0")
        listing = self.listing()
        later = max(d["id"] for d in listing["deliveries"])
        resolved = self.detail(follow_up)
        self.assertEqual((resolved["state"], resolved["resolvedBy"], resolved["replays"]), ("resolved", later, []))
        self.assertEqual(listing["openFailures"], 0)
        self.assertEqual(self.post_form(f"{follow_up}/afgehandeld", {"notitie": "x"}).status, 409)
        self.assertEqual(self.get(self.page + "999999?format=json").status, 404)

    def test_the_kept_text_is_shown_masked_only(self):
        key = self.failed_then_mended()
        detail = self.detail(key)
        self.assertEqual(detail["sender"], "OLO/Omgevingsloket")
        self.assertIn("<BG:bsn>***</BG:bsn>", detail["textMasked"])
        self.assertIn("1234567", detail["textMasked"])
        html = self.get(self.page + str(key)).text
        for text in (json.dumps(detail, ensure_ascii=False), html):
            for value in PERSONAL_DATA:
                self.assertNotIn(value, text)
        self.assertIn("nooit onverkort", html)
        self.assertEqual(self.setolo(), "0")
        success = max(d["id"] for d in self.listing()["deliveries"])
        self.assertIsNone(self.detail(success)["textMasked"])
        self.assertIn("BewaarBerichten=alle", self.detail(success)["textNotKept"])

    def test_filters_search_and_pages(self):
        rows = []
        for i in range(55):
            claim, result = ("T", 0) if i % 3 == 2 else ("F", 506 if i % 3 == 0 else 501)
            function = "IntrekkenAanvraag" if i % 2 == 0 else "AanbiedenAanvraag"
            rows.append(f"('id-{i}', '{claim}', '{function}', 'A{i:03d}', 'DMS-{i}',"
                        f" '2026-01-{1 + i % 28:02d} 10:00:00', {result}, 'F', 'F', 3)")
        self.db.execute("insert into TBOLOONTVANGST (DVIDENTITEIT, DLCLAIM, DVFUNCTIE, DVAANVRAAGNR, DVDMSCODE,"
                        " DDONTVANGEN, DNRESULTAAT, DLDUPLICAAT, DLCONFLICT, DNDUUR) values " + ", ".join(rows))

        def listed(query):
            response = self.get(self.page + "?" + query + "&format=json")
            self.assertEqual(response.status, 200, (query, response.text))
            answer = json.loads(response.text)
            return answer["total"], [d["applicationNumber"] for d in answer["deliveries"]]

        total, first = listed("state=all")
        self.assertEqual((total, len(first)), (55, 50))
        # Open failures first, each group newest first.
        self.assertEqual(first[:3], ["A054", "A052", "A051"])
        self.assertEqual(first[37:39], ["A053", "A050"])
        self.assertEqual(listed("page=2"), (55, ["A014", "A011", "A008", "A005", "A002"]))
        cases = [
            ("state=open", 37),
            ("state=ok", 18),
            ("state=resolved", 0),
            ("result=501", 18),
            ("function=IntrekkenAanvraag", 28),
            ("q=A05", 5),
            ("q=DMS-7", 1),
            ("q=%25", 0),  # a literal %, no pattern
            ("from=2026-01-03&to=2026-01-03", 2),
            ("from=2026-01-27", 3),
            ("state=open&result=506&function=IntrekkenAanvraag", 10),
        ]
        for query, expected in cases:
            with self.subTest(query):
                self.assertEqual(listed(query)[0], expected)
        for query, named in [("state=weird", "'weird'"), ("result=abc", "'abc'"), ("from=2026-13-01", "'2026-13-01'"),
                             ("page=0", "'0'")]:
            with self.subTest(query):
                response = self.get(self.page + "?" + query + "&format=json")
                self.assertEqual(response.status, 400, response.text)
                self.assertIn(named, json.loads(response.text)["error"])


class BeheerInBrowser(unittest.TestCase):
    """The page as an application manager uses it, in headless Chromium at
    1280 px: the failures under "open", a detail with meaning and error, a
    follow-up replayed by its button once its application arrived, a refusal
    marked handled with a note; the JSON says the same at every step.
    Screenshots of the list, a detail and the chart go to build/screenshots/."""

    def setUp(self):
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service
        self.db = fh.SqliteDatabase()
        self.home = fh.make_home(self.db.service, extra_ini=beheer_ini())
        self.server = fh.FenkServer(self.home).start()
        self.page = f"{self.server.module_url}/beheer/"
        options = webdriver.ChromeOptions()
        for argument in ("--headless=new", "--no-sandbox", "--disable-dev-shm-usage", "--window-size=1280,1000"):
            options.add_argument(argument)
        self.browser = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
        self.browser.set_page_load_timeout(30)
        # What a browser's basic-auth prompt would send, set once for the session.
        basic = base64.b64encode(f"marieke:{TOKEN}".encode()).decode()
        self.browser.execute_cdp_cmd("Network.enable", {})
        self.browser.execute_cdp_cmd("Network.setExtraHTTPHeaders", {"headers": {"Authorization": f"Basic {basic}"}})
        self.screenshots = os.path.join(fh.build_dir(), "screenshots")
        os.makedirs(self.screenshots, exist_ok=True)

    def tearDown(self):
        self.browser.quit()
        self.server.stop()
        self.db.remove()
        self.home.remove()

    def setolo(self, message):
        response = fh.post_soap(self.server.soap_url, fh.setolo_envelope(message, "DMS-7"),
                                fh.soap_action("nb_olo_setolo"))
        return fh.return_text(response) if response.status == 200 else f"HTTP {response.status}"

    def json(self, path=""):
        response = fh.http_request("GET", self.page + path + ("&" if "?" in path else "?") + "format=json",
                                   headers={"Authorization": f"Bearer {TOKEN}"})
        self.assertEqual(response.status, 200, response.text)
        return json.loads(response.text)

    def rows(self):
        from selenium.webdriver.common.by import By
        return {int(r.get_attribute("id").split("-")[1]): r
                for r in self.browser.find_elements(By.CSS_SELECTOR, "#afleveringen tbody tr[id]")}

    def open_page(self, url, ready_id):
        from selenium.webdriver.common.by import By
        from selenium.webdriver.support.ui import WebDriverWait
        if url:
            self.browser.get(url)
        return WebDriverWait(self.browser, 30).until(lambda b: b.find_elements(By.ID, ready_id))[0]

    def test_find_a_failure_see_why_mend_it_see_it_mended(self):
        from selenium.webdriver.common.by import By
        self.assertEqual(self.setolo(APPLICATION), "0")
        self.assertEqual(self.setolo(FOLLOW_UP), "506")
        self.assertEqual(self.setolo("&"), "310")
        self.assertEqual(self.setolo(fh.olo_message(function="OnbekendeFunctie", message_id="e2e-onbekend")), "500")
        self.assertEqual(self.setolo(APPLICATION), "0")
        # The intake registered the two refusals itself, the 310 without an identity.
        listing = self.json()
        by_result = {}
        for d in listing["deliveries"]:
            by_result.setdefault((d["result"], d["kind"]), d["id"])
        follow_up, not_well_formed, unknown = by_result[(506, "processed")], by_result[(310, "refused")], \
            by_result[(500, "refused")]
        self.assertIn((0, "duplicate"), by_result)

        self.browser.get(self.page)
        self.assertEqual(self.browser.title, "Ontvangstregister")
        rows = self.rows()
        # Open failures first and marked as such.
        self.assertEqual(list(rows)[:3], sorted([follow_up, not_well_formed, unknown], reverse=True))
        for key in (follow_up, not_well_formed, unknown):
            self.assertIn("open", rows[key].get_attribute("class").split())
            self.assertEqual(rows[key].find_element(By.CSS_SELECTOR, ".staat").text, "open")
        self.assertEqual(rows[follow_up].find_element(By.CSS_SELECTOR, ".soort").text, "verwerkt")
        self.assertEqual(rows[not_well_formed].find_element(By.CSS_SELECTOR, ".soort").text, "geweigerd")
        # A text refused for itself gives the same answer again: no replay is offered for it.
        self.assertEqual(rows[not_well_formed].find_elements(By.CSS_SELECTOR, "button[id^=opnieuw]"), [])
        self.assertIn("bij geen zaak hoort", rows[follow_up].text)
        self.assertEqual(self.browser.find_element(By.ID, "open-mislukt").text, "3")
        self.assertEqual(listing["openFailures"], 3)
        bars = {b.get_attribute("data-uitkomst"): b.get_attribute("data-aantal")
                for b in self.browser.find_elements(By.CSS_SELECTOR, "svg#grafiek rect.staaf")}
        self.assertEqual(bars, {"verwerkt": "1", "dubbel": "1", "geweigerd": "2", "mislukt": "1"})
        labels = [t.text for t in self.browser.find_elements(By.CSS_SELECTOR, "svg#grafiek .y-label")]
        self.assertEqual(labels[0], "0")
        self.assertGreater(len(labels), 2)
        self.browser.save_screenshot(os.path.join(self.screenshots, "beheer-lijst.png"))
        self.browser.find_element(By.ID, "grafiek").screenshot(os.path.join(self.screenshots, "beheer-grafiek.png"))
        opened = self.json("?state=open")
        self.assertEqual(sorted(d["id"] for d in opened["deliveries"]), sorted([follow_up, not_well_formed, unknown]))

        # The follow-up's detail: why it failed.
        rows[follow_up].find_element(By.LINK_TEXT, str(follow_up)).click()
        self.open_page(None, "fout")
        self.assertEqual(self.browser.title, f"Aflevering {follow_up}")
        self.assertIn("506", self.browser.find_element(By.ID, "resultaat").text)
        self.assertIn("bij geen zaak hoort", self.browser.find_element(By.ID, "resultaat").text)
        self.assertIn("bij geen zaak hoort", self.browser.find_element(By.ID, "fout").text)
        self.assertIn("nooit onverkort", self.browser.page_source)
        self.browser.save_screenshot(os.path.join(self.screenshots, "beheer-detail.png"))
        detail = self.json(str(follow_up))
        self.assertEqual((detail["result"], detail["state"], detail["applicationNumber"]), (506, "open", OTHER_NUMBER))

        # The missing application arrives; one click replays the follow-up.
        self.assertEqual(self.setolo(OTHER_APPLICATION), "0")
        self.browser.find_element(By.ID, f"opnieuw-{follow_up}").click()
        self.open_page(None, "uitkomst")
        self.assertEqual(self.browser.find_element(By.ID, "resultaat").text, "0")
        replay = int(self.browser.find_element(By.ID, "herhaling").text)
        self.assertIn("is daarmee opgelost", self.browser.find_element(By.ID, "staat").text)
        self.assertEqual(self.browser.find_element(By.ID, "origineel").text, str(follow_up))
        self.browser.find_element(By.ID, "origineel").click()
        state = self.open_page(None, "staat")
        self.assertIn("opgelost door", state.text)
        self.assertEqual(state.find_element(By.TAG_NAME, "a").text, str(replay))
        self.assertEqual(self.browser.find_elements(By.ID, f"opnieuw-{follow_up}"), [])
        detail = self.json(str(follow_up))
        self.assertEqual((detail["state"], detail["resolvedBy"], [r["id"] for r in detail["replays"]]),
                         ("resolved", replay, [replay]))
        self.assertEqual(self.json(str(replay))["replayOf"], follow_up)

        # The 310 cannot be mended by a replay: marked handled, with a note.
        self.open_page(self.page + str(not_well_formed), "notitie").send_keys("portaal gemeld, bericht afgekeurd")
        self.browser.find_element(By.ID, "afhandelen").click()
        self.open_page(None, "uitkomst")
        self.assertIn("afgehandeld door marieke", self.browser.find_element(By.ID, "uitkomst").text)
        detail = self.json(str(not_well_formed))
        self.assertEqual((detail["state"], detail["note"], detail["handledBy"]),
                         ("handled", "portaal gemeld, bericht afgekeurd", "marieke"))
        self.browser.get(self.page)
        rows = self.rows()
        self.assertEqual(rows[not_well_formed].find_element(By.CSS_SELECTOR, ".staat").text, "afgehandeld")
        self.assertEqual(list(rows)[0], unknown)
        self.assertEqual(self.browser.find_element(By.ID, "open-mislukt").text, "1")
        self.assertEqual(self.json()["openFailures"], 1)
        self.assertEqual(self.db.execute("select count(*) from TBOMGVERGUNNING"), [["2"]])
        # Personal data of the messages is never on the page.
        self.assertNotIn("123456782", self.browser.page_source)


class BeheerOnSqlite(BeheerPage, unittest.TestCase):
    database_class = fh.SqliteDatabase


class BeheerOnPostgreSql(BeheerPage, unittest.TestCase):
    database_class = fh.PgDatabase


if __name__ == "__main__":
    fh.main(BeheerOnSqlite, BeheerOnPostgreSql, BeheerInBrowser)
