"""fenkserver with the real Nb_Olo.so, driven over HTTP: the SOAP service through
zeep, the HTTP limits, concurrency, start failures, --encode and shutdown."""

import concurrent.futures
import os
import re
import socket
import threading
import time
import unittest

import fenk_harness as fh

# Large enough for the 5 MB message, small enough to test the limit cheaply.
MAX_REQUEST_BYTES = 8 * 1024 * 1024


def unreachable_database():
    return {"Driver": "PGS", "Host": "127.0.0.1", "Port": fh.closed_port(), "Database": "fenk",
            "User": "fenk", "Password": "geheim"}


class TestService(unittest.TestCase):
    """One server for the class; no database is reachable, so every start-up
    fails its connect and a well-formed message answers "200"."""

    @classmethod
    def setUpClass(cls):
        cls.home = fh.make_home(unreachable_database(), fenk_server={"MaxRequestBytes": MAX_REQUEST_BYTES})
        cls.server = fh.FenkServer(cls.home).start()
        cls.client = fh.zeep_client(cls.server.wsdl_url)

    @classmethod
    def tearDownClass(cls):
        status = cls.server.stop()
        cls.home.remove()
        assert status == 0, f"fenkserver ended with {status}"

    def tearDown(self):
        # Whatever a test sent, the host must still be there and answering.
        self.assertTrue(self.server.running(), self.server.stderr_text())
        self.assertEqual(self.client.service.nb_olo_getversie(), "3.0.4.3")

    def test_zeep_calls_both_operations_through_the_wsdl(self):
        self.assertEqual(self.client.service.nb_olo_getversie(), "3.0.4.3")
        self.assertEqual(self.client.service.nb_olo_setolo(PcsXmlBericht="", PcsDMScode=""), "300")

    def test_module_is_found_by_file_name_with_or_without_extension_in_any_case(self):
        for segment in ("Nb_Olo", "nb_olo", "NB_OLO.SO", "Nb_Olo.so"):
            with self.subTest(segment=segment):
                response = fh.http_request("GET", f"{self.server.base_url}/{segment}/wsdl/IOloService")
                self.assertEqual(response.status, 200)
                self.assertIn(b"definitions", response.body)
        page = fh.http_request("GET", self.server.module_url + "/")
        self.assertEqual(page.status, 200)
        self.assertIn("IOloService", page.text)

    def test_unknown_path_answers_404_naming_it(self):
        for path in ("/Other/soap/IOloService", "/", "/Nb_Olo_x/"):
            with self.subTest(path=path):
                response = fh.http_request("GET", self.server.base_url + path)
                self.assertEqual(response.status, 404)
                self.assertIn(path.split("?")[0], response.text)

    def test_64_concurrent_calls_all_get_an_answer(self):
        import zeep.exceptions

        def call(i):
            client = fh.zeep_client(self.server.wsdl_url, timeout=60)
            try:
                if i % 2:
                    return client.service.nb_olo_setolo(PcsXmlBericht="", PcsDMScode="")
                return client.service.nb_olo_getversie()
            except zeep.exceptions.TransportError as e:
                return (e.status_code, e.content.decode("utf-8", "replace"))

        started = time.monotonic()
        with concurrent.futures.ThreadPoolExecutor(max_workers=64) as pool:
            futures = [pool.submit(call, i) for i in range(64)]
            done, not_done = concurrent.futures.wait(futures, timeout=120)
        self.assertFalse(not_done, "calls without an answer after 120 s")
        refused = 0
        for i, future in enumerate(futures):
            answer = future.result()
            if isinstance(answer, tuple):
                self.assertEqual(answer[0], 500)
                self.assertIn(fh.POOL_LIMIT_TEXT, answer[1])
                refused += 1
            else:
                self.assertEqual(answer, "300" if i % 2 else "3.0.4.3")
        self.assertLess(refused, 64)
        print(f"  64 calls in {time.monotonic() - started:.1f} s, {refused} refused by the pool limit")

    def test_5_mb_message_is_accepted_and_parsed(self):
        message = fh.olo_message(padding_bytes=5 * 1024 * 1024)
        envelope = fh.setolo_envelope(message, "DMS-1")
        self.assertGreater(len(envelope), 5 * 1024 * 1024)
        response = fh.post_soap(self.server.soap_url, envelope, fh.soap_action("nb_olo_setolo"))
        self.assertEqual(response.status, 200, response.text[:500])
        # "200" is the start-up's connect failure: reached only after the
        # envelope was parsed and its LVO element found (else 310).
        self.assertEqual(fh.return_text(response), "200")

    def test_body_over_the_limit_gets_413(self):
        body = b"x" * (MAX_REQUEST_BYTES + 1)
        response = fh.http_request("POST", self.server.soap_url, body=body, headers={"Content-Type": "text/xml"})
        self.assertEqual(response.status, 413)
        self.assertIn(str(MAX_REQUEST_BYTES), response.text)

        def chunks():  # no Content-Length: the limit must hold while reading
            for _ in range(MAX_REQUEST_BYTES // 65536 + 2):
                yield b"y" * 65536

        response = fh.http_request("POST", self.server.soap_url, body=chunks(), headers={"Content-Type": "text/xml"})
        self.assertEqual(response.status, 413)

    def test_request_that_is_not_xml_gets_a_soap_fault(self):
        for body in ("this is not XML", "<SOAP-ENV:Envelope><unclosed>"):
            with self.subTest(body=body):
                response = fh.post_soap(self.server.soap_url, body, fh.soap_action("nb_olo_setolo"))
                self.assertEqual(response.status, 500)
                self.assertRegex(response.text, r"<([\w-]+:)?Fault>")

    def test_malformed_http_gets_400_and_the_connection_closes(self):
        with socket.create_connection(("127.0.0.1", self.server.port), timeout=10) as s:
            s.sendall(b"POST /Nb_Olo/soap/IOloService HTTP/1.1\r\nHost: x\r\nContent-Length: abc\r\n\r\n")
            answer = _read_until_closed(s)
        self.assertTrue(answer.startswith(b"HTTP/1.1 400"), answer)

    def test_expect_100_continue_is_answered_before_the_body(self):
        body = fh.call_envelope("nb_olo_getversie").encode()
        with socket.create_connection(("127.0.0.1", self.server.port), timeout=5) as s:
            s.sendall(b"POST /Nb_Olo/soap/IOloService HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                      b"Content-Type: text/xml\r\nExpect: 100-continue\r\n"
                      + f"Content-Length: {len(body)}\r\n\r\n".encode())
            interim = s.recv(100)
            self.assertEqual(interim, b"HTTP/1.1 100 Continue\r\n\r\n")
            s.sendall(body)
            final = _read_response(s)
        self.assertTrue(final.startswith(b"HTTP/1.1 200"), final[:200])
        self.assertIn(b"3.0.4.3", final)

    def test_keep_alive_serves_several_requests_and_idle_connections_hold_no_worker(self):
        import http.client
        idle = [socket.create_connection(("127.0.0.1", self.server.port)) for _ in range(48)]
        try:
            connection = http.client.HTTPConnection("127.0.0.1", self.server.port, timeout=5)
            body = fh.call_envelope("nb_olo_getversie")
            for _ in range(3):
                connection.request("POST", "/Nb_Olo/soap/IOloService", body=body,
                                   headers={"Content-Type": "text/xml", "SOAPAction": '""'})
                response = connection.getresponse()
                self.assertEqual(fh.return_text(response.read()), "3.0.4.3")
                self.assertNotEqual((response.getheader("Connection") or "").lower(), "close")
            connection.close()
        finally:
            for s in idle:
                s.close()


class TestLimitsAndTimeouts(unittest.TestCase):
    """Settings of [FenkServer] that a shared server cannot show."""

    def test_header_timeout_closes_a_silent_connection(self):
        home = fh.make_home(unreachable_database(), fenk_server={"HeaderTimeout": 1})
        try:
            with fh.FenkServer(home) as server, \
                    socket.create_connection(("127.0.0.1", server.port), timeout=10) as s:
                s.sendall(b"GET /Nb_Olo/ HTTP/1.1\r\n")  # and never the rest
                started = time.monotonic()
                self.assertEqual(_read_until_closed(s), b"")
                self.assertLess(time.monotonic() - started, 5)
                self.assertEqual(fh.http_request("GET", server.wsdl_url).status, 200)
        finally:
            home.remove()


class TestStartFailures(unittest.TestCase):
    """The host refuses to start, says why on stderr and exits with 2."""

    def setUp(self):
        self.home = fh.make_home(unreachable_database())

    def tearDown(self):
        self.home.remove()

    def assertStartFails(self, *names_in_message):
        done = fh.run_fenkserver(["--home", self.home.path, "--port", "0"])
        self.assertEqual(done.returncode, 2, done.stderr)
        for name in names_in_message:
            self.assertIn(name, done.stderr)

    def test_missing_fenk_ini(self):
        os.remove(self.home.ini_path)
        self.assertStartFails(self.home.ini_path)

    def test_missing_module_file(self):
        path = os.path.join(self.home.webservices_dir, fh.MODULE_FILE)
        os.remove(path)
        self.assertStartFails(self.home.ini_path, f"module file not found: {path}")

    def test_module_file_that_does_not_load(self):
        path = os.path.join(self.home.webservices_dir, fh.MODULE_FILE)
        os.remove(path)
        with open(path, "w") as f:
            f.write("not a shared object\n")
        # The path and the loader's reason, also in the start failure itself.
        self.assertStartFails(f"cannot start: {self.home.ini_path}: none of the configured service modules"
                              f" could be loaded; {path}: file too short")

    def test_bad_host_setting_names_key_and_value(self):
        original = open(self.home.ini_path).read()
        for key, value in (("MaxRequestBytes", "lots"), ("WorkerThreads", "4"), ("HeaderTimeout", "0")):
            with self.subTest(key=key):
                text = original.replace("[FenkServer]\n", f"[FenkServer]\n{key}={value}\n")
                self.home.write_ini(text)
                self.assertStartFails(self.home.ini_path, f"{key}={value}")

    def test_a_password_written_plain_is_refused_not_used(self):
        home = fh.make_home(unreachable_database(), encode_credentials=False)
        try:
            done = fh.run_fenkserver(["--home", home.path, "--port", "0"])
            self.assertEqual(done.returncode, 2, done.stderr)
            self.assertIn("[OLO] Password is not encoded (not hex text)", done.stderr)
            self.assertNotIn("geheim", done.stderr)
        finally:
            home.remove()

    def test_unusable_listen_address(self):
        done = fh.run_fenkserver(["--home", self.home.path, "--listen", "not-an-address", "--port", "0"])
        self.assertEqual(done.returncode, 2)
        self.assertIn("not-an-address", done.stderr)


def decrypt(hex_text, key=0x3A7D, multiplier=52845, addend=22719):
    """Independent reading of the stored credential form, for the round trip."""
    data = bytes.fromhex(hex_text)
    out = bytearray()
    for byte in data:
        out.append(byte ^ (key >> 8))
        key = ((byte + key) * multiplier + addend) & 0xFFFF
    return out.decode("utf-8")


class TestEncode(unittest.TestCase):
    PASSWORD = "p@ss wörd;\"'=[x]\\ $HOME `id`"

    def setUp(self):
        self.home = fh.make_home(unreachable_database())

    def tearDown(self):
        self.home.remove()

    def test_encoding_is_hex_stable_and_decodes_back(self):
        from_argument = fh.run_fenkserver(["--home", self.home.path, "--encode", self.PASSWORD])
        self.assertEqual(from_argument.returncode, 0, from_argument.stderr)
        encoded = from_argument.stdout.strip()
        self.assertRegex(encoded, r"^[0-9A-F]+$")
        self.assertEqual(fh.encode(self.PASSWORD, self.home.path), encoded)  # stdin, and stable
        self.assertEqual(decrypt(encoded), self.PASSWORD)

    def test_crypt_constants_of_the_home_are_used(self):
        text = open(self.home.ini_path).read().replace("[FenkServer]\n", "[FenkServer]\nCryptKey=4660\n")
        self.home.write_ini(text)
        encoded = fh.encode(self.PASSWORD, self.home.path)
        self.assertNotEqual(encoded, fh.encode(self.PASSWORD))
        self.assertEqual(decrypt(encoded, key=4660), self.PASSWORD)

    def test_encoded_password_in_fenk_ini_serves(self):
        home = fh.make_home({**unreachable_database(), "Password": self.PASSWORD})
        try:
            self.assertIn(f"Password={fh.encode(self.PASSWORD)}", open(home.ini_path).read())
            with fh.FenkServer(home) as server:
                self.assertEqual(fh.zeep_client(server.wsdl_url).service.nb_olo_getversie(), "3.0.4.3")
        finally:
            home.remove()

    def test_empty_text_is_refused(self):
        done = fh.run_fenkserver(["--encode"], input_text="")
        self.assertEqual(done.returncode, 2)
        self.assertIn("no text", done.stderr)


class TestShutdown(unittest.TestCase):
    def test_sigterm_lets_a_running_request_finish(self):
        # The start-up's connect waits on this listener, so the call runs ~3 s.
        database = fh.HoldingListener(hold_seconds=3)
        home = fh.make_home({**unreachable_database(), "Port": database.port})
        try:
            server = fh.FenkServer(home).start()
            answer = {}
            envelope = fh.setolo_envelope(fh.olo_message())

            def call():
                answer["response"] = fh.post_soap(server.soap_url, envelope, fh.soap_action("nb_olo_setolo"))

            caller = threading.Thread(target=call)
            started = time.monotonic()
            caller.start()
            fh.wait_until(lambda: database.accepted > 0, 10)
            server.signal()
            caller.join(30)
            status = server.wait(30)
            self.assertGreater(time.monotonic() - started, 2.5)
            self.assertEqual(answer["response"].status, 200)
            self.assertEqual(fh.return_text(answer["response"]), "200")
            self.assertEqual(status, 0, server.stderr_text())
            self.assertIn("stopped", server.stderr_text())
            # Accepting ended with the signal.
            self.assertFalse(fh.accepts(server.port))
        finally:
            server.kill()
            database.close()
            home.remove()

    def test_sigint_with_idle_connections_exits_0_promptly(self):
        home = fh.make_home(unreachable_database())
        try:
            server = fh.FenkServer(home).start()
            idle = [socket.create_connection(("127.0.0.1", server.port)) for _ in range(5)]
            import signal
            started = time.monotonic()
            server.signal(signal.SIGINT)
            self.assertEqual(server.wait(10), 0, server.stderr_text())
            self.assertLess(time.monotonic() - started, 5)
            for s in idle:
                s.close()
        finally:
            server.kill()
            home.remove()



def _read_until_closed(s):
    data = b""
    while True:
        chunk = s.recv(65536)
        if not chunk:
            return data
        data += chunk


def _read_response(s):
    """One HTTP response with Content-Length from a kept-alive connection."""
    data = b""
    while b"\r\n\r\n" not in data:
        data += s.recv(65536)
    head, _, body = data.partition(b"\r\n\r\n")
    length = int(re.search(rb"(?i)content-length:\s*(\d+)", head).group(1))
    while len(body) < length:
        body += s.recv(65536)
    return head + b"\r\n\r\n" + body


if __name__ == "__main__":
    fh.main(TestService, TestLimitsAndTimeouts, TestStartFailures, TestEncode, TestShutdown)
