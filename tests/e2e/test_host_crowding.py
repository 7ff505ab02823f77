"""One client crowding out the others: slow large bodies holding the budget of
bodies in transit, idle connections holding the connection slots, and the
limits that keep a slot and a share of the budget for everybody else."""

import select
import socket
import threading
import time
import unittest

import fenk_harness as fh
from test_host_limits import (connect, header_of, read_until_closed, served_connection, status_of,
                              unreachable_database)

MIB = 1 << 20
GETVERSIE = fh.call_envelope("nb_olo_getversie").encode()


def post_head(length, extra=b""):
    return (b"POST /Nb_Olo/soap/IOloService HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/xml\r\n"
            + extra + f"Content-Length: {length}\r\n\r\n".encode())


def connect_from(port, source, timeout=5):
    return socket.create_connection(("127.0.0.1", port), timeout=timeout, source_address=(source, 0))


def getversie(port, source="127.0.0.1", timeout=5):
    """One getversie call on a fresh connection from `source`: its status, or
    the failure's name when it got none."""
    try:
        with connect_from(port, source, timeout) as s:
            s.sendall(post_head(len(GETVERSIE), b"Connection: close\r\n") + GETVERSIE)
            answer = read_until_closed(s)
    except OSError as error:
        return type(error).__name__
    status = status_of(answer)
    return status if status != 200 or b"3.0.4.3" in answer else "200 without the version"


def probe(port, seconds, source="127.0.0.1", interval=0.25):
    results = []
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        results.append(getversie(port, source))
        time.sleep(interval)
    return results


class Crowd:
    """Connections from one address kept open in a thread for a bounded time:
    each sends `head` and then `trickle` every second; one the server answers
    or closes is opened again when `reopen` is set."""

    def __init__(self, port, count, head=b"", trickle=b"", reopen=False, seconds=15):
        self.port, self.count, self.head, self.trickle, self.reopen = port, count, head, trickle, reopen
        self.seconds = seconds
        self.opened = self.closed_by_server = 0
        self.sockets = []
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.run)

    def open_one(self):
        try:
            s = connect(self.port, timeout=2)
            if self.head:
                s.sendall(self.head)
        except OSError:
            return
        s.setblocking(False)
        self.sockets.append(s)
        self.opened += 1

    def run(self):
        deadline = time.monotonic() + self.seconds
        for _ in range(self.count):
            self.open_one()
        last_trickle = time.monotonic()
        while not self.stop.is_set() and time.monotonic() < deadline:
            readable = select.select(self.sockets, [], [], 0.1)[0] if self.sockets else []
            for s in readable:  # an answer or a close: either way the server let go
                self.sockets.remove(s)
                s.close()
                self.closed_by_server += 1
                if self.reopen:
                    self.open_one()
            if self.trickle and time.monotonic() - last_trickle >= 1:
                last_trickle = time.monotonic()
                for s in list(self.sockets):
                    try:
                        s.send(self.trickle)
                    except OSError:
                        pass
        for s in self.sockets:
            s.close()

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.stop.set()
        self.thread.join(30)


class TestSlowLargeBodies(unittest.TestCase):
    def test_getversie_answered_while_four_slow_64_mib_uploads_trickle(self):
        # Four bodies of MaxRequestBytes each are the whole default budget when
        # held from their header on; at 2 KiB/s they keep up with the minimum rate.
        home = fh.make_home(unreachable_database())
        try:
            with fh.FenkServer(home) as server:
                with Crowd(server.port, 4, head=post_head(64 * MIB), trickle=b"x" * 2048, seconds=12) as crowd:
                    time.sleep(1)
                    results = probe(server.port, 6)
                    self.assertEqual(crowd.closed_by_server, 0)
                self.assertEqual(crowd.opened, 4)
                self.assertGreater(len(results), 10)
                self.assertEqual(set(results), {200}, results)
        finally:
            home.remove()

    def test_a_body_that_grows_past_the_budget_is_cut_with_503(self):
        home = fh.make_home(unreachable_database(), fenk_server={"MaxBodyBytesInFlight": 1000000})
        try:
            with fh.FenkServer(home) as server, connect(server.port) as first:
                first.sendall(post_head(900000) + b"<" * 700000)
                time.sleep(0.3)
                with connect(server.port) as second:
                    # Its header is admitted: only what arrives is held.
                    second.sendall(post_head(900000, b"Expect: 100-continue\r\n"))
                    self.assertEqual(second.recv(100), b"HTTP/1.1 100 Continue\r\n\r\n")
                    try:
                        second.sendall(b"<" * 900000)
                    except OSError:
                        pass  # the host may close before all of it is sent
                    answer = read_until_closed(second)
                self.assertEqual(status_of(answer), 503, answer)
                self.assertEqual(header_of(answer, "Retry-After"), "2")
                self.assertIn(b"(1000000 bytes)", answer)
                first.close()
                time.sleep(0.3)
                self.assertEqual(getversie(server.port), 200)
                # The cut body's memory went with it: a whole large one fits again.
                with connect(server.port) as third:
                    third.sendall(post_head(900000) + b"<x/>" + b" " * 899996)
                    self.assertEqual(status_of(third.recv(65536)), 500)  # a SOAP fault: not XML of a call
        finally:
            home.remove()


class TestIdleConnections(unittest.TestCase):
    def test_getversie_answered_while_1000_idle_connections_are_reopened_from_one_peer(self):
        # Under a file limit of 1,024 the host serves 896 connections; one peer
        # opening 1,000 that never send a header, again as soon as they close,
        # holds half of them.
        home = fh.make_home(unreachable_database(), log_level=1)
        try:
            with fh.FenkServer(home, file_limit=1024) as server:
                self.assertIn("up to 896 connections, 448 from one address", server.stderr_text())
                with Crowd(server.port, 1000, reopen=True, seconds=20) as crowd:
                    time.sleep(2)
                    results = probe(server.port, 8, source="127.0.0.2")
                self.assertGreaterEqual(crowd.opened, 1000)
                self.assertGreater(len(results), 15)
                self.assertEqual(set(results), {200}, results)
                self.assertTrue(server.running())
        finally:
            home.remove()

    def test_connections_per_address(self):
        # (MaxConnectionsPerAddress, TrustedProxies, address of the third connection, its status)
        cases = [
            (2, None, "127.0.0.1", 503),
            (2, None, "127.0.0.2", 200),
            (2, "127.0.0.1", "127.0.0.1", 200),
            (3, None, "127.0.0.1", 200),
        ]
        for per_address, proxies, third_from, status in cases:
            with self.subTest(per_address=per_address, proxies=proxies, third_from=third_from):
                keys = {"MaxConnectionsPerAddress": per_address}
                if proxies:
                    keys["TrustedProxies"] = proxies
                home = fh.make_home(unreachable_database(), fenk_server=keys)
                try:
                    with fh.FenkServer(home) as server:
                        # Served and kept alive, so that each holds one of its address's slots.
                        held = [served_connection(server.port) for _ in range(2)]
                        answer = getversie(server.port, third_from)
                        self.assertEqual(answer, status)
                        if status == 503:
                            with connect(server.port) as s:
                                s.sendall(post_head(len(GETVERSIE)) + GETVERSIE)
                                refusal = read_until_closed(s)
                            self.assertIn(b"from one address (2)", refusal)
                            self.assertEqual(header_of(refusal, "Retry-After"), "2")
                        for s in held:
                            s.close()
                finally:
                    home.remove()

    def test_a_new_connection_has_a_short_time_for_its_first_header(self):
        home = fh.make_home(unreachable_database(), fenk_server={"FirstHeaderTimeout": 1, "HeaderTimeout": 5})
        try:
            with fh.FenkServer(home) as server:
                with connect(server.port) as silent, connect(server.port) as served:
                    served.sendall(post_head(len(GETVERSIE)) + GETVERSIE)
                    self.assertEqual(status_of(served.recv(65536)), 200)
                    started = time.monotonic()
                    self.assertEqual(read_until_closed(silent), b"")
                    self.assertLess(time.monotonic() - started, 3)
                    # Kept alive after a request, it has HeaderTimeout for the next one.
                    time.sleep(2)
                    served.sendall(post_head(len(GETVERSIE)) + GETVERSIE)
                    self.assertEqual(status_of(served.recv(65536)), 200)
        finally:
            home.remove()

    def test_past_their_share_the_longest_idle_connection_makes_room(self):
        # Of MaxConnections=8, six may wait for a header; a seventh that
        # arrives closes the one that has waited longest instead of being refused.
        home = fh.make_home(unreachable_database(),
                            fenk_server={"MaxConnections": 8, "MaxConnectionsPerAddress": 8})
        try:
            with fh.FenkServer(home) as server:
                idle = []
                for _ in range(6):
                    idle.append(connect(server.port))
                    time.sleep(0.05)
                self.assertEqual(getversie(server.port), 200)
                self.assertEqual(read_until_closed(idle[0]), b"")
                for s in idle[1:]:
                    s.setblocking(False)
                    with self.assertRaises(BlockingIOError):
                        s.recv(1)  # still open
                for s in idle:
                    s.close()
        finally:
            home.remove()


if __name__ == "__main__":
    fh.main(TestSlowLargeBodies, TestIdleConnections)
