"""The install tree (cmake --install), the Debian package (CPack) and the
systemd unit: their file lists and control data, lintian, systemd-analyze
verify, and the installed host started from them on SQLite and called."""

import glob
import os
import re
import shutil
import stat
import subprocess
import tempfile
import unittest

import fenk_harness as fh

# What every install holds below its prefix, besides db/**/*.sql in share/fenk.
INSTALLED_FILES = {
    "bin/fenkserver",
    "lib/fenk/WebServices/Nb_Olo.so",
    "lib/systemd/system/fenkserver.service",
    "share/doc/fenk/README.md",
    "share/doc/fenk/copyright",
    "share/doc/fenk/changelog.gz",
    "share/doc/fenk/examples/FENK.INI",
    "share/man/man1/fenkserver.1.gz",
}
# Below the prefix in a plain install; in /etc and /var in the package.
CONFIG_FILES = {"etc/fenk/FENK.INI", "etc/logrotate.d/fenk"}


def data_files():
    """share/fenk/... for every db/**/*.sql of the source tree."""
    db = os.path.join(fh.source_dir(), "db")
    return {"share/fenk/" + os.path.relpath(path, db)
            for path in glob.glob(os.path.join(db, "**", "*.sql"), recursive=True)}


def files_below(root):
    """Paths of the regular files below root, relative to it."""
    found = set()
    for directory, _, names in os.walk(root):
        found.update(os.path.relpath(os.path.join(directory, name), root) for name in names)
    return found


def run(args, **kwargs):
    """Runs a command; fails the test with its output when it does not succeed."""
    done = subprocess.run(args, capture_output=True, text=True, timeout=300, **kwargs)
    if done.returncode != 0:
        raise AssertionError(f"{' '.join(args)} ended with {done.returncode}:\n{done.stdout}{done.stderr}")
    return done


def cmake_install(prefix, destdir=None):
    env = dict(os.environ)
    env.pop("DESTDIR", None)
    if destdir:
        env["DESTDIR"] = destdir
    return run(["cmake", "--install", fh.build_dir(), "--prefix", prefix], env=env)


def set_ini_key(text, section, key, value):
    """FENK.INI text with key of section set to value (added when absent)."""
    lines = text.splitlines()
    start = next(i for i, line in enumerate(lines) if line.strip().lower() == f"[{section.lower()}]")
    end = next((i for i in range(start + 1, len(lines)) if lines[i].startswith("[")), len(lines))
    for i in range(start + 1, end):
        if re.match(rf"\s*{re.escape(key)}\s*=", lines[i], re.IGNORECASE):
            lines[i] = f"{key}={value}"
            return "\n".join(lines) + "\n"
    lines.insert(start + 1, f"{key}={value}")
    return "\n".join(lines) + "\n"


def ini_value(text, section, key):
    current = None
    for line in text.splitlines():
        line = line.strip()
        if line.startswith("["):
            current = line[1:line.find("]")].lower()
        elif current == section.lower() and "=" in line and not line.startswith((";", "#")):
            name, _, value = line.partition("=")
            if name.strip().lower() == key.lower():
                return value.strip()
    return None


def make_install(destdir, prefix=None):
    """`make install` of the source tree into destdir, with PREFIX when given
    (else the Makefile's default); -o build: the build is the test's own, made."""
    env = {k: v for k, v in os.environ.items() if k not in ("DESTDIR", "MAKEFLAGS", "MFLAGS", "MAKELEVEL")}
    args = ["make", "--no-print-directory", "-C", fh.source_dir(), "-o", "build", "install",
            f"BUILD_DIR={fh.build_dir()}", f"DESTDIR={destdir}"]
    return run(args + ([f"PREFIX={prefix}"] if prefix else []), env=env)


def unit_directories(unit_text):
    """The directories the unit lets the service write, and those of them
    systemd itself makes for the unit's account (LogsDirectory=, StateDirectory=)."""
    writable, made = set(), set()
    for line in unit_text.splitlines():
        key, _, value = line.partition("=")
        if key == "ReadWritePaths":
            writable.update(path.lstrip("-") for path in value.split())
        elif key in ("LogsDirectory", "StateDirectory"):
            base = "/var/log/" if key == "LogsDirectory" else "/var/lib/"
            made.update(base + name for name in value.split())
    return writable | made, made


def serve_installed(test, program, config_dir, share_dir, state_dir, rewrite=lambda text: text):
    """Starts the installed host on its own FENK.INI, switched to an SQLite
    database made from the installed schema and demo data, and calls
    getversie and one application through zeep."""
    database = os.path.join(state_dir, "fenk.db")
    os.makedirs(state_dir, exist_ok=True)
    for sql in [os.path.join(share_dir, "schema", "sqlite.sql")] + sorted(
            glob.glob(os.path.join(share_dir, "demo", "*.sql"))):
        with open(sql, "rb") as script:
            run(["sqlite3", "-bail", database], stdin=script)
    ini_path = os.path.join(config_dir, "FENK.INI")
    with open(ini_path, encoding="utf-8") as f:
        text = rewrite(f.read())
    for key, value in (("Driver", "SQLite"), ("Database", database)):
        text = set_ini_key(text, "OLO", key, value)
    text = set_ini_key(text, "Log", "Level", "4")
    with open(ini_path, "w", encoding="utf-8") as f:
        f.write(text)
    log_path = ini_value(text, "Log", "Bestand")
    os.makedirs(os.path.dirname(log_path), exist_ok=True)
    home = fh.TestHome(path=config_dir, log_path=log_path, ini_path=ini_path,
                       webservices_dir=ini_value(text, "FenkServer", "WebServicesMap"))
    with fh.FenkServer(home, program=program) as server:
        client = fh.zeep_client(server.wsdl_url)
        test.assertEqual(client.service.nb_olo_getversie(), "3.0.4.3")
        test.assertEqual(client.service.nb_olo_setolo(fh.fixture("olo_aanbieden_aanvraag.xml"), "DMS-1"), "0")
    test.assertEqual(fh.sqlite_execute(database, "select count(*) from TBOMGVERGUNNING"), [["1"]])
    test.assertIn("nb_olo_setolo", home.read_log().lower())


def section_names(path):
    """The ELF section names of a binary (readelf -S)."""
    listing = run(["readelf", "-SW", path]).stdout
    return set(re.findall(r"^\s*\[\s*\d+\]\s+(\S+)", listing, re.MULTILINE))


def assert_stripped(test, paths):
    """Neither a symbol table nor debug information in any of the binaries."""
    for path in paths:
        kept = {name for name in section_names(path) if name == ".symtab" or name.startswith(".debug")}
        test.assertEqual(kept, set(), f"{path} is not stripped")


def verify_unit(test, unit_path, program):
    """systemd-analyze verify on a copy of the unit whose ExecStart names
    program; any output at all fails, as it reports typos only as warnings."""
    with open(unit_path, encoding="utf-8") as f:
        text = f.read()
    test.assertRegex(text, r"(?m)^ExecStart=\S+/fenkserver --home /")
    text = re.sub(r"(?m)^ExecStart=\S+", f"ExecStart={program}", text)
    directory = tempfile.mkdtemp(prefix="fenk-unit-", dir="/tmp")
    try:
        copy = os.path.join(directory, "fenkserver.service")
        with open(copy, "w", encoding="utf-8") as f:
            f.write(text)
        done = subprocess.run(["systemd-analyze", "verify", copy], capture_output=True, text=True, timeout=60)
        test.assertEqual((done.returncode, done.stdout + done.stderr), (0, ""))
    finally:
        shutil.rmtree(directory, ignore_errors=True)


class TestInstallTree(unittest.TestCase):
    """cmake --install, staged with DESTDIR and straight into a prefix."""

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="fenk-install-", dir="/tmp")

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def test_staged_install_writes_only_below_destdir_and_prefix(self):
        stage = os.path.join(self.tmp, "stage")
        cmake_install("/opt/fenk", destdir=stage)
        expected = {"opt/fenk/" + name for name in INSTALLED_FILES | CONFIG_FILES | data_files()}
        self.assertEqual(files_below(stage), expected)
        for directory in ("var/log/fenk", "var/lib/fenk"):
            self.assertTrue(os.path.isdir(os.path.join(stage, "opt/fenk", directory)), directory)

    def test_ini_and_unit_name_the_prefix_installed_to(self):
        prefix = os.path.join(self.tmp, "prefix")
        cmake_install(prefix)
        ini_path = os.path.join(prefix, "etc/fenk/FENK.INI")
        with open(ini_path, encoding="utf-8") as f:
            ini = f.read()
        self.assertEqual(ini_value(ini, "FenkServer", "WebServicesMap"), f"{prefix}/lib/fenk/WebServices")
        self.assertEqual(ini_value(ini, "Log", "Bestand"), f"{prefix}/var/log/fenk/fenk.log")
        self.assertNotIn("@", ini, "a template variable was left unreplaced")
        # It holds the database login.
        self.assertEqual(stat.S_IMODE(os.stat(ini_path).st_mode) & 0o077, 0o040)
        with open(os.path.join(prefix, "lib/systemd/system/fenkserver.service"), encoding="utf-8") as f:
            unit = f.read()
        self.assertIn(f"ExecStart={prefix}/bin/fenkserver --home {prefix}/etc/fenk\n", unit)
        self.assertIn(f"ReadWritePaths={prefix}/var/log/fenk {prefix}/var/lib/fenk\n", unit)

    def test_reinstall_keeps_the_installations_own_ini(self):
        prefix = os.path.join(self.tmp, "prefix")
        cmake_install(prefix)
        ini_path = os.path.join(prefix, "etc/fenk/FENK.INI")
        with open(ini_path, "a", encoding="utf-8") as f:
            f.write("; edited here\n")
        done = cmake_install(prefix)
        with open(ini_path, encoding="utf-8") as f:
            self.assertTrue(f.read().endswith("; edited here\n"))
        self.assertIn("Keeping:", done.stdout)

    def test_installed_host_serves_from_the_install_tree(self):
        prefix = os.path.join(self.tmp, "prefix")
        cmake_install(prefix)
        serve_installed(self, os.path.join(prefix, "bin/fenkserver"), os.path.join(prefix, "etc/fenk"),
                        os.path.join(prefix, "share/fenk"), os.path.join(prefix, "var/lib/fenk"))
        self.assertTrue(os.path.getsize(os.path.join(prefix, "var/log/fenk/fenk.log")) > 0)

    def test_installed_binaries_are_stripped(self):
        # The build tree keeps its symbols: the check tells the two apart.
        self.assertIn(".symtab", section_names(os.path.join(fh.build_dir(), "fenkserver")))
        prefix = os.path.join(self.tmp, "prefix")
        cmake_install(prefix)
        assert_stripped(self, [os.path.join(prefix, "bin/fenkserver"),
                               os.path.join(prefix, "lib/fenk/WebServices/Nb_Olo.so")])

    def test_installed_unit_verifies(self):
        prefix = os.path.join(self.tmp, "prefix")
        cmake_install(prefix)
        verify_unit(self, os.path.join(prefix, "lib/systemd/system/fenkserver.service"),
                    os.path.join(prefix, "bin/fenkserver"))


class TestWritePaths(unittest.TestCase):
    """make install for the default prefix, the package's and another: the
    unit lets the service write exactly the log directory of FENK.INI and the
    state directory it names, and someone makes them for the account."""

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="fenk-paths-", dir="/tmp")

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def test_unit_ini_and_logrotate_name_the_same_directories(self):
        for prefix, expected_log in ((None, "/usr/local/var/log/fenk"), ("/usr", "/var/log/fenk"),
                                     ("/opt/fenk", "/opt/fenk/var/log/fenk")):
            with self.subTest(prefix=prefix or "make's default"):
                stage = os.path.join(self.tmp, (prefix or "default").strip("/").replace("/", "_"))
                make_install(stage, prefix)
                installed = prefix or "/usr/local"
                etc = "/etc" if installed == "/usr" else installed + "/etc"
                with open(f"{stage}{etc}/fenk/FENK.INI", encoding="utf-8") as f:
                    ini = f.read()
                with open(f"{stage}{installed}/lib/systemd/system/fenkserver.service", encoding="utf-8") as f:
                    unit = f.read()
                with open(f"{stage}{etc}/logrotate.d/fenk", encoding="utf-8") as f:
                    logrotate = f.read()
                log_dir = os.path.dirname(ini_value(ini, "Log", "Bestand"))
                self.assertEqual(log_dir, expected_log)
                # The state directory the example maps case folders into.
                state_dir = re.search(r"(?m)^;D:=(\S+)/zaken$", ini).group(1)
                self.assertEqual(state_dir, expected_log.replace("/log/", "/lib/"))
                writable, made = unit_directories(unit)
                self.assertEqual(writable, {log_dir, state_dir}, unit)
                self.assertIn(f"\n{log_dir}/*.log {{\n", logrotate)
                if made:
                    # systemd makes them, owned by the account.
                    self.assertEqual(made, {log_dir, state_dir})
                else:
                    # The install makes them; a missing one stops the start instead
                    # of leaving the service without its log.
                    for directory in (log_dir, state_dir):
                        self.assertTrue(os.path.isdir(stage + directory), directory)
                    self.assertIn(f"\nReadWritePaths={log_dir} {state_dir}\n", unit)


class TestDebianPackage(unittest.TestCase):
    """The .deb that make package builds, made once for the class."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="fenk-deb-", dir="/tmp")
        run(["cpack", "-G", "DEB", "--config", os.path.join(fh.build_dir(), "CPackConfig.cmake"),
             "-B", cls.tmp], cwd=fh.build_dir())
        debs = glob.glob(os.path.join(cls.tmp, "*.deb"))
        assert len(debs) == 1, debs
        cls.deb = debs[0]

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def field(self, name):
        return run(["dpkg-deb", "-f", self.deb, name]).stdout.strip()

    def test_control_fields_and_declared_dependencies(self):
        self.assertEqual(self.field("Package"), "fenk")
        self.assertEqual(self.field("Version"), "3.0.4.3")
        depends = [d.strip().split(" ")[0] for d in self.field("Depends").split(",")]
        for package in ("adduser", "libc6", "libstdc++6", "libsoci-core4.0", "libsoci-postgresql4.0",
                        "libsoci-sqlite3-4.0", "libpq5", "libsystemd0"):
            self.assertIn(package, depends)

    def test_contents(self):
        listing = run(["dpkg-deb", "-c", self.deb]).stdout
        files = {}
        for line in listing.splitlines():
            mode, owner, _, _, _, path = line.split(None, 5)
            if not mode.startswith("d"):
                files[path.removeprefix("./")] = (mode, owner)
        expected = {"usr/" + name for name in INSTALLED_FILES | data_files()} | CONFIG_FILES
        self.assertEqual(set(files), expected)
        self.assertEqual(files["etc/fenk/FENK.INI"], ("-rw-r-----", "root/root"))
        self.assertEqual(files["usr/bin/fenkserver"][0], "-rwxr-xr-x")

    def test_maintainer_scripts_and_conffiles(self):
        control = os.path.join(self.tmp, "control")
        run(["dpkg-deb", "-e", self.deb, control])
        with open(os.path.join(control, "conffiles"), encoding="utf-8") as f:
            self.assertEqual(f.read().split(), ["/etc/fenk/FENK.INI", "/etc/logrotate.d/fenk"])
        for script in ("postinst", "prerm", "postrm"):
            path = os.path.join(control, script)
            self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), 0o755, script)
            run(["sh", "-n", path])
        with open(os.path.join(control, "postinst"), encoding="utf-8") as f:
            postinst = f.read()
        self.assertIn("adduser --system --group", postinst)
        self.assertIn("dpkg-statoverride --update --add root fenk 0640 /etc/fenk/FENK.INI", postinst)
        self.assertIn("-o fenk -g fenk -m 0750 /var/log/fenk", postinst)

    def test_lintian_finds_no_errors_and_no_hardening_tag(self):
        # Pedantic and informational tags shown: the hardening tags are among them.
        done = subprocess.run(["lintian", "-IL", "+pedantic", "--fail-on", "error", self.deb],
                              capture_output=True, text=True, timeout=300)
        errors = [line for line in done.stdout.splitlines() if line.startswith("E:")]
        hardening = [line for line in done.stdout.splitlines() if re.match(r"\w: \S+: hardening-", line)]
        self.assertEqual((done.returncode, errors, hardening), (0, [], []), done.stdout + done.stderr)

    def test_packed_binaries_are_stripped(self):
        root = os.path.join(self.tmp, "stripped")
        run(["dpkg-deb", "-x", self.deb, root])
        assert_stripped(self, [os.path.join(root, "usr/bin/fenkserver"),
                               os.path.join(root, "usr/lib/fenk/WebServices/Nb_Olo.so")])

    def test_unpacked_package_serves_and_its_unit_verifies(self):
        root = os.path.join(self.tmp, "root")
        run(["dpkg-deb", "-x", self.deb, root])

        def into_root(text):
            text = set_ini_key(text, "FenkServer", "WebServicesMap", root + "/usr/lib/fenk/WebServices")
            return set_ini_key(text, "Log", "Bestand", root + "/var/log/fenk/fenk.log")

        with open(os.path.join(root, "etc/fenk/FENK.INI"), encoding="utf-8") as f:
            ini = f.read()
        self.assertEqual(ini_value(ini, "FenkServer", "WebServicesMap"), "/usr/lib/fenk/WebServices")
        self.assertEqual(ini_value(ini, "Log", "Bestand"), "/var/log/fenk/fenk.log")
        unit = os.path.join(root, "usr/lib/systemd/system/fenkserver.service")
        with open(unit, encoding="utf-8") as f:
            self.assertIn("ExecStart=/usr/bin/fenkserver --home /etc/fenk\n", f.read())
        verify_unit(self, unit, os.path.join(root, "usr/bin/fenkserver"))
        serve_installed(self, os.path.join(root, "usr/bin/fenkserver"), os.path.join(root, "etc/fenk"),
                        os.path.join(root, "usr/share/fenk"), os.path.join(root, "var/lib/fenk"), into_root)


if __name__ == "__main__":
    fh.main(TestInstallTree, TestWritePaths, TestDebianPackage)
