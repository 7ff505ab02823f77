// The worker's intake: the delivery's text checks in their fixed order, the
// envelope, the function type and the result codes.
#include <gtest/gtest.h>

#include "delivery/TextChecks.h"
#include "infrastructure/ServiceLog.h"
#include "service/OloWorker.h"
#include "web_driver.h"

namespace fenk {
namespace {

using test::OloMessage;

// A worker as after a start-up, without a database: the checks up to the
// database version can all be seen.
class IntakeTest : public ::testing::Test {
protected:
    // The log service is shared by the whole test program, so it is reset before it is configured.
    // Otherwise the settings of an earlier test could still hold here. The old file goes before
    // Configure, so that Log() shows this test's lines alone.
    IntakeTest() {
        TServiceLog::Instance().ResetForTests();
        // The process id keeps test programs that run side by side off each other's log. Tests
        // within one process share the path, hence the removals before and after each.
        logPath_ =
            std::filesystem::temp_directory_path() / ("fenk_intake_" + std::to_string(::getpid()) + ".log");
        std::filesystem::remove(logPath_);
        TServiceLog::Instance().Configure(logPath_.string(), 7);
        // Startup() is not called here, and that is what would otherwise provide the parser, so
        // the fixture sets it by hand.
        worker_.Parser = std::make_unique<TElementTreeParser>();
    }
    ~IntakeTest() override {
        TServiceLog::Instance().ResetForTests();
        std::filesystem::remove(logPath_);
    }

    // Reads the file anew on each call, so the result holds what was logged up to that moment. A
    // file that does not exist reads as an empty string.
    std::string Log() const {
        std::ifstream in(logPath_);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    TOloWorker worker_;
    // Bound to the worker's own member, so the tests see what HandleSetOlo leaves in it. It stands
    // after worker_ because members are initialised in order of declaration.
    TReceivedMessage& message_ = worker_.Message;  // as the worker's delivery reads it
    std::filesystem::path logPath_;
};

// The codes show how far a message came: 300 for no text, 310 for no usable envelope or message
// element, 500 once the envelope is accepted but the stuurgegevens or the function fail. The cases
// for the lower-case lvo and the SOAP-ENV prefix therefore expect 500: a rejected prefix would
// have given 310.
TEST_F(IntakeTest, CodesOfMessagesThatFailTheChecks) {
    struct Case {
        const char* name;
        std::string message;
        const char* code;
    } cases[] = {
        {"empty", "", "300"},
        {"blank", "  \r\n\t \n", "300"},
        {"not XML", "dit is geen xml", "310"},
        {"no Body", "<soapenv:Envelope><soapenv:Header/></soapenv:Envelope>", "310"},
        {"empty Body", "<soapenv:Envelope><soapenv:Body></soapenv:Body></soapenv:Envelope>", "310"},
        {"envelope without prefix", "<Envelope><Body><LVO:x><LVO:stuurgegevens/></LVO:x></Body></Envelope>",
         "310"},
        {"other element first",
         "<soapenv:Envelope><soapenv:Body><X:y/><LVO:aanvraag/></soapenv:Body></soapenv:Envelope>", "310"},
        {"no stuurgegevens", "<soapenv:Envelope><soapenv:Body><LVO:x/></soapenv:Body></soapenv:Envelope>",
         "500"},
        {"unknown function", OloMessage("GeefZaakdetails"), "500"},
        {"lower-case LVO prefix passes",
         "<soapenv:Envelope><soapenv:Body><lvo:x><LVO:stuurgegevens/></lvo:x></soapenv:Body></"
         "soapenv:Envelope>",
         "500"},
        {"SOAP-ENV prefix", OloMessage("Onbekend", "SOAP-ENV"), "500"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new worker for each case, so that nothing read from the previous message can influence
        // the code.
        TOloWorker worker;
        worker.Parser = std::make_unique<TElementTreeParser>();
        EXPECT_EQ(worker.HandleSetOlo(c.message, "DMS"), c.code);
    }
}

TEST_F(IntakeTest, EmptyMessageIsLogged) {
    EXPECT_EQ(worker_.HandleSetOlo(" \n ", ""), "300");
    std::string log = Log();
    EXPECT_NE(log.find("TOloWorker - TestInvoerberichtnb_olo_setolo"), std::string::npos);
    EXPECT_NE(log.find("TOloWorker - Foute invoer: PcsXmlBericht is leeg"), std::string::npos);
}

// A name counts when it occurs anywhere in the text, whatever its case: "xToevoegenBescheideny"
// gives 4. With two names the order of the checks decides and not the order in the text, so
// AanbiedenAanvraag with IntrekkenAanvraag gives 7 either way round. Type 2 means that no name was
// found, as for "Aanbieden Aanvraag", where the blank breaks the name.
TEST_F(IntakeTest, FunctionTypeByContainedNameTheLaterWinning) {
    struct Case {
        const char* functie;
        unsigned char type;
    } cases[] = {
        {"AanbiedenAanvraag", 0},
        {"aanvragenvooroverleg", 1},
        {"ToevoegenAdvies", 3},
        {"xToevoegenBescheideny", 4},
        {"VerwijderenAanvraag", 5},
        {"WijzigenVerzoek", 6},
        {"IntrekkenAanvraag", 7},
        {"AanbiedenAanvraag IntrekkenAanvraag", 7},
        {"IntrekkenAanvraag AanbiedenAanvraag", 7},
        {"ToevoegenAdvies AanvragenVooroverleg", 3},
        {"", 2},
        {"Aanbieden Aanvraag", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.functie);
        // The same order as in a delivery: parse, envelope, function. The single worker_ is reused
        // for all cases, so a type left over from the previous case would show as a wrong result
        // in the next.
        worker_.Parser->Parse(OloMessage(c.functie));
        ASSERT_TRUE(message_.ReadEnvelope(*worker_.Parser));
        EXPECT_EQ(message_.ReadFunctionType(), c.type);
    }
    std::string log = Log();
    EXPECT_NE(log.find("TOloWorker - Soort bericht = AanbiedenAanvraag IntrekkenAanvraag"),
              std::string::npos);
    EXPECT_NE(log.find("TOloWorker - Geen geldige functie: Aanbieden Aanvraag"), std::string::npos);
}

// Code 500 stands for two refusals, absent stuurgegevens and an unknown function. Only the log
// tells them apart, so the test checks that neither line about the function was written.
TEST_F(IntakeTest, MissingStuurgegevensIsRefusedWithoutTheFunctionLine) {
    EXPECT_EQ(worker_.HandleSetOlo(
                  "<soapenv:Envelope><soapenv:Body><LVO:x/></soapenv:Body></soapenv:Envelope>", ""),
              "500");
    EXPECT_EQ(Log().find("Geen geldige functie"), std::string::npos);
    EXPECT_EQ(Log().find("Soort bericht"), std::string::npos);
}

// One message object reads three envelopes in turn. The first sets an id, so the empty ids
// afterwards also prove that the old value is cleared, both without a Header and with a Header
// that holds no id.
TEST_F(IntakeTest, EnvelopeGivesMessageIdAndMessageElement) {
    worker_.Parser->Parse(OloMessage("AanbiedenAanvraag", "SOAP-ENV"));
    ASSERT_TRUE(message_.ReadEnvelope(*worker_.Parser));
    EXPECT_EQ(message_.MessageId, "uuid:4711");
    EXPECT_EQ(message_.MessageItem->Name(), "LVO:aanbiedenAanvraagLk01");

    worker_.Parser->Parse("<soap:Envelope><soap:Body><LVO:a/></soap:Body></soap:Envelope>");
    ASSERT_TRUE(message_.ReadEnvelope(*worker_.Parser));
    EXPECT_EQ(message_.MessageId, "");
    worker_.Parser->Parse(
        "<soap:Envelope><soap:Header><x/></soap:Header><soap:Body><LVO:a/></soap:Body></soap:Envelope>");
    ASSERT_TRUE(message_.ReadEnvelope(*worker_.Parser));
    EXPECT_EQ(message_.MessageId, "");
}

// A failed start-up does not answer at once. An empty message still gets 300 and a bare envelope
// 310, whatever the status, and only a well-formed message gets the code of the status itself.
TEST_F(IntakeTest, StartupFailuresShowAfterTheEnvelopeChecks) {
    struct Case {
        TOutcome status;
        const char* wellFormed;
    } cases[] = {{TOutcome::ConfigurationUnreadable, "100"},
                 {TOutcome::NoServiceEntry, "999"},
                 {TOutcome::DatabaseUnavailable, "200"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.wellFormed);
        // The first element spells out its type because the list takes its element type from it;
        // the plain braces after it could not supply one.
        for (auto [message, code] :
             {std::pair<std::string, std::string>{OloMessage("AanbiedenAanvraag"), c.wellFormed},
              {"", "300"},
              {"<soapenv:Envelope/>", "310"}}) {
            TOloWorker worker;
            worker.Parser = std::make_unique<TElementTreeParser>();
            worker.Status = c.status;
            EXPECT_EQ(worker.HandleSetOlo(message, ""), code) << message;
        }
    }
}

// The raw text and the parsed text follow different rules. MessageText keeps every character,
// including the final line break, while in an element's text a CR LF pair becomes one blank:
// "Kerkstraat\r\n12" reads as "Kerkstraat 12".
TEST_F(IntakeTest, MessageTextIsKeptAsReceivedAndLineBreaksSeparateWords) {
    const std::string message =
        "<soapenv:Envelope><soapenv:Body><LVO:x><LVO:adres>Kerkstraat\r\n12</LVO:adres>"
        "<LVO:stuurgegevens/></LVO:x></soapenv:Body></soapenv:Envelope>\r\n";
    // The code is not looked at: the stuurgegevens hold no function, so the message is refused,
    // but what was read before the refusal stays in message_.
    worker_.HandleSetOlo(message, "");
    EXPECT_EQ(message_.MessageText.Text(), message);
    ASSERT_NE(message_.MessageItem, nullptr);
    EXPECT_EQ(message_.MessageItem->ItemOfName("LVO:adres")->Text(), "Kerkstraat 12");
}

// An unexpected error inside the checks (here the session's) refuses the
// message with 999, and the refusal says what failed, in the log too.
TEST_F(IntakeTest, AnErrorInTheChecksRefusesWith999AndSaysWhatFailed) {
    // Stands in for the real worker. It reports no start-up refusal and does have a service, so
    // the checks get as far as asking for the session, which throws.
    struct TFailingSessionWorker : IDeliveryWorker {
        TElementTreeParser parser;
        TWebService service;
        TElementTreeParser& MessageParser() override { return parser; }
        std::optional<TOutcome> StartupRefusal() const override { return std::nullopt; }
        const TWebService* Service() const override { return &service; }
        TDataModule* Session() override { throw std::runtime_error("session pool of 'Nb_Olo' is gone"); }
    } worker;
    TReceivedMessage message;
    message.Parse(OloMessage("AanbiedenAanvraag"), worker.parser);
    // CheckText has to catch the exception itself and return it as a refusal; if it came through,
    // the test would fail here. The reason is the fixed text "Controle mislukt: " followed by the
    // exception's own message.
    const auto refusal = CheckText(worker, message);
    ASSERT_TRUE(refusal);
    EXPECT_EQ(ResultCodeOf(refusal->outcome), 999);
    EXPECT_EQ(refusal->reason, "Controle mislukt: session pool of 'Nb_Olo' is gone");
    EXPECT_NE(Log().find("TOloWorker - Controle mislukt: session pool of 'Nb_Olo' is gone"),
              std::string::npos);
}

// A worker on which nothing has set a Status maps to 999, so an outcome nobody filled in never
// looks like success. Once Status is set, its own code is given, here 204.
TEST(StatusToCode, ChecksThatEndWithoutARefusalAnswer999) {
    TOloWorker worker;
    EXPECT_EQ(worker.StatusToCode(), 999);
    worker.Status = TOutcome::DatabaseTooOld;
    EXPECT_EQ(worker.StatusToCode(), 204);
}

}  // namespace
}  // namespace fenk
