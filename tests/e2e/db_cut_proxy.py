"""A TCP proxy between the service and PostgreSQL that can cut a connection at
a chosen moment of the wire protocol: just before a COMMIT reaches the server,
right after the server received it (so the commit happens and its answer
is lost), just before the n-th statement from now, or just before the n-th
time from now that the client waits for the server. Listens on loopback
only; every other byte passes unchanged."""

import socket
import struct
import threading

SSL_REQUEST = 80877103
GSSENC_REQUEST = 80877104
CANCEL_REQUEST = 80877102


class DbCutProxy:
    """Forwards 127.0.0.1:port to the server at (host, server_port).

    arm(mode) makes the next COMMIT on any connection be cut: "before" drops
    the connection without passing the COMMIT on; "after" passes it on, waits
    until the server answered, and drops the connection without passing the
    answer back. A COMMIT sent in the extended protocol (last in a pipeline)
    runs at the Sync that follows it: "after" passes it on up to that Sync.
    arm_statement(n) cuts the connection that sends the n-th statement (a simple query or an extended-protocol Execute, also one in
    the middle of a pipeline) from now, without passing it on. arm_wait(n)
    cuts the connection at the n-th point from now where the client waits for
    the server's answer (a simple query or a Sync, which ends a pipeline),
    without passing it on; a Sync that ends a pipeline with a COMMIT in it
    comes after the commit ran, and `cut_after_commit` then says so.
    arm_copy_data(n) cuts the connection at the n-th piece of rows a COPY
    sends from now (a CopyData message), without passing it on. Each arm
    cuts once; `cuts` counts the cuts made."""

    def __init__(self, server_host, server_port):
        self.server = (server_host, server_port)
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(64)
        self.port = self.listener.getsockname()[1]
        self.cuts = 0
        self.cut_after_commit = False  # the last statement cut fell after a COMMIT the server ran
        self._mode = None
        self._statements_left = 0  # with arm_statement or arm_wait: messages to pass before the cut
        self._cut_kinds = (b"Q", b"E")  # the messages counted
        self._lock = threading.Lock()
        self._closed = False
        self._connections = []
        threading.Thread(target=self._accept, daemon=True).start()

    def arm(self, mode):
        assert mode in ("before", "after")
        with self._lock:
            self._mode = mode

    def arm_statement(self, n):
        assert n >= 1
        with self._lock:
            self._statements_left = n
            self._cut_kinds = (b"Q", b"E")

    def arm_wait(self, n):
        assert n >= 1
        with self._lock:
            self._statements_left = n
            self._cut_kinds = (b"Q", b"S")

    def arm_copy_data(self, n):
        assert n >= 1
        with self._lock:
            self._statements_left = n
            self._cut_kinds = (b"d",)

    def disarm(self):
        """Ends a statement cut that has not happened; True when it had."""
        with self._lock:
            armed, self._statements_left = self._statements_left, 0
            return armed == 0

    def _statement_cut(self, kind, commit_in_pipeline=False):
        with self._lock:
            if self._statements_left == 0 or kind not in self._cut_kinds:
                return False
            self._statements_left -= 1
            if self._statements_left == 0:
                self.cuts += 1
                self.cut_after_commit = kind == b"S" and commit_in_pipeline
                return True
            return False

    def _take_cut(self):
        with self._lock:
            mode, self._mode = self._mode, None
            if mode:
                self.cuts += 1
            return mode

    def close(self):
        self._closed = True
        self.listener.close()
        with self._lock:
            connections, self._connections = self._connections, []
        for sock in connections:
            _close(sock)

    def _accept(self):
        while not self._closed:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            try:
                upstream = socket.create_connection(self.server, timeout=10)
                upstream.settimeout(None)
                for sock in (client, upstream):
                    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            except OSError:
                _close(client)
                continue
            with self._lock:
                self._connections += [client, upstream]
            hold = threading.Event()  # set once the server's answers must not pass
            answered = threading.Event()  # the server answered while held
            threading.Thread(target=self._client_to_server, args=(client, upstream, hold, answered),
                             daemon=True).start()
            threading.Thread(target=self._server_to_client, args=(upstream, client, hold, answered),
                             daemon=True).start()

    def _client_to_server(self, client, upstream, hold, answered):
        reader = _Reader(client)
        commit_at_sync = False  # "after" a COMMIT's Parse: cut once its Sync went on
        commit_in_pipeline = False  # a COMMIT was sent since the last Sync
        try:
            # Untyped messages (SSL/GSS negotiation, the start-up packet) come first.
            while True:
                length_bytes = reader.read(4)
                (length,) = struct.unpack("!I", length_bytes)
                body = reader.read(length - 4)
                upstream.sendall(length_bytes + body)
                code = struct.unpack("!I", body[:4])[0] if len(body) >= 4 else 0
                if code not in (SSL_REQUEST, GSSENC_REQUEST):
                    break
            while True:
                kind = reader.read(1)
                length_bytes = reader.read(4)
                (length,) = struct.unpack("!I", length_bytes)
                body = reader.read(length - 4)
                if self._statement_cut(kind, commit_in_pipeline):
                    break
                if kind == b"S":
                    commit_in_pipeline = False
                elif kind == b"P" and _is_commit(kind, body):
                    commit_in_pipeline = True
                if commit_at_sync and kind == b"S":
                    hold.set()
                    upstream.sendall(kind + length_bytes + body)
                    answered.wait(5)
                    break
                if _is_commit(kind, body):
                    mode = self._take_cut()
                    if mode == "before":
                        break
                    if mode == "after" and kind == b"P":
                        commit_at_sync = True
                    elif mode == "after":
                        hold.set()
                        upstream.sendall(kind + length_bytes + body)
                        answered.wait(5)  # the commit is done once the server answers
                        break
                upstream.sendall(kind + length_bytes + body)
        except (OSError, EOFError, struct.error):
            pass
        _close(client)
        _close(upstream)

    def _server_to_client(self, upstream, client, hold, answered):
        try:
            while True:
                data = upstream.recv(65536)
                if hold.is_set():
                    answered.set()
                    return
                if not data:
                    return
                client.sendall(data)
        except OSError:
            pass
        finally:
            if not hold.is_set():
                _close(client)
                _close(upstream)


class _Reader:
    def __init__(self, sock):
        self.sock = sock

    def read(self, n):
        chunks = []
        while n > 0:
            data = self.sock.recv(n)
            if not data:
                raise EOFError
            chunks.append(data)
            n -= len(data)
        return b"".join(chunks)


def _is_commit(kind, body):
    """A simple-query COMMIT ('Q') or a COMMIT sent as an extended-protocol Parse ('P')."""
    if kind == b"Q":
        text = body.rstrip(b"\0")
    elif kind == b"P":
        parts = body.split(b"\0")
        text = parts[1] if len(parts) > 1 else b""
    else:
        return False
    return text.strip().rstrip(b";").strip().upper() in (b"COMMIT", b"END", b"COMMIT TRANSACTION")


def _close(sock):
    try:
        sock.shutdown(socket.SHUT_RDWR)
    except OSError:
        pass
    try:
        sock.close()
    except OSError:
        pass
