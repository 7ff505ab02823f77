// Message element objects that need no database: advice rappel periods, the
// packed message text, cut texts, and the reading of applicants.
#include <gtest/gtest.h>

#include "../fixtures/OloFixture.h"
#include "olo/AangevraagdDoor.h"
#include "olo/Aanvraagbericht.h"
#include "olo/Advies.h"
#include "olo/OloBericht.h"

namespace fenk {
namespace {

using testing::Replaced;
using testing::TOloMessage;

TEST(OloAdvies, RappelDaysPerUnit) {
    struct Case {
        int count;
        char unit;
        int days;
    };
    // Five working days fill a calendar week, so 7 'A' is one week plus two days, 9, and 5 'A' is
    // 7. A month counts as 30 days and a week as 7. Units are case-sensitive here: 'w' and the
    // unknown 'X' leave the count as it is, in days.
    const Case cases[] = {{7, 'A', 9},  {5, 'A', 7},   {0, 'A', 0}, {2, 'M', 60},
                          {3, 'W', 21}, {10, 'D', 10}, {3, 'w', 3}, {4, 'X', 4}};
    for (const Case& c : cases) {
        EXPECT_EQ(TAdvies::RappelDays(c.count, c.unit), c.days) << c.count << c.unit;
    }
}

// Periods are compared by their length in days, not by their count: 1 month (30) replaces 2 weeks
// (14) although 1 is less than 2. An equal length, 14 days, changes nothing. An empty or blank
// unit is never taken here, even with a count of 99.
TEST(OloAdvies, LongestRappelPeriodWinsAndEqualKeepsTheFirst) {
    struct Case {
        int count;
        const char* unit;
        bool taken;
        int keptCount;
        char keptUnit;
    };
    // Each starts from 2 weeks.
    const Case cases[] = {{10, "D", false, 2, 'W'}, {3, "W", true, 3, 'W'},    {14, "D", false, 2, 'W'},
                          {99, "", false, 2, 'W'},  {99, "  ", false, 2, 'W'}, {1, "M", true, 1, 'M'}};
    for (const Case& c : cases) {
        // A new object per case, because a successful merge replaces the period that the next case
        // would start from.
        TAdvies advice;
        advice.AssignAdvice(2, "W", TDateTime::FromDate(2024, 3, 5), "BRW");
        EXPECT_EQ(advice.MergeRappel(c.count, c.unit), c.taken) << c.count << c.unit;
        EXPECT_EQ(advice.RappelCount(), c.keptCount);
        EXPECT_EQ(advice.RappelUnit(), c.keptUnit);
    }
}

TEST(OloAdvies, EmptyUnitCountsDaysFromTheRequestDate) {
    TAdvies advice;
    // A unit of nothing but white space counts as days, unlike in MergeRappel, which ignores such
    // a period: 5 March plus 10 days is 15 March.
    advice.AssignAdvice(10, " \t", TDateTime::FromDate(2024, 3, 5), "WLS");
    EXPECT_EQ(advice.RappelUnit(), 'D');
    EXPECT_EQ(advice.RappelDate(), TDateTime::FromDate(2024, 3, 15));
    // Just the first letter of the unit is kept, so "Arbeidsdagen" becomes 'A'. Seven working days
    // are 9 calendar days, which gives 14 March. The second call replaces the earlier advice
    // completely.
    advice.AssignAdvice(7, "Arbeidsdagen", TDateTime::FromDate(2024, 3, 5), "WLS");
    EXPECT_EQ(advice.RappelUnit(), 'A');
    EXPECT_EQ(advice.RappelDate(), TDateTime::FromDate(2024, 3, 14));
}

TEST(OloBericht, TextsAreCutInCharactersNotBytes) {
    TOloBericht message;
    message.SetMessage(std::make_shared<TOloBerichtBron>(std::string(120, 'f'),
                                                         "uuid:6f1e5c2a-9d3b-4e8f-a1c7-2b4d8e9f0a13", TMessageText()));
    // The id is cut to 20 characters and the function text to 100, without an error, so two long
    // ids with the same beginning look alike here.
    EXPECT_EQ(message.MessageId(), "uuid:6f1e5c2a-9d3b-4");
    EXPECT_EQ(message.FunctionText(), std::string(100, 'f'));

    std::string longKind;
    // Each é takes two bytes in UTF-8, so 250 characters are 500 bytes. A cut at 250 bytes would
    // keep just 125 of them.
    for (int i = 0; i < 260; ++i) longKind += "é";
    TOloMessage xml("<LVO:bijlage><LVO:soort>" + longKind + "</LVO:soort><LVO:bestandsnaam>" +
                    std::string(300, 'x') + "</LVO:bestandsnaam></LVO:bijlage>");
    // The message text is the bare attachment element, so the root that Envelope() returns is the
    // attachment itself.
    const TXMLItem* attachment = xml.Envelope();
    ASSERT_NE(attachment, nullptr);
    message.ReadAttachment(attachment);
    EXPECT_EQ(Utf8Length(message.Kind()), 250u);
    EXPECT_EQ(message.Kind().size(), 500u);
    EXPECT_EQ(message.FileName(), std::string(250, 'x'));
}

// Text of n pseudo-random letters: nearly incompressible, so its packed length
// grows steadily with n.
std::string NoisyText(std::size_t n) {
    std::string text;
    // A fixed start value gives the same text on every run, so the lengths found in the test below
    // do not vary. Unsigned overflow simply wraps around.
    unsigned state = 12345;
    for (std::size_t i = 0; i < n; ++i) {
        state = state * 1103515245u + 12345u;
        // Takes the higher bits, as the low bits of such a generator repeat quickly. The remainder
        // 0 to 89 gives the printable characters from '!' to 'z'.
        text += static_cast<char>('!' + (state >> 16) % 90);
    }
    return text;
}

TEST(OloBericht, PackedTextIsZlibBase64AndEmptyBeyond4000Characters) {
    TOloBericht message;
    auto setText = [&](std::string_view text) {
        message.SetMessage(
            std::make_shared<TOloBerichtBron>("Intrekken aanvraag", "id", TMessageText(std::string(text))));
    };
    // No message set yet: the result is empty, just as for an empty text, and not an error.
    EXPECT_EQ(message.PackedMessageXml(), "");
    setText("");
    EXPECT_EQ(message.PackedMessageXml(), "");

    setText("<a>kort bericht</a>");
    const std::string shortPacked = message.PackedMessageXml();
    // The bytes 78 DA start with the bits 011110 and 001101, which are 30 and 13, in Base64 "e"
    // and "N". The usual default level starts with 78 9C and would give "eJ".
    EXPECT_EQ(shortPacked.substr(0, 2), "eN");  // zlib header 78 DA of level 9
    EXPECT_EQ(shortPacked, CompressText("<a>kort bericht</a>"));

    // Base64 in lines of 76 plus CR LF never has exactly 4000 or 4001
    // characters; look at the lengths just below and just above the limit.
    bool sawKept = false;
    bool sawDropped = false;
    // The text grows by one character at a time until a packed length on both sides of the limit
    // has been seen. The narrow windows below keep the checks close to 4000, where a limit that is
    // slightly off would show.
    for (std::size_t n = 3400; n < 3700 && !(sawKept && sawDropped); ++n) {
        const std::string text = NoisyText(n);
        const std::size_t packedLength = CompressText(text).size();
        setText(text);
        if (packedLength > 3990 && packedLength <= 4000) {
            EXPECT_EQ(message.PackedMessageXml().size(), packedLength);
            sawKept = true;
        } else if (packedLength > 4000 && packedLength < 4010) {
            // Beyond the limit the result is empty and not cut, because part of a packed text
            // could not be unpacked to the message.
            EXPECT_EQ(message.PackedMessageXml(), "") << packedLength;
            // The whole packed text stays at hand for what keeps a message in full.
            EXPECT_EQ(TOloBerichtBron("Intrekken aanvraag", "id", TMessageText(text)).PackedText(),
                      CompressText(text));
            sawDropped = true;
        }
    }
    // Without these two checks the test would pass silently if no length ever fell inside the
    // windows, for instance after a change in the compression.
    EXPECT_TRUE(sawKept);
    EXPECT_TRUE(sawDropped);
}

TEST(OloBericht, FunctionTexts) {
    const char* expected[] = {"Aanbieden aanvraag", "Aanvragen vooroverleg", "Onbekend",
                              "Toevoegen advies",   "Toevoegen bescheiden",  "Verwijder aanvraag",
                              "Wijzigen verzoek",   "Intrekken aanvraag",    "Onbekend"};
    // The position in the array is the type number. Type 2 lies between known types and 8 after
    // the last, and both give "Onbekend".
    for (int type = 0; type <= 8; ++type) EXPECT_EQ(FunctionText(type), expected[type]) << type;
}

TEST(OloAanvraagTag, MarkedForInsertOnlyByVerwerkingssoortT) {
    struct Case {
        const char* element;
        bool marked;
    };
    // The attribute is found whatever the case of its name or prefix, and its value may be "T" or
    // "t". The value has to match as a whole, so "TT" does not mark, and neither does a missing
    // attribute.
    const Case cases[] = {
        {R"(<BG:persoon StUF:entiteittype="NPS" StUF:verwerkingssoort="T"/>)", true},
        {R"(<BG:persoon stuf:VERWERKINGSSOORT="t"/>)", true},
        {R"(<BG:persoon StUF:verwerkingssoort="W"/>)", false},
        {R"(<BG:persoon StUF:verwerkingssoort="TT"/>)", false},
        {R"(<BG:persoon/>)", false},
    };
    for (const Case& c : cases) {
        TOloMessage xml(c.element);
        EXPECT_EQ(TMessageElement::IsMarkedForInsert(xml.Envelope()), c.marked) << c.element;
    }
    // A missing element counts as unmarked, so callers may pass on a failed lookup.
    EXPECT_FALSE(TMessageElement::IsMarkedForInsert(nullptr));
}

class OloApplicants : public ::testing::Test {
protected:
    const TXMLItem* ObjectOf(const TOloMessage& message) {
        // The LVO:object element that applicants are read from. The result points into the
        // message, which must therefore stay alive while it is used.
        return ChildPath(message.BodyItem(), {"LVO:body", "LVO:update", "LVO:object"});
    }
    TDataModule dm_;
};

TEST_F(OloApplicants, PersonApplicantWithPersonAndCompanyRepresentatives) {
    auto message = TOloMessage::FromFixture("olo_aanbieden_aanvraag.xml");
    TAangevraagdDoor applicants;
    applicants.Init(dm_);
    ASSERT_TRUE(applicants.ReadFrom(ObjectOf(*message)));

    const TContactPersoon* person = applicants.ApplicantPerson();
    ASSERT_NE(person, nullptr);
    EXPECT_EQ(applicants.ApplicantCompany(), nullptr);
    EXPECT_EQ(person->bsn, "123456782");
    EXPECT_EQ(person->initials, "J.P.");
    EXPECT_EQ(person->namePrefix, "van der");
    EXPECT_EQ(person->surname, "Ĳsselmuïden");
    EXPECT_EQ(person->gender, "M");
    // A person's post box is ignored: the street group is read.
    EXPECT_EQ(person->correspondence.street, "Lange Voorhout");
    EXPECT_EQ(person->correspondence.houseNumber, "34");
    EXPECT_EQ(person->correspondence.indication, "to");
    EXPECT_EQ(person->correspondence.place, "'s-Gravenhage");
    EXPECT_EQ(person->residence.street, "Kerkstraat");
    EXPECT_EQ(person->residence.houseLetter, "A");

    const TContactPersoon* representative = applicants.RepresentativePerson();
    ASSERT_NE(representative, nullptr);
    EXPECT_EQ(representative->surname, "O'Connor-Bakker");
    EXPECT_EQ(representative->gender, "O");

    const TContactBedrijf* company = applicants.RepresentativeCompany();
    ASSERT_NE(company, nullptr);
    EXPECT_EQ(company->companyName, "Architectenbureau Façade & Zn. B.V.");
    // For a company the post box is used: it fills the street and leaves the house number empty.
    // For the person above it was ignored.
    EXPECT_EQ(company->correspondence.street, "Postbus 123");
    EXPECT_EQ(company->correspondence.houseNumber, "");
    EXPECT_EQ(company->correspondence.postcode, "3500AA");
    EXPECT_EQ(company->correspondence.place, "Utrecht");
    EXPECT_EQ(company->residence.addition, "bis");
    EXPECT_TRUE(company->HasContactPerson());
    EXPECT_EQ(company->surname, "Wit-Müller");
    EXPECT_EQ(company->namePrefix, "de");
    EXPECT_EQ(company->gender, "V");
}

TEST_F(OloApplicants, RepresentativeNeedsTheMarkOnHeeftGemachtigde) {
    auto message = TOloMessage::FromFixture("olo_aanbieden_bedrijf.xml");
    TAangevraagdDoor applicants;
    applicants.Init(dm_);
    ASSERT_TRUE(applicants.ReadFrom(ObjectOf(*message)));
    ASSERT_NE(applicants.ApplicantCompany(), nullptr);
    EXPECT_EQ(applicants.ApplicantCompany()->tradeRegisterNumber, "27654321");
    EXPECT_FALSE(applicants.ApplicantCompany()->HasContactPerson());
    // Reading succeeds all the same: having no representative is an ordinary result, seen as a
    // null pointer.
    EXPECT_EQ(applicants.RepresentativePerson(), nullptr);
}

TEST_F(OloApplicants, UnmarkedApplicantGivesNoContactsAndMissingRelationFails) {
    const std::string text = testing::ReadFixture("olo_aanbieden_aanvraag.xml");
    // Takes the insert mark off the applicant alone. The representatives' elements are untouched,
    // yet they are not read either, and the key stays at -1.
    TOloMessage unmarked(Replaced(text, R"(<BG:persoon StUF:entiteittype="NPS" StUF:verwerkingssoort="T">)",
                                  R"(<BG:persoon StUF:entiteittype="NPS">)"));
    TAangevraagdDoor applicants;
    applicants.Init(dm_);
    ASSERT_TRUE(applicants.ReadFrom(ObjectOf(unmarked)));
    EXPECT_EQ(applicants.ApplicantPerson(), nullptr);
    EXPECT_EQ(applicants.RepresentativePerson(), nullptr);
    EXPECT_EQ(applicants.RepresentativeCompany(), nullptr);
    EXPECT_EQ(applicants.ApplicantKey(), -1);

    // Renames the start and the end tag together, so the XML stays well-formed and the failure
    // comes from the missing relation, not from the parser. An unmarked applicant gives true with
    // no contacts, a missing relation gives false.
    TOloMessage missing(Replaced(Replaced(text, "<LVO:isAangevraagdDoor ", "<LVO:wasAangevraagdDoor "),
                                 "</LVO:isAangevraagdDoor>", "</LVO:wasAangevraagdDoor>"));
    TAangevraagdDoor none;
    none.Init(dm_);
    EXPECT_FALSE(none.ReadFrom(ObjectOf(missing)));
}

}  // namespace
}  // namespace fenk
