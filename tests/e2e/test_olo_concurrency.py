"""Many applications at once, over HTTP, on one database: two fenkserver hosts
on one PostgreSQL database, one host on PostgreSQL, and one host on an
embedded SQLite file. The applications alternate between two permit kinds
whose masks share one code space (OLO-R with five digits, OLO-R0 with four:
both make OLO-R00001). Every call answers "0", every case gets its own case
code, and every contact link of a case points at that case's own contacts."""

import concurrent.futures
import time
import unittest

import fenk_harness as fh

APPLICATIONS = 200


# The fixture's kind "Regulier" (mask OLO-R, 5 digits) and one more that shares its codes.
SHARED_CODE_SPACE_KIND = ("INSERT INTO TBSOORTOMGVERG (DVOMSCHRIJVING, DVLVOTAG, DVMASKER, DNLENOPHOGER,"
                          " DVSOORTPROC, DNFATALEPERIODE, DVVANTOEPOP)"
                          " VALUES ('Regulier, oude reeks', 'Regulier0', 'OLO-R0', 4, 'R', 56, 'W')")
PROCEDURES = ("Regulier", "Regulier0")


def application(number, procedure="Regulier"):
    """The submitted application of the fixtures with its own application
    number, applicant (bsn 9<n>), representative (bsn 8<n>), company (7<n>)
    and procedure (the permit kind's LVO tag)."""
    text = fh.fixture("olo_aanbieden_aanvraag.xml")
    for old, new in ((">1234567<", f">{number}<"),
                     ("<LVO:aanvraagProcedure>Regulier<", f"<LVO:aanvraagProcedure>{procedure}<"), ("<BG:bsn>123456782</BG:bsn>", f"<BG:bsn>9{number}</BG:bsn>"),
                     ("<BG:bsn>987654321</BG:bsn>", f"<BG:bsn>8{number}</BG:bsn>"),
                     ("<BG:handelsRegisternummer>30123456<", f"<BG:handelsRegisternummer>7{number}<"),
                     ("uuid:6f1e5c2a-9d3b-4e8f-a1c7-2b4d8e9f0a13", f"uuid:{number}")):
        assert old in text, old
        text = text.replace(old, new)
    return text


def setolo(url, message, dms_code, deadline=120):
    """One call; a host whose web-module pool is full answers 500 with the
    pool-limit text, and the call is sent again."""
    envelope = fh.setolo_envelope(message, dms_code)
    end = time.monotonic() + deadline
    while True:
        response = fh.post_soap(url, envelope, fh.soap_action("nb_olo_setolo"))
        if response.status == 500 and fh.POOL_LIMIT_TEXT in response.text and time.monotonic() < end:
            time.sleep(0.05)
            continue
        if response.status != 200:
            return f"HTTP {response.status}: {response.text[:300]}"
        return fh.return_text(response)


class ConcurrentApplications:
    """Mixin: subclasses name their database class and say how many hosts and
    clients per host."""

    hosts = 1
    clients_per_host = 16

    def setUp(self):
        self.db = self.database_class()
        self.db.execute(SHARED_CODE_SPACE_KIND)
        self.homes = [fh.make_home(self.db.service, log_level=1) for _ in range(self.hosts)]
        self.servers = [fh.FenkServer(home).start() for home in self.homes]

    def tearDown(self):
        statuses = [server.stop() for server in self.servers]
        self.db.remove()
        for home in self.homes:
            home.remove()
        self.assertEqual(statuses, [0] * self.hosts)

    def test_every_application_gets_its_own_case_code_and_contacts(self):
        numbers = [str(600000 + i) for i in range(APPLICATIONS)]
        # Kinds alternate per call and per host, so each host derives codes of both masks at once.
        work = [(self.servers[i % self.hosts].soap_url, numbers[i], PROCEDURES[(i // self.hosts) % 2])
                for i in range(APPLICATIONS)]
        with concurrent.futures.ThreadPoolExecutor(self.hosts * self.clients_per_host) as pool:
            answers = list(pool.map(
                lambda item: setolo(item[0], application(item[1], item[2]), "DMS-" + item[1]), work))
        failed = [(n, a) for n, a in zip(numbers, answers) if a != "0"]
        self.assertEqual(failed, [], "\n".join(home.read_log()[-3000:] for home in self.homes))

        self.assertEqual(self.db.execute("select count(*), count(distinct DVZAAKCODE) from TBOMGVERGUNNING"),
                         [[str(APPLICATIONS), str(APPLICATIONS)]])
        self.assertEqual(self.db.execute("select DVZAAKCODE, count(*) from TBOMGVERGUNNING"
                                         " group by DVZAAKCODE having count(*) > 1"), [])
        # Each kind's next code steps past the other kind's codes: one gapless series of both.
        codes = sorted(row[0] for row in self.db.execute("select DVZAAKCODE from TBOMGVERGUNNING"))
        self.assertEqual(codes, ["OLO-R%05d" % i for i in range(1, APPLICATIONS + 1)])
        self.assertEqual(self.db.execute("select count(distinct DNKEYSOORTOMGVERG) from TBOMGVERGUNNING"), [["2"]])
        # Each case: three links, each to the contact that carries its own numbers.
        own = self.db.execute(
            "select count(*) from TBOMGVERGCONTACTENNN l"
            " join TBCONTACTADRESSEN c on c.DNKEY = l.DNKEYCONTACTADRESSEN"
            " join TBOMGVERGUNNING v on v.DNKEY = l.DNKEYOMGVERGUNNINGEN"
            " where (l.DVCODEADRESSOORT = 'AVR' and c.DVSOFINUMMER = '9' || v.DVLVOAANVRAAGNR)"
            "    or (l.DVCODEADRESSOORT = 'GEM' and c.DVSOFINUMMER = '8' || v.DVLVOAANVRAAGNR)"
            "    or (l.DVCODEADRESSOORT = 'GEM' and c.DVBIN = '7' || v.DVLVOAANVRAAGNR)")
        self.assertEqual(own, [[str(3 * APPLICATIONS)]])
        self.assertEqual(self.db.execute("select count(*) from TBOMGVERGCONTACTENNN"), [[str(3 * APPLICATIONS)]])
        self.assertEqual(self.db.execute("select count(*) from TBCONTACTADRESSEN"), [[str(3 * APPLICATIONS)]])
        # Every case is whole: its in-treatment row and its two message records.
        self.assertEqual(self.db.execute("select count(*) from TBINBEHANDELINGBIJ"), [[str(APPLICATIONS)]])
        self.assertEqual(self.db.execute("select count(distinct DNKEYOMGVERGUNNINGEN), count(*) from TBOMGOLOBERICHTEN"),
                         [[str(APPLICATIONS), str(2 * APPLICATIONS)]])


class TestTwoHostsOnPostgreSQL(ConcurrentApplications, unittest.TestCase):
    database_class = fh.PgDatabase
    hosts = 2
    clients_per_host = 32


class TestOneHostOnPostgreSQL(ConcurrentApplications, unittest.TestCase):
    database_class = fh.PgDatabase
    hosts = 1
    clients_per_host = 16


class TestOneHostOnSQLite(ConcurrentApplications, unittest.TestCase):
    database_class = fh.SqliteDatabase
    hosts = 1
    clients_per_host = 16


if __name__ == "__main__":
    fh.main(TestTwoHostsOnPostgreSQL, TestOneHostOnPostgreSQL, TestOneHostOnSQLite)
