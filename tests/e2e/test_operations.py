"""The host's operations endpoints over HTTP: /healthz, /readyz (following a
PostgreSQL cluster of the test's own that is stopped and started again),
/metrics checked by promtool and limited to MetricsAllowFrom, the WSDL at the
SOAP address with ?wsdl, and the address the WSDL writes behind a trusted
reverse proxy and for any other peer."""

import os
import subprocess
import time
import unittest
import xml.etree.ElementTree as ET

import fenk_harness as fh
from test_faults import PgCluster

WSDL_SOAP = "{http://schemas.xmlsoap.org/wsdl/soap/}"


def get(server, path, headers=None):
    return fh.http_request("GET", server.base_url + path, headers=headers)


def wsdl_location(text):
    for element in ET.fromstring(text).iter(WSDL_SOAP + "address"):
        return element.get("location")
    return None


def wait_for(predicate, timeout=15):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.2)
    return predicate()


class TestHealthAndMetrics(unittest.TestCase):
    """One server on an embedded demo database; metrics from loopback."""

    @classmethod
    def setUpClass(cls):
        cls.db = fh.SqliteDatabase()
        cls.home = fh.make_home(cls.db.service)
        cls.server = fh.FenkServer(cls.home).start()

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        cls.home.remove()
        cls.db.remove()

    def test_healthz_and_readyz_say_ready(self):
        health = get(self.server, "/healthz")
        self.assertEqual((health.status, health.text), (200, "ok\n"))
        ready = get(self.server, "/readyz")
        self.assertEqual((ready.status, ready.text), (200, "ready\n"))
        refused = fh.http_request("POST", self.server.base_url + "/readyz", body=b"x")
        self.assertEqual(refused.status, 405)
        self.assertEqual(refused.headers.get("allow"), "GET, HEAD")

    def test_metrics_after_a_few_calls_pass_promtool(self):
        client = fh.zeep_client(self.server.soap_url + "?wsdl")
        self.assertEqual(client.service.nb_olo_getversie(), "3.0.4.3")
        self.assertEqual(client.service.nb_olo_setolo(PcsXmlBericht="", PcsDMScode=""), "300")
        follow_up = fh.fixture("olo_intrekken_aanvraag.xml")
        self.assertEqual(client.service.nb_olo_setolo(PcsXmlBericht=follow_up, PcsDMScode=""), "506")
        self.assertEqual(get(self.server, "/no-such-module-x1/").status, 404)
        metrics = get(self.server, "/metrics")
        self.assertEqual(metrics.status, 200)
        self.assertEqual(metrics.headers["content-type"], "text/plain; version=0.0.4; charset=utf-8")
        for line in ('olo_messages_total{module="Nb_Olo",function="IntrekkenAanvraag",result="506"} 1',
                     'olo_messages_total{module="Nb_Olo",function="unknown",result="300"} 1',
                     'olo_message_duration_seconds_count{module="Nb_Olo",function="IntrekkenAanvraag"} 1',
                     'olo_duplicates_total{module="Nb_Olo"} 0',
                     'fenk_http_requests_total{module="none",status="404"} 1',
                     'fenk_http_requests_in_flight{module="Nb_Olo"} 0'):
            self.assertIn(line, metrics.text)
        self.assertRegex(metrics.text, r'fenk_http_requests_total\{module="Nb_Olo",status="200"\} [4-9]')
        self.assertIn('fenk_http_request_duration_seconds_bucket{module="Nb_Olo",le="+Inf"}', metrics.text)
        self.assertRegex(metrics.text, r'\nfenk_http_connections_open [1-9]')  # this one, at least
        self.assertIn('\nfenk_http_requests_refused_total 0', metrics.text)
        self.assertNotIn("no-such-module", metrics.text)  # no label value from a request
        lint = subprocess.run(["promtool", "check", "metrics"], input=metrics.body, capture_output=True)
        self.assertEqual(lint.returncode, 0, lint.stdout + lint.stderr)

    def test_the_example_alert_rules_check_and_fire_after_an_hour_open(self):
        rules = os.path.join(fh.source_dir(), "packaging", "prometheus-alerts.yml")
        check = subprocess.run(["promtool", "check", "rules", rules], capture_output=True, text=True)
        self.assertEqual(check.returncode, 0, check.stdout + check.stderr)
        with open(os.path.join(fh.source_dir(), "tests", "fixtures", "prometheus-alerts.test.yml")) as f:
            cases = f.read()
        test_file = os.path.join(self.home.path, "alerts.test.yml")
        with open(test_file, "w") as f:
            f.write(f"rule_files:\n  - {rules}\n" + cases)
        run = subprocess.run(["promtool", "test", "rules", test_file], capture_output=True, text=True)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)

    def test_wsdl_at_the_soap_address(self):
        for query in ("wsdl", "WSDL"):
            with self.subTest(query=query):
                response = get(self.server, f"/Nb_Olo/soap/IOloService?{query}")
                self.assertEqual(response.status, 200)
                self.assertTrue(response.headers["content-type"].startswith("text/xml"))
                self.assertEqual(wsdl_location(response.body), self.server.soap_url)


class TestMetricsAllowFrom(unittest.TestCase):

    def test_a_peer_outside_the_list_gets_403_and_health_still_answers(self):
        db = fh.SqliteDatabase()
        home = fh.make_home(db.service, fenk_server={"MetricsAllowFrom": "10.0.0.0/8, ::2"})
        try:
            with fh.FenkServer(home) as server:
                refused = get(server, "/metrics")
                self.assertEqual(refused.status, 403)
                self.assertIn("MetricsAllowFrom", refused.text)
                self.assertNotIn("fenk_http", refused.text)
                self.assertEqual(get(server, "/healthz").status, 200)
                self.assertEqual(get(server, "/readyz").status, 200)
        finally:
            home.remove()
            db.remove()

    def test_an_address_list_that_does_not_parse_stops_the_start(self):
        home = fh.make_home(fenk_server={"MetricsAllowFrom": "127.0.0.1, localhost"})
        try:
            done = fh.run_fenkserver(["--home", home.path, "--port", "0"])
            self.assertEqual(done.returncode, 2, done.stderr)
            self.assertIn("MetricsAllowFrom=127.0.0.1, localhost: 'localhost' is no IP address", done.stderr)
        finally:
            home.remove()


class TestVersionOneModule(unittest.TestCase):

    def test_a_module_without_readiness_and_metrics_counts_as_ready(self):
        home = fh.make_home(module=fh.module_path("Legacy_v1.so"))
        try:
            with fh.FenkServer(home, module_name="Legacy_v1") as server:
                self.assertEqual(fh.http_request("GET", server.module_url + "/x").text, "legacy module answer\n")
                self.assertEqual(get(server, "/readyz").status, 200)
                metrics = get(server, "/metrics")
                self.assertIn('fenk_http_requests_total{module="Legacy_v1",status="200"} 1', metrics.text)
                self.assertNotIn("olo_", metrics.text)
                lint = subprocess.run(["promtool", "check", "metrics"], input=metrics.body, capture_output=True)
                self.assertEqual(lint.returncode, 0, lint.stdout + lint.stderr)
        finally:
            home.remove()


class TestReadinessFollowsTheDatabase(unittest.TestCase):
    """A PostgreSQL cluster of this test only, stopped and started under the running service."""

    def setUp(self):
        self.cluster = PgCluster()
        self.addCleanup(self.cluster.stop)
        port = str(self.cluster.port)
        service = {"Driver": "PGS", "Host": "127.0.0.1", "Port": int(port), "Database": "olo", "User": "fenk",
                   "Password": ""}
        psql = ["psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-h", "127.0.0.1", "-p", port, "-U", "fenk"]
        subprocess.run(psql + ["-d", "postgres", "-c", "CREATE DATABASE olo"], check=True, capture_output=True)
        subprocess.run(psql + ["-d", "olo", "-f", os.path.join(fh.source_dir(), "db", "schema", "postgresql.sql")],
                       check=True, capture_output=True)
        self.home = fh.make_home(service)
        self.addCleanup(self.home.remove)
        self.server = fh.FenkServer(self.home).start()
        self.addCleanup(self.server.stop)

    def readiness(self):
        response = get(self.server, "/readyz")
        return response.status, response.text

    def test_503_while_the_database_is_down_and_200_once_it_is_back(self):
        self.assertEqual(self.readiness(), (200, "ready\n"))
        self.cluster.pause()
        down = wait_for(lambda: self.readiness()[0] == 503 and self.readiness())
        self.assertTrue(down, "readiness stayed 200 with the database stopped")
        self.assertEqual(down[1], 'not ready\nNb_Olo: the database of "OLO intake (e2e test)" does not answer\n')
        self.assertEqual(get(self.server, "/healthz").status, 200)  # the process still serves
        page = fh.http_request("GET", self.server.module_url + "/")
        self.assertIn("niet gereed: the database of", page.text)
        self.cluster.resume()
        self.assertTrue(wait_for(lambda: self.readiness()[0] == 200), "readiness did not come back")


class TestForwardedHeaders(unittest.TestCase):
    """The same requests to a server that trusts the loopback peer and to one that does not."""

    CASES = [
        # headers, address for a trusted peer (None: as the connection says)
        ({}, None),
        ({"X-Forwarded-Proto": "https", "X-Forwarded-Host": "olo.gemeente.nl"},
         "https://olo.gemeente.nl/Nb_Olo/soap/IOloService"),
        ({"X-Forwarded-Proto": "https", "X-Forwarded-Host": "olo.gemeente.nl", "X-Forwarded-Port": "8443"},
         "https://olo.gemeente.nl:8443/Nb_Olo/soap/IOloService"),
        ({"Forwarded": 'for=192.0.2.7;proto=https;host="olo.gemeente.nl:9443"', "X-Forwarded-Proto": "http"},
         "https://olo.gemeente.nl:9443/Nb_Olo/soap/IOloService"),
        ({"Forwarded": "for=6.6.6.6;host=evil.example, for=192.0.2.7;proto=http;host=olo.gemeente.nl"},
         "http://olo.gemeente.nl/Nb_Olo/soap/IOloService"),
    ]

    def check(self, trusted_proxies, trusted):
        db = fh.SqliteDatabase()
        home = fh.make_home(db.service, fenk_server={"TrustedProxies": trusted_proxies})
        try:
            with fh.FenkServer(home) as server:
                for headers, forwarded in self.CASES:
                    expected = forwarded if trusted and forwarded else server.soap_url
                    with self.subTest(headers=headers):
                        wsdl = fh.http_request("GET", server.soap_url + "?wsdl", headers=headers)
                        self.assertEqual(wsdl_location(wsdl.body), expected)
                        page = fh.http_request("GET", server.module_url + "/", headers=headers)
                        self.assertIn(f"Adres: {expected}", page.text)
        finally:
            home.remove()
            db.remove()

    def test_from_a_trusted_proxy(self):
        self.check("10.0.0.0/8, 127.0.0.1", trusted=True)

    def test_from_any_other_peer(self):
        self.check("10.0.0.1", trusted=False)


if __name__ == "__main__":
    fh.main(TestHealthAndMetrics, TestMetricsAllowFrom, TestVersionOneModule, TestReadinessFollowsTheDatabase, TestForwardedHeaders)
