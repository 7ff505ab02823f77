// The module end to end in-process: entry points, web module creation, the
// SOAP operations with the worker's start-up, WSDL and service page, logging.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <pugixml.hpp>

#include "data/ApplicationContext.h"
#include "service/OloWorker.h"
#include "web_driver.h"

namespace fenk {
namespace {

using test::FaultString;
using test::Occurrences;
using test::OloMessage;
using test::ReturnText;
using test::TModuleDriver;

// Lines of the log in the order given, each after the one before.
void ExpectInOrder(const std::string& log, const std::vector<std::string>& lines) {
    // Each search starts behind the end of the previous hit, so other lines may lie between but
    // the order must hold, and a line listed twice must occur twice. The ASSERT leaves only this
    // function; the calling test goes on.
    std::size_t pos = 0;
    for (const auto& line : lines) {
        auto found = log.find(line, pos);
        ASSERT_NE(found, std::string::npos) << "missing after position " << pos << ": " << line << "\n"
                                            << log;
        pos = found + line.size();
    }
}

// An SQLite database whose version view says version, with the catalogue view
// through which the data module finds it.
void MakeDatabase(const std::filesystem::path& file, const std::string& version) {
    // sqlite3_open creates the file when there is none. A failed ASSERT ends this function and not
    // the test that called it.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    // VWADM_VIEWS reads sqlite_master when it is queried, so it also lists the version view
    // created after it. The names come out in upper case, whatever case they were created in.
    std::string sql =
        "CREATE VIEW VWADM_VIEWS AS SELECT UPPER(name) AS DVNAAM FROM sqlite_master WHERE type = 'view';"
        "CREATE VIEW vwadm_database_info AS SELECT '" +
        version + "' AS DATABASEVERSIE;";
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
    // The message text is allocated by SQLite and has to be freed by the caller; for a null
    // pointer the call does nothing.
    sqlite3_free(error);
    sqlite3_close(db);
}

// The entry's Dll is Ander.so while the module runs as Nb_Olo.so, so no entry fits it. A
// well-formed message then gets 999, but a blank one still gets 300, because the text checks come
// before the start-up's result. The HTTP status is 200 all the same: the code travels inside the
// SOAP answer.
TEST(Service, WithoutAnEntryForTheModuleAWellFormedMessageAnswers999) {
    TModuleDriver driver("Driver=SQLite\nDatabase=olo.db\n", 4, "Ander.so");
    ASSERT_TRUE(driver.Start());
    auto answer = driver.SetOlo(OloMessage("AanbiedenAanvraag"));
    EXPECT_EQ(answer.calls, 1);
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.contentType, "text/xml; charset=utf-8");
    EXPECT_EQ(ReturnText(answer.body), "999");
    EXPECT_EQ(ReturnText(driver.SetOlo("  \r\n")), "300");
    ExpectInOrder(driver.LogText(), {"TOloWorker - fenk.ini inlezen", "TOloWorker - bepaal dll-naam",
                                     "TOloWorker - fout", "TOloService - result terug", "TOloService - 999"});
}

// The same unfitting entry as above, yet the version is answered, since this operation does not
// depend on the outcome of the start-up. The last log line shows that the worker is let go after
// the answer is made.
TEST(Service, VersionIsAnsweredWhateverTheStartupAndTheWorkerIsReleased) {
    TModuleDriver driver("", 4, "Ander.so");
    ASSERT_TRUE(driver.Start());
    auto answer = driver.GetVersie();
    ASSERT_EQ(answer.status, 200) << answer.body;
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(answer.body.c_str()));
    // pugixml does not resolve namespaces, so elements are found by their literal names, prefix
    // included. A different prefix in the response would fail here, even with the same namespace.
    auto response = doc.document_element().child("SOAP-ENV:Body").first_child();
    EXPECT_STREQ(response.name(), "NS1:nb_olo_getversieResponse");
    EXPECT_STREQ(response.child("return").text().get(), "3.0.4.3");
    ExpectInOrder(driver.LogText(), {"TOloService - nb_olo_getversie", "TOloService - result terug",
                                     "TOloService - 3.0.4.3", "TOloService - verwijder FObjWorker"});
}

// At level 7 the request is logged before the call and again after the response. The mark is sent
// as the DMS code and is not part of the response, so it is found exactly twice. At level 6
// neither request nor response is logged.
TEST(Service, LevelSevenLogsTheRequestTwiceAndTheResponseOnce) {
    {
        // Each driver has a block of its own. Its destructor resets the shared log and
        // configuration, which must happen before the next driver sets them up with another level.
        TModuleDriver driver("", 7, "Ander.so");
        ASSERT_TRUE(driver.Start());
        driver.SetOlo(OloMessage("AanbiedenAanvraag"), "MARK-4711");
        std::string log = driver.LogText();
        EXPECT_EQ(Occurrences(log, "TWebModule - Request SOAP-service"), 2);
        EXPECT_EQ(Occurrences(log, "MARK-4711"), 2);
        EXPECT_EQ(Occurrences(log, "TWebModule - Response SOAP-service"), 1);
        EXPECT_EQ(Occurrences(log, "<NS1:nb_olo_setoloResponse"), 1);
        // "Request SOAP-service" stands at both ends of the list: the second one has to come after
        // the worker was released.
        ExpectInOrder(log, {"Request SOAP-service", "TOloService - nb_olo_setolo", "Response SOAP-service",
                            "verwijder FObjWorker", "Request SOAP-service"});
    }
    {
        TModuleDriver driver("", 6, "Ander.so");
        ASSERT_TRUE(driver.Start());
        driver.SetOlo(OloMessage("AanbiedenAanvraag"), "MARK-4711");
        std::string log = driver.LogText();
        EXPECT_EQ(Occurrences(log, "SOAP-service"), 0);
        EXPECT_EQ(Occurrences(log, "MARK-4711"), 0);
    }
}

// The target namespace comes from FENK.INI, the service address from the request: its host name,
// its script name, and https because the port is 443.
TEST(Service, WsdlAndServicePageFollowConfigurationAndRequest) {
    TModuleDriver driver;
    ASSERT_TRUE(driver.Start());
    auto wsdl = driver.Send("GET", "/wsdl/IOloService", "", nullptr, "olo.gemeente.test", 443);
    ASSERT_EQ(wsdl.status, 200);
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(wsdl.body.c_str()));
    EXPECT_STREQ(doc.document_element().attribute("targetNamespace").value(), "http://gemeente.test/olo");
    EXPECT_STREQ(doc.document_element()
                     .child("service")
                     .child("port")
                     .child("soap:address")
                     .attribute("location")
                     .value(),
                 "https://olo.gemeente.test/Nb_Olo/soap/IOloService");

    // Whatever is neither the WSDL nor a SOAP POST gets the service page, for an empty path too.
    for (const char* path : {"/", "", "/anything", "/soap/IOloService"}) {  // a GET on soap is no SOAP call
        SCOPED_TRACE(path);
        auto page = driver.Send("GET", path);
        EXPECT_EQ(page.status, 200);
        EXPECT_EQ(page.contentType, "text/html; charset=utf-8");
        EXPECT_NE(page.body.find("urn:OloServiceIntf-IOloService"), std::string::npos);
        EXPECT_NE(page.body.find("/Nb_Olo/wsdl/IOloService"), std::string::npos);
    }
}

// The file is removed after the driver wrote it and before the start, so no configuration is ever
// read. The module still starts, reports the file with its directory on stderr, and falls back to
// a default target namespace.
TEST(Service, UnreadableFenkIniIsReportedAndTheModuleGoesOn) {
    TModuleDriver driver;
    std::filesystem::remove(driver.Home() / "FENK.INI");
    ASSERT_TRUE(driver.Start());
    // Capturing begins after Start, so the text has to come from the first request and not from
    // the start itself.
    testing::internal::CaptureStderr();
    auto wsdl = driver.Send("GET", "/wsdl/IOloService");
    std::string stderrText = testing::internal::GetCapturedStderr();
    EXPECT_NE(stderrText.find("FENK.INI"), std::string::npos);
    EXPECT_NE(stderrText.find(driver.Home().string()), std::string::npos) << stderrText;
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(wsdl.body.c_str()));
    EXPECT_STREQ(doc.document_element().attribute("targetNamespace").value(), "http://tempuri.org/");
    // 999 and not 100: the failed read took place before this worker, which then merely finds no
    // entry. The worker tests further down show the case that gives 100.
    EXPECT_EQ(ReturnText(driver.SetOlo(OloMessage("AanbiedenAanvraag"))), "999");
    EXPECT_EQ(ReturnText(driver.SetOlo("")), "300");
}

// A host of version 3 may free the body once the module has copied it, and the
// module reads it no more (the driver overwrites it then; level 7 logs the
// request). A version 2 host offers no release: the module speaks version 2 to it.
TEST(Service, TheBodyIsReleasedOnceCopiedToAHostThatOffersIt) {
    // The driver offers a release function in both rounds. For version 2 it must stay unused,
    // hence 0 releases; for version 3 exactly one.
    for (const unsigned hostVersion : {3u, 2u}) {
        SCOPED_TRACE(hostVersion);
        TModuleDriver driver("", 7, "Ander.so");
        FenkExtensionVersion version{};
        ASSERT_TRUE(driver.Start(&version, hostVersion));
        // The module answers with the version the host speaks, not with its own highest one.
        EXPECT_EQ(version.interface_version, hostVersion);
        const auto answer =
            driver.Send("POST", "/soap/IOloService",
                        TModuleDriver::SetOloEnvelope(OloMessage("AanbiedenAanvraag"), "DMS-1"),
                        "urn:OloServiceIntf-IOloService#nb_olo_setolo", "127.0.0.1:8080", 8080, true);
        EXPECT_EQ(ReturnText(answer), "999");  // no usable entry for this module file
        EXPECT_EQ(answer.releases, hostVersion >= 3 ? 1 : 0);
        EXPECT_NE(driver.LogText().find("nb_olo_setolo"), std::string::npos);
        // On release the driver fills the body with '#'. Level 7 logs the request once more after
        // the call, so a late read of the host's buffer would bring a run of them into the log.
        EXPECT_EQ(driver.LogText().find("####"), std::string::npos);
    }
}

// A failed read empties the list of services but leaves the log's level and file as they were.
// That is why both calls are found in the same log, each with its own "fout" and 999.
TEST(Service, AFenkIniThatWentMissingLeavesTheLogAsItWas) {
    TModuleDriver driver("", 4, "Ander.so");
    ASSERT_TRUE(driver.Start());
    EXPECT_EQ(ReturnText(driver.SetOlo(OloMessage("AanbiedenAanvraag"))), "999");
    // The next new web module finds no file; the workers after it find no entry.
    std::filesystem::remove(driver.Home() / "FENK.INI");
    // The read is made directly here, since a free web module is reused and the next request need
    // not create a new one.
    ASSERT_FALSE(TConfiguration::Instance().ReadConfiguration("FENK.INI"));
    EXPECT_TRUE(TConfiguration::Instance().Snapshot()->Services.empty());
    EXPECT_EQ(ReturnText(driver.SetOlo(OloMessage("AanbiedenAanvraag"))), "999");
    const std::string log = driver.LogText();
    EXPECT_EQ(Occurrences(log, "TOloWorker - fout"), 2) << log;
    EXPECT_EQ(Occurrences(log, "TOloService - 999"), 2) << log;
}

// Each round sends three requests that fail at different stages: no XML, an envelope without a
// Body, and an operation that does not exist. That makes 120 faults in all. A module lost on a
// fault would use up the pool, and the later answers would no longer carry the expected fault
// text.
TEST(Service, BadSoapRequestsGetFaultsAndTheModuleStaysUsable) {
    TModuleDriver driver("", 4, "Ander.so");
    ASSERT_TRUE(driver.Start());
    struct Case {
        std::string body;
        const char* fault;
    } cases[] = {
        {"geen xml", "not well-formed XML"},
        {"<soapenv:Envelope xmlns:soapenv='http://schemas.xmlsoap.org/soap/envelope/'/>", "has no Body"},
        {"<s:Envelope xmlns:s='http://schemas.xmlsoap.org/soap/envelope/'><s:Body><m:verwijder "
         "xmlns:m='urn:OloServiceIntf-IOloService'/></s:Body></s:Envelope>",
         "has no operation \"verwijder\""},
    };
    for (int round = 0; round < 40; ++round) {  // more rounds than the pool has modules
        for (const auto& c : cases) {
            auto answer = driver.Send("POST", "/soap/IOloService", c.body);
            EXPECT_EQ(answer.status, 500);
            EXPECT_NE(FaultString(answer.body).find(c.fault), std::string::npos) << answer.body;
        }
    }
    // After all the faults an ordinary call still gets through to the worker, which gives its
    // usual 300 for an empty message.
    EXPECT_EQ(ReturnText(driver.SetOlo("")), "300");
}

TEST(Service, AnExceptionInTheCallBecomesAServerFault) {
    TModuleDriver driver("", 1, "Ander.so");
    ASSERT_TRUE(driver.Start());
    // A first call that works, so that the fault below can be put down to the log alone.
    ASSERT_EQ(ReturnText(driver.GetVersie()), "3.0.4.3");
    // The log file turns into a directory: the next log line of the start-up throws.
    std::filesystem::remove(driver.LogPath());
    // A directory at the log's path cannot be opened for writing. The exception reaches the SOAP
    // layer, which answers with status 500 and a fault that names the path.
    std::filesystem::create_directory(driver.LogPath());
    auto answer = driver.SetOlo(OloMessage("AanbiedenAanvraag"));
    EXPECT_EQ(answer.status, 500);
    EXPECT_NE(answer.body.find("<faultcode>SOAP-ENV:Server</faultcode>"), std::string::npos);
    EXPECT_NE(FaultString(answer.body).find(driver.LogPath()), std::string::npos) << answer.body;
    std::filesystem::remove(driver.LogPath());
    // With the directory gone the same driver answers again without a new start, so the failed
    // call left nothing behind that blocks later ones.
    EXPECT_EQ(ReturnText(driver.SetOlo(OloMessage("AanbiedenAanvraag"))), "999");
}

// The entry fits the module this time, so the start-up gets past "ok" and fails only when it
// connects to port 1, where nothing is expected to listen. The 200 is the worker's result code for
// an unavailable database and not an HTTP status. An empty message still gets 300.
TEST(Service, UnreachableDatabaseAnswers200) {
    TModuleDriver driver("Driver=PGS\nHost=127.0.0.1\nPort=1\nDatabase=olo\n", 4);
    ASSERT_TRUE(driver.Start());
    EXPECT_EQ(ReturnText(driver.SetOlo(OloMessage("AanbiedenAanvraag"))), "200");
    EXPECT_EQ(ReturnText(driver.SetOlo("")), "300");
    ExpectInOrder(driver.LogText(), {"TOloWorker - bepaal dll-naam", "TOloWorker - ok",
                                     "TOloWorker - maak datamodule", "TOloWorker - fout"});
}

// The version check comes last of the three shown here: an empty message gives 300, an unknown
// function 500, and only a known function gets as far as 204. The log has the same order, with the
// function's line before the result.
TEST(Service, DatabaseOlderThanRequiredAnswers204AfterTheFunctionWasRead) {
    TModuleDriver driver("Driver=SQLite\nDatabase=olo.db\n", 4);
    // Database=olo.db is a relative name and is looked up in the home directory, so the file is
    // made there, and before the first call opens it.
    MakeDatabase(driver.Home() / "olo.db", "3.0.3");
    ASSERT_TRUE(driver.Start());
    EXPECT_EQ(ReturnText(driver.SetOlo(OloMessage("AanbiedenAanvraag"))), "204");
    EXPECT_EQ(ReturnText(driver.SetOlo(OloMessage("GeefZaak"))), "500");
    EXPECT_EQ(ReturnText(driver.SetOlo("")), "300");
    ExpectInOrder(driver.LogText(), {"TOloWorker - ok datamodule aangemaakt en connection aanwezig",
                                     "TOloWorker - Soort bericht = AanbiedenAanvraag", "TOloService - 204"});
}

// The worker on its own, as when no web module creation read FENK.INI before it.
TEST(Startup, AWorkerThatMustReadAMissingFenkIniHasStatus1) {
    // The driver serves only for its home directory and for resetting the shared state. Start() is
    // not called, so the test has to set the program directory itself.
    TModuleDriver driver;
    std::filesystem::remove(driver.Home() / "FENK.INI");
    SetProgramDir(driver.Home().string());
    TOloWorker worker;
    // This worker makes the first attempt to read the file, so it is the one that gets the status
    // for an unreadable configuration. The parser is set up all the same, which lets HandleSetOlo
    // run its text checks and still answer 300 for an empty message.
    worker.Startup();
    EXPECT_EQ(worker.Status, TOutcome::ConfigurationUnreadable);
    ASSERT_NE(worker.Parser, nullptr);
    EXPECT_FALSE(worker.Parser->CrLfInAsString());
    EXPECT_EQ(TApplicationContext::Instance().ModuleType(), 14);
    EXPECT_EQ(worker.HandleSetOlo(OloMessage("AanbiedenAanvraag"), ""), "100");
    EXPECT_EQ(worker.HandleSetOlo("", ""), "300");

    // Once a read has failed, a later worker does not read again: it finds no entry.
    TOloWorker later;
    later.Startup();
    EXPECT_EQ(later.Status, TOutcome::NoServiceEntry);
}

// The file exists but nothing has read it, so Startup() does so itself and also sets up the log
// from it; otherwise its first line would not be found there. The entry names Ander.so, which
// explains the status.
TEST(Startup, AWorkerReadsFenkIniItselfWhenNothingReadItYet) {
    TModuleDriver driver("", 4, "Ander.so");
    SetProgramDir(driver.Home().string());
    TOloWorker worker;
    worker.Startup();
    EXPECT_EQ(worker.Status, TOutcome::NoServiceEntry);
    EXPECT_NE(driver.LogText().find("TOloWorker - fenk.ini inlezen"), std::string::npos);
}

TEST(Service, EntryPointsRefuseWhatTheyCannotServe) {
    TModuleDriver driver;
    test::TAnswer answer;
    // Even without a request the callback is called once, so the host has an answer to pass on,
    // while the return value 0 reports the failure.
    EXPECT_EQ(ModuleHttpExtensionProc(nullptr, &test::CollectAnswer, &answer), 0);
    EXPECT_EQ(answer.calls, 1);
    EXPECT_EQ(answer.status, 500);
    // Zero-initialised, so the version it states is 0.
    FenkHostInfo wrong{};  // a host older than any version the module speaks
    wrong.home_dir = "/tmp/";
    FenkExtensionVersion version{};
    EXPECT_EQ(ModuleGetExtensionVersion(&wrong, &version), 0);
    // The refused start left the module unstarted. The same request gets 500 here and 200 after a
    // proper Start, which shows that an earlier refusal does not prevent a later start.
    EXPECT_EQ(driver.Send("GET", "/").status, 500);  // not started
    ASSERT_TRUE(driver.Start(&version));
    EXPECT_STREQ(version.description, "Nb_Olo 3.0.4.3");
    EXPECT_EQ(driver.Send("GET", "/").status, 200);
}

}  // namespace
}  // namespace fenk
