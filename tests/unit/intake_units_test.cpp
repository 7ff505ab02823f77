/*
 * Feeds small inputs to the intake helpers and compares the answers, with no server or database
 * set up. Message texts go through the real parser to an identity or a sender, kept texts are
 * packed and unpacked again, and error texts are masked. The access tests start from a request and
 * settings that pass each check, then alter one thing, so a refusal can be traced to that change.
 * The helper functions build fresh values on each call, so the tests share no state and may run in
 * any order.
 */
#include <gtest/gtest.h>

#include "intake/BeheerAccess.h"
#include "intake/CountsChart.h"
#include "intake/FormFields.h"
#include "intake/KeptText.h"
#include "intake/MessageIdentity.h"

namespace fenk {
namespace {

// Wraps the two fragments in a SOAP envelope and asks for the identity as intake would see it.
// KeepWholeTextOf has to come before Parse, because it tells the parser which elements must keep
// their white space while it reads. The element handed on with the parser is the first child of
// the Body, here LVO:aanvraag.
std::optional<std::string> IdentityOf(const std::string& header, const std::string& control) {
    TElementTreeParser parser;
    parser.KeepWholeTextOf(IdentityElementNames());
    parser.Parse("<soapenv:Envelope xmlns:soapenv=\"s\"><soapenv:Header>" + header +
                 "</soapenv:Header><soapenv:Body><LVO:aanvraag><LVO:stuurgegevens>" + control +
                 "</LVO:stuurgegevens></LVO:aanvraag></soapenv:Body></soapenv:Envelope>");
    const TXMLItem* body = parser.Root().ItemOfName("soapenv:Body");
    return MessageIdentity(parser, body ? body->SubItems(0) : nullptr);
}

TEST(MessageIdentity, MessageIdElseSenderWithReferenceElseNone) {
    const std::string sender =
        "<StUF:zender><StUF:organisatie>OLO</StUF:organisatie><StUF:applicatie>Loket</StUF:applicatie>"
        "</StUF:zender>";
    // The spaces around R-77 are there on purpose: they must be gone from the identity, as
    // "StUF:OLO/Loket/R-77" shows.
    const std::string reference = "<StUF:referentienummer> R-77 </StUF:referentienummer>";
    EXPECT_EQ(IdentityOf("<wsa:MessageID>  uuid:1 </wsa:MessageID>", sender + reference), "uuid:1");
    // An empty MessageID counts as none, so the sender and reference take over. Either of those
    // two alone identifies nothing, which the next two checks show.
    EXPECT_EQ(IdentityOf("<wsa:MessageID/>", sender + reference), "StUF:OLO/Loket/R-77");
    EXPECT_EQ(IdentityOf("", sender), std::nullopt);
    EXPECT_EQ(IdentityOf("", reference), std::nullopt);
    // Longer than the column: the digest, never a cut text that two messages could share.
    const std::string longId(300, 'a');
    // 300 characters are too many and become "sha256:" plus 64 hex digits, 71 characters in all.
    // The 255 characters below are still kept as they are.
    const auto hashed = IdentityOf("<wsa:MessageID>" + longId + "</wsa:MessageID>", "");
    EXPECT_EQ(hashed, "sha256:" + Sha256Hex(longId));
    EXPECT_EQ(IdentityOf("<wsa:MessageID>" + std::string(255, 'b') + "</wsa:MessageID>", ""),
              std::string(255, 'b'));
    // A MessageID that is the digest of a long one is not that message; one
    // that looks like a kept digest is hashed itself.
    EXPECT_EQ(IdentityOf("<wsa:MessageID>" + Sha256Hex(longId) + "</wsa:MessageID>", ""), Sha256Hex(longId));
    // The prefixed digest has just 71 characters, yet it is hashed again. Kept as it is, it would
    // equal the identity of the 300-character message, and two different messages would count as
    // one.
    EXPECT_EQ(IdentityOf("<wsa:MessageID>" + *hashed + "</wsa:MessageID>", ""),
              "sha256:" + Sha256Hex(*hashed));
    // The published SHA-256 test value for "abc". The checks above use Sha256Hex for their own
    // expected values, so without this one a wrong hash function would go unnoticed.
    EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(MessageIdentity, TheWholeTextCountsWhiteSpaceRunsIncluded) {
    const std::string sender =
        "<StUF:zender><StUF:organisatie>O  L</StUF:organisatie><StUF:applicatie>L\tk</StUF:applicatie>"
        "</StUF:zender>";
    // White space at the ends is trimmed, but runs inside stay, so "a  b" and "a b" are two
    // messages. CDATA joins the text around it: a, two spaces and b give "a  b". The last row
    // shows the same for the three parts of the sender form, tab included.
    const struct {
        std::string header, control, identity;
    } cases[] = {
        {"<wsa:MessageID>a  b</wsa:MessageID>", "", "a  b"},
        {"<wsa:MessageID>a b</wsa:MessageID>", "", "a b"},
        {"<wsa:MessageID>\n a\n\nb \t</wsa:MessageID>", "", "a\n\nb"},
        {"<wsa:MessageID>a<![CDATA[  ]]>b</wsa:MessageID>", "", "a  b"},
        {"", sender + "<StUF:referentienummer>R  1</StUF:referentienummer>", "StUF:O  L/L\tk/R  1"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IdentityOf(c.header, c.control), c.identity) << c.header << c.control;
}

TEST(KeptText, PackedTextsComeBackWhole) {
    // Long enough to need real compression, and ending in characters of two and three bytes, so a
    // loss at the end or a wrong byte count shows up.
    const std::string text = "<a>" + std::string(100000, 'x') + "ĳ€</a>";
    EXPECT_EQ(UnpackKeptText(PackKeptText(text)), text);
    EXPECT_EQ(UnpackKeptText(PackKeptText("")), "");
    // Failure is nullopt, while an empty text comes back as "". Callers can therefore tell a
    // damaged kept text from an empty one.
    EXPECT_EQ(UnpackKeptText("not base64!"), std::nullopt);
    EXPECT_EQ(UnpackKeptText("aGVsbG8="), std::nullopt);  // Base64, but not packed
}

TEST(KeptText, ErrorTextsLoseTheirValues) {
    // Values are recognised by their form. Text in closed quotes goes, even when it is a column
    // name like dvnaam, and so does the bracketed value after the equals sign. Of the bare
    // numbers, the nine digits of a bsn go while 20 and 12345 stay readable. A quote that is never
    // closed masks nothing.
    const struct {
        const char* error;
        const char* masked;
    } cases[] = {
        {"Key (dvsofinummer)=(123456782) already exists", "Key (dvsofinummer)=(***) already exists"},
        {"value 'Jansen' too long for \"dvnaam\"", "value '***' too long for \"***\""},
        {"bsn 123456782 in step 3", "bsn *** in step 3"},
        {"varchar(20) at row 12345", "varchar(20) at row 12345"},
        {"an unclosed ' quote", "an unclosed ' quote"},
    };
    for (const auto& c : cases) EXPECT_EQ(MaskErrorValues(c.error), c.masked) << c.error;
}

// A request that passes the access check with Settings(): local peer, matching host and port, and
// the right token.
platform::TWebRequest PageRequest() {
    platform::TWebRequest request;
    request.HostInfoKnown = true;
    request.PeerAddress = "127.0.0.1";
    request.HostHeader = "127.0.0.1:8080";
    request.ListenAddress = "127.0.0.1";
    request.ListenPort = 8080;
    request.Headers = {{"Authorization", "Bearer s3cret"}};
    return request;
}

// The extra ranges are added after the two loopback ones, separated by a space. The parse result
// is used without a check, so the argument must be well-formed.
TBeheerSettings Settings(const std::string& access = "") {
    TBeheerSettings settings;
    settings.enabled = true;
    settings.token = "s3cret";
    std::string error;
    settings.access = *TAddressRanges::Parse("127.0.0.0/8 ::1 " + access, &error);
    settings.hosts = {"beheer.gemeente.example"};
    return settings;
}

TEST(BeheerAccess, EveryCheckRefusesOnItsOwn) {
    EXPECT_TRUE(CheckBeheerAccess(PageRequest(), Settings()).Allowed());
    // Lambdas without a capture convert to the plain function pointer in the table, so a case can
    // change the request, the settings or both. Status 401 is for a request without a token, 403
    // for one with a wrong token.
    const struct {
        const char* name;
        void (*change)(platform::TWebRequest&, TBeheerSettings&);
        int status;
    } cases[] = {
        {"switched off", [](auto&, auto& s) { s.enabled = false; }, 404},
        {"peer not listed", [](auto& r, auto&) { r.PeerAddress = "10.1.2.3"; }, 403},
        {"peer listed",
         [](auto& r, auto& s) {
             r.PeerAddress = "10.1.2.3";
             s = Settings("10.1.0.0/16");
         },
         200},
        {"older host", [](auto& r, auto&) { r.HostInfoKnown = false; }, 403},
        {"forwarded", [](auto& r, auto&) { r.Forwarded = true; }, 403},
        {"other host", [](auto& r, auto&) { r.HostHeader = "evil.example:8080"; }, 403},
        {"other port", [](auto& r, auto&) { r.HostHeader = "127.0.0.1:9090"; }, 403},
        {"listed host", [](auto& r, auto&) { r.HostHeader = "beheer.gemeente.example"; }, 200},
        {"no host", [](auto& r, auto&) { r.HostHeader.clear(); }, 403},
        {"no token", [](auto& r, auto&) { r.Headers.clear(); }, 401},
        {"wrong token",
         [](auto& r, auto&) {
             // The lower-case header name is still found, otherwise this would be 401. The token
             // lacks its last letter, so matching the beginning is not enough.
             r.Headers = {{"authorization", "Bearer s3cre"}};
         },
         403},
        {"basic password",
         [](auto& r, auto&) {
             r.Headers = {{"Authorization", "Basic dTpzM2NyZXQ="}};
         },
         200},
        {"none configured", [](auto&, auto& s) { s.token.clear(); }, 403},
    };
    for (const auto& c : cases) {
        // New copies for each case, so that one change cannot cause the refusal of the next.
        auto request = PageRequest();
        auto settings = Settings();
        c.change(request, settings);
        EXPECT_EQ(CheckBeheerAccess(request, settings).status, c.status) << c.name;
    }
}

TEST(BeheerAccess, ReplayNeedsPostOriginAndAnIssuedFormToken) {
    auto request = PageRequest();
    request.Method = "POST";
    // Added last, because Headers.back() below must be the Origin and not the Authorization
    // header.
    request.Headers.emplace_back("Origin", "http://127.0.0.1:8080");
    const std::string token = IssueFormToken();
    EXPECT_TRUE(CheckReplayRequest(request, token).Allowed());
    EXPECT_EQ(CheckReplayRequest(request, std::string(64, '0')).status, 403);
    EXPECT_EQ(CheckReplayRequest(request, "").status, 403);
    request.Headers.back().second = "http://127.0.0.1:8081";
    EXPECT_EQ(CheckReplayRequest(request, token).status, 403);
    request.Method = "GET";
    // The Origin is still the wrong one from the check before, so 405 also shows that the method
    // is judged before the origin.
    EXPECT_EQ(CheckReplayRequest(request, token).status, 405);
    EXPECT_TRUE(TokensEqual("abc", "abc"));
    EXPECT_FALSE(TokensEqual("abc", "abcd"));
}

TEST(FormFields, DecodesPairs) {
    // "%2B" becomes a plus and a bare "+" a space, so "a%2Bb+c" reads as "a+b c". An empty field
    // and a missing one both give "".
    const auto fields = ParseFormFields("id=12&csrf=a%2Bb+c&empty=&flag");
    EXPECT_EQ(FormValue(fields, "id"), "12");
    EXPECT_EQ(FormValue(fields, "csrf"), "a+b c");
    EXPECT_EQ(FormValue(fields, "empty"), "");
    EXPECT_EQ(FormValue(fields, "missing"), "");
    EXPECT_EQ(UrlEncode("a b/ĳ"), "a%20b%2F%C4%B3");
}

TEST(MessageSender, OrganisationAndApplicationOfTheFirstZender) {
    // 100000 open elements would exhaust the stack of a reader that calls itself for each level.
    std::string nested;
    for (int i = 0; i < 100000; ++i) nested += "<a>";
    for (int i = 0; i < 100000; ++i) nested += "</a>";
    const struct {
        const char* name;
        std::string text;
        std::string sender;
    } cases[] = {
        {"sender",
         "<e><StUF:zender><StUF:organisatie>OLO</StUF:organisatie><StUF:applicatie>Omgevingsloket"
         "</StUF:applicatie></StUF:zender><StUF:zender><StUF:organisatie>x</StUF:organisatie>"
         "</StUF:zender></e>",
         "OLO/Omgevingsloket"},
        {"organisation only", "<e><StUF:zender><StUF:organisatie>OLO</StUF:organisatie></StUF:zender></e>",
         "OLO/"},
        {"empty sender", "<e><StUF:zender/></e>", ""},
        {"no sender", "<e><StUF:ontvanger><StUF:organisatie>0518</StUF:organisatie></StUF:ontvanger></e>",
         ""},
        {"not well-formed", "<e><StUF:zender><StUF:organisatie>OLO</StUF:organisatie>&", ""},
        {"deeply nested, no sender", nested, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(MessageSender(c.text), c.sender) << c.name;
}

TEST(CountsChart, AxisStepsAreOneTwoOrFiveTimesAPowerOfTenAndAtMostFive) {
    // The step is the smallest that reaches the highest count in five steps: 25 fits in 5 x 5, but
    // 26 would need six, so it takes steps of 10. In the same way 999 fits in 5 x 200 and 1001
    // moves on to 500.
    const struct {
        long long highest, step;
    } cases[] = {{1, 1},   {5, 1},   {6, 2},   {10, 2},    {11, 5},    {25, 5},
                 {26, 10}, {50, 10}, {51, 20}, {999, 200}, {1001, 500}};
    for (const auto& c : cases) EXPECT_EQ(TCountsChart::AxisStep(c.highest), c.step) << c.highest;
}

}  // namespace
}  // namespace fenk
