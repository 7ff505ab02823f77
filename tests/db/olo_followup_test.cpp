// Follow-up messages on a real database, and concurrent applications on one
// database through separate data modules.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "olo/OloBericht.h"
#include "olo_support.h"

namespace fenk::test {
namespace {

using testing::ReadFixture;
using testing::Replaced;

// Sends follow-up messages to a stored case and checks the answer code, the message records and
// that nothing else changes; a last test lets several threads store applications at once.
// StoreCase comes first, because a follow-up finds its case by application number, and the records
// it leaves are deleted where a test counts its own. The fixtures are adapted by replacing text,
// with WithAttachments multiplying the one attachment. Packed message text is compared with what
// CompressText gives for the same message, up to the length that can be stored.
class OloFollowUpTest : public OloDbTest {
protected:
    // The case the follow-ups refer to, under an application number with letters.
    long long StoreCase() {
        // The angle brackets limit the replacement to a complete element value, so file names that
        // contain 1234567 keep it.
        EXPECT_EQ(Run(ReplaceAll(ReadFixture("olo_aanbieden_aanvraag.xml"), ">1234567<", ">OLO-ab12<"), 0),
                  0);
        return QueryInt("SELECT DNKEY FROM TBOMGVERGUNNING");
    }
    // NULL is read as an empty text, so the tables of expected rows can write "" for it. Ordering
    // by key gives the order of storing.
    Rows Records() {
        return Query(
            "SELECT DNKEYOMGVERGUNNINGEN, coalesce(DVLVOBESTANDSNAAM, ''), DVOLOFUNCTIE,"
            " coalesce(DVOMSCHRIJVING, ''), DVOLOMESSAGEID FROM TBOMGOLOBERICHTEN ORDER BY DNKEY");
    }
    // The follow-up with count attachments in place of its one, named bijlage_0.pdf, bijlage_1.pdf, ...
    static std::string WithAttachments(int count) {
        // Cuts the fixture around its single attachment: what comes before it, the element from
        // its opening to its closing tag, and the rest. The element is then repeated with a
        // different file name each time.
        const std::string base =
            ReplaceAll(ReadFixture("olo_toevoegen_bescheiden.xml"), ">1234567<", ">OLO-ab12<");
        const std::size_t start = base.find("<LVO:bijlage ");
        const std::string closing = "</LVO:bijlage>";
        const std::size_t end = base.find(closing) + closing.size();
        const std::string attachment = base.substr(start, end - start);
        std::string attachments;
        for (int i = 0; i < count; ++i)
            attachments +=
                Replaced(attachment, "constructie_v2.pdf", "bijlage_" + std::to_string(i) + ".pdf");
        return base.substr(0, start) + attachments + base.substr(end);
    }
};

// One message for each of the function types 3 to 7 against the same case. Advice and added
// documents give one record per document; the other functions give a single record without a file
// name.
TEST_P(OloFollowUpTest, EachFunctionStoresItsRecordsWithThePackedMessage) {
    struct Case {
        const char* fixture;
        int functionType;
        Rows records;  // without the case key
    };
    // The message ids expected here are 20 characters long and so stop in the third group of the
    // uuid.
    const Case cases[] = {
        {"olo_toevoegen_advies.xml",
         3,
         {{"welstandsadvies_1234567.pdf", "Toevoegen advies", "Advies welstand", "uuid:9e8d7c6b-5a49-4"},
          {"brandveiligheid_1234567.pdf", "Toevoegen advies", "Advies brandweer", "uuid:9e8d7c6b-5a49-4"}}},
        {"olo_toevoegen_bescheiden.xml",
         4,
         {{"constructie_v2.pdf", "Toevoegen bescheiden", "Constructieberekening", "uuid:1a2b3c4d-5e6f-4"}}},
        {"olo_verwijderen_aanvraag.xml", 5, {{"", "Verwijder aanvraag", "", "uuid:22222222-3333-4"}}},
        {"olo_wijzigen_verzoek.xml", 6, {{"", "Wijzigen verzoek", "", "uuid:33333333-4444-4"}}},
        {"olo_intrekken_aanvraag.xml", 7, {{"", "Intrekken aanvraag", "", "uuid:44444444-5555-4"}}},
    };
    const long long caseKey = StoreCase();
    Exec("DELETE FROM TBOMGOLOBERICHTEN");
    // Counted after the application's own records are gone; deleting the records at the end of
    // each round brings the count back to this value.
    const long long caseRows = CaseRows();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        // The number is matched without regard to letter case.
        const std::string text = Replaced(ReadFixture(c.fixture), ">1234567<", ">olo-AB12<");
        ASSERT_EQ(Run(text, c.functionType), 0);
        Rows expected;
        for (const auto& record : c.records) {
            // Records puts the case key in the first column, and it is not known until the case is
            // stored, so it is placed before the values from the table.
            expected.push_back({std::to_string(caseKey)});
            expected.back().insert(expected.back().end(), record.begin(), record.end());
        }
        EXPECT_EQ(Records(), expected);
        // Compared with the message as it was sent, after the number was replaced, not with the
        // fixture.
        EXPECT_EQ(QueryText("SELECT DVXMLBERICHT FROM TBOMGOLOBERICHTEN ORDER BY DNKEY"), CompressText(text));
        EXPECT_EQ(CaseRows(), caseRows + static_cast<long long>(c.records.size()));  // nothing else changed
        Exec("DELETE FROM TBOMGOLOBERICHTEN");
    }
}

// A number that differs in its last digit and a message without the number element both answer
// 506, and neither leaves a row.
TEST_P(OloFollowUpTest, UnknownOrEmptyApplicationNumberAnswers506) {
    StoreCase();
    const long long caseRows = CaseRows();
    const std::string text = ReadFixture("olo_intrekken_aanvraag.xml");
    EXPECT_EQ(Run(Replaced(text, ">1234567<", ">OLO-ab13<"), 7), 506);
    EXPECT_EQ(Run(Replaced(text, "<LVO:aanvraagnummer>1234567</LVO:aanvraagnummer>", ""), 7), 506);
    EXPECT_EQ(CaseRows(), caseRows);
}

// Separates two kinds of incomplete message: no documents to add is a success that stores nothing,
// while a missing container element is refused with 310.
TEST_P(OloFollowUpTest, AdviceWithoutDocumentsAnswers0AndMissingContainerAnswers310) {
    StoreCase();
    Exec("DELETE FROM TBOMGOLOBERICHTEN");
    std::string advice = ReplaceAll(ReadFixture("olo_toevoegen_advies.xml"), ">1234567<", ">OLO-ab12<");
    // Renames the opening and closing tags alike, so the XML stays well formed and just the
    // documents become unrecognisable.
    advice = ReplaceAll(ReplaceAll(advice, "<LVO:adviesDocument ", "<LVO:adviesDoc "),
                        "</LVO:adviesDocument>", "</LVO:adviesDoc>");
    EXPECT_EQ(Run(advice, 3), 0);
    EXPECT_EQ(Count("TBOMGOLOBERICHTEN"), 0);

    const std::string withdraw =
        ReplaceAll(ReadFixture("olo_intrekken_aanvraag.xml"), ">1234567<", ">OLO-ab12<");
    EXPECT_EQ(Run(ReplaceAll(withdraw, "LVO:aanvraag StUF", "LVO:verzoek StUF"), 7), 310);
    EXPECT_EQ(Run(ReplaceAll(withdraw, "LVO:aanvraagGegevens>", "LVO:gegevens>"), 7), 310);
    EXPECT_EQ(Count("TBOMGOLOBERICHTEN"), 0);
}

// A packed text that does not fit must not cost the record: the message still answers 0 and its
// row is stored with the text left empty.
TEST_P(OloFollowUpTest, LongFollowUpIsStoredWithoutItsPackedText) {
    const long long caseKey = StoreCase();
    Exec("DELETE FROM TBOMGOLOBERICHTEN");
    // Nearly incompressible filler makes the packed text longer than 4000 characters.
    std::string filler;
    // A fixed start value gives the same filler in every run, so the packed length does not vary.
    unsigned state = 7;
    for (int i = 0; i < 6000; ++i) {
        // The multiplication wraps around, which is well defined for unsigned numbers. The letter
        // comes from the higher bits, since the lowest bits of such a generator repeat after a few
        // steps.
        state = state * 1103515245u + 12345u;
        filler += static_cast<char>('a' + (state >> 16) % 26);
    }
    const std::string text =
        Replaced(ReplaceAll(ReadFixture("olo_intrekken_aanvraag.xml"), ">1234567<", ">OLO-ab12<"),
                 "Aanvrager ziet af van het plan", filler);
    ASSERT_EQ(Run(text, 7), 0);
    EXPECT_EQ(Query("SELECT DNKEYOMGVERGUNNINGEN, coalesce(DVXMLBERICHT, '') FROM TBOMGOLOBERICHTEN"),
              (Rows{{std::to_string(caseKey), ""}}));
}

// Many attachments: one record each, in order, all with the one packed text
// (none when it is too long to store, as it is for 2,003), and the message
// packed once. Both counts leave rows over after the full multi-row statements.
TEST_P(OloFollowUpTest, ManyAttachmentsShareOnePackedText) {
    const long long caseKey = StoreCase();
    for (const int count : {2003, 70}) {
        SCOPED_TRACE(count);
        Exec("DELETE FROM TBOMGOLOBERICHTEN");
        const std::string text = WithAttachments(count);
        // The counter belongs to the class and runs on through all tests, so just the difference
        // counts.
        const std::size_t packsBefore = TOloBerichtBron::PackCount();
        ASSERT_EQ(Run(text, 4), 0);
        EXPECT_EQ(TOloBerichtBron::PackCount(), packsBefore + 1);

        // Packed here after the counter was checked, so this call cannot affect that result.
        const std::string packed = CompressText(text);
        const std::string stored = packed.size() <= TOloBericht::kPackedTextLength ? packed : "";
        // Guards the test's own premise: 2003 attachments must exceed the limit and 70 must stay
        // within it, or one of the two situations would go untested.
        EXPECT_EQ(stored.empty(), count > 1000) << packed.size();
        const Rows rows = Query(
            "SELECT DNKEYOMGVERGUNNINGEN, DVLVOBESTANDSNAAM, DVOMSCHRIJVING, DVOLOFUNCTIE, DVOLOMESSAGEID,"
            " coalesce(DVXMLBERICHT, '') FROM TBOMGOLOBERICHTEN ORDER BY DNKEY");
        ASSERT_EQ(rows.size(), static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i) {
            const Rows::value_type expected{std::to_string(caseKey), "bijlage_" + std::to_string(i) + ".pdf",
                                            "Constructieberekening", "Toevoegen bescheiden",
                                            "uuid:1a2b3c4d-5e6f-4",  stored};
            if (rows[static_cast<std::size_t>(i)] != expected) {
                ADD_FAILURE() << "record " << i << " differs";
                // Stops at the first difference, as one shifted record would otherwise report up
                // to 2003 failures.
                break;
            }
        }
    }
}

// A record the database refuses ends the follow-up with nothing stored, the
// same whether its records go as INSERTs (70) or, on PostgreSQL, as a COPY
// (150): the attempt with savepoints meets the refusal again and reports it.
TEST_P(OloFollowUpTest, ARefusedRecordAmongManyStoresNoneOfThem) {
    if (!OnPostgreSql()) GTEST_SKIP() << "SQLite adds no constraint to a table";
    StoreCase();
    // Refuses the 43rd attachment, since numbering starts at 0. Both 70 and 150 contain it, with
    // accepted records before and after.
    Exec(
        "ALTER TABLE TBOMGOLOBERICHTEN ADD CONSTRAINT CK_TEST_BIJLAGE CHECK (DVLVOBESTANDSNAAM <> "
        "'bijlage_42.pdf')");
    std::vector<std::string> answers;
    for (const int count : {70, 150}) {
        SCOPED_TRACE(count);
        const long long rowsBefore = CaseRows();
        try {
            // Whether the refusal comes back as an outcome or as an exception, it is kept as text,
            // so the two rounds can be compared.
            answers.push_back(RunOutcome(WithAttachments(count), 4).Text());
        } catch (const platform::EDatabaseError& e) {
            // The error has to count as a refusal of the data and not as a failure of the database
            // itself.
            EXPECT_TRUE(e.IsRefusal()) << e.what();
            EXPECT_FALSE(e.IsDatabaseFailure()) << e.what();
            answers.push_back(std::string("error: ") + e.what());
        }
        EXPECT_EQ(CaseRows(), rowsBefore);
    }
    // Keeps the two index accesses below within bounds.
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0], answers[1]);
    EXPECT_NE(answers[0].find("TBOMGOLOBERICHTEN"), std::string::npos) << answers[0];
}

// Applications of one permit kind from several data modules at once: each gets
// its own case code and its applicant link points at its own contact.
TEST_P(OloFollowUpTest, ConcurrentApplicationsGetDistinctCodesAndTheirOwnContacts) {
    constexpr int kThreads = 6;
    constexpr int kPerThread = 8;
    // Made before the threads start, one for each thread, so no data module is used by two
    // threads.
    std::vector<std::unique_ptr<TDataModule>> modules;
    for (int t = 0; t < kThreads; ++t) modules.push_back(NewDataModule());
    const std::string fixture = ReadFixture("olo_aanbieden_aanvraag.xml");
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value, because the loop goes on changing it while the threads are
        // already running.
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                // Steps of 100 keep the threads apart: thread 0 uses 500000 to 500007, thread 5
                // uses 500500 to 500507. The applicant's bsn is 9 followed by the same number,
                // which the contact query below relies on.
                const std::string number = std::to_string(500000 + t * 100 + i);
                const std::string text =
                    Replaced(Replaced(fixture, ">1234567<", ">" + number + "<"), "<BG:bsn>123456782</BG:bsn>",
                             "<BG:bsn>9" + number + "</BG:bsn>");
                try {
                    testing::TOloMessage message(text);
                    // The delivery gets a pointer to this text, so it is declared first and
                    // outlives the delivery.
                    const TMessageText messageText(message.Text());
                    TDelivery delivery(
                        *modules[t],
                        TDeliveryMessage{0, message.BodyItem(), "", message.MessageId(), &messageText},
                        std::nullopt);
                    if (!delivery.Attempt(nullptr).Is(0)) ++failures;
                } catch (const std::exception& e) {
                    // An exception that left the thread's function would end the whole program, so
                    // it is counted and reported here.
                    ++failures;
                    ADD_FAILURE() << e.what();
                }
            }
        });
    }
    // The threads use the modules and the counter by reference, so they must have finished before
    // the results are read.
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
    constexpr int kTotal = kThreads * kPerThread;
    EXPECT_EQ(QueryInt("SELECT count(DISTINCT DVZAAKCODE) FROM TBOMGVERGUNNING"), kTotal);
    // With 48 distinct codes and R2024-0048 as the greatest, the numbers ran from 1 to 48 without
    // gaps or repeats.
    EXPECT_EQ(QueryText("SELECT max(DVZAAKCODE) FROM TBOMGVERGUNNING"), "R2024-" + ZeroPadInt(kTotal, 4));
    // Ties each applicant's contact to its own case: the bsn must be 9 plus that case's
    // application number, so a link to another thread's contact lowers the count below 48.
    EXPECT_EQ(QueryInt("SELECT count(*) FROM TBOMGVERGCONTACTENNN l"
                       " JOIN TBCONTACTADRESSEN c ON c.DNKEY = l.DNKEYCONTACTADRESSEN"
                       " JOIN TBOMGVERGUNNING v ON v.DNKEY = l.DNKEYOMGVERGUNNINGEN"
                       " WHERE l.DVCODEADRESSOORT = 'AVR' AND c.DVSOFINUMMER = '9' || v.DVLVOAANVRAAGNR"),
              kTotal);
    EXPECT_EQ(QueryInt("SELECT count(*) FROM TBOMGVERGCONTACTENNN l"
                       " JOIN TBCONTACTADRESSEN c ON c.DNKEY = l.DNKEYCONTACTADRESSEN"
                       " WHERE c.DVBIN = '30123456'"),
              kTotal);
    // The architect is the same person in every message: matched by bsn, never another contact.
    EXPECT_EQ(QueryInt("SELECT count(*) FROM TBOMGVERGCONTACTENNN l"
                       " JOIN TBCONTACTADRESSEN c ON c.DNKEY = l.DNKEYCONTACTADRESSEN"
                       " WHERE l.DVCODEADRESSOORT = 'GMR' AND c.DVSOFINUMMER = '987654321'"),
              kTotal);
}

INSTANTIATE_TEST_SUITE_P(Db, OloFollowUpTest, FENK_DB_BACKENDS, BackendName);

}  // namespace
}  // namespace fenk::test
