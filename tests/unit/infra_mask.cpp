/*
 * Checks that MaskPersonalData puts *** in place of personal values and keeps the names and text
 * around them readable. Two tests feed it short literals: XML elements, plain or escaped, and the
 * phrases in which database errors quote values. The last test reads a complete message through
 * Fixture, masks it once as markup and once after EscapeMarkup, and searches both results for
 * values known to be in it. It needs the fixture file below FENK_SOURCE_DIR.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "infrastructure/PersonalDataMask.h"
#include "infrastructure/TextHelpers.h"

namespace fenk {
namespace {

// The element name decides, whatever stands before it: BG:bsn, BG:inp.bsn and bsn-nummer are all
// masked, while LVO:aanvraagnummer keeps its digits. Attributes of a complete start tag survive,
// but a start tag that is cut off loses everything after its name, since a value may have begun
// there.
TEST(MaskPersonalData, ElementsAsMarkupAndAsEscapedMarkup) {
    struct Case {
        const char* text;
        const char* expected;
    };
    const Case cases[] = {
        {"<BG:bsn>123456782</BG:bsn>", "<BG:bsn>***</BG:bsn>"},
        {"<BG:inp.bsn>1</BG:inp.bsn><bsn-nummer>2</bsn-nummer>",
         "<BG:inp.bsn>***</BG:inp.bsn><bsn-nummer>***</bsn-nummer>"},
        {"<BG:e-mailAdres>a@b.nl</BG:e-mailAdres><sub.emailadres>c@d.nl</sub.emailadres>",
         "<BG:e-mailAdres>***</BG:e-mailAdres><sub.emailadres>***</sub.emailadres>"},
        {"<BG:geboortedatum StUF:indOnvolledigeDatum=\"V\">19800101</BG:geboortedatum>",
         "<BG:geboortedatum StUF:indOnvolledigeDatum=\"V\">***</BG:geboortedatum>"},
        {"<BG:straatnaam>Kerkstraat</BG:straatnaam> <aoa.huisnummer>12</aoa.huisnummer>",
         "<BG:straatnaam>***</BG:straatnaam> <aoa.huisnummer>***</aoa.huisnummer>"},
        // empty and non-personal elements stay, and so does text around them
        {"<BG:bsn xsi:nil=\"true\"/><LVO:aanvraagnummer>1234567</LVO:aanvraagnummer> a<b",
         "<BG:bsn xsi:nil=\"true\"/><LVO:aanvraagnummer>1234567</LVO:aanvraagnummer> a<b"},
        // escaped once (PcsXmlBericht inside the envelope) and twice
        {"&lt;BG:geslachtsnaam&gt;Jansen&lt;/BG:geslachtsnaam&gt;",
         "&lt;BG:geslachtsnaam&gt;***&lt;/BG:geslachtsnaam&gt;"},
        {"&amp;lt;BG:voornamen&amp;gt;Jan Piet&amp;lt;/BG:voornamen&amp;gt;",
         "&amp;lt;BG:voornamen&amp;gt;***&amp;lt;/BG:voornamen&amp;gt;"},
        // children and a missing end tag are hidden as well
        {"<BG:postcode>1<x>2</x>3</BG:postcode>", "<BG:postcode>***</BG:postcode>"},
        {"<BG:telefoonnummer>070-34", "<BG:telefoonnummer>***"},
        {"<BG:bsn StUF:x=\"12345", "<BG:bsn***"},
    };
    for (const Case& c : cases) EXPECT_EQ(MaskPersonalData(c.text), c.expected) << c.text;
}

TEST(MaskPersonalData, ValuesQuotedByDatabaseErrors) {
    EXPECT_EQ(MaskPersonalData(
                  "insert: ERROR: duplicate key\nDETAIL:  Key (dvsofinummer)=(123456782) already exists.\n"
                  "DETAIL:  Failing row contains (7, Jansen, null)."),
              "insert: ERROR: duplicate key\nDETAIL:  Key (dvsofinummer)=(***) already exists.\n"
              "DETAIL:  Failing row contains (***).");
    EXPECT_EQ(MaskPersonalData(
                  "x while executing \"insert into t (a, b) values (:a, :b)\" with :a=1, :b=\"Jansen\"."),
              "x while executing \"insert into t (a, b) values (:a, :b)\" with :a=***, :b=***.");
    // a value that imitates the next parameter is hidden in pieces, never shown
    EXPECT_EQ(MaskPersonalData("while executing \"q\" with :a=\"x, :b=Jansen\", :c=2"),
              "while executing \"q\" with :a=***, :b=***, :c=***");
    // No parameter name can be read after the colon, so the whole remainder is hidden rather than
    // passed through.
    EXPECT_EQ(MaskPersonalData("while executing \"q\" with := oops"), "while executing \"q\" with ***");
}

// A file that cannot be opened gives an empty string, not an error, so the caller has to check the
// content.
std::string Fixture(const std::string& name) {
    std::ifstream in(std::string(FENK_SOURCE_DIR) + "/tests/fixtures/" + name, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

TEST(MaskPersonalData, AWholeApplicationKeepsNoPersonalValue) {
    const std::string message = Fixture("olo_aanbieden_aanvraag.xml");
    // Without this check an empty or changed fixture would pass the searches below, because a
    // value that is not there is not found either.
    ASSERT_NE(message.find("123456782"), std::string::npos);
    for (const std::string& logged :
         {MaskPersonalData(message), MaskPersonalData(EscapeMarkup(message, false))}) {
        for (const char* personal :
             {"123456782", "987654321", "J.P.", "van der", "Ĳsselmuïden", "O'Connor-Bakker", "070-3456789",
              "jp.vanderijsselmuiden@example.nl", "2514GL", "Lange Voorhout", "Wit-Müller", "030-2345678"}) {
            EXPECT_EQ(logged.find(personal), std::string::npos) << personal;
        }
        // These digits also begin 123456782, but the loop above expects that value to be gone, so
        // a match here comes from elsewhere in the message.
        EXPECT_NE(logged.find("1234567"), std::string::npos);  // the application number stays
        EXPECT_NE(logged.find("AanbiedenAanvraag"), std::string::npos);
    }
}

}  // namespace
}  // namespace fenk
