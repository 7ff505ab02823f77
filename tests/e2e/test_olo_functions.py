"""Each of the seven StUF functions through SOAP on the demo database: the
answer code and the rows it leaves (permit, contacts and links, parts, message
records with their function texts and packed message)."""

import unittest

import fenk_harness as fh


class TestSevenFunctionsOnTheDemo(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.db = fh.SqliteDatabase()
        cls.home = fh.make_home(cls.db.service)
        cls.server = fh.FenkServer(cls.home).start()
        cls.client = fh.zeep_client(cls.server.wsdl_url)

    @classmethod
    def tearDownClass(cls):
        status = cls.server.stop()
        cls.home.remove()
        cls.db.remove()
        assert status == 0, status

    def setolo(self, name, dms=""):
        return self.client.service.nb_olo_setolo(fh.fixture(name), dms)

    def rows(self, sql):
        return self.db.execute(sql)

    def test_1_new_applications_become_cases(self):
        self.assertEqual(self.setolo("olo_aanbieden_aanvraag.xml", "DMS-1"), "0")
        self.assertEqual(self.setolo("olo_aanvragen_vooroverleg.xml", "DMS-2"), "0")
        cases = self.rows("select DVLVOAANVRAAGNR, DVDMSZAAKCODE from TBOMGVERGUNNING order by DNKEY")
        self.assertEqual(cases, [["1234567", "DMS-1"], ["3456789", "DMS-2"]])
        # Every link of a case points at a contact; the application has parts and two attachment records.
        self.assertEqual(self.rows("select count(*) from TBOMGVERGCONTACTENNN n left join TBCONTACTADRESSEN c "
                                   "on c.DNKEY = n.DNKEYCONTACTADRESSEN where c.DNKEY is null"), [["0"]])
        self.assertGreater(int(self.rows("select count(*) from TBTOESTEMMINGEN")[0][0]), 0)
        self.assertEqual(self.rows("select DVOLOFUNCTIE, coalesce(DVXMLBERICHT, '') from TBOMGOLOBERICHTEN "
                                   "order by DNKEY"),
                         [["Aanbieden aanvraag", ""], ["Aanbieden aanvraag", ""]])

    def test_2_follow_ups_are_stored_with_their_case(self):
        expected = [("olo_toevoegen_advies.xml", "Toevoegen advies", 2),
                    ("olo_toevoegen_bescheiden.xml", "Toevoegen bescheiden", 1),
                    ("olo_verwijderen_aanvraag.xml", "Verwijder aanvraag", 1),
                    ("olo_wijzigen_verzoek.xml", "Wijzigen verzoek", 1),
                    ("olo_intrekken_aanvraag.xml", "Intrekken aanvraag", 1)]
        case = self.rows("select DNKEY from TBOMGVERGUNNING where DVLVOAANVRAAGNR = '1234567'")[0][0]
        for name, function_text, records in expected:
            with self.subTest(name):
                self.assertEqual(self.setolo(name), "0")
                stored = self.rows(f"select DNKEYOMGVERGUNNINGEN, length(DVXMLBERICHT) > 0 from TBOMGOLOBERICHTEN "
                                   f"where DVOLOFUNCTIE = '{function_text}'")
                self.assertEqual(stored, [[case, "1"]] * records)

    def test_3_follow_up_for_an_unknown_case_answers_506_and_stores_nothing(self):
        before = self.rows("select count(*) from TBOMGOLOBERICHTEN")
        # A message of its own, so with its own id: the one of test 2 was processed already.
        message = (fh.fixture("olo_wijzigen_verzoek.xml").replace("1234567", "9999999")
                   .replace("uuid:33333333-4444-4555-8666-777777777777", "uuid:33333333-0000-4555-8666-999999999999"))
        self.assertEqual(self.client.service.nb_olo_setolo(message, ""), "506")
        self.assertEqual(self.rows("select count(*) from TBOMGOLOBERICHTEN"), before)


if __name__ == "__main__":
    fh.main(TestSevenFunctionsOnTheDemo)
