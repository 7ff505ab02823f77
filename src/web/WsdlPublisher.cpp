/*
 * Describes registered interfaces as WSDL and answers requests for those descriptions. Both
 * dispatch methods take the interface name from the path after its first segment and meet in
 * AnswerWsdl, which sends the document, or an HTML list of the interfaces when the name is missing
 * or unknown. Within a document the parts refer to each other by name, from service to binding to
 * port type to messages, so a name composed in one Append function must be spelled the same in the
 * others.
 */
#include "web/WsdlPublisher.h"

#include <pugixml.hpp>
#include <sstream>

#include "infrastructure/TextHelpers.h"
#include "web/SoapEnvelope.h"

namespace fenk::platform {

namespace {

constexpr const char* kWsdlNs = "http://schemas.xmlsoap.org/wsdl/";
constexpr const char* kWsdlSoapNs = "http://schemas.xmlsoap.org/wsdl/soap/";
constexpr const char* kSoapHttpTransport = "http://schemas.xmlsoap.org/soap/http";

// "myhost:8080" gives "myhost"; ServiceLocation adds the port itself. A bracketed IPv6 host is cut
// after the ']', since its own colons would be taken for the port's.
std::string HostWithoutPort(std::string_view host) {
    if (!host.empty() && host.front() == '[') {
        auto close = host.find(']');
        return std::string(close == std::string_view::npos ? host : host.substr(0, close + 1));
    }
    auto colon = host.find(':');
    // Without a colon the find yields npos, and substr then keeps the whole host.
    return std::string(host.substr(0, colon));
}

// "/wsdl/IOloService/" gives "IOloService" and "/wsdl" gives "". Further slashes inside stay, so
// "/wsdl/a/b" gives "a/b".
std::string_view WsdlPathName(std::string_view pathInfo) {
    while (!pathInfo.empty() && pathInfo.front() == '/') pathInfo.remove_prefix(1);
    auto slash = pathInfo.find('/');
    if (slash == std::string_view::npos) return {};
    pathInfo.remove_prefix(slash + 1);
    while (!pathInfo.empty() && pathInfo.back() == '/') pathInfo.remove_suffix(1);
    return pathInfo;
}

void AppendEncodedBody(pugi::xml_node parent, const char* direction, const std::string& ns) {
    // To pugixml the "soap:" prefix is plain text; it gets its meaning from the xmlns:soap
    // attribute that WsdlDocument sets on the root.
    auto body = parent.append_child(direction).append_child("soap:body");
    body.append_attribute("use") = "encoded";
    body.append_attribute("encodingStyle") = kSoapEncodingNs;
    body.append_attribute("namespace") = ns.c_str();
}

// An operation "Get" yields the messages "GetRequest" and "GetResponse". One without parameters
// still gets its request message, with no parts, because the port type refers to it.
void AppendMessages(pugi::xml_node definitions, const TOperationInfo& op) {
    auto request = definitions.append_child("message");
    // pugixml copies the value, so the temporary string may end with the statement.
    request.append_attribute("name") = (op.Name + "Request").c_str();
    for (const auto& param : op.ParamNames) {
        auto part = request.append_child("part");
        part.append_attribute("name") = param.c_str();
        // Fits every parameter, as TOperationInfo passes strings only.
        part.append_attribute("type") = "xs:string";
    }
    auto response = definitions.append_child("message");
    response.append_attribute("name") = (op.Name + "Response").c_str();
    auto part = response.append_child("part");
    part.append_attribute("name") = "return";
    part.append_attribute("type") = "xs:string";
}

void AppendPortType(pugi::xml_node definitions, const TInterfaceInfo& info) {
    auto portType = definitions.append_child("portType");
    portType.append_attribute("name") = info.Name.c_str();
    for (const auto& op : info.Operations) {
        auto operation = portType.append_child("operation");
        operation.append_attribute("name") = op.Name.c_str();
        // "tns:" stands for the target namespace, in which the messages of this document are
        // declared.
        operation.append_child("input").append_attribute("message") = ("tns:" + op.Name + "Request").c_str();
        operation.append_child("output").append_attribute("message") =
            ("tns:" + op.Name + "Response").c_str();
    }
}

void AppendBinding(pugi::xml_node definitions, const TInterfaceInfo& info) {
    auto binding = definitions.append_child("binding");
    binding.append_attribute("name") = (info.Name + "binding").c_str();
    binding.append_attribute("type") = ("tns:" + info.Name).c_str();
    auto soapBinding = binding.append_child("soap:binding");
    soapBinding.append_attribute("style") = "rpc";
    soapBinding.append_attribute("transport") = kSoapHttpTransport;
    for (const auto& op : info.Operations) {
        auto operation = binding.append_child("operation");
        operation.append_attribute("name") = op.Name.c_str();
        auto soapOperation = operation.append_child("soap:operation");
        // The part before '#' is the interface's namespace, so a client that sends this action
        // back is matched by FindBySoapAction.
        soapOperation.append_attribute("soapAction") = info.SoapAction(op).c_str();
        soapOperation.append_attribute("style") = "rpc";
        // The body carries the interface's own namespace, not the publisher's TargetNamespace.
        AppendEncodedBody(operation, "input", info.Namespace);
        AppendEncodedBody(operation, "output", info.Namespace);
    }
}

void AppendService(pugi::xml_node definitions, const TInterfaceInfo& info, const std::string& location) {
    auto service = definitions.append_child("service");
    service.append_attribute("name") = (info.Name + "service").c_str();
    auto port = service.append_child("port");
    port.append_attribute("name") = (info.Name + "Port").c_str();
    // Must equal the name AppendBinding gives: "IOloService" becomes "IOloServicebinding" in both.
    port.append_attribute("binding") = ("tns:" + info.Name + "binding").c_str();
    port.append_child("soap:address").append_attribute("location") = location.c_str();
}

}  // namespace

std::string WsdlLink(const TWebRequest& request, const TInterfaceInfo& info) {
    // Holds no scheme, host or port, so the browser stays on the host it used for the listing.
    return request.ScriptName + "/wsdl/" + info.Name;
}

bool IsWsdlQuery(std::string_view query) {
    // Only the first key counts: "wsdl", "WSDL=1" and "wsdl&x=2" match, "x=2&wsdl" does not.
    const std::string_view first = query.substr(0, query.find_first_of("&="));
    return SameText(first, "wsdl");
}

std::string ServiceLocation(const TWebRequest& request, std::string_view interfaceName) {
    // Port 443 alone is enough for an https address, even when IsHttps is false.
    bool https = request.IsHttps || request.ServerPort == 443;
    std::string host = HostWithoutPort(request.Host);
    // A request without a Host header would otherwise give a URL with no host in it.
    if (host.empty()) host = "localhost";
    std::string url = (https ? "https://" : "http://") + host;
    bool defaultPort = https ? request.ServerPort == 443 : request.ServerPort == 80;
    if (!defaultPort) url += ":" + std::to_string(request.ServerPort);
    // The interface name comes last because FindInterface falls back to the last path segment when
    // the SOAP action does not help.
    return url + request.ScriptName + "/soap/" + std::string(interfaceName);
}

std::string TWsdlPublisher::WsdlDocument(const TInterfaceInfo& info, const std::string& location) const {
    pugi::xml_document doc;
    // The declaration has to be the first node; since it is present, pugixml does not write one of
    // its own.
    auto decl = doc.append_child(pugi::node_declaration);
    decl.append_attribute("version") = "1.0";
    decl.append_attribute("encoding") = "utf-8";
    auto definitions = doc.append_child("definitions");
    definitions.append_attribute("xmlns") = kWsdlNs;
    definitions.append_attribute("xmlns:xs") = kXsdNs;
    definitions.append_attribute("name") = (info.Name + "service").c_str();
    definitions.append_attribute("targetNamespace") = TargetNamespace.c_str();
    // The same URI as targetNamespace, or the "tns:" references would point outside the document.
    definitions.append_attribute("xmlns:tns") = TargetNamespace.c_str();
    definitions.append_attribute("xmlns:soap") = kWsdlSoapNs;
    definitions.append_attribute("xmlns:soapenc") = kSoapEncodingNs;
    for (const auto& op : info.Operations) AppendMessages(definitions, op);
    AppendPortType(definitions, info);
    AppendBinding(definitions, info);
    AppendService(definitions, info, location);
    std::ostringstream out;
    // Saved without an encoding argument, pugixml writes UTF-8, which agrees with the declaration.
    doc.save(out, "  ");
    return out.str();
}

void TWsdlPublisher::DispatchWsdl(const TWebRequest& request, TWebResponse& response) const {
    std::string_view name = WsdlPathName(request.PathInfo);
    AnswerWsdl(request, name.empty() ? nullptr : registry_.FindByName(name), response);
}

void TWsdlPublisher::DispatchSoapGet(const TWebRequest& request, TWebResponse& response) const {
    // A request without the wsdl query gets the service information instead.
    if (!IsWsdlQuery(request.Query)) {
        ServiceInfo(request, response);
        return;
    }
    // The same rule as for wsdl/<interface>: the segment after "soap" names it.
    std::string_view name = WsdlPathName(request.PathInfo);
    AnswerWsdl(request, name.empty() ? nullptr : registry_.FindByName(name), response);
}

void TWsdlPublisher::AnswerWsdl(const TWebRequest& request, const TInterfaceInfo* info,
                                TWebResponse& response) const {
    // An unknown name is answered with 200 as well: the caller gets the list to choose from, not
    // an error.
    response.StatusCode = 200;
    if (info) {
        response.ContentType = kSoapContentType;
        response.Content = WsdlDocument(*info, ServiceLocation(request, info->Name));
    } else {
        response.ContentType = "text/html; charset=utf-8";
        response.Content = ListingPage(request);
    }
}

std::string TWsdlPublisher::ListingPage(const TWebRequest& request) const {
    std::string html = "<html><head><title>WSDL</title></head><body><h1>WSDL</h1><ul>";
    // In order of registration, including interfaces that have no class yet.
    for (const auto* info : registry_.Interfaces()) {
        // The link holds text from the request, the script name, so it is escaped like the name.
        html += "<li><a href=\"" + EscapeMarkup(WsdlLink(request, *info), true) + "\">" +
                EscapeMarkup(info->Name, true) + "</a></li>";
    }
    return html + "</ul></body></html>";
}

}  // namespace fenk::platform
