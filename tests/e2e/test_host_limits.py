"""fenkserver's own limits over raw sockets: connections past MaxConnections,
bodies that trickle, the queue for workers, bodies in transit, running out of
file handles, and requests whose body length is ambiguous (smuggling shapes)."""

import os
import re
import socket
import threading
import time
import unittest

import fenk_harness as fh

WSDL_GET = b"GET /Nb_Olo/wsdl/IOloService HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
SMUGGLED = b"GET /Nb_Olo/smuggled HTTP/1.1\r\nHost: x\r\n\r\n"


def unreachable_database():
    return {"Driver": "PGS", "Host": "127.0.0.1", "Port": fh.closed_port(), "Database": "fenk",
            "User": "fenk", "Password": "geheim"}


def connect(port, timeout=10):
    return socket.create_connection(("127.0.0.1", port), timeout=timeout)


def read_until_closed(s, limit=1 << 20):
    data = b""
    try:
        while len(data) < limit:
            chunk = s.recv(65536)
            if not chunk:
                break
            data += chunk
    except ConnectionResetError:
        pass
    return data


def status_of(data):
    match = re.match(rb"HTTP/1\.[01] (\d{3})", data)
    return int(match.group(1)) if match else None


def served_connection(port, attempts=50):
    """A kept-alive connection that got an answer, so it holds one of the
    server's connection slots. Retried while a slot is still held by a
    connection that just closed (the harness's own probe, say)."""
    for _ in range(attempts):
        s = connect(port)
        s.sendall(WSDL_GET)
        head = s.recv(12)
        if status_of(head) == 200:
            read_response_rest(s)
            return s
        s.close()
        time.sleep(0.1)
    raise AssertionError("no connection slot came free")


def busy_connection(port, attempts=50):
    """A connection whose request body the server waits for (it answered
    100 Continue), so it holds a slot without waiting for a header as idle
    connections do, which past their share make room for new ones."""
    for _ in range(attempts):
        s = connect(port)
        s.sendall(b"POST /Nb_Olo/soap/IOloService HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100\r\n"
                  b"Expect: 100-continue\r\n\r\n")
        if s.recv(100).startswith(b"HTTP/1.1 100 "):
            return s
        s.close()
        time.sleep(0.1)
    raise AssertionError("no connection slot came free")


def read_response_rest(s):
    data = b""
    while b"\r\n\r\n" not in data:
        data += s.recv(65536)
    head, _, body = data.partition(b"\r\n\r\n")
    length = int(header_of(data, "Content-Length"))
    while len(body) < length - 0:
        body += s.recv(65536)


def answer_count(data):
    return len(re.findall(rb"(?m)^HTTP/1\.[01] \d{3} ", data))


def header_of(data, name):
    match = re.search(rb"(?im)^" + name.encode() + rb":\s*([^\r\n]*)", data.partition(b"\r\n\r\n")[0])
    return match.group(1).decode() if match else None


def answers_quickly(port, timeout=5, path="/Nb_Olo/wsdl/IOloService"):
    response = fh.http_request("GET", f"http://127.0.0.1:{port}{path}", timeout=timeout)
    return response.status == 200


class TestMaxConnections(unittest.TestCase):
    def test_past_the_limit_a_connection_gets_503_and_is_closed(self):
        for limit in (1, 4):
            with self.subTest(MaxConnections=limit):
                # All from one address, which may hold every slot here.
                home = fh.make_home(unreachable_database(),
                                    fenk_server={"MaxConnections": limit, "MaxConnectionsPerAddress": limit})
                try:
                    with fh.FenkServer(home) as server:
                        held = [busy_connection(server.port) for _ in range(limit)]
                        with connect(server.port) as extra:
                            extra.sendall(WSDL_GET)
                            answer = read_until_closed(extra)
                        self.assertEqual(status_of(answer), 503, answer)
                        self.assertIsNotNone(header_of(answer, "Retry-After"))
                        self.assertIn(f"({limit})".encode(), answer)
                        # Once a held one goes, a new one is served.
                        held.pop(0).close()
                        fh.wait_until(lambda: answers_quickly(server.port), 10)
                        for s in held:
                            s.close()
                finally:
                    home.remove()


class TestSlowBodies(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.home = fh.make_home(unreachable_database(),
                                fenk_server={"BodyGraceSeconds": 1, "MinBodyBytesPerSecond": 1000})
        cls.server = fh.FenkServer(cls.home).start()

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        cls.home.remove()

    def post_head(self, length):
        return (b"POST /Nb_Olo/soap/IOloService HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/xml\r\n"
                + f"Content-Length: {length}\r\n\r\n".encode())

    def test_a_trickling_body_is_cut_with_408_after_the_grace(self):
        with connect(self.server.port) as s:
            s.sendall(self.post_head(100000))
            started = time.monotonic()
            s.settimeout(0.2)
            answer = b""
            while not answer and time.monotonic() - started < 10:
                try:
                    s.sendall(b"x")
                    answer = s.recv(65536)
                except socket.timeout:
                    continue
        elapsed = time.monotonic() - started
        self.assertEqual(status_of(answer), 408, answer)
        self.assertEqual(header_of(answer, "Connection"), "close")
        self.assertGreater(elapsed, 0.9)
        self.assertLess(elapsed, 4)

    def test_a_body_that_keeps_up_after_the_grace_is_served(self):
        body = fh.call_envelope("nb_olo_getversie").encode()
        body += b" " * (3000 - len(body))  # whitespace after the envelope: 2 s at 1500 bytes/s
        with connect(self.server.port) as s:
            s.sendall(self.post_head(len(body)))
            for i in range(0, len(body), 150):
                s.sendall(body[i:i + 150])
                time.sleep(0.1)
            answer = s.recv(65536)
        self.assertEqual(status_of(answer), 200, answer)
        self.assertIn(b"3.0.4.3", answer)


class TestQueueAndBodyBudget(unittest.TestCase):
    def test_past_max_queued_requests_503_with_retry_after(self):
        home = fh.make_home(unreachable_database(), module=fh.module_path("HostProbe.so"),
                            fenk_server={"MaxQueuedRequests": 1})
        try:
            with fh.FenkServer(home, module_name="HostProbe") as server:
                results = []

                def call(query):
                    response = fh.http_request("GET", f"{server.module_url}/{query}", timeout=60)
                    results.append((response.status, response.headers.get("retry-after")))

                # 32 calls keep the 32 workers busy, started one by one so that
                # none of them is refused; of 4 more, one waits and 3 are refused.
                busy = []
                for i in range(32):
                    busy.append(threading.Thread(target=call, args=("?sleep=8000",)))
                    busy[-1].start()
                    fh.wait_until(lambda: _read(os.path.join(home.path, "probe-sleeping")) == str(i + 1), 10)
                extra = [threading.Thread(target=call, args=("",)) for _ in range(4)]
                for t in extra:
                    t.start()
                for t in busy + extra:
                    t.join(60)
                self.assertEqual(sorted(status for status, _ in results), [200] * 33 + [503] * 3, results)
                self.assertEqual({retry for status, retry in results if status == 503}, {"2"})
                self.assertTrue(answers_quickly(server.port, path="/HostProbe/"))
        finally:
            home.remove()

    def test_past_max_body_bytes_in_flight_503_before_the_body_is_read(self):
        home = fh.make_home(unreachable_database(), fenk_server={"MaxBodyBytesInFlight": 100000})
        head = (b"POST /Nb_Olo/soap/IOloService HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/xml\r\n"
                b"Content-Length: 60000\r\n\r\n")
        try:
            with fh.FenkServer(home) as server, connect(server.port) as first:
                # The host answers 100 Continue once it holds the 60000 of the 100000.
                first.sendall(head.replace(b"\r\n\r\n", b"\r\nExpect: 100-continue\r\n\r\n"))
                self.assertEqual(first.recv(100), b"HTTP/1.1 100 Continue\r\n\r\n")
                with connect(server.port) as second:
                    second.sendall(head)
                    answer = read_until_closed(second)
                self.assertEqual(status_of(answer), 503, answer)
                self.assertEqual(header_of(answer, "Retry-After"), "2")
                first.close()
                time.sleep(0.2)
                with connect(server.port) as third:  # the first one's share is back
                    third.sendall(head + b"<x/>" + b" " * 59996)
                    self.assertEqual(status_of(third.recv(65536)), 500)  # a SOAP fault: not XML of a call
        finally:
            home.remove()


class TestOutOfFileHandles(unittest.TestCase):
    def test_soft_file_limit_is_raised_and_sets_the_default_max_connections(self):
        home = fh.make_home(unreachable_database())
        try:
            with fh.FenkServer(home, file_limit=(64, 1024)) as server:
                self.assertIn("file limit 1024, up to 896 connections", server.stderr_text())
        finally:
            home.remove()

    def test_acceptor_survives_emfile_and_answers_afterwards(self):
        home = fh.make_home(unreachable_database(), fenk_server={"MaxConnections": 1000})
        try:
            with fh.FenkServer(home, file_limit=64) as server:
                held = []
                for _ in range(100):  # past the 64 files; the kernel queues the rest
                    held.append(connect(server.port))
                fh.wait_until(lambda: "Too many open files" in server.stderr_text(), 10)
                for s in held:
                    s.close()
                fh.wait_until(lambda: answers_quickly(server.port), 15)
                self.assertTrue(server.running())
                self.assertIn("accepting connections again", server.stderr_text())
        finally:
            home.remove()


class TestSmugglingShapes(unittest.TestCase):
    """Each request carries a second one in what a proxy could read as its
    body; the host answers 400 (501 for a coding it does not decode), closes,
    and never runs the second."""

    SHAPES = [
        (400, b"Transfer-Encoding: chunked, identity\r\n", b""),
        (400, b"Transfer-Encoding: gzip\r\n", b""),
        (400, b"Transfer-Encoding: chunked\r\nContent-Length: 5\r\n", b"0\r\n\r\n"),
        (400, b"Content-Length: 5\r\nTransfer-Encoding: chunked\r\n", b"0\r\n\r\n"),
        (400, b"Transfer-Encoding: gzip\r\nContent-Length: 5\r\n", b"abcde"),
        (400, b"Content-Length: 5\r\nContent-Length: 6\r\n", b"abcde"),
        (400, b"Content-Length: 5, 6\r\n", b"abcde"),
        (400, b"Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n", b"0\r\n\r\n"),
        (501, b"Transfer-Encoding: gzip, chunked\r\n", b"0\r\n\r\n"),
        (400, b"Transfer-Encoding: chunked;q=1\r\n", b"0\r\n\r\n"),
    ]

    @classmethod
    def setUpClass(cls):
        cls.home = fh.make_home(unreachable_database())
        cls.server = fh.FenkServer(cls.home).start()

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        cls.home.remove()

    def exchange(self, data):
        with connect(self.server.port) as s:
            s.sendall(data)
            return read_until_closed(s)

    def test_ambiguous_framing_gets_400_and_the_rest_never_runs(self):
        for status, headers, body in self.SHAPES:
            with self.subTest(headers=headers):
                answer = self.exchange(b"POST /Nb_Olo/soap/IOloService HTTP/1.1\r\nHost: x\r\n" + headers
                                       + b"\r\n" + body + SMUGGLED)
                self.assertEqual(status_of(answer), status, answer)
                self.assertEqual(answer_count(answer), 1, answer)
                self.assertEqual(header_of(answer, "Connection"), "close")
        answer = self.exchange(b"POST /Nb_Olo/soap/IOloService HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n"
                               b"0\r\n\r\n" + SMUGGLED)
        self.assertEqual(status_of(answer), 400, answer)
        self.assertEqual(answer_count(answer), 1, answer)

    def test_sound_framing_serves_both_pipelined_requests(self):
        # The same check passes two answers when the framing is sound.
        answer = self.exchange(b"POST /Nb_Olo/x HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
                               b"3\r\nabc\r\n0\r\n\r\n" + SMUGGLED.replace(b"\r\n\r\n", b"\r\nConnection: close\r\n\r\n"))
        self.assertEqual(answer.count(b"HTTP/1.1 200"), 2, answer)


def _read(path):
    try:
        with open(path) as f:
            return f.read().strip()
    except FileNotFoundError:
        return ""



if __name__ == "__main__":
    fh.main(TestMaxConnections, TestSlowBodies, TestQueueAndBodyBudget, TestOutOfFileHandles, TestSmugglingShapes)
