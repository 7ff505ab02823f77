"""Pieces shared by the bench scripts: a PostgreSQL cluster of their own
(fsync on, pg_stat_statements loaded), databases copied from one made of
db/schema and db/demo, fenkserver homes and processes, the bench messages,
the C++ load client, process figures from /proc, and a proxy that counts the
database round trips.

Everything listens on loopback only; every process started here is ended by
its PID (see Processes), also when a step fails.
"""

import json
import os
import re
import resource
import select
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "e2e"))
import fenk_harness as fh  # noqa: E402  (the homes, envelopes and database files of the e2e tests)

PLACEHOLDER = "@NR@"  # replaced by the load client with a number per request
SETOLO_ACTION = fh.soap_action("nb_olo_setolo")
GETVERSIE_ACTION = fh.soap_action("nb_olo_getversie")
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


def configure(build_dir):
    """Points the e2e harness at our build tree and source tree."""
    fh._options.build_dir = os.path.abspath(build_dir)
    fh._options.source_dir = SOURCE_DIR


def log(text):
    print(f"[bench {time.strftime('%H:%M:%S')}] {text}", file=sys.stderr, flush=True)


# --- processes ----------------------------------------------------------------

class Processes:
    """Every process a bench run started, so that all of them are ended by
    PID at the end, also after a failure or Ctrl-C."""

    def __init__(self):
        self._stoppers = []

    def add(self, stop):
        self._stoppers.append(stop)
        return stop

    def stop_all(self):
        while self._stoppers:
            stop = self._stoppers.pop()
            try:
                stop()
            except Exception as e:  # one failed stop must not keep the others running
                log(f"cleanup: {e}")


def end_process(process, timeout=10):
    """SIGTERM to one process we started, SIGKILL after timeout."""
    if process.poll() is None:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(timeout)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def exit_on_signals():
    """SIGTERM and SIGINT end the script through its finally blocks."""
    def leave(signum, _frame):
        raise SystemExit(128 + signum)
    signal.signal(signal.SIGTERM, leave)
    signal.signal(signal.SIGINT, leave)


# --- PostgreSQL -----------------------------------------------------------------

def _as_postgres(args):
    """As root the server runs as the unprivileged 'postgres' user, as in the tests."""
    return ["runuser", "-u", "postgres", "--", *args] if os.getuid() == 0 else args


class PgCluster:
    """A throwaway cluster under /tmp on a free loopback port, durable like a
    real installation (fsync and synchronous commit on), with
    pg_stat_statements loaded."""

    def __init__(self):
        self.bin = sorted((d for d in os.listdir("/usr/lib/postgresql")), key=lambda v: int(v))[-1]
        self.bin = f"/usr/lib/postgresql/{self.bin}/bin"
        self.dir = tempfile.mkdtemp(prefix="fenk-bench-pg-", dir="/tmp")
        self.port = None
        self.user = "fenk"

    def start(self):
        os.chmod(self.dir, 0o755)
        if os.getuid() == 0:
            shutil.chown(self.dir, "postgres", "postgres")
        self.port = fh.free_port()
        data = os.path.join(self.dir, "data")
        subprocess.run(_as_postgres([f"{self.bin}/initdb", "-D", data, "-U", self.user, "--auth=trust", "-E", "UTF8",
                                     "--no-locale"]), check=True, capture_output=True)
        options = (f"-p {self.port} -k {self.dir} -c listen_addresses=127.0.0.1 -c max_connections=300"
                   " -c shared_preload_libraries=pg_stat_statements -c pg_stat_statements.max=10000"
                   " -c pg_stat_statements.track_utility=on")
        done = subprocess.run(_as_postgres([f"{self.bin}/pg_ctl", "-D", data, "-l", os.path.join(self.dir, "server.log"),
                                            "-w", "-o", options, "start"]), capture_output=True, text=True)
        if done.returncode != 0:
            raise RuntimeError(f"PostgreSQL did not start: {done.stderr}\n{self._server_log()}")
        return self

    def _server_log(self):
        try:
            with open(os.path.join(self.dir, "server.log")) as f:
                return f.read()[-2000:]
        except OSError:
            return ""

    def stop(self):
        data = os.path.join(self.dir, "data")
        if os.path.isdir(data):
            subprocess.run(_as_postgres([f"{self.bin}/pg_ctl", "-D", data, "-m", "fast", "-w", "stop"]),
                           capture_output=True)
        shutil.rmtree(self.dir, ignore_errors=True)

    def psql(self, database, sql, *, file=None):
        """Runs sql (or a file) on a database; returns its rows as lists of texts."""
        args = ["psql", "-X", "-q", "-A", "-t", "-F", "\t", "-v", "ON_ERROR_STOP=1", "-h", "127.0.0.1",
                "-p", str(self.port), "-U", self.user, "-d", database]
        args += ["-f", file] if file else ["-c", sql]
        done = subprocess.run(args, capture_output=True, text=True)
        if done.returncode != 0:
            raise RuntimeError(f"psql on {database} failed: {done.stderr.strip()}")
        return [line.split("\t") for line in done.stdout.splitlines() if line]

    def make_template(self, name="bench_template"):
        """A database made from db/schema and the demo data, to be copied."""
        self.psql("postgres", f'CREATE DATABASE "{name}"')
        for sql in [os.path.join(SOURCE_DIR, "db", "schema", "postgresql.sql")] + fh._demo_files():
            self.psql(name, None, file=sql)
        self.psql("postgres", "CREATE EXTENSION IF NOT EXISTS pg_stat_statements")
        self.template = name
        return name

    def copy_database(self, name):
        self.psql("postgres", f'CREATE DATABASE "{name}" TEMPLATE "{self.template}"')
        return name

    def service(self, database, port=None):
        """The FENK.INI keys of the service section for a database."""
        return {"Driver": "PGS", "Host": "127.0.0.1", "Port": port or self.port, "Database": database,
                "User": self.user, "Password": ""}

    def conninfo(self, database):
        return f"host=127.0.0.1 port={self.port} dbname={database} user={self.user}"

    def reset_statements(self):
        self.psql("postgres", "select pg_stat_statements_reset()")

    def statements(self, database):
        """(query, calls, rows) of pg_stat_statements for one database."""
        rows = self.psql("postgres",
                         "select regexp_replace(query, '\\s+', ' ', 'g'), calls, rows from pg_stat_statements"
                         f" where dbid = (select oid from pg_database where datname = '{database}')")
        return [(q, int(c), int(r)) for q, c, r in rows]


# --- the service --------------------------------------------------------------

class Service(fh.FenkServer):
    """fenkserver on a home of its own; optionally under a file-handle limit
    (soft and hard, as `ulimit -n` sets them) from its very start."""

    def __init__(self, home, nofile=None):
        super().__init__(home)
        self.nofile = nofile

    def start(self, timeout=20):
        limit = self.nofile

        def restrict():
            if limit:
                resource.setrlimit(resource.RLIMIT_NOFILE, (limit, limit))

        with open(self.stderr_path, "wb") as err:
            self.process = subprocess.Popen([fh.fenkserver_path(), "--home", self.home.path, "--port", "0"],
                                            stdin=subprocess.DEVNULL, stdout=err, stderr=subprocess.STDOUT,
                                            preexec_fn=restrict)
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                raise RuntimeError(f"fenkserver exited with {self.process.returncode}:\n{self.stderr_text()}")
            self.port = self._listening_port()
            if self.port and fh.accepts(self.port):
                return self
            time.sleep(0.05)
        self.kill()
        raise RuntimeError(f"fenkserver did not listen within {timeout} s:\n{self.stderr_text()}")

    @property
    def pid(self):
        return self.process.pid


def start_service(processes, service_keys, *, log_level=1, nofile=None, fenk_server=None):
    """A fresh home for the service keys and fenkserver running on it."""
    home = fh.make_home(service=service_keys, log_level=log_level, fenk_server=fenk_server)
    processes.add(home.remove)
    server = Service(home, nofile=nofile)
    processes.add(server.stop)
    return server.start()


# --- /proc figures ----------------------------------------------------------------

def cpu_seconds(pid):
    """User plus system CPU time of a process so far."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / CLOCK_TICKS  # utime, stime (fields 14 and 15)


def memory_kb(pid):
    """VmRSS and VmHWM of a process in kB."""
    values = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            key, _, rest = line.partition(":")
            if key in ("VmRSS", "VmHWM"):
                values[key] = int(rest.split()[0])
    return values


def reset_peak(pid):
    """Sets VmHWM back to the current RSS (Linux clear_refs 5)."""
    try:
        with open(f"/proc/{pid}/clear_refs", "w") as f:
            f.write("5")
        return True
    except OSError:
        return False


class MemoryWatch:
    """Samples a process's RSS every 20 ms, keeps the peak, and ends the
    process (SIGKILL, by PID) when it passes limit_mb: a bench scenario must
    not take the shared machine's memory."""

    def __init__(self, pid, limit_mb):
        self.pid, self.limit_kb = pid, limit_mb * 1024
        self.peak_kb = 0
        self.killed_after = None
        self._start = time.monotonic()
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self):
        while not self._stop.is_set():
            try:
                rss = memory_kb(self.pid).get("VmRSS", 0)
            except OSError:
                return
            self.peak_kb = max(self.peak_kb, rss)
            if rss > self.limit_kb and self.killed_after is None:
                self.killed_after = time.monotonic() - self._start
                os.kill(self.pid, signal.SIGKILL)
                return
            self._stop.wait(0.02)

    def stop(self):
        self._stop.set()
        self._thread.join()


# --- messages -------------------------------------------------------------------

# A third activity with two parts and a third attachment: with the demo
# procedures the application then writes 40 rows.
EXTRA_ACTIVITY = (
    '<LVO:werkzaamheid StUF:entiteittype="WRK">'
    '<LVO:omschrijving>Gevelreclame en sloop schuur</LVO:omschrijving>'
    '<LVO:onderdeel StUF:entiteittype="OND"><LVO:soort>Reclame</LVO:soort><LVO:onderdeelReclame>'
    '<LVO:omschrijvingReclame>Lichtbak aan de voorgevel, 2 x 0,5 m</LVO:omschrijvingReclame>'
    '</LVO:onderdeelReclame></LVO:onderdeel>'
    '<LVO:onderdeel StUF:entiteittype="OND"><LVO:soort>Slopen</LVO:soort><LVO:onderdeelSlopen>'
    '<LVO:omschrijvingSloop>Houten schuur van 12 m2 in de achtertuin</LVO:omschrijvingSloop>'
    '</LVO:onderdeelSlopen></LVO:onderdeel>'
    '</LVO:werkzaamheid>'
    '<LVO:bijlage StUF:entiteittype="BIJ"><LVO:soort>Situatietekening</LVO:soort>'
    '<LVO:bestandsnaam>situatie_reclame_en_sloop.pdf</LVO:bestandsnaam>'
    '<LVO:documentnummer>D-000983</LVO:documentnummer></LVO:bijlage>')


def bench_message(extra_elements=""):
    """The ~12 KB application of the tests' fixture and EXTRA_ACTIVITY, with a
    unique number per request in its message id, reference, application
    number and both bsns (so that duplicate detection and contact matching
    never short-cut a message), and extra elements inside LVO:object."""
    text = fh.fixture("olo_aanbieden_aanvraag.xml")
    replacements = [
        ("uuid:6f1e5c2a-9d3b-4e8f-a1c7-2b4d8e9f0a13", f"uuid:bench-{PLACEHOLDER}"),
        ("OLO-2024-0305-000417", f"OLO-BENCH-{PLACEHOLDER}"),
        ("<LVO:aanvraagnummer>1234567<", f"<LVO:aanvraagnummer>{PLACEHOLDER}<"),
        ("<BG:bsn>123456782<", f"<BG:bsn>1{PLACEHOLDER}<"),
        ("<BG:bsn>987654321<", f"<BG:bsn>2{PLACEHOLDER}<"),
    ]
    for old, new in replacements:
        if old not in text:
            raise RuntimeError(f"the fixture olo_aanbieden_aanvraag.xml no longer contains {old!r}")
        text = text.replace(old, new)
    return text.replace("</LVO:object>", EXTRA_ACTIVITY + extra_elements + "</LVO:object>", 1)


def padding(total_bytes, element_bytes=100):
    """Elements the intake ignores, making a message about total_bytes larger."""
    item = "<LVO:opmerking>" + "x" * max(1, element_bytes - 33) + "</LVO:opmerking>"
    return item * (total_bytes // len(item) + 1)


def attachments(total_bytes):
    """Attachments (LVO:bijlage, each of them stored as a message record),
    making an application about total_bytes larger."""
    items = []
    size = 0
    while size < total_bytes:
        i = len(items)
        item = ('<LVO:bijlage StUF:entiteittype="BIJ"><LVO:soort>Bouwtekening</LVO:soort>'
                f'<LVO:bestandsnaam>bouwtekening_gevels_en_doorsneden_blad_{i:06d}.pdf</LVO:bestandsnaam>'
                f'<LVO:documentnummer>D-{i:06d}</LVO:documentnummer></LVO:bijlage>')
        items.append(item)
        size += len(item)
    return "".join(items)


def follow_up_message(application_number, attachments):
    """A ToevoegenBescheiden for an existing case with many attachments."""
    text = fh.fixture("olo_toevoegen_bescheiden.xml")
    text = text.replace("uuid:1a2b3c4d-5e6f-4071-8293-a4b5c6d7e8f9", f"uuid:bench-follow-{application_number}")
    text = text.replace("<LVO:aanvraagnummer>1234567<", f"<LVO:aanvraagnummer>{application_number:09d}<")
    bijlagen = "".join(
        '<LVO:bijlage StUF:entiteittype="BIJ"><LVO:soort>Constructieberekening</LVO:soort>'
        f'<LVO:bestandsnaam>constructieberekening_fundering_deel_{i:05d}.pdf</LVO:bestandsnaam>'
        f'<LVO:documentnummer>D-{i:06d}</LVO:documentnummer></LVO:bijlage>' for i in range(attachments))
    return text.replace("</LVO:aanvraagMetNieuweBijlagen>", bijlagen + "</LVO:aanvraagMetNieuweBijlagen>", 1)


def write_body(directory, name, message):
    """The nb_olo_setolo request for message, as a file for the load client."""
    path = os.path.join(directory, name)
    with open(path, "w", encoding="utf-8") as f:
        f.write(fh.setolo_envelope(message))
    return path


def getversie_body(directory):
    path = os.path.join(directory, "getversie.xml")
    with open(path, "w", encoding="utf-8") as f:
        f.write(fh.call_envelope("nb_olo_getversie"))
    return path


# --- the load client ------------------------------------------------------------

class NumberSource:
    """Application numbers never used before in this run."""

    def __init__(self, first=1):
        self.next = first

    def take(self, count):
        first, self.next = self.next, self.next + count + 1000
        return first


def load_client(build_dir, mode, timeout, **options):
    """Runs bench_load and returns its JSON answer."""
    args = [os.path.join(build_dir, "bench", "bench_load"), mode]
    for key, value in options.items():
        args += ["--" + key.replace("_", "-"), str(value)]
    done = subprocess.run(args, capture_output=True, text=True, timeout=timeout)
    if done.returncode != 0:
        raise RuntimeError(f"bench_load {mode} failed ({done.returncode}): {done.stderr.strip()}")
    return json.loads(done.stdout.strip().splitlines()[-1])


def post(build_dir, port, body, numbers, *, clients=1, seconds=None, requests=None, expect="0", timeout=300,
         action=SETOLO_ACTION):
    """Closed-loop posts of a body file, each with a fresh number."""
    options = {"port": port, "body": body, "clients": clients, "action": action, "expect": expect}
    if requests:
        options["requests"] = requests
    else:
        options["seconds"] = seconds
    options["first_number"] = numbers.take(requests or 1_000_000)
    return load_client(build_dir, "post", timeout, **options)


# --- database round trips ---------------------------------------------------------

class RoundTripProxy:
    """A loopback TCP proxy in front of PostgreSQL that counts round trips:
    the server ends every answer to a client's Sync or simple Query with one
    ReadyForQuery message ('Z'), so their number is the number of times the
    client waited for the server. Answers to SSL and GSS encryption requests
    (one byte, before the start-up) are skipped. Statements sent together in
    one pipeline end with one Sync and so count once. As a check, the client's
    side is counted too: its Sync and simple Query messages (client_waits),
    which with the start-ups (each ends with one ReadyForQuery) must come to
    the same number."""

    SSL_CODES = (80877103, 80877104)

    def __init__(self, target_port):
        self.target_port = target_port
        self.round_trips = 0
        self.client_waits = 0
        self.connections = 0
        self._lock = threading.Lock()
        self._listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self._listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self._listener.bind(("127.0.0.1", 0))
        self._listener.listen(64)
        self.port = self._listener.getsockname()[1]
        self._closed = False
        threading.Thread(target=self._accept, daemon=True).start()

    def reset(self):
        with self._lock:
            self.round_trips = 0
            self.client_waits = 0
            self.connections = 0

    def close(self):
        self._closed = True
        self._listener.close()

    def _accept(self):
        while not self._closed:
            try:
                client, _ = self._listener.accept()
            except OSError:
                return
            threading.Thread(target=self._relay, args=(client,), daemon=True).start()

    def _relay(self, client):
        server = socket.create_connection(("127.0.0.1", self.target_port))
        for s in (client, server):
            s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        with self._lock:
            self.connections += 1
        pending_single = [0]  # one-byte answers the server still owes
        from_server = bytearray()
        from_client = bytearray()
        untyped = [True]  # the client's SSL/GSS requests and start-up packet have no type byte
        first = True
        try:
            while True:
                readable, _, _ = select.select([client, server], [], [])
                if client in readable:
                    data = client.recv(65536)
                    if not data:
                        break
                    if first or len(data) == 8:
                        if len(data) >= 8 and struct.unpack("!II", data[:8])[1] in self.SSL_CODES:
                            pending_single[0] += 1
                        first = False
                    from_client += data
                    self._count_client(from_client, untyped)
                    server.sendall(data)
                if server in readable:
                    data = server.recv(65536)
                    if not data:
                        break
                    from_server += data
                    self._count(from_server, pending_single)
                    client.sendall(data)
        except OSError:
            pass
        finally:
            client.close()
            server.close()

    def _count_client(self, buffer, untyped):
        while buffer:
            if untyped[0]:
                if len(buffer) < 8:
                    return
                length, code = struct.unpack("!II", buffer[:8])
                if len(buffer) < length:
                    return
                del buffer[:length]
                untyped[0] = code in self.SSL_CODES  # the start-up packet follows an encryption request
                continue
            kind = self._take_typed(buffer)
            if kind is None:
                return
            if kind in (b"S", b"Q"):
                with self._lock:
                    self.client_waits += 1

    def _count(self, buffer, pending_single):
        while buffer:
            if pending_single[0] > 0:
                del buffer[:1]
                pending_single[0] -= 1
                continue
            kind = self._take_typed(buffer)
            if kind is None:
                return
            if kind == b"Z":
                with self._lock:
                    self.round_trips += 1

    @staticmethod
    def _take_typed(buffer):
        """Takes one whole typed message (type byte, length) off the buffer and
        returns its type; None while it has not all arrived."""
        if len(buffer) < 5:
            return None
        length = struct.unpack("!I", buffer[1:5])[0]
        if len(buffer) < 1 + length:
            return None
        kind = bytes(buffer[0:1])
        del buffer[:1 + length]
        return kind


# --- statement counts -------------------------------------------------------------

_WRITE = re.compile(r"^\s*(insert\s+into|update)\s+([A-Za-z0-9_\"]+)", re.IGNORECASE)


def written_rows(statements):
    """Rows inserted and rows updated per table (upper case), from
    pg_stat_statements entries."""
    inserted, updated = {}, {}
    for query, _calls, rows in statements:
        match = _WRITE.match(query)
        if match:
            counts = inserted if match.group(1).lower().startswith("insert") else updated
            table = match.group(2).strip('"').upper()
            counts[table] = counts.get(table, 0) + rows
    return inserted, updated


# --- wrk ----------------------------------------------------------------------------

def wrk(url, seconds=10, threads=4, connections=32):
    """Calls per second of getversie with wrk and bench/getversie.lua, and the
    count of answers that were not 2xx or failed."""
    if shutil.which("wrk") is None:
        return {"error": "wrk is not installed"}
    done = subprocess.run(["wrk", "-t", str(threads), "-c", str(connections), "-d", f"{seconds}s",
                           "-s", os.path.join(HERE, "getversie.lua"), url],
                          capture_output=True, text=True, timeout=seconds + 30)
    text = done.stdout
    rate = re.search(r"Requests/sec:\s+([\d.]+)", text)
    bad = re.search(r"Non-2xx or 3xx responses:\s+(\d+)", text)
    errors = re.search(r"Socket errors: connect (\d+), read (\d+), write (\d+), timeout (\d+)", text)
    return {"per_second": float(rate.group(1)) if rate else 0.0,
            "non_2xx": int(bad.group(1)) if bad else 0,
            "socket_errors": sum(int(g) for g in errors.groups()) if errors else 0,
            "output": text.strip()}
