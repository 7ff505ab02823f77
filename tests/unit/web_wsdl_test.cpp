// The published WSDL, the listing and the service page.
#include <gtest/gtest.h>

#include <pugixml.hpp>

#include "web/SoapEnvelope.h"
#include "web/WsdlPublisher.h"

namespace fenk::platform {
namespace {

// Checks what the publisher generates from registered interface data: the WSDL, the HTML listing,
// the service page and the sample request. The fixture registers one interface with two
// operations, one with two parameters and one with none, and Get sends a path to the matching
// publisher method. WSDL is parsed and its cross-references followed, while HTML is searched for
// exact fragments, so a change in page markup shows up here. Addresses in the output are built
// from the request's script name, host and port, which is why the tests set these by hand.
class WsdlTest : public ::testing::Test {
protected:
    WsdlTest() : publisher_(registry_) {
        TInterfaceInfo info;
        info.Name = "IOloService";
        info.UnitName = "OloServiceIntf";
        // The handler is left empty: the publisher needs just the names, and no test here invokes
        // an operation.
        info.Operations.push_back({"nb_olo_setolo", {"PcsXmlBericht", "PcsDMScode"}, {}});
        info.Operations.push_back({"nb_olo_getversie", {}, {}});
        registry_.RegisterInterface(std::move(info));
        // Set after construction, so the publisher has to read it when it writes a document.
        publisher_.TargetNamespace = "http://gemeente.example/olo";
    }

    TWebResponse Get(const std::string& path, const std::string& host = "127.0.0.1:8080",
                     unsigned short port = 8080) {
        TWebRequest request;
        request.ScriptName = "/Nb_Olo";
        request.PathInfo = path;
        request.Host = host;
        request.ServerPort = port;
        TWebResponse response;
        // Stands in for the routing by path. The test looks at the start of the path and is
        // case-sensitive; a path such as "/" gets the service page.
        if (path.rfind("/wsdl", 0) == 0)
            publisher_.DispatchWsdl(request, response);
        else
            publisher_.ServiceInfo(request, response);
        return response;
    }

    TInvokableRegistry registry_;
    TWsdlPublisher publisher_;
};

// Child elements by local name (the WSDL is read as a client would, whatever its prefixes).
std::vector<pugi::xml_node> Children(pugi::xml_node parent, const char* localName) {
    // A null parent has no children and gives an empty list, so check the size before indexing.
    std::vector<pugi::xml_node> list;
    for (auto child : parent.children()) {
        std::string_view name = child.name();
        auto colon = name.find(':');
        // Without a colon the whole name counts; otherwise the part after it, so "soap:operation"
        // and "operation" both match "operation".
        if ((colon == std::string_view::npos ? name : name.substr(colon + 1)) == localName)
            list.push_back(child);
    }
    return list;
}

TEST_F(WsdlTest, DescribesTheRpcEncodedBinding) {
    auto response = Get("/wsdl/IOloService");
    ASSERT_EQ(response.StatusCode, 200);
    EXPECT_EQ(response.ContentType, kSoapContentType);
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(response.Content.c_str()));
    auto defs = doc.document_element();
    // The WSDL namespace is the default one, so its elements have no prefix, while the SOAP
    // binding elements below are looked up as "soap:...".
    EXPECT_STREQ(defs.name(), "definitions");
    EXPECT_STREQ(defs.attribute("xmlns").value(), "http://schemas.xmlsoap.org/wsdl/");
    EXPECT_STREQ(defs.attribute("targetNamespace").value(), "http://gemeente.example/olo");
    // Must equal targetNamespace: the references written as "tns:..." below resolve through this
    // prefix to names defined in this same document.
    EXPECT_STREQ(defs.attribute("xmlns:tns").value(), "http://gemeente.example/olo");
    EXPECT_STREQ(defs.attribute("xmlns:soap").value(), "http://schemas.xmlsoap.org/wsdl/soap/");
    EXPECT_STREQ(defs.attribute("xmlns:xs").value(), kXsdNs);

    auto messages = Children(defs, "message");
    // Two operations with a request and a response message each make 4.
    ASSERT_EQ(messages.size(), 4u);
    auto request = defs.find_child_by_attribute("message", "name", "nb_olo_setoloRequest");
    auto parts = Children(request, "part");
    ASSERT_EQ(parts.size(), 2u);
    // Parts follow the order in which the parameters were registered.
    EXPECT_STREQ(parts[0].attribute("name").value(), "PcsXmlBericht");
    EXPECT_STREQ(parts[1].attribute("name").value(), "PcsDMScode");
    EXPECT_STREQ(parts[1].attribute("type").value(), "xs:string");
    EXPECT_TRUE(
        Children(defs.find_child_by_attribute("message", "name", "nb_olo_getversieRequest"), "part").empty());
    // Both operations answer with one string part named "return", also the one without parameters.
    for (const char* name : {"nb_olo_setoloResponse", "nb_olo_getversieResponse"}) {
        auto ret = Children(defs.find_child_by_attribute("message", "name", name), "part");
        ASSERT_EQ(ret.size(), 1u) << name;
        EXPECT_STREQ(ret[0].attribute("name").value(), "return");
        EXPECT_STREQ(ret[0].attribute("type").value(), "xs:string");
    }

    auto portType = defs.child("portType");
    EXPECT_STREQ(portType.attribute("name").value(), "IOloService");
    EXPECT_EQ(Children(portType, "operation").size(), 2u);
    // Follows the link from port type to message: the input names the request message checked
    // above, qualified with tns.
    EXPECT_STREQ(portType.find_child_by_attribute("operation", "name", "nb_olo_setolo")
                     .child("input")
                     .attribute("message")
                     .value(),
                 "tns:nb_olo_setoloRequest");

    auto binding = defs.child("binding");
    EXPECT_STREQ(binding.attribute("type").value(), "tns:IOloService");
    EXPECT_STREQ(binding.child("soap:binding").attribute("style").value(), "rpc");
    EXPECT_STREQ(binding.child("soap:binding").attribute("transport").value(),
                 "http://schemas.xmlsoap.org/soap/http");
    auto operations = Children(binding, "operation");
    ASSERT_EQ(operations.size(), 2u);
    for (auto op : operations) {
        std::string name = op.attribute("name").value();
        SCOPED_TRACE(name);
        // The action is the interface's namespace, a # and the operation name, for example
        // urn:OloServiceIntf-IOloService#nb_olo_getversie.
        EXPECT_EQ(op.child("soap:operation").attribute("soapAction").value(),
                  "urn:OloServiceIntf-IOloService#" + name);
        for (const char* direction : {"input", "output"}) {
            auto body = op.child(direction).child("soap:body");
            EXPECT_STREQ(body.attribute("use").value(), "encoded");
            EXPECT_STREQ(body.attribute("encodingStyle").value(), kSoapEncodingNs);
            // This is the interface's urn and not the target namespace. In rpc style a client
            // takes the namespace of the operation element from here, so a wrong value would
            // change the requests clients send.
            EXPECT_STREQ(body.attribute("namespace").value(), "urn:OloServiceIntf-IOloService");
        }
    }

    auto port = defs.child("service").child("port");
    EXPECT_STREQ(port.attribute("name").value(), "IOloServicePort");
    // The binding's own name is not fixed by the test; what matters is that the port refers to it.
    EXPECT_EQ(std::string("tns:") + binding.attribute("name").value(), port.attribute("binding").value());
    // Made of the Host header, which already carries the port, the script name, "/soap/" and the
    // interface name.
    EXPECT_STREQ(port.child("soap:address").attribute("location").value(),
                 "http://127.0.0.1:8080/Nb_Olo/soap/IOloService");
}

TEST(ServiceLocation, SchemeHostAndPortFollowTheRequest) {
    // A port in the host text is kept, and a host without one gets none added for 80 or 443. Port
    // 443 gives https even with the flag off, and the flag gives https on another port such as
    // 8443. An IPv6 host keeps its brackets. With an empty host the address falls back to
    // localhost plus the server port, here localhost:8080.
    struct Case {
        const char* host;
        unsigned short port;
        bool https;
        const char* expected;
    } cases[] = {
        {"olo.gemeente.nl", 80, false, "http://olo.gemeente.nl/Nb_Olo/soap/IOloService"},
        {"olo.gemeente.nl:8080", 8080, false, "http://olo.gemeente.nl:8080/Nb_Olo/soap/IOloService"},
        {"olo.gemeente.nl", 443, false, "https://olo.gemeente.nl/Nb_Olo/soap/IOloService"},
        {"olo.gemeente.nl:8443", 8443, true, "https://olo.gemeente.nl:8443/Nb_Olo/soap/IOloService"},
        {"[::1]:8080", 8080, false, "http://[::1]:8080/Nb_Olo/soap/IOloService"},
        {"", 8080, false, "http://localhost:8080/Nb_Olo/soap/IOloService"},
    };
    for (const auto& c : cases) {
        TWebRequest request;
        request.ScriptName = "/Nb_Olo";
        request.Host = c.host;
        request.ServerPort = c.port;
        request.IsHttps = c.https;
        EXPECT_EQ(ServiceLocation(request, "IOloService"), c.expected);
    }
}

TEST_F(WsdlTest, DefaultNamespaceIsThePlaceholder) {
    // A second publisher on the same registry, because the fixture's own one already has its
    // target namespace set.
    TWsdlPublisher fresh(registry_);
    pugi::xml_document doc;
    TWebRequest request;
    ASSERT_TRUE(doc.load_string(fresh.WsdlDocument(*registry_.FindByName("IOloService"), "x").c_str()));
    EXPECT_STREQ(doc.document_element().attribute("targetNamespace").value(), kDefaultTargetNameSpace);
}

TEST_F(WsdlTest, OtherPathsBelowWsdlGiveTheListing) {
    // An unknown interface is answered with status 200 and a page that links to the known one, not
    // with an error.
    for (const char* path : {"/wsdl", "/wsdl/", "/wsdl/INothing", "/WSDLx"}) {
        SCOPED_TRACE(path);
        auto response = Get(path);
        EXPECT_EQ(response.StatusCode, 200);
        EXPECT_EQ(response.ContentType, "text/html; charset=utf-8");
        EXPECT_NE(response.Content.find("href=\"/Nb_Olo/wsdl/IOloService\""), std::string::npos);
    }
    // The interface name in the path is matched without regard to case, so this gives the WSDL and
    // not the listing.
    EXPECT_EQ(Get("/wsdl/iolOservice").ContentType, kSoapContentType);
}

TEST_F(WsdlTest, ServicePageListsInterfacesOperationsAndWsdlLinks) {
    auto page = Get("/", "evil<script>:8080").Content;
    EXPECT_NE(page.find("IOloService"), std::string::npos);
    EXPECT_NE(page.find("urn:OloServiceIntf-IOloService"), std::string::npos);
    EXPECT_NE(page.find("nb_olo_setolo"), std::string::npos);
    EXPECT_NE(page.find("nb_olo_getversie"), std::string::npos);
    // The link starts with the script name, so it still works when the module is mounted below the
    // server root.
    EXPECT_NE(page.find("<a href=\"/Nb_Olo/wsdl/IOloService\">"), std::string::npos);
    EXPECT_EQ(page.find("<script>"), std::string::npos);  // the Host header is escaped
}

}  // namespace
}  // namespace fenk::platform

namespace fenk::platform {
namespace {

TEST_F(WsdlTest, WsdlQueryOnTheSoapAddressGivesTheWsdl) {
    // The query counts when a parameter is named wsdl in either case, with or without "=" and with
    // others after it. A longer name such as wsdlx does not count and gives the service page. An
    // unknown interface asked for its WSDL gets the listing.
    struct Case {
        const char* path;
        const char* query;
        const char* contentType;
    } cases[] = {
        {"/soap/IOloService", "wsdl", kSoapContentType},
        {"/soap/iolOservice", "WSDL", kSoapContentType},
        {"/soap/IOloService", "wsdl=&x=1", kSoapContentType},
        {"/soap/INothing", "wsdl", "text/html; charset=utf-8"},  // the listing
        {"/soap/IOloService", "", "text/html; charset=utf-8"},   // the service page
        {"/soap/IOloService", "wsdlx", "text/html; charset=utf-8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path) + "?" + c.query);
        TWebRequest request;
        request.ScriptName = "/Nb_Olo";
        request.PathInfo = c.path;
        request.Query = c.query;
        // The host has no port and the request's port stays at its default; the location expected
        // below has no port either.
        request.Host = "olo.gemeente.nl";
        TWebResponse response;
        publisher_.DispatchSoapGet(request, response);
        EXPECT_EQ(response.StatusCode, 200);
        EXPECT_EQ(response.ContentType, c.contentType);
        // Wrapped in std::string to compare the characters; two plain pointers would be compared
        // by address.
        if (std::string(c.contentType) == kSoapContentType) {
            EXPECT_NE(response.Content.find("location=\"http://olo.gemeente.nl/Nb_Olo/soap/IOloService\""),
                      std::string::npos);
        }
    }
}

TEST_F(WsdlTest, ServicePageTellsACallerHowToCallEachOperation) {
    // The page asks this callback for the state of the module. The reason and a result text
    // contain quotes, & and angle brackets, so the fragments below also show that these values are
    // escaped.
    publisher_.PageDetails = [] {
        TServicePageDetails details;
        details.ModuleVersion = "3.0.4.3";
        // With Ready false the page prints "niet gereed: " followed by the reason.
        details.Ready = false;
        details.NotReadyReason = "the database of \"<OLO>\" cannot be connected";
        details.ResultCodes = {{0, "processed"}, {310, "not XML & no <LVO> element"}};
        return details;
    };
    const std::string page = Get("/").Content;
    // Exact markup, classes and ids included, so changing the page layout means changing these
    // too. An operation without parameters shows "geen", and the sample request appears with its
    // tags escaped because it is meant to be read as text.
    for (const char* expected : {
             "<td class=\"soap-action\">urn:OloServiceIntf-IOloService#nb_olo_setolo</td>",
             "<td class=\"parameters\">PcsXmlBericht (string), PcsDMScode (string)</td>",
             "<td class=\"parameters\">geen</td>",
             "&lt;PcsDMScode xsi:type=&quot;xsd:string&quot;&gt;text&lt;/PcsDMScode&gt;",
             "<span id=\"module-version\">3.0.4.3</span>",
             "class=\"not-ready\">niet gereed: the database of &quot;&lt;OLO&gt;&quot; cannot be connected",
             "<tr><td>310</td><td>not XML &amp; no &lt;LVO&gt; element</td></tr>",
         }) {
        EXPECT_NE(page.find(expected), std::string::npos) << expected;
    }
}

TEST_F(WsdlTest, SampleRequestIsAnEnvelopeTheInvokerTakes) {
    // Points into the registry, so it stays usable as long as the fixture's registry_ holds the
    // interface.
    const auto* info = registry_.FindByName("IOloService");
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(SampleRequest(*info, info->Operations[0]).c_str()));
    // Looked up with the prefixes written out, as pugixml matches names literally; a sample with
    // other prefixes would give an empty node here and fail the checks below.
    auto call = doc.document_element().child("SOAP-ENV:Body").child("NS1:nb_olo_setolo");
    EXPECT_STREQ(call.attribute("xmlns:NS1").value(), "urn:OloServiceIntf-IOloService");
    // First and last child together show that the two parameters stand in their registered order.
    EXPECT_STREQ(call.first_child().name(), "PcsXmlBericht");
    EXPECT_STREQ(call.last_child().name(), "PcsDMScode");
}

}  // namespace
}  // namespace fenk::platform
