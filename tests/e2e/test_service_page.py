"""The service page in a real headless browser (Chromium through Selenium):
what a caller needs for each operation, the result codes, the module version
and whether the service is ready. The page's sample request is posted as it
stands and answered. A screenshot is left in the build directory."""

import os
import unittest

import fenk_harness as fh


def browser():
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    options = webdriver.ChromeOptions()
    for argument in ("--headless=new", "--no-sandbox", "--disable-dev-shm-usage", "--window-size=1280,2400"):
        options.add_argument(argument)
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
    driver.set_page_load_timeout(20)
    return driver


class TestServicePage(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.db = fh.SqliteDatabase()
        cls.home = fh.make_home(cls.db.service)
        cls.server = fh.FenkServer(cls.home).start()
        cls.driver = browser()

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        cls.server.stop()
        cls.home.remove()
        cls.db.remove()

    def open_page(self):
        from selenium.webdriver.common.by import By
        self.driver.get(self.server.module_url + "/")
        return lambda selector: self.driver.find_element(By.CSS_SELECTOR, selector)

    def test_page_shows_what_a_caller_needs(self):
        from selenium.webdriver.common.by import By
        find = self.open_page()
        self.assertEqual(self.driver.title, "Service-informatie")
        self.assertEqual(find("#module-version").text, "3.0.4.3")
        self.assertEqual(find("#service-status").text, "gereed")
        self.assertIn(f"Adres: {self.server.soap_url}", find("body").text)
        setolo = find("#op-nb_olo_setolo")
        self.assertEqual(setolo.find_element(By.CSS_SELECTOR, ".parameters").text,
                         "PcsXmlBericht (string), PcsDMScode (string)")
        self.assertEqual(setolo.find_element(By.CSS_SELECTOR, ".soap-action").text,
                         "urn:OloServiceIntf-IOloService#nb_olo_setolo")
        self.assertIn("<PcsXmlBericht xsi:type=\"xsd:string\">",
                      setolo.find_element(By.CSS_SELECTOR, ".sample-request").text)
        self.assertEqual(find("#op-nb_olo_getversie .parameters").text, "geen")
        codes = {row.find_elements(By.TAG_NAME, "td")[0].text: row.find_elements(By.TAG_NAME, "td")[1].text
                 for row in self.driver.find_elements(By.CSS_SELECTOR, "#result-codes tr") if
                 row.find_elements(By.TAG_NAME, "td")}
        self.assertEqual(len(codes), 16)
        self.assertIn("aanvraagnummer bij geen zaak hoort", codes["506"])
        self.assertIn("ouder dan versie 3.0.4", codes["204"])
        # The WSDL link still leads to the WSDL.
        find("a[href='/Nb_Olo/wsdl/IOloService']").click()
        self.assertIn("IOloServiceservice", self.driver.page_source)
        self.open_page()
        shot = os.path.join(fh.build_dir(), "service-page.png")
        self.assertTrue(self.driver.save_screenshot(shot))

    def test_the_sample_request_as_shown_is_answered(self):
        find = self.open_page()
        sample = find("#op-nb_olo_getversie .sample-request").text
        response = fh.post_soap(self.server.soap_url, sample, fh.soap_action("nb_olo_getversie"))
        self.assertEqual(response.status, 200, response.text)
        self.assertEqual(fh.return_text(response), "3.0.4.3")


if __name__ == "__main__":
    fh.main(TestServicePage)
