// The SOAP envelope codec and invoker: requests as different clients write them,
// the response and fault shape.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <pugixml.hpp>
#include <thread>

#include "web/SoapEnvelope.h"
#include "web/SoapInvoker.h"
#include "web/SoapRegistry.h"

namespace fenk::platform {
namespace {

// Exercises the SOAP path from raw request text to the envelope sent back. The first tests call
// the reader, the response and fault writers and the text cleaner directly, and parse written
// envelopes again with pugixml instead of comparing whole strings. The fixture then puts a
// registry with one interface behind an invoker, so a posted body runs through interface lookup,
// envelope reading, an operation lambda and the writer. TEcho's counters are static and outlive a
// test, so the test that reads them resets them first. The last test drives one invoker from
// several threads.
constexpr const char* kNs = "urn:OloServiceIntf-IOloService";

// Different client styles, each calling nb_olo_setolo("<a>&amp;</a>", "D1").
struct ClientStyle {
    // Goes into the failure trace, as the checks are the same for each entry and would not tell
    // which client style broke.
    const char* name;
    const char* body;
};

// The parameter value is itself XML text, so its ampersand is written as &amp;amp; in element text
// but stands as it is in CDATA. One round of unescaping gives <a>&amp;</a>; a second would give
// <a>&</a> and fail the test. The multiRef entries show that the operation need not be the first
// child of the Body and that an href is resolved wherever the id stands. In the last entry the
// nested "b" comes before the direct one in document order, so D1 wins over D2.
const ClientStyle kStyles[] = {
    {"SOAP-ENV prefixes",
     R"(<?xml version="1.0"?><SOAP-ENV:Envelope xmlns:SOAP-ENV="http://schemas.xmlsoap.org/soap/envelope/">
        <SOAP-ENV:Body><NS1:nb_olo_setolo xmlns:NS1="urn:OloServiceIntf-IOloService">
        <PcsXmlBericht xsi:type="xsd:string" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">&lt;a&gt;&amp;amp;&lt;/a&gt;</PcsXmlBericht>
        <PcsDMScode>D1</PcsDMScode></NS1:nb_olo_setolo></SOAP-ENV:Body></SOAP-ENV:Envelope>)"},
    {"soapenv with header",
     R"(<soapenv:Envelope xmlns:soapenv="http://schemas.xmlsoap.org/soap/envelope/" xmlns:urn="urn:OloServiceIntf-IOloService">
        <soapenv:Header/><soapenv:Body><urn:nb_olo_setolo soapenv:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/">
        <PcsXmlBericht><![CDATA[<a>&amp;</a>]]></PcsXmlBericht><PcsDMScode>D1</PcsDMScode>
        </urn:nb_olo_setolo></soapenv:Body></soapenv:Envelope>)"},
    {"default namespace",
     R"(<Envelope xmlns="http://schemas.xmlsoap.org/soap/envelope/"><Body>
        <nb_olo_setolo xmlns="urn:OloServiceIntf-IOloService"><PcsXmlBericht>&#60;a&#x3E;&amp;amp;&lt;/a></PcsXmlBericht>
        <PcsDMScode>D1</PcsDMScode></nb_olo_setolo></Body></Envelope>)"},
    {"multiRef with href",
     R"(<soap:Envelope xmlns:soap="http://schemas.xmlsoap.org/soap/envelope/"
           xmlns:soapenc="http://schemas.xmlsoap.org/soap/encoding/"><soap:Body>
        <ns1:nb_olo_setolo xmlns:ns1="urn:OloServiceIntf-IOloService"><PcsXmlBericht href="#id0"/>
        <PcsDMScode href="#id1"/></ns1:nb_olo_setolo>
        <multiRef id="id0" soapenc:root="0">&lt;a&gt;&amp;amp;&lt;/a&gt;</multiRef>
        <multiRef id="id1" soapenc:root="0">D1</multiRef></soap:Body></soap:Envelope>)"},
    {"multiRef before the call",
     R"(<e:Envelope xmlns:e="http://schemas.xmlsoap.org/soap/envelope/"><e:Body>
        <multiRef id="m" e:root="0" xmlns:e="http://schemas.xmlsoap.org/soap/encoding/">D1</multiRef>
        <q:nb_olo_setolo xmlns:q="urn:OloServiceIntf-IOloService"><PcsDMScode href="#m"/>
        <PcsXmlBericht>&lt;a>&amp;amp;&lt;/a></PcsXmlBericht></q:nb_olo_setolo></e:Body></e:Envelope>)"},
    {"href to elements deeper down, the first of an id counts",
     R"(<soap:Envelope xmlns:soap="http://schemas.xmlsoap.org/soap/envelope/"><soap:Body>
        <ns1:nb_olo_setolo xmlns:ns1="urn:OloServiceIntf-IOloService"><PcsXmlBericht href="#a"/>
        <PcsDMScode href="#b"/></ns1:nb_olo_setolo>
        <w root="0"><x><multiRef id="a">&lt;a&gt;&amp;amp;&lt;/a&gt;</multiRef></x><multiRef id="b">D1</multiRef></w>
        <multiRef id="b" root="0">D2</multiRef></soap:Body></soap:Envelope>)"},
};

TEST(SoapCall, EveryClientStyleReadsTheSameCall) {
    for (const auto& style : kStyles) {
        SCOPED_TRACE(style.name);
        TSoapCall call = ReadSoapCall(style.body);
        EXPECT_EQ(call.OperationName, "nb_olo_setolo");
        // The namespace must be resolved through whichever prefix is in scope: declared on the
        // operation, on the Envelope, or as the default namespace.
        EXPECT_EQ(call.OperationNamespace, kNs);
        // With value_or a missing parameter shows up as a plain mismatch against "?" instead of an
        // exception that ends the loop.
        EXPECT_EQ(call.Param("PcsXmlBericht").value_or("?"), "<a>&amp;</a>");
        // Asked for in lower case on purpose: parameter names are matched without regard to case.
        EXPECT_EQ(call.Param("pcsdmscode").value_or("?"), "D1");
    }
}

TEST(SoapCall, TextIsKeptAsSentWithItsLineBreaksAndSpaces) {
    TSoapCall call = ReadSoapCall(
        "<s:Envelope xmlns:s='http://schemas.xmlsoap.org/soap/envelope/'><s:Body><o>"
        "<PcsXmlBericht>  line one\r\nline two&#13;\n </PcsXmlBericht><PcsDMScode>   </PcsDMScode>"
        "<Empty/><Nil xsi:nil='true' xmlns:xsi='x'/></o></s:Body></s:Envelope>");
    // An XML parser turns a literal CR LF into LF, but a CR written as the reference &#13;
    // survives. So "one\r\nline" reads as "one\nline", while "two&#13;\n" keeps both characters.
    // Leading and trailing spaces stay too.
    EXPECT_EQ(call.Param("PcsXmlBericht").value(), "  line one\nline two\r\n ");
    // A value of nothing but spaces is still a value; a parser set to drop blank text nodes would
    // return "" here.
    EXPECT_EQ(call.Param("PcsDMScode").value(), "   ");
    EXPECT_EQ(call.Param("Empty").value(), "");
    // An element marked nil reads as empty text, the same as <Empty/>; it does not count as
    // absent.
    EXPECT_EQ(call.Param("Nil").value(), "");
    // Absence is reported apart from emptiness, so a caller can tell a parameter that was not sent
    // from one sent empty.
    EXPECT_FALSE(call.Param("Missing").has_value());
}

TEST(SoapCall, BadRequestsSayWhatWasWrong) {
    struct Case {
        const char* body;
        // A fragment of the message, not the whole of it, so parser details around it may vary.
        // For a bad character reference the fragment is the reference exactly as sent, leading
        // zeros included. NUL and the lone surrogate D800 are not characters XML allows. The last
        // case is a client that put its XML into the parameter without escaping it.
        const char* expected;
    } cases[] = {
        {"", "not well-formed XML"},
        {"this is no xml", "not well-formed XML"},
        {"<s:Envelope xmlns:s='x'><s:Body><o></s:Body>", "not well-formed XML"},
        {"<a/><b/>", "more than one document element"},
        {"<notsoap/>", "has no Envelope"},
        {"<s:Envelope xmlns:s='x'><s:Header/></s:Envelope>", "has no Body"},
        {"<s:Envelope xmlns:s='x'><s:Body> </s:Body></s:Envelope>", "names no operation"},
        {"<s:Envelope xmlns:s='x'><s:Body><o><p href='#nope'/></o></s:Body></s:Envelope>", "#nope"},
        {"<s:Envelope xmlns:s='x'><s:Body><o><p>a&#0;b</p></o></s:Body></s:Envelope>", "&#0;"},
        {"<s:Envelope xmlns:s='x'><s:Body><o><p>&#xD800;</p></o></s:Body></s:Envelope>", "&#xD800;"},
        // leading zeros: still a NUL, which would cut the parameter short
        {"<s:Envelope xmlns:s='x'><s:Body><o><p>a&#000000000;b</p></o></s:Body></s:Envelope>",
         "&#000000000;"},
        {"<s:Envelope xmlns:s='x'><s:Body><o><p>&#x0000000000;</p></o></s:Body></s:Envelope>",
         "&#x0000000000;"},
        {"<s:Envelope xmlns:s='x'><s:Body><o><p><LVO:x xmlns:LVO='l'/></p></o></s:Body></s:Envelope>",
         "holds the element <LVO:x>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        try {
            ReadSoapCall(c.body);
            // Reached when the reader accepts the body. An exception of another type is not caught
            // below and fails the test as well.
            ADD_FAILURE() << "no error";
        } catch (const TSoapRequestError& e) {
            EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << e.what();
        }
    }
    // A reference inside CDATA is only text.
    EXPECT_EQ(
        ReadSoapCall("<Envelope><Body><o><p><![CDATA[&#0;]]></p></o></Body></Envelope>").Param("p").value(),
        "&#0;");
}

TEST(SoapResponse, HasTheEncodedRpcShape) {
    // The result holds & and < so that reading it back unchanged, in the last check, proves it was
    // escaped once and not twice.
    std::string text = WriteSoapResponse(kNs, "nb_olo_setolo", "310 & <ok>");
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(text.c_str()));
    // rfind with position 0 is a "starts with" test: an XML declaration is valid only at the very
    // start of the text.
    EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"utf-8\"?>", 0), 0u);
    auto env = doc.document_element();
    // pugixml does not resolve namespaces, so names are compared with their prefix. These checks
    // therefore pin the prefixes themselves; renaming one breaks them even if the XML means the
    // same.
    EXPECT_STREQ(env.name(), "SOAP-ENV:Envelope");
    EXPECT_STREQ(env.attribute("xmlns:SOAP-ENV").value(), kSoapEnvelopeNs);
    EXPECT_STREQ(env.attribute("xmlns:xsd").value(), kXsdNs);
    EXPECT_STREQ(env.attribute("xmlns:xsi").value(), kXsiNs);
    EXPECT_STREQ(env.attribute("xmlns:SOAP-ENC").value(), kSoapEncodingNs);
    auto body = env.child("SOAP-ENV:Body");
    EXPECT_STREQ(body.attribute("SOAP-ENV:encodingStyle").value(), kSoapEncodingNs);
    auto response = body.first_child();
    EXPECT_STREQ(response.name(), "NS1:nb_olo_setoloResponse");
    EXPECT_STREQ(response.attribute("xmlns:NS1").value(), kNs);
    EXPECT_STREQ(response.child("return").attribute("xsi:type").value(), "xsd:string");
    EXPECT_STREQ(response.child("return").text().get(), "310 & <ok>");
}

TEST(SoapFault, HasServerCodeAndTheMessage) {
    // The byte FF cannot occur in UTF-8. It comes back as EF BF BD, the replacement character
    // U+FFFD, so the fault stays parseable even when an error text is in another encoding.
    std::string text = WriteSoapFault(kServerFaultCode, "stap 3 \xff kapot");
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(text.c_str()));
    auto fault = doc.document_element().child("SOAP-ENV:Body").child("SOAP-ENV:Fault");
    ASSERT_TRUE(fault);
    EXPECT_STREQ(fault.child("faultcode").text().get(), "SOAP-ENV:Server");
    EXPECT_STREQ(fault.child("faultstring").text().get(), "stap 3 \xEF\xBF\xBD kapot");
    // Needed beside the next check, because text().get() gives "" for a missing element too. The
    // element must be there and be empty.
    EXPECT_TRUE(fault.child("faultactor"));
    EXPECT_STREQ(fault.child("faultactor").text().get(), "");
}

TEST(SoapFault, ValuesInTheTextStayOnItsLine) {
    const std::string text = WriteSoapFault(
        kServerFaultCode, "No operation \"x\r\n12:00:00 ! TOloWorker - fake\xE2\x80\xA8y\xC2\x85z\x01\"");
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(text.c_str()));
    auto fault = doc.document_element().child("SOAP-ENV:Body").child("SOAP-ENV:Fault");
    EXPECT_STREQ(fault.child("faultstring").text().get(),
                 "No operation \"x\\r\\n12:00:00 ! TOloWorker - fake\\u2028y\\u0085z\xEF\xBF\xBD\"");
}

TEST(XmlSafeText, KeepsValidUtf8AndReplacesTheRest) {
    // Sequences of two, three and four bytes pass through, as do tab and newline. Line breaks are
    // thus left alone here; turning them into visible escapes belongs to the fault writer.
    EXPECT_EQ(XmlSafeText("gew\xC3\xABigerd \xE2\x82\xAC \xF0\x9F\x98\x80\t\n"),
              "gew\xC3\xABigerd \xE2\x82\xAC \xF0\x9F\x98\x80\t\n");
    // The length 4 is needed because a plain literal would end at the NUL. The expected text is
    // split before "b" since b is a hex digit and \xBDb would be read as one escape.
    EXPECT_EQ(XmlSafeText(std::string("a\0b\x01", 4)),
              "a\xEF\xBF\xBD"
              "b\xEF\xBF\xBD");
    // C0 AF is a two-byte spelling of "/", which UTF-8 forbids. Each bad byte gets its own
    // replacement character, hence two.
    EXPECT_EQ(XmlSafeText("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");  // overlong
    // E2 82 are the first two of the euro sign's three bytes; again one replacement per byte, not
    // one for the whole sequence.
    EXPECT_EQ(XmlSafeText("\xE2\x82"), "\xEF\xBF\xBD\xEF\xBF\xBD");  // cut short
}

// An interface of two operations that records what it was called with.
class TEcho : public TInvokableObject {
public:
    // Static because the registry's factory makes the objects and they are gone before a test
    // could ask them anything.
    static inline int Created = 0;
    static inline int Destroyed = 0;
    TEcho() { ++Created; }
    // The override compiles only with a virtual destructor in the base, so deletion through a base
    // pointer is counted too.
    ~TEcho() override { ++Destroyed; }
};

class SoapInvokerTest : public ::testing::Test {
protected:
    SoapInvokerTest() : invoker_(registry_) {
        TInterfaceInfo info;
        info.Name = "IEcho";
        info.UnitName = "EchoIntf";
        // Arguments arrive by position, in the order of the names declared here, whatever their
        // order in the request. Both indexes are valid even if the caller left a parameter out,
        // since a missing one is filled with empty text.
        info.Operations.push_back({"echo", {"first", "second"}, [](TInvokableObject&, const auto& args) {
                                       return args[0] + "|" + args[1];
                                   }});
        // The exception text becomes the fault string, which is how an operation reports failure
        // to the caller.
        info.Operations.push_back({"fail", {}, [](TInvokableObject&, const auto&) -> std::string {
                                       throw std::runtime_error("stap: insert TBOMGVERGUNNING mislukt");
                                   }});
        registry_.RegisterInterface(std::move(info));
        // Ties a factory to the interface name registered just above; it runs for each call, so no
        // object is shared between calls.
        registry_.RegisterInvokableClass("IEcho", "TEcho", [] { return std::make_unique<TEcho>(); });
        invoker_.OnAfterDispatch = [this](const std::string& text) { logged_.push_back(text); };
    }

    // An action of nullopt stands for a request without the header, which is not the same input as
    // an empty header.
    TWebResponse Post(std::optional<std::string> action, std::string path, std::string body) {
        TWebRequest request;
        request.Method = "POST";
        request.PathInfo = std::move(path);
        request.SoapAction = std::move(action);
        request.Content = body;
        TWebResponse response;
        invoker_.Dispatch(request, response);
        return response;
    }

    // Both arguments are pasted in unescaped, so params must already be well-formed XML elements.
    static std::string Call(const std::string& op, const std::string& params) {
        return "<s:Envelope xmlns:s='http://schemas.xmlsoap.org/soap/envelope/'><s:Body><m:" + op +
               " xmlns:m='urn:EchoIntf-IEcho'>" + params + "</m:" + op + "></s:Body></s:Envelope>";
    }

    // Walks Envelope, Body and response by position, so the operation's name is not needed.
    // pugixml's empty nodes can be chained, so a fault gives "" here instead of a crash.
    static std::string ReturnOf(const TWebResponse& response) {
        pugi::xml_document doc;
        doc.load_string(response.Content.c_str());
        return doc.document_element().first_child().first_child().child("return").text().get();
    }

    // Joins code and text as "code: text". A response without a fault gives just ": ".
    static std::string FaultOf(const TWebResponse& response) {
        pugi::xml_document doc;
        doc.load_string(response.Content.c_str());
        auto fault = doc.document_element().first_child().child("SOAP-ENV:Fault");
        return std::string(fault.child("faultcode").text().get()) + ": " +
               fault.child("faultstring").text().get();
    }

    // Declared before invoker_, which is built from it: members are constructed in this order and
    // destroyed in reverse.
    TInvokableRegistry registry_;
    TSoapInvoker invoker_;
    std::vector<std::string> logged_;
};

TEST_F(SoapInvokerTest, NamespaceIsFormedFromUnitAndInterface) {
    EXPECT_EQ(registry_.FindByName("iecho")->Namespace, "urn:EchoIntf-IEcho");
    EXPECT_EQ(registry_.FindByName("IEcho")->SoapAction(registry_.FindByName("IEcho")->Operations[0]),
              "urn:EchoIntf-IEcho#echo");
}

TEST_F(SoapInvokerTest, InterfaceComesFromTheActionOrElseThePath) {
    // The parameters are sent in reverse order, so the answer "1|2" shows they are matched by
    // name.
    const std::string body = Call("echo", "<second>2</second><first>1</first>");
    // The action is tried first, with or without quotes and whatever follows the #. If it is
    // missing, empty or unknown, the path segment after /soap/ decides, ignoring case and a
    // trailing slash.
    struct Case {
        std::optional<std::string> action;
        std::string path;
    } found[] = {
        {"\"urn:EchoIntf-IEcho#echo\"", "/soap"},
        {"urn:EchoIntf-IEcho", "/soap/whatever"},
        {"urn:EchoIntf-IEcho#otherop", "/soap"},  // the body names the operation
        {std::nullopt, "/soap/IEcho"},
        {"", "/soap/iecho/"},
        {"\"\"", "/soap/IECHO"},
        {"urn:Unknown#echo", "/soap/IEcho"},
    };
    for (const auto& c : found) {
        SCOPED_TRACE(c.action.value_or("(none)") + " " + c.path);
        auto response = Post(c.action, c.path, body);
        EXPECT_EQ(response.StatusCode, 200);
        EXPECT_EQ(response.ContentType, kSoapContentType);
        EXPECT_EQ(ReturnOf(response), "1|2");
    }
    // The body still carries the namespace urn:EchoIntf-IEcho, yet the call fails: the operation's
    // namespace is not used to find the interface.
    auto response = Post(std::nullopt, "/soap", body);
    EXPECT_EQ(response.StatusCode, 500);
    EXPECT_NE(FaultOf(response).find("No interface is registered"), std::string::npos);
}

TEST_F(SoapInvokerTest, MissingParametersAreEmpty) {
    EXPECT_EQ(ReturnOf(Post(std::nullopt, "/soap/IEcho", Call("echo", "<first>x</first>"))), "x|");
}

TEST_F(SoapInvokerTest, FaultsForBadRequestsAndFailingOperations) {
    struct Case {
        std::string body;
        std::string expected;
    } cases[] = {
        {"no xml at all", "SOAP-ENV:Server: The SOAP request is not well-formed XML"},
        {"<s:Envelope xmlns:s='x'/>", "SOAP-ENV:Server: The SOAP request has no Body"},
        {Call("nosuchop", ""), "SOAP-ENV:Server: Interface IEcho has no operation \"nosuchop\""},
        {Call("fail", ""), "SOAP-ENV:Server: stap: insert TBOMGVERGUNNING mislukt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        // The hook appends, so without this the size check below would fail from the second case
        // on.
        logged_.clear();
        auto response = Post(std::nullopt, "/soap/IEcho", c.body);
        EXPECT_EQ(response.StatusCode, 500);
        EXPECT_EQ(response.ContentType, kSoapContentType);
        EXPECT_EQ(FaultOf(response).rfind(c.expected, 0), 0u) << FaultOf(response);
        ASSERT_EQ(logged_.size(), 1u);
        // The hook gets the very text the client receives, faults included.
        EXPECT_EQ(logged_[0], response.Content);
    }
}

TEST_F(SoapInvokerTest, OneObjectPerCallReleasedAfterTheResponseIsLogged) {
    TEcho::Created = TEcho::Destroyed = 0;
    std::vector<int> destroyedWhenLogged;
    // Replaces the fixture's hook and notes how many objects were already gone at the moment of
    // logging.
    invoker_.OnAfterDispatch = [&](const std::string&) { destroyedWhenLogged.push_back(TEcho::Destroyed); };
    Post(std::nullopt, "/soap/IEcho", Call("echo", ""));
    // Logged counts are 0 for the first call, whose object goes right after, and 2 here, as both
    // objects are gone by then.
    Post(std::nullopt, "/soap/IEcho", Call("fail", ""));
    // A result is logged while its object lives; a failed call's object is gone before its fault.
    EXPECT_EQ(destroyedWhenLogged, (std::vector<int>{0, 2}));
    EXPECT_EQ(TEcho::Created, 2);
    EXPECT_EQ(TEcho::Destroyed, 2);
}

// Calls must not queue behind one another's construction (a slow one, say).
TEST(InvokableRegistry, ConstructionsRunSideBySide) {
    TInvokableRegistry registry;
    TInterfaceInfo info;
    info.Name = "ISlow";
    info.UnitName = "SlowIntf";
    info.Operations.push_back({"op", {}, [](TInvokableObject&, const auto&) { return std::string("ok"); }});
    registry.RegisterInterface(std::move(info));
    std::atomic<int> inside{0};
    std::atomic<int> most{0};
    registry.RegisterInvokableClass("ISlow", "TSlow", [&] {
        int now = ++inside;
        most = std::max(most.load(), now);
        // Holds the construction open long enough for other threads to enter the factory; without
        // it they might finish one by one and prove nothing.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        --inside;
        return std::make_unique<TEcho>();
    });
    TSoapInvoker invoker(registry);
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&] {
            TWebRequest request;
            request.PathInfo = "/soap/ISlow";
            // No namespace is given at all, and the interface comes from the path alone.
            request.Content = "<Envelope><Body><op/></Body></Envelope>";
            TWebResponse response;
            invoker.Dispatch(request, response);
            EXPECT_EQ(response.StatusCode, 200);
        });
    }
    // The threads use locals of this test by reference, so they must end before the result is read
    // and those locals go away.
    for (auto& t : threads) t.join();
    // A registry that held a lock while running the factory would leave this at 1.
    EXPECT_GT(most, 1);
}

}  // namespace
}  // namespace fenk::platform
