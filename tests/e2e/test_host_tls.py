"""fenkserver's TLS listener ([TLS] of FENK.INI) with certificates made here
by openssl: two-way TLS through zeep, the clients it must refuse, protocol
versions, SIGHUP reloads and bad TLS settings at start."""

import os
import shutil
import signal
import socket
import ssl
import subprocess
import tempfile
import unittest
import warnings

import fenk_harness as fh

ALLOWED_SERIAL = "00000001234567890123"
BY_SUBJECT = "CN=by subject,O=Test Gemeente"


def unreachable_database():
    return {"Driver": "PGS", "Host": "127.0.0.1", "Port": fh.closed_port(), "Database": "fenk",
            "User": "fenk", "Password": "geheim"}


class TestPki:
    """Two CAs, a server certificate for 127.0.0.1 and client certificates,
    in a temporary directory; `path(name)` gives name.pem / name.key."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="fenk-e2e-pki-", dir="/tmp")
        self.make_ca("ca")
        self.make_ca("otherca")
        self.issue("server", "/CN=127.0.0.1", "ca", ext="subjectAltName=IP:127.0.0.1,DNS:localhost")
        self.issue("client", f"/CN=client one/serialNumber={ALLOWED_SERIAL}/O=Test", "ca")
        self.issue("bysubject", "/O=Test Gemeente/CN=by subject", "ca")
        self.issue("notlisted", "/CN=intruder/serialNumber=999/O=Test", "ca")
        self.issue("otherca-client", f"/CN=client one/serialNumber={ALLOWED_SERIAL}/O=Test", "otherca")
        self.issue_expired("expired", f"/CN=client old/serialNumber={ALLOWED_SERIAL}/O=Test", "ca")

    def path(self, name, kind="pem"):
        return os.path.join(self.dir, f"{name}.{kind}")

    def _openssl(self, *args):
        subprocess.run(["openssl", *args], check=True, capture_output=True, cwd=self.dir)

    def make_ca(self, name):
        self._openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "30", "-subj", f"/CN=Test {name}",
                      "-keyout", self.path(name, "key"), "-out", self.path(name))

    def _request(self, name, subject):
        self._openssl("req", "-new", "-newkey", "rsa:2048", "-nodes", "-subj", subject,
                      "-keyout", self.path(name, "key"), "-out", self.path(name, "csr"))

    def issue(self, name, subject, ca, ext=None):
        self._request(name, subject)
        extra = []
        if ext:
            with open(self.path(name, "ext"), "w") as f:
                f.write(ext + "\n")
            extra = ["-extfile", self.path(name, "ext")]
        self._openssl("x509", "-req", "-in", self.path(name, "csr"), "-CA", self.path(ca), "-CAkey",
                      self.path(ca, "key"), "-CAcreateserial", "-days", "30", "-out", self.path(name), *extra)

    def issue_expired(self, name, subject, ca):
        """Valid for one day in 2020: openssl ca sets dates in the past."""
        self._request(name, subject)
        open(os.path.join(self.dir, "index.txt"), "w").close()
        with open(os.path.join(self.dir, "serial"), "w") as f:
            f.write("1000\n")
        config = os.path.join(self.dir, "ca.cnf")
        with open(config, "w") as f:
            f.write(f"[ca]\ndefault_ca=test\n[test]\ndatabase={self.dir}/index.txt\nnew_certs_dir={self.dir}\n"
                    f"serial={self.dir}/serial\ndefault_md=sha256\npolicy=any\n"
                    "[any]\ncommonName=supplied\nserialNumber=optional\norganizationName=optional\n")
        self._openssl("ca", "-batch", "-config", config, "-cert", self.path(ca), "-keyfile", self.path(ca, "key"),
                      "-in", self.path(name, "csr"), "-out", self.path(name), "-notext",
                      "-startdate", "20200101000000Z", "-enddate", "20200102000000Z")

    def remove(self):
        shutil.rmtree(self.dir, ignore_errors=True)


def tls_section(pki, **keys):
    values = {"Certificate": pki.path("server"), "PrivateKey": pki.path("server", "key"),
              "ClientCA": pki.path("ca"), "RequireClientCertificate": "T",
              "AllowedSubjects": f"{ALLOWED_SERIAL}; {BY_SUBJECT}"}
    values.update(keys)
    return "[TLS]\n" + "".join(f"{k}={v}\n" for k, v in values.items() if v is not None) + "\n"


def https_session(pki, client=None):
    import requests
    session = requests.Session()
    session.trust_env = False
    session.verify = pki.path("ca")
    if client:
        session.cert = (pki.path(client), pki.path(client, "key"))
    return session


def client_context(pki, client=None, **versions):
    context = ssl.create_default_context(cafile=pki.path("ca"))
    if client:
        context.load_cert_chain(pki.path(client), pki.path(client, "key"))
    for name, value in versions.items():
        setattr(context, name, value)
    return context


def served_over(context, port):
    """Whether a GET of the WSDL over this TLS context gets an HTTP answer;
    a refusal may show in the handshake or (TLS 1.3) on the first read."""
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=10) as raw, \
                context.wrap_socket(raw, server_hostname="127.0.0.1") as s:
            s.sendall(b"GET /Nb_Olo/wsdl/IOloService HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")
            return s.recv(12).startswith(b"HTTP/1.1 200")
    except (ssl.SSLError, ConnectionError):
        return False


class TestTwoWayTls(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.pki = TestPki()
        cls.home = fh.make_home(unreachable_database(), extra_ini=tls_section(cls.pki))
        cls.server = fh.FenkServer(cls.home).start()
        cls.wsdl_url = f"https://127.0.0.1:{cls.server.port}/Nb_Olo/wsdl/IOloService"

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        cls.home.remove()
        cls.pki.remove()

    def test_zeep_with_an_allowed_client_certificate_calls_the_service(self):
        import zeep
        transport = fh._transport_class()(timeout=30, operation_timeout=30)
        transport.session.verify = self.pki.path("ca")
        transport.session.cert = (self.pki.path("client"), self.pki.path("client", "key"))
        client = zeep.Client(self.wsdl_url, transport=transport)
        self.assertEqual(client.service.nb_olo_getversie(), "3.0.4.3")
        self.assertEqual(client.service.nb_olo_setolo(PcsXmlBericht="", PcsDMScode=""), "300")

    def test_a_certificate_matched_by_its_whole_subject_is_served(self):
        response = https_session(self.pki, "bysubject").get(self.wsdl_url, timeout=10)
        self.assertEqual(response.status_code, 200)
        self.assertIn(f"https://127.0.0.1:{self.server.port}/", response.text)

    def test_refused_clients_get_a_tls_alert_and_never_the_service(self):
        import requests
        for client in (None, "otherca-client", "expired", "notlisted"):
            with self.subTest(client=client):
                with self.assertRaises((requests.exceptions.SSLError, requests.exceptions.ConnectionError)):
                    https_session(self.pki, client).get(self.wsdl_url, timeout=10)
                self.assertFalse(served_over(client_context(self.pki, client), self.server.port))
        stderr = self.server.stderr_text()
        # RFC 4514 writes the last RDN first.
        self.assertIn("subject 'O=Test,serialNumber=999,CN=intruder' is not in [TLS] AllowedSubjects", stderr)
        self.assertIn("certificate has expired", stderr)
        self.assertIn("refused: no client certificate", stderr)

    def test_tls_1_2_and_1_3_only(self):
        for version in (ssl.TLSVersion.TLSv1_2, ssl.TLSVersion.TLSv1_3):
            with self.subTest(version=version):
                context = client_context(self.pki, "client", minimum_version=version, maximum_version=version)
                self.assertTrue(served_over(context, self.server.port))
        warnings.simplefilter("ignore", DeprecationWarning)  # old versions are what this tries
        old = client_context(self.pki, "client", maximum_version=ssl.TLSVersion.TLSv1_1)
        old.set_ciphers("DEFAULT:@SECLEVEL=0")
        old.minimum_version = ssl.TLSVersion.TLSv1
        self.assertFalse(served_over(old, self.server.port))

    def test_plain_http_on_the_tls_listener_gets_no_http_answer(self):
        with socket.create_connection(("127.0.0.1", self.server.port), timeout=10) as s:
            s.sendall(b"GET /Nb_Olo/wsdl/IOloService HTTP/1.1\r\nHost: x\r\n\r\n")
            answer = s.recv(100)
        self.assertFalse(answer.startswith(b"HTTP/"), answer)


class TestWhatModulesSee(unittest.TestCase):
    def test_module_is_told_tls_and_the_verified_client_subject(self):
        pki = TestPki()
        home = fh.make_home(unreachable_database(), module=fh.module_path("HostProbe.so"),
                            extra_ini=tls_section(pki))
        try:
            with fh.FenkServer(home, module_name="HostProbe") as server:
                response = https_session(pki, "client").get(f"https://127.0.0.1:{server.port}/HostProbe/", timeout=10)
                self.assertEqual(response.status_code, 200)
                self.assertIn("is_https=1\n", response.text)
                self.assertIn(f"client_subject=O=Test,serialNumber={ALLOWED_SERIAL},CN=client one\n", response.text)
        finally:
            home.remove()
            pki.remove()


class TestResumption(unittest.TestCase):
    """A client that caches its TLS session reconnects with it: resumed, with
    the client certificate of the first handshake, which the module sees."""

    @classmethod
    def setUpClass(cls):
        cls.pki = TestPki()
        cls.home = fh.make_home(unreachable_database(), module=fh.module_path("HostProbe.so"),
                                extra_ini=tls_section(cls.pki))
        cls.server = fh.FenkServer(cls.home, module_name="HostProbe").start()

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        cls.home.remove()
        cls.pki.remove()

    def fetch(self, context, session=None):
        """(answer, the connection's session, whether it was resumed)."""
        with socket.create_connection(("127.0.0.1", self.server.port), timeout=10) as raw, \
                context.wrap_socket(raw, server_hostname="127.0.0.1", session=session) as s:
            s.sendall(b"GET /HostProbe/ HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")
            answer = b""
            while chunk := s.recv(65536):
                answer += chunk
            return answer.decode(errors="replace"), s.session, s.session_reused

    def test_a_resumed_session_keeps_its_client_certificate(self):
        cases = [("TLS 1.3", ssl.TLSVersion.TLSv1_3, False),
                 ("TLS 1.2, ticket", ssl.TLSVersion.TLSv1_2, False),
                 ("TLS 1.2, session ID", ssl.TLSVersion.TLSv1_2, True)]
        subject = f"client_subject=O=Test,serialNumber={ALLOWED_SERIAL},CN=client one\n"
        for name, version, no_ticket in cases:
            with self.subTest(name):
                context = client_context(self.pki, "client", minimum_version=version, maximum_version=version)
                if no_ticket:
                    context.options |= ssl.OP_NO_TICKET
                first, session, resumed = self.fetch(context)
                self.assertFalse(resumed)
                self.assertIn(subject, first)
                for _ in range(2):
                    again, _, resumed = self.fetch(context, session)
                    self.assertTrue(resumed, name)
                    self.assertTrue(again.startswith("HTTP/1.1 200"), again)
                    self.assertIn(subject, again)
        self.assertNotIn("refused", self.server.stderr_text())


class TestReplayOverTls(unittest.TestCase):
    """fenkserver --replay reaches the administration page on a TLS listener
    that asks for client certificates, trusting the listener's own
    certificate (or --cacert), with the token from a file."""

    def test_replay_through_the_tls_listener(self):
        pki = TestPki()
        db = fh.SqliteDatabase()
        token = "beheer-token-tls"
        beheer = f"[Beheer]\nAan=T\nToken={fh.encode(token)}\n\n"
        home = fh.make_home(db.service, extra_ini=tls_section(pki) + beheer)
        try:
            db.execute("update TBINITIALISATIE set DFNUMBER2 = 999"
                       " where DVSECTIE = 'Koppeling OLO' and DVITEM = 'Onbekende vergunning'")
            with fh.FenkServer(home) as server:
                base = f"https://127.0.0.1:{server.port}/Nb_Olo"
                answer = https_session(pki, "client").post(
                    f"{base}/soap/IOloService", timeout=60,
                    data=fh.setolo_envelope(fh.fixture("olo_aanbieden_aanvraag.xml"), "DMS-1").encode(),
                    headers={"Content-Type": "text/xml; charset=utf-8", "SOAPAction": fh.soap_action("nb_olo_setolo")})
                self.assertEqual(fh.return_text(answer.content), "501")
                token_file = os.path.join(home.path, "token")
                with open(token_file, "w") as f:
                    f.write(token)
                replay = ["--home", home.path, "--replay", "1", "--url", f"{base}/beheer/", "--token-file", token_file]
                client = ["--cert", pki.path("client"), "--key", pki.path("client", "key")]
                for trust in ([], ["--cacert", pki.path("ca")]):
                    with self.subTest(trust=trust):
                        done = fh.run_fenkserver(replay + client + trust)
                        self.assertEqual(done.returncode, 1, done.stderr)
                        self.assertIn("result 501", done.stdout)
                # Without a client certificate the listener refuses; with another CA the server is not trusted.
                for args in ([], client + ["--cacert", pki.path("otherca")]):
                    with self.subTest(args=args):
                        done = fh.run_fenkserver(replay + args)
                        self.assertEqual(done.returncode, 2, done.stdout)
                        self.assertIn("cannot reach", done.stderr)
        finally:
            home.remove()
            db.remove()
            pki.remove()


class TestReload(unittest.TestCase):
    def setUp(self):
        self.pki = TestPki()
        self.files = os.path.join(self.pki.dir, "live")
        os.makedirs(self.files)
        for name in ("server.pem", "server.key", "ca.pem"):
            shutil.copy(os.path.join(self.pki.dir, name), self.files)
        tls = tls_section(self.pki, Certificate=os.path.join(self.files, "server.pem"),
                          PrivateKey=os.path.join(self.files, "server.key"),
                          ClientCA=os.path.join(self.files, "ca.pem"))
        self.home = fh.make_home(unreachable_database(), log_level=1, extra_ini=tls)
        self.server = fh.FenkServer(self.home).start()

    def tearDown(self):
        self.server.stop()
        self.home.remove()
        self.pki.remove()

    def server_subject(self):
        context = client_context(self.pki, "client")
        with socket.create_connection(("127.0.0.1", self.server.port), timeout=10) as raw, \
                context.wrap_socket(raw, server_hostname="127.0.0.1") as s:
            return dict(item[0] for item in s.getpeercert()["subject"])["commonName"]

    def reload_and_wait(self, expected_text):
        self.server.signal(signal.SIGHUP)
        fh.wait_until(lambda: self.server.stderr_text().count(expected_text) >= 1, 10)

    def test_sighup_loads_new_files_and_keeps_the_old_ones_when_they_do_not_load(self):
        self.assertEqual(self.server_subject(), "127.0.0.1")
        self.pki.issue("renewed", "/CN=localhost", "ca", ext="subjectAltName=IP:127.0.0.1")
        shutil.copy(self.pki.path("renewed"), os.path.join(self.files, "server.pem"))
        shutil.copy(self.pki.path("renewed", "key"), os.path.join(self.files, "server.key"))
        self.reload_and_wait("loaded again")
        self.assertEqual(self.server_subject(), "localhost")

        with open(os.path.join(self.files, "server.key"), "w") as f:
            f.write("-----BEGIN PRIVATE KEY-----\ngarbage\n-----END PRIVATE KEY-----\n")
        self.reload_and_wait("TLS files not loaded")
        key_path = os.path.join(self.files, "server.key")
        self.assertIn(f"PrivateKey={key_path}", self.server.stderr_text())
        self.assertIn("TLS files not loaded", self.home.read_log())
        self.assertEqual(self.server_subject(), "localhost")
        self.assertTrue(served_over(client_context(self.pki, "client"), self.server.port))


class TestTlsStartFailures(unittest.TestCase):
    """A [TLS] section that cannot work: exit 2, naming the file or key and why."""

    @classmethod
    def setUpClass(cls):
        cls.pki = TestPki()

    @classmethod
    def tearDownClass(cls):
        cls.pki.remove()

    def test_table(self):
        missing = os.path.join(self.pki.dir, "missing.pem")
        cases = [
            ({"Certificate": missing}, [f"Certificate={missing}", "No such file"]),
            ({"PrivateKey": self.pki.path("client", "key")}, [f"PrivateKey={self.pki.path('client', 'key')}"]),
            ({"PrivateKey": self.pki.path("ca")}, [f"PrivateKey={self.pki.path('ca')}"]),
            ({"ClientCA": self.pki.path("server", "key")}, [f"ClientCA={self.pki.path('server', 'key')}"]),
            ({"ClientCA": None}, ["ClientCA is not set"]),
            ({"PrivateKey": None}, ["PrivateKey is not set"]),
            ({"RequireClientCertificate": "yes"}, ["RequireClientCertificate=yes"]),
        ]
        for keys, texts in cases:
            with self.subTest(keys=keys):
                home = fh.make_home(unreachable_database(), extra_ini=tls_section(self.pki, **keys))
                try:
                    done = fh.run_fenkserver(["--home", home.path, "--port", "0"])
                    self.assertEqual(done.returncode, 2, done.stderr)
                    self.assertIn(home.ini_path, done.stderr)
                    for text in texts:
                        self.assertIn(text, done.stderr)
                finally:
                    home.remove()



if __name__ == "__main__":
    fh.main(TestTwoWayTls, TestWhatModulesSee, TestResumption, TestReplayOverTls, TestReload, TestTlsStartFailures)
