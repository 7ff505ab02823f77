/*
 * Checks the tree that TElementTreeParser builds from XML text, the TXMLItem nodes it consists of,
 * the lookup helpers on top, and TMessageText, which hands a message to the parser. Text goes in
 * through Parse or ParseTaking and is read back from Root() through child lookup, Params, Text and
 * AsString. Parsing is lenient: broken input still leaves a usable tree, while WellFormed and
 * ParseProblem report separately what was wrong. A new Parse replaces the tree, so the tests
 * finish with the items of one parse before they start the next on the same parser.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "infrastructure/ElementTree.h"
#include "infrastructure/MessageText.h"
#include "infrastructure/TextHelpers.h"
#include "infrastructure/XmlHelpers.h"

namespace fenk {
namespace {

// Just the soapenv prefix is declared here; wsa, LVO and StUF are not. The parser takes names as
// written, so this still counts as well-formed in the MessageText test. The comment and the broken
// line in the description are there for the lookup test.
const char* const kEnvelope =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\">\n"
    "  <soapenv:Header><wsa:MessageID>uuid:1</wsa:MessageID></soapenv:Header>\n"
    "  <soapenv:Body>\n"
    "    <LVO:aanvraag>\n"
    "      <LVO:stuurgegevens><StUF:berichtcode>Lk01</StUF:berichtcode></LVO:stuurgegevens>\n"
    "      <!-- comment -->\n"
    "      <LVO:omschrijving>Bouwen van\n      een schuur</LVO:omschrijving>\n"
    "    </LVO:aanvraag>\n"
    "  </soapenv:Body>\n"
    "</soapenv:Envelope>\n";

// The text of the only element of a one-element document.
std::string TextOf(const std::string& xml) {
    TElementTreeParser parser;
    parser.Parse(xml);
    // The text has to be copied out here, because the parser and its tree are gone when the
    // function returns.
    return std::string(parser.Root().Text());
}

TEST(KelParser, RootExistsBeforeAnyParseAndAfterJunk) {
    TElementTreeParser parser;
    EXPECT_EQ(parser.Root().Name(), "");
    EXPECT_EQ(parser.Root().SubItemCount(), 0);
    parser.Parse(kEnvelope);
    EXPECT_EQ(parser.Root().Name(), "soapenv:Envelope");
    // The real message parsed just before makes leftovers visible: junk must bring back the
    // nameless, childless root and not keep the old tree.
    for (const char* junk : {"", "not xml at all", "<", "<<>>"}) {
        parser.Parse(junk);
        EXPECT_EQ(parser.Root().Name(), "") << junk;
        EXPECT_EQ(parser.Root().SubItemCount(), 0) << junk;
        EXPECT_EQ(parser.Root().Parent(), nullptr);
    }
}

TEST(KelParser, NamesAsWrittenAndDirectChildLookupIgnoringCase) {
    TElementTreeParser parser;
    parser.Parse(kEnvelope);
    TXMLItem& root = parser.Root();
    ASSERT_EQ(root.SubItemCount(), 2);
    EXPECT_EQ(root.SubItems(0)->Name(), "soapenv:Header");
    // Indexes outside the children, negative ones included, give null rather than an error.
    EXPECT_EQ(root.SubItems(2), nullptr);
    EXPECT_EQ(root.SubItems(-1), nullptr);
    EXPECT_EQ(root.ItemOfName("Body"), nullptr);  // no namespace resolution
    // The prefix is part of the name and is compared without regard to case as well, which is why
    // plain "Body" finds nothing.
    TXMLItem* body = root.ItemOfName("SOAPENV:BODY");
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(body->Parent(), &root);
    TXMLItem* message = body->SubItems(0);
    ASSERT_NE(message, nullptr);
    TXMLItem* control = message->ItemOfName("lvo:STUURGEGEVENS");
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(control->Name(), "LVO:stuurgegevens");
    EXPECT_EQ(body->ItemOfName("LVO:stuurgegevens"), nullptr);  // grandchild
    EXPECT_EQ(message->ItemOfName("LVO:stuurgegevens", 1), nullptr);
    EXPECT_EQ(GetItemText(control, "StUF:berichtcode"), "Lk01");
    // The line break and the six spaces of indentation in the source shrink to one space.
    EXPECT_EQ(GetItemText(message, "lvo:omschrijving"), "Bouwen van een schuur");
    EXPECT_EQ(message->SubItemCount(), 2);  // the comment makes no item
    // Each attribute is one "name=value" string, and a namespace declaration is kept like any
    // other attribute.
    EXPECT_EQ(root.Params().at(0), "xmlns:soapenv=http://schemas.xmlsoap.org/soap/envelope/");
}

TEST(KelParser, ElementTextRules) {
    struct Case {
        const char* xml;
        const char* text;
    };
    // Whitespace shrinks to single spaces and the ends are trimmed, also in CDATA. Pieces
    // separated by a child element are joined with CR LF, and a blank piece between two children
    // adds no line. Comments and processing instructions don't split the text, so a blank between
    // two of them stays as a space. References are decoded once: &amp;amp; gives &amp;, and an
    // unknown name such as &nbsp; stays as written.
    for (const Case& c : {
             Case{"<a>  hello \r\n  world  </a>", "hello world"},
             Case{"<a>regel1\nregel2</a>", "regel1 regel2"},  // words stay apart
             Case{"<a>before<b>x</b>after</a>", "before\r\nafter"},
             Case{"<a>before<b/>  <c/>after</a>", "before\r\nafter"},
             Case{"<a>one<!-- c -->two</a>", "onetwo"},
             Case{"<a>&amp;amp;</a>", "&amp;"},
             Case{"<a>&lt;&gt;&quot;&apos;&#233;&#xE9;</a>", "<>\"'\xC3\xA9\xC3\xA9"},
             Case{"<a>&nbsp;</a>", "&nbsp;"},
             Case{"<a><![CDATA[ <raw> &#0; ]]></a>", "<raw> &#0;"},
             Case{"<a>text <![CDATA[more]]> end</a>", "text more end"},
             Case{"<a><![CDATA[x]]> <![CDATA[y]]></a>", "x y"},
             Case{"<a>x<!-- c --> <!-- d -->y</a>", "x y"},
             Case{"<a>x<?pi?> <?pi?>y</a>", "x y"},
             Case{"<?xml version=\"1.0\"?><a>x<b/> <c/>y</a>", "x\r\ny"},
             Case{"<a>   </a>", ""},
         }) {
        EXPECT_EQ(TextOf(c.xml), c.text) << c.xml;
    }
}

TEST(KelParser, ReferencesToForbiddenCharactersBecomeReplacementCharacters) {
    const std::string fffd = "\xEF\xBF\xBD";
    // Control characters, surrogates, U+FFFE, values past U+10FFFF and numbers too long for an
    // integer each become a single U+FFFD, so the neighbours x and y stay in place.
    for (const char* ref : {"&#0;", "&#x0;", "&#1;", "&#x1F;", "&#xD800;", "&#xDFFF;", "&#x110000;",
                            "&#xFFFE;", "&#99999999999999999999;", "&#000000000000;"}) {
        EXPECT_EQ(TextOf(std::string("<a>x") + ref + "y</a>"), "x" + fffd + "y") << ref;
    }
    // U+10FFFF is the last valid code point and must come through as its four bytes.
    EXPECT_EQ(TextOf("<a>x&#x10FFFF;y</a>"), "x\xF4\x8F\xBF\xBFy");
    // A tab is an allowed character; it turns into a space through the whitespace rule, not
    // through replacement.
    EXPECT_EQ(TextOf("<a>x&#9;y</a>"), "x y");
    EXPECT_EQ(TextOf(std::string("<a>x\x01y</a>")), "x" + fffd + "y");
    // The length of 10 is needed to get the NUL byte into the string; without it the text would
    // end after x.
    EXPECT_EQ(TextOf(std::string("<a>x\0y</a>", 10)), "x" + fffd + "y");
    EXPECT_EQ(TextOf(std::string("<a><![CDATA[x\x01y]]></a>")), "x" + fffd + "y");
    // Without digits it is no reference, so the characters stay as they are.
    EXPECT_EQ(TextOf("<a>x&#;y</a>"), "x&#;y");

    TElementTreeParser parser;
    parser.Parse("<a v=\"1&#0;2\" w=\"a &amp; b\"/>");
    ASSERT_EQ(parser.Root().Params().size(), 2u);
    // Attribute values follow the same rules as element text.
    EXPECT_EQ(parser.Root().Params()[0], "v=1" + fffd + "2");
    EXPECT_EQ(parser.Root().Params()[1], "w=a & b");
}

TEST(KelParser, TextIsUtf8WhateverTheDeclarationSays) {
    // The two bytes of é come back unchanged; obeying the declaration would turn them into two
    // characters.
    EXPECT_EQ(TextOf("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>caf\xC3\xA9</a>"), "caf\xC3\xA9");
    EXPECT_EQ(TextOf("\xEF\xBB\xBF<a>b</a>"), "b");
}

// Elements in a row with the same attributes share them; each still has its own.
TEST(KelParser, EachElementKeepsItsOwnAttributes) {
    TElementTreeParser parser;
    // Neighbours differ in one respect at a time: the value, an extra attribute, none at all, the
    // name, or a value that itself holds an equals sign. A comparison that looked at just a part,
    // such as the start or the count, would hand an element the attributes of the one before.
    parser.Parse(
        "<r><a k=\"1\"/><a k=\"1\"/><a k=\"2\"/><a k=\"1\" l=\"x\"/><a k=\"1\"/><a/>"
        "<a l=\"1\"/><a k=\"1=\"/><a kk=\"1\"/><a k=\"1\"><a k=\"1\"/></a></r>");
    const std::vector<std::vector<std::string>> expected = {
        {"k=1"}, {"k=1"}, {"k=2"}, {"k=1", "l=x"}, {"k=1"}, {}, {"l=1"}, {"k=1="}, {"kk=1"}, {"k=1"}};
    ASSERT_EQ(parser.Root().SubItemCount(), static_cast<int>(expected.size()));
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(parser.Root().SubItems(static_cast<int>(i))->Params(), expected[i]) << "element " << i;
    // The tenth element and its child have equal attributes, so sharing across levels is covered
    // too.
    EXPECT_EQ(parser.Root().SubItems(9)->SubItems(0)->Params(), std::vector<std::string>{"k=1"});
    EXPECT_TRUE(parser.Root().Params().empty());
}

TEST(KelParser, MalformedInputKeepsWhatWasRead) {
    TElementTreeParser parser;
    // The wrong end tag must not cost b the text it had already read.
    parser.Parse("<a><b>text</c></a>");
    EXPECT_EQ(parser.Root().Name(), "a");
    EXPECT_EQ(GetItemText(&parser.Root(), "b"), "text");

    // Neither c nor a is closed; the attributes and text read up to the end of input still count.
    parser.Parse("<a><b>text</b><c attr=\"1\">more");
    // This has to be fatal, because c below would be null if the second child were missing.
    ASSERT_EQ(parser.Root().SubItemCount(), 2);
    const TXMLItem* c = parser.Root().SubItems(1);
    EXPECT_EQ(c->Params().at(0), "attr=1");
    EXPECT_EQ(c->Text(), "more");

    parser.Parse("<a/><b/>");  // only the document element becomes the root
    EXPECT_EQ(parser.Root().Name(), "a");
    EXPECT_EQ(parser.Root().SubItemCount(), 0);
}

// Large texts keep their texts packed at the front of the parse buffer; a
// text after child elements (out of document order) keeps the buffer whole.
TEST(KelParser, TextsOfLargeMessagesStayWhole) {
    struct Case {
        std::size_t bigText;
        std::string tail;
    };
    // Three shapes: many small texts, the same with one text of 300000 bytes, and the same with
    // text directly in the root after its children.
    for (const Case& test : {Case{0, ""}, Case{300000, ""}, Case{0, "staart"}}) {
        SCOPED_TRACE(test.bigText);
        SCOPED_TRACE(test.tail);
        // The text of d comes in two pieces around a child, so every case has to join pieces as
        // well.
        std::string xml = "<a><d>voor<e/>na</d>";
        for (int i = 0; i < 5000; ++i)
            xml += "<b x=\"" + std::to_string(i) + "\">  tekst\n  " + std::to_string(i) + " </b><c/>";
        xml += "<big>" + std::string(test.bigText, 'y') + "</big>" + test.tail + "</a>";
        TElementTreeParser parser;
        parser.Parse(xml);
        ASSERT_TRUE(parser.WellFormed()) << parser.ParseProblem();
        const TXMLItem& root = parser.Root();
        // One d, 5000 pairs of b and c, and one big: 10002 children. The b of round i is therefore
        // at 1 + 2 * i.
        ASSERT_EQ(root.SubItemCount(), 2 + 2 * 5000);
        EXPECT_EQ(root.SubItems(0)->Text(), "voor\r\nna");
        for (int i = 0; i < 5000; ++i) {
            const TXMLItem* b = root.SubItems(1 + 2 * i);
            // Each text gets shorter when its whitespace is reduced: the b of round 7 must read
            // "tekst 7", with nothing of its neighbours mixed in.
            ASSERT_EQ(b->Text(), "tekst " + std::to_string(i)) << i;
            ASSERT_EQ(b->Params().at(0), "x=" + std::to_string(i));
        }
        EXPECT_EQ(root.ItemOfName("big")->Text(), std::string(test.bigText, 'y'));
        EXPECT_EQ(root.Text(), test.tail);
    }
}

TEST(KelParser, ParseReplacesTheWholeTree) {
    TElementTreeParser parser;
    parser.Parse("<a x=\"1\">t<b/></a>");
    // The second message has no attributes, text or children, so whatever the first left behind
    // would show up below.
    parser.Parse("<z/>");
    EXPECT_EQ(parser.Root().Name(), "z");
    EXPECT_EQ(parser.Root().Text(), "");
    EXPECT_TRUE(parser.Root().Params().empty());
    EXPECT_EQ(parser.Root().SubItemCount(), 0);
}

TEST(KelParser, AsString) {
    TElementTreeParser parser;
    parser.Parse("<LVO:x a=\"1 &amp; 2\">\n  <b>t &lt; u</b>\n  <c/>\n</LVO:x>");
    // The indentation of the source is not kept, characters that need it are escaped again, and an
    // element without text or children is written in the short form.
    EXPECT_EQ(parser.Root().AsString(), "<LVO:x a=\"1 &amp; 2\"><b>t &lt; u</b><c/></LVO:x>");
    // Indented output uses CR LF and two spaces per level; an element with just text stays on one
    // line, so no whitespace gets into its value.
    EXPECT_EQ(parser.Root().AsString(true),
              "<LVO:x a=\"1 &amp; 2\">\r\n  <b>t &lt; u</b>\r\n  <c/>\r\n</LVO:x>");
    EXPECT_EQ(parser.Root().SubItems(1)->AsString(), "<c/>");
    TElementTreeParser empty;
    // A root without a name follows the same short form, with nothing between the brackets and the
    // slash.
    EXPECT_EQ(empty.Root().AsString(), "</>");
}

// Items below a root share its store (names and attribute sets held once):
// changing one item must leave the others that share with it alone.
TEST(XmlItem, ItemsSharingNamesAndAttributesStayApart) {
    TXMLItem root;
    root.SetName("r");
    TXMLItem* a = root.AddChild("LVO:bijlage");
    TXMLItem* b = root.AddChild("LVO:bijlage");
    a->SetParams({"StUF:entiteittype=BIJ"});
    b->SetParams({"StUF:entiteittype=BIJ"});
    // Until here a and b have equal attribute sets; adding to b must give b a set of its own and
    // leave that of a unchanged.
    b->AddParam("x=1");
    b->SetName("LVO:ander");
    b->SetText("eigen");
    EXPECT_EQ(a->Params(), std::vector<std::string>{"StUF:entiteittype=BIJ"});
    EXPECT_EQ((b->Params()), (std::vector<std::string>{"StUF:entiteittype=BIJ", "x=1"}));
    EXPECT_EQ(a->Name(), "LVO:bijlage");
    // Lookup must follow the new name and return b itself, not a copy.
    EXPECT_EQ(root.ItemOfName("lvo:ANDER"), b);
    EXPECT_EQ(a->AddChild("c")->Parent(), a);
    EXPECT_EQ(root.AsString(),
              "<r><LVO:bijlage StUF:entiteittype=\"BIJ\"><c/></LVO:bijlage>"
              "<LVO:ander StUF:entiteittype=\"BIJ\" x=\"1\">eigen</LVO:ander></r>");
    // Clearing removes the children, so a and b may not be used from here on; the root itself must
    // still accept new ones.
    root.Clear();
    EXPECT_EQ(root.SubItemCount(), 0);
    root.AddChild("n")->SetText("t");
    EXPECT_EQ(root.SubItems(0)->Text(), "t");
}

TEST(KelParser, DeepNestingNeitherOverflowsNorCrashes) {
    // At this depth a parser, writer or cleanup that called itself once per level would risk
    // running out of stack.
    constexpr int kDepth = 200000;
    std::string xml;
    for (int i = 0; i < kDepth; ++i) xml += "<d>";
    xml += "x";
    for (int i = 0; i < kDepth; ++i) xml += "</d>";
    TElementTreeParser parser;
    parser.Parse(xml);
    const TXMLItem* item = &parser.Root();
    int depth = 1;
    while (item->SubItemCount() == 1) {
        item = item->SubItems(0);
        ++depth;
    }
    EXPECT_EQ(depth, kDepth);
    EXPECT_EQ(item->Text(), "x");
    // No element is empty, so the short form is not used and the output is as long as the input:
    // 200000 * 7 + 1 bytes.
    EXPECT_EQ(parser.Root().AsString().size(), xml.size());
    // Parsing again also makes the parser discard the deep tree.
    parser.Parse("<a/>");
    EXPECT_EQ(parser.Root().Name(), "a");
}

TEST(KelParser, FiveMegabyteMessageParsesQuickly) {
    std::string xml = "<soapenv:Envelope><soapenv:Body><LVO:aanvraag>";
    int elements = 0;
    while (xml.size() < 5 * 1024 * 1024) {
        xml += "<LVO:bijlage><StUF:bestandsnaam>tekening" + std::to_string(elements) +
               ".pdf</StUF:bestandsnaam><StUF:inhoud>" + std::string(30, 'Q') +
               "</StUF:inhoud></LVO:bijlage>\n";
        ++elements;
    }
    xml += "</LVO:aanvraag></soapenv:Body></soapenv:Envelope>";
    TElementTreeParser parser;
    const auto start = std::chrono::steady_clock::now();
    // Just this call lies between the two clock readings; building the text and checking the tree
    // don't count.
    parser.Parse(xml);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    const TXMLItem* message = parser.Root().ItemOfName("soapenv:Body")->SubItems(0);
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->SubItemCount(), elements);
    // The last attachment is the one that would be missing or cut if parsing stopped early.
    EXPECT_EQ(GetItemText(message->SubItems(elements - 1), "stuf:BESTANDSNAAM"),
              "tekening" + std::to_string(elements - 1) + ".pdf");
    // Linear work takes tens of milliseconds; anything quadratic takes minutes.
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count(), 3000);
}

// A small text stays and is copied for the parser; from the hand-over size on
// the parser gets the text itself, packed first, so the packed form (what is
// kept and stored) is that of the whole text either way.
TEST(MessageText, ALargeTextIsPackedAndHandedOverASmallOneStays) {
    const std::string item = "<LVO:opmerking>" + std::string(80, 'x') + "</LVO:opmerking>";
    std::string large = "<a>";
    while (large.size() < TMessageText::kHandOverBytes) large += item;
    large += "</a>";
    // One text from each side of the threshold; handedOver is computed from the size, so the test
    // follows when the constant changes.
    for (const std::string& text : {std::string(kEnvelope), large}) {
        const bool handedOver = text.size() >= TMessageText::kHandOverBytes;
        SCOPED_TRACE(handedOver ? "large" : "small");
        TMessageText message(text);
        EXPECT_FALSE(message.Blank());
        TElementTreeParser parser;
        // The text must be taken before the checks below, because it is the taking that empties
        // Text() for a large message.
        parser.ParseTaking(message.TakeForParsing());
        EXPECT_TRUE(parser.WellFormed()) << parser.ParseProblem();
        EXPECT_EQ(message.Text(), handedOver ? std::string() : text);
        // The expected value comes from the local copy, since a large message no longer has its
        // own text.
        EXPECT_EQ(message.Packed(), CompressText(text));
    }
    EXPECT_TRUE(TMessageText(" \r\n\t").Blank());
    EXPECT_TRUE(TMessageText().Blank());
    // An empty message packs to nothing, unlike CompressText(""), which gives a complete stream.
    EXPECT_EQ(TMessageText().Packed(), "");
}

TEST(XmlHelpers, GetItemTextOfAbsentThings) {
    // A null item and a missing child both give empty text, so callers can't tell these from an
    // element that is present but empty.
    EXPECT_EQ(GetItemText(nullptr, "a"), "");
    TElementTreeParser parser;
    parser.Parse("<a><b>x</b></a>");
    EXPECT_EQ(GetItemText(&parser.Root(), "c"), "");
    EXPECT_EQ(GetItemText(&parser.Root(), "B"), "x");
}

TEST(XmlHelpers, GetEnvelopePrefix) {
    struct Case {
        const char* xml;
        const char* prefix;
    };
    // The prefix counts when the rest of the name is "envelope" in whatever case. Without a
    // prefix, with another element or with no item, the answer falls back to "soapenv".
    for (const Case& c : {Case{"<SOAP-ENV:Envelope/>", "SOAP-ENV"}, Case{"<soap:envelope/>", "soap"},
                          Case{"<Envelope/>", "soapenv"}, Case{"<s:Body/>", "soapenv"}}) {
        TElementTreeParser parser;
        parser.Parse(c.xml);
        EXPECT_EQ(GetEnvelopePrefix(&parser.Root()), c.prefix) << c.xml;
    }
    EXPECT_EQ(GetEnvelopePrefix(nullptr), "soapenv");
}

}  // namespace
}  // namespace fenk

namespace fenk {
namespace {

// Found at any depth, also beside neighbours with the same attribute once;
// the first in document order is named.
TEST(KelParserWellFormed, AnAttributeGivenTwiceIsNamedWhereverItIs) {
    struct Case {
        const char* text;
        const char* problem;  // "" for a well-formed text
    };
    // The third case repeats the neighbour's attribute with the same value, so a shortcut for
    // equal neighbours must still notice the second k. In the last case a second main element is
    // reported instead of the duplicate on r.
    const Case cases[] = {
        {"<r><a k=\"1\"/><a k=\"1\"/></r>", ""},
        {"<r><a><b k=\"1\" k=\"2\"/></a></r>", "attribuut 'k' dubbel in <b>"},
        {"<r><a k=\"1\"/><a k=\"1\" k=\"1\"/></r>", "attribuut 'k' dubbel in <a>"},
        {"<r><a j=\"1\" k=\"1\" j=\"2\"/><b k=\"1\" k=\"1\"/></r>", "attribuut 'j' dubbel in <a>"},
        {"<r k=\"1\" k=\"1\"/><s/>", "meer dan een hoofdelement"},
    };
    for (const Case& c : cases) {
        TElementTreeParser parser;
        parser.Parse(c.text);
        EXPECT_EQ(parser.ParseProblem(), c.problem) << c.text;
    }
}

TEST(KelParserWellFormed, LiteralTextStaysLegalAndBrokenTextIsNamed) {
    // An ampersand is literal in comments, CDATA and processing instructions, and comments or a
    // line break may stand outside the main element.
    const char* legal[] = {
        "<a>&amp;&lt;&gt;&quot;&apos;&#65;&#x42;</a>",
        "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<a><![CDATA[a & b &#1;]]></a>\n",
        "<!-- R&D --><a><?pi a & b?><b c=\"x &amp; y\"/></a><!-- end -->",
    };
    for (const char* text : legal) {
        TElementTreeParser parser;
        parser.Parse(text);
        EXPECT_TRUE(parser.WellFormed()) << text << ": " << parser.ParseProblem();
    }
    // Some of these still give a tree: a reference to a forbidden character is replaced in the
    // text, yet it counts as a problem here. Empty input is not well-formed either.
    const char* broken[] = {
        "<a>R&D</a>", "<a>&#1;</a>", "<a><b></a>", "<a/><b/>", "<a/>x", "<a x='1' x='2'/>", ""};
    for (const char* text : broken) {
        TElementTreeParser parser;
        parser.Parse(text);
        EXPECT_FALSE(parser.WellFormed()) << text;
        // A problem may name elements and attributes, as the duplicate messages do, but must not
        // quote content.
        EXPECT_EQ(parser.ParseProblem().find("R&D"), std::string::npos) << "never the text itself";
    }
}

}  // namespace
}  // namespace fenk
