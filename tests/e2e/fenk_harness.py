"""Shared pieces of the end-to-end tests: test homes, a running fenkserver,
SOAP clients and a small unittest runner.

A test script looks like this::

    import fenk_harness as fh

    class TestSomething(unittest.TestCase):
        @classmethod
        def setUpClass(cls):
            cls.home = fh.make_home(service={"Driver": "PGS", "Host": "127.0.0.1",
                                             "Port": fh.closed_port(), "Database": "x",
                                             "User": "fenk", "Password": "geheim"})
            cls.server = fh.FenkServer(cls.home).start()

        @classmethod
        def tearDownClass(cls):
            cls.server.stop()
            cls.home.remove()

        def test_version(self):
            client = fh.zeep_client(self.server.wsdl_url)
            self.assertEqual(client.service.nb_olo_getversie(), "3.0.4.3")

    if __name__ == "__main__":
        fh.main(TestSomething)

Every script is run as ``/usr/bin/python3 test_x.py --build-dir B --source-dir S``
(see tests/CMakeLists.txt); ``main`` reads those options, runs the test classes
and ends with the line "N passed, N failed" and a non-zero exit status on failure.
Nothing here talks to any address but loopback.
"""

import argparse
import http.client
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.parse
import xml.sax.saxutils
from dataclasses import dataclass, field

NAMESPACE = "urn:OloServiceIntf-IOloService"
SOAP_ENV = "http://schemas.xmlsoap.org/soap/envelope/"
SOAP_ENC = "http://schemas.xmlsoap.org/soap/encoding/"
POOL_LIMIT_TEXT = "Maximum number of concurrent connections exceeded.  Please try again later"
MODULE_FILE = "Nb_Olo.so"

_HERE = os.path.dirname(os.path.abspath(__file__))
_options = argparse.Namespace(
    build_dir=os.environ.get("FENK_BUILD_DIR", os.path.join(_HERE, "..", "..", "build")),
    source_dir=os.path.join(_HERE, "..", ".."),
)


# --- options and running ------------------------------------------------------

def build_dir():
    """The build directory given with --build-dir (absolute)."""
    return os.path.abspath(_options.build_dir)


def source_dir():
    """The source tree given with --source-dir (absolute)."""
    return os.path.abspath(_options.source_dir)


def fenkserver_path():
    return os.path.join(build_dir(), "fenkserver")


def module_path(name=MODULE_FILE):
    return os.path.join(build_dir(), name)


def main(*test_classes):
    """Reads --build-dir and --source-dir, runs the given TestCase classes and
    exits with 0 only when every test passed."""
    global _options
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--source-dir", required=True)
    parser.add_argument("tests", nargs="*", help="test names (Class or Class.test_name) to run")
    _options = parser.parse_args()
    sys.exit(run_tests(test_classes, _options.tests))


def run_tests(test_classes, names=()):
    """Runs the classes (or only the named tests), prints "N passed, N failed"
    last and returns the exit status."""
    loader = unittest.TestLoader()
    suite = unittest.TestSuite()
    by_name = {cls.__name__: cls for cls in test_classes}
    if names:
        for name in names:
            cls_name, _, test = name.partition(".")
            cls = by_name[cls_name]
            suite.addTest(cls(test) if test else loader.loadTestsFromTestCase(cls))
    else:
        for cls in test_classes:
            suite.addTests(loader.loadTestsFromTestCase(cls))
    result = unittest.TextTestRunner(stream=sys.stdout, verbosity=2).run(suite)
    failed = len(result.failures) + len(result.errors) + len(result.unexpectedSuccesses)
    skipped = len(result.skipped)
    passed = result.testsRun - failed - skipped
    if skipped:
        print(f"{skipped} skipped")
    print(f"{passed} passed, {failed} failed", flush=True)
    return 0 if failed == 0 and result.testsRun > 0 else 1


def wait_until(condition, timeout, interval=0.05):
    """Polls condition until it is true; AssertionError after timeout seconds."""
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError("condition not reached in time")
        time.sleep(interval)


def stop_process(process, timeout=10):
    """Ends a helper process this test started: SIGTERM, then SIGKILL after timeout seconds."""
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(timeout)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def run_fenkserver(args, input_text=None, timeout=30):
    """Runs fenkserver to completion (--encode, start failures); returns the
    subprocess.CompletedProcess with text stdout and stderr."""
    return subprocess.run([fenkserver_path(), *args], input=input_text, capture_output=True,
                          text=True, timeout=timeout, stdin=None if input_text is not None else subprocess.DEVNULL)


def encode(text, home=None):
    """The text as `fenkserver --encode` writes it for FENK.INI (the crypt
    constants of home's FENK.INI when given). Passed on standard input, so it
    does not show in the process list."""
    args = ["--encode"] if home is None else ["--home", home, "--encode"]
    done = run_fenkserver(args, input_text=text)
    if done.returncode != 0:
        raise RuntimeError(f"fenkserver --encode failed ({done.returncode}): {done.stderr.strip()}")
    return done.stdout.strip()


# --- ports --------------------------------------------------------------------

def free_port():
    """A loopback port nothing listens on at the moment of asking."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def closed_port():
    """A loopback port that refuses connections: a database that is not there."""
    return free_port()


def pg_service(database="postgres"):
    """Service keys for the PostgreSQL test server that tests/run_tests.sh
    started (FENK_TEST_PG_HOST, _PORT, _USER), or None when there is none."""
    host, port = os.environ.get("FENK_TEST_PG_HOST"), os.environ.get("FENK_TEST_PG_PORT")
    if not host or not port:
        return None
    return {"Driver": "PGS", "Host": host, "Port": int(port), "Database": database,
            "User": os.environ.get("FENK_TEST_PG_USER", "fenk"), "Password": ""}


# --- test home ----------------------------------------------------------------

def _read_text(path):
    """The text of a file the server writes; "" while it does not exist."""
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()
    except FileNotFoundError:
        return ""


@dataclass
class TestHome:
    """A fresh installation directory under /tmp with FENK.INI, WebServices/
    and log/. `remove()` deletes it."""
    path: str
    log_path: str
    ini_path: str
    webservices_dir: str

    def read_log(self):
        """The service log so far ("" when none was written)."""
        return _read_text(self.log_path)

    def write_ini(self, text):
        with open(self.ini_path, "w", encoding="utf-8") as f:
            f.write(text)

    def remove(self):
        shutil.rmtree(self.path, ignore_errors=True)


def make_home(service=None, *, log_level=4, fenk_server=None, extra_ini="", module=None,
              encode_credentials=True, section="OLO"):
    """Makes a test home and returns its TestHome.

    service: keys of the module's service section, e.g. {"Driver": "PGS",
        "Host": "127.0.0.1", "Port": 5432, "Database": "db", "User": "fenk",
        "Password": "pw"}; Omschrijving and Dll are filled in unless given.
        User and Password are plain text and written encoded (fenkserver
        --encode) unless encode_credentials is False.
    log_level: [Log] Level; the log file is <home>/log/fenk.log.
    fenk_server: extra [FenkServer] keys, e.g. {"MaxRequestBytes": 1000}.
    extra_ini: text appended to FENK.INI as it stands.
    module: path of the module file to put into WebServices/ (a symlink);
        build/Nb_Olo.so by default. The Dll key names its file name.
    """
    path = tempfile.mkdtemp(prefix="fenk-e2e-", dir="/tmp")
    home = TestHome(path=path, log_path=os.path.join(path, "log", "fenk.log"),
                    ini_path=os.path.join(path, "FENK.INI"),
                    webservices_dir=os.path.join(path, "WebServices"))
    os.makedirs(home.webservices_dir)
    os.makedirs(os.path.dirname(home.log_path))
    source = os.path.abspath(module or module_path())
    if not os.path.exists(source):
        home.remove()
        raise FileNotFoundError(f"{source} not found: build the module first (target Nb_Olo)")
    os.symlink(source, os.path.join(home.webservices_dir, os.path.basename(source)))

    server_keys = {"ListenAddress": "127.0.0.1", "Port": 0, "WebServicesMap": "WebServices"}
    server_keys.update(fenk_server or {})
    server_section = _ini_section("FenkServer", server_keys)
    # The crypt constants may be among the [FenkServer] keys: encode with them.
    home.write_ini(server_section)
    entry = {"Omschrijving": "OLO intake (e2e test)", "Dll": os.path.basename(source)}
    entry.update(service or {})
    if encode_credentials:
        for key in ("User", "Password"):
            if entry.get(key):
                entry[key] = encode(str(entry[key]), home.path)
    home.write_ini(server_section
                   + _ini_section("Log", {"Level": log_level, "Bestand": home.log_path})
                   + _ini_section("WebServices", {section: 1})
                   + _ini_section(section, entry)
                   + extra_ini)
    return home


def _ini_section(name, keys):
    lines = [f"[{name}]"] + [f"{key}={value}" for key, value in keys.items()]
    return "\n".join(lines) + "\n\n"


# --- the server ---------------------------------------------------------------

class FenkServer:
    """fenkserver running on a test home, on a free loopback port.

    start() waits until it accepts connections; stop() sends SIGTERM and
    waits (SIGKILL only after the timeout) and returns the exit status.
    Its stderr goes to <home>/fenkserver.stderr (stderr_text()).
    """

    def __init__(self, home, extra_args=(), module_name="Nb_Olo", program=None, file_limit=None):
        self.home = home
        self.program = program or fenkserver_path()  # another build: an installed host
        self.extra_args = list(extra_args)
        self.module_name = module_name
        # Limit of open files for the server process: 64, or (soft, hard).
        self.file_limit = file_limit
        self.process = None
        self.port = None
        self.stderr_path = os.path.join(home.path, "fenkserver.stderr")

    # URLs of the module's endpoint, WSDL and service page.
    @property
    def base_url(self):
        return f"http://127.0.0.1:{self.port}"

    @property
    def module_url(self):
        return f"{self.base_url}/{self.module_name}"

    @property
    def soap_url(self):
        return f"{self.module_url}/soap/IOloService"

    @property
    def wsdl_url(self):
        return f"{self.module_url}/wsdl/IOloService"

    def start(self, timeout=20):
        """Starts the server; raises RuntimeError with its stderr when it exits
        or does not listen within timeout seconds."""
        with open(self.stderr_path, "wb") as err:
            self.process = subprocess.Popen(
                [self.program, "--home", self.home.path, "--port", "0", *self.extra_args],
                stdin=subprocess.DEVNULL, stdout=err, stderr=subprocess.STDOUT, preexec_fn=self._limit_files)
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                raise RuntimeError(f"fenkserver exited with {self.process.returncode}:\n{self.stderr_text()}")
            self.port = self._listening_port()
            if self.port and accepts(self.port):
                return self
            time.sleep(0.05)
        self.kill()
        raise RuntimeError(f"fenkserver did not listen within {timeout} s:\n{self.stderr_text()}")

    def _limit_files(self):
        if self.file_limit is not None:
            import resource
            limit = self.file_limit if isinstance(self.file_limit, tuple) else (self.file_limit, self.file_limit)
            resource.setrlimit(resource.RLIMIT_NOFILE, limit)

    def _listening_port(self):
        marker = "listening on 127.0.0.1:"
        for line in self.stderr_text().splitlines():
            if marker in line:
                return int(line.split(marker, 1)[1].split()[0])
        return None

    def stderr_text(self):
        return _read_text(self.stderr_path)

    def running(self):
        return self.process is not None and self.process.poll() is None

    def signal(self, signum=signal.SIGTERM):
        """Sends a signal to this server (by its PID)."""
        self.process.send_signal(signum)

    def wait(self, timeout):
        """Waits for the process to end; its exit status, or None on timeout."""
        try:
            return self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            return None

    def stop(self, timeout=30):
        """SIGTERM, then SIGKILL after timeout seconds; returns the exit status
        (negative: killed by that signal)."""
        if self.process is None:
            return None
        if self.process.poll() is None:
            self.signal(signal.SIGTERM)
            if self.wait(timeout) is None:
                self.kill()
        return self.process.returncode

    def kill(self):
        if self.process is not None and self.process.poll() is None:
            self.process.kill()
            self.process.wait()

    def __enter__(self):
        return self.start() if self.process is None else self

    def __exit__(self, *exc):
        self.stop()


def accepts(port):
    """Whether something accepts connections on the loopback port."""
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=1):
            return True
    except OSError:
        return False


# --- zeep ---------------------------------------------------------------------

def _is_loopback_url(url):
    host = urllib.parse.urlparse(url).hostname or ""
    return host == "localhost" or host == "::1" or host.startswith("127.")


def _transport_class():
    import zeep.transports

    class LoopbackTransport(zeep.transports.Transport):
        """Answers the SOAP encoding schema from a local file and refuses every
        address that is not on loopback; no proxy settings are used."""

        ENCODING_SCHEMA = os.path.join(_HERE, "soap-encoding.xsd")

        def __init__(self, **kwargs):
            super().__init__(**kwargs)
            self.session.trust_env = False

        def load(self, url):
            if url.rstrip("/") == SOAP_ENC.rstrip("/"):
                with open(self.ENCODING_SCHEMA, "rb") as f:
                    return f.read()
            if not _is_loopback_url(url):
                raise ConnectionRefusedError(f"tests load nothing from {url}")
            return super().load(url)

        def post(self, address, message, headers):
            if not _is_loopback_url(address):
                raise ConnectionRefusedError(f"tests post nothing to {address}")
            return super().post(address, message, headers)

    return LoopbackTransport


def zeep_client(wsdl_url, timeout=60):
    """A zeep client on the service's own WSDL; calls time out after timeout s."""
    import zeep
    transport = _transport_class()(timeout=timeout, operation_timeout=timeout)
    return zeep.Client(wsdl_url, transport=transport)


# --- raw HTTP -----------------------------------------------------------------

@dataclass
class RawResponse:
    status: int
    headers: dict = field(default_factory=dict)  # names in lower case
    body: bytes = b""

    @property
    def text(self):
        return self.body.decode("utf-8", errors="replace")


def http_request(method, url, body=None, headers=None, timeout=60):
    """One HTTP request on a fresh connection; returns a RawResponse."""
    parts = urllib.parse.urlsplit(url)
    if not _is_loopback_url(url):
        raise ConnectionRefusedError(f"tests talk to loopback only, not {url}")
    target = parts.path + (f"?{parts.query}" if parts.query else "")
    connection = http.client.HTTPConnection(parts.hostname, parts.port, timeout=timeout)
    try:
        connection.request(method, target or "/", body=body, headers=headers or {})
        response = connection.getresponse()
        return RawResponse(response.status, {k.lower(): v for k, v in response.getheaders()}, response.read())
    finally:
        connection.close()


def post_soap(url, envelope, soap_action="", timeout=60, headers=None):
    """POSTs a SOAP 1.1 envelope (str or bytes) as text/xml; returns a RawResponse."""
    body = envelope.encode("utf-8") if isinstance(envelope, str) else envelope
    all_headers = {"Content-Type": "text/xml; charset=utf-8", "SOAPAction": f'"{soap_action}"'}
    all_headers.update(headers or {})
    return http_request("POST", url, body=body, headers=all_headers, timeout=timeout)


def call_envelope(operation, **parameters):
    """An rpc/encoded request envelope for an operation of IOloService with
    string parameters, in the order given (values are escaped here)."""
    params = "".join(
        f'<{name} xsi:type="xsd:string">{xml.sax.saxutils.escape(str(value))}</{name}>'
        for name, value in parameters.items())
    return ('<?xml version="1.0" encoding="UTF-8"?>'
            f'<SOAP-ENV:Envelope xmlns:SOAP-ENV="{SOAP_ENV}" xmlns:SOAP-ENC="{SOAP_ENC}"'
            ' xmlns:xsd="http://www.w3.org/2001/XMLSchema"'
            ' xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">'
            f'<SOAP-ENV:Body SOAP-ENV:encodingStyle="{SOAP_ENC}">'
            f'<NS1:{operation} xmlns:NS1="{NAMESPACE}">{params}</NS1:{operation}>'
            '</SOAP-ENV:Body></SOAP-ENV:Envelope>')


def setolo_envelope(message, dms_code=""):
    """The nb_olo_setolo request carrying message (an OLO envelope as text)."""
    return call_envelope("nb_olo_setolo", PcsXmlBericht=message, PcsDMScode=dms_code)


def soap_action(operation):
    return f"{NAMESPACE}#{operation}"


def return_text(response):
    """The text of the "return" element of a SOAP response (RawResponse or
    bytes); None when there is none."""
    import xml.etree.ElementTree as ET
    body = response.body if isinstance(response, RawResponse) else response
    for element in ET.fromstring(body).iter():
        if element.tag == "return" or element.tag.endswith("}return"):
            return element.text or ""
    return None


def olo_message(function="AanbiedenAanvraag", padding_bytes=0, message_id="e2e-1"):
    """A StUF-LVO message envelope as the portal sends it, with LVO:stuurgegevens
    naming the function; padding_bytes of extra elements make it large."""
    padding = ""
    if padding_bytes > 0:
        item = "<LVO:opmerking>" + "x" * 80 + "</LVO:opmerking>"
        padding = item * (padding_bytes // len(item) + 1)
    return ('<soapenv:Envelope xmlns:soapenv="http://schemas.xmlsoap.org/soap/envelope/"'
            ' xmlns:LVO="http://www.egem.nl/StUF/sector/lvo/0305" xmlns:StUF="http://www.egem.nl/StUF/StUF0301"'
            ' xmlns:wsa="http://www.w3.org/2005/08/addressing">'
            f'<soapenv:Header><wsa:MessageID>{message_id}</wsa:MessageID></soapenv:Header>'
            '<soapenv:Body><LVO:aanvraag>'
            f'<LVO:stuurgegevens><StUF:berichtcode>Lk01</StUF:berichtcode><StUF:functie>{function}</StUF:functie>'
            '</LVO:stuurgegevens>'
            f'{padding}</LVO:aanvraag></soapenv:Body></soapenv:Envelope>')


# --- a database that answers slowly -------------------------------------------

class HoldingListener:
    """A loopback listener that accepts connections, says nothing and closes
    each after hold_seconds: a database whose connect takes that long and
    then fails."""

    def __init__(self, hold_seconds):
        import threading
        self.hold_seconds = hold_seconds
        self.socket = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.socket.bind(("127.0.0.1", 0))
        self.socket.listen(64)
        self.port = self.socket.getsockname()[1]
        self.accepted = 0
        self._closed = False
        self._thread = threading.Thread(target=self._serve, daemon=True)
        self._thread.start()

    def _serve(self):
        import threading
        while not self._closed:
            try:
                conn, _ = self.socket.accept()
            except OSError:
                return
            self.accepted += 1
            threading.Timer(self.hold_seconds, conn.close).start()

    def close(self):
        self._closed = True
        self.socket.close()


# --- databases made from db/ --------------------------------------------------

def _demo_files():
    demo = os.path.join(source_dir(), "db", "demo")
    # in name order, which is load order: reference data first
    return sorted(os.path.join(demo, name) for name in os.listdir(demo) if name.endswith(".sql"))


def create_sqlite_database(path, demo=True):
    """A SQLite file made from db/schema/sqlite.sql (and the demo data)."""
    files = [os.path.join(source_dir(), "db", "schema", "sqlite.sql")] + (_demo_files() if demo else [])
    for name in files:
        with open(name, "rb") as sql:
            subprocess.run(["sqlite3", "-bail", path], stdin=sql, check=True, capture_output=True)
    return path


def _psql(service, database, *options):
    """The psql command line for a database of the test server, options first."""
    return ["psql", "-X", "-q", *options, "-h", service["Host"], "-p", str(service["Port"]),
            "-U", service["User"], "-d", database]


def create_pg_database(name=None, demo=True):
    """A fresh database on the PostgreSQL test server, made from
    db/schema/postgresql.sql (and the demo data). Returns its service keys
    (see pg_service), or None when no test server is there."""
    service = pg_service()
    if service is None:
        return None
    name = name or f"e2e_{os.getpid()}_{int(time.time() * 1000) % 10**9}"
    subprocess.run(_psql(service, "postgres", "-v", "ON_ERROR_STOP=1") + ["-c", f'CREATE DATABASE "{name}"'],
                   check=True, capture_output=True)
    files = [os.path.join(source_dir(), "db", "schema", "postgresql.sql")] + (_demo_files() if demo else [])
    for sql in files:
        subprocess.run(_psql(service, name, "-v", "ON_ERROR_STOP=1") + ["-f", sql], check=True, capture_output=True)
    return pg_service(name)


def drop_pg_database(name):
    service = pg_service()
    if service is None:
        return
    subprocess.run(_psql(service, "postgres") + ["-c", f'DROP DATABASE IF EXISTS "{name}" WITH (FORCE)'],
                   capture_output=True)


def pg_execute(database, sql):
    """Runs sql on a database of the PostgreSQL test server; returns its
    output rows as lists of texts (tab-separated psql output)."""
    service = pg_service()
    result = subprocess.run(_psql(service, database, "-A", "-t", "-F", "\t", "-v", "ON_ERROR_STOP=1") + ["-c", sql],
                            check=True, capture_output=True, text=True)
    return [line.split("\t") for line in result.stdout.splitlines() if line]


def sqlite_execute(path, sql):
    """Runs sql on a SQLite file; returns its output rows as lists of texts."""
    result = subprocess.run(["sqlite3", "-bail", "-separator", "\t", path, sql], check=True,
                            capture_output=True, text=True)
    return [line.split("\t") for line in result.stdout.splitlines() if line]


def fixture(name):
    """The text of tests/fixtures/<name>."""
    with open(os.path.join(source_dir(), "tests", "fixtures", name), encoding="utf-8") as f:
        return f.read()


class SqliteDatabase:
    """A SQLite file made from db/ (with the demo data unless demo is False)
    in a fresh directory under /tmp; `service` holds its FENK.INI keys."""

    def __init__(self, demo=True):
        self.directory = tempfile.mkdtemp(prefix="fenk-e2e-db-", dir="/tmp")
        self.path = create_sqlite_database(os.path.join(self.directory, "olo.db"), demo)
        self.service = {"Driver": "SQLite", "Database": self.path}

    def execute(self, sql):
        return sqlite_execute(self.path, sql)

    def remove(self):
        shutil.rmtree(self.directory, ignore_errors=True)


class PgDatabase:
    """A fresh database on the PostgreSQL test server made from db/; the test
    is skipped when there is no test server."""

    def __init__(self, demo=True):
        self.service = create_pg_database(demo=demo)
        if self.service is None:
            raise unittest.SkipTest("no PostgreSQL test server (FENK_TEST_PG_PORT unset)")

    def execute(self, sql):
        return pg_execute(self.service["Database"], sql)

    def remove(self):
        drop_pg_database(self.service["Database"])
