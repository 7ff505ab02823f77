// The HTML service page of the WSDL publisher: what a caller needs to call
// each operation, and what the web module adds (version, readiness, codes).
// In Dutch, as the municipality's staff read it; SOAP and WSDL names as they are.
#include "infrastructure/TextHelpers.h"
#include "web/SoapEnvelope.h"
#include "web/WsdlPublisher.h"

namespace fenk::platform {
namespace {

// Goes into the style element of ServiceInfo unescaped. The classes ready and not-ready are the
// ones StatusSection writes, so rename them in both places.
constexpr const char* kPageStyle =
    "body{font-family:sans-serif;margin:2em;max-width:70em}"
    "table{border-collapse:collapse;margin:.5em 0}th,td{border:1px solid #bbb;padding:.3em .6em;"
    "text-align:left;vertical-align:top}pre{background:#f4f4f4;padding:.8em;overflow-x:auto}"
    ".ready{color:#176317;font-weight:bold}.not-ready{color:#a11;font-weight:bold}";

// Its result lands in element text and inside double-quoted id and href values alike, so it has to
// fit both.
std::string Escaped(std::string_view text) { return EscapeMarkup(text, true); }

// The separator is written only once the list holds something: names a and b give "a (string), b
// (string)". The type is fixed text, in step with the xsd:string that SampleRequest gives each
// parameter.
std::string ParameterList(const TOperationInfo& op) {
    if (op.ParamNames.empty()) return "geen";
    std::string list;
    for (const auto& name : op.ParamNames) list += (list.empty() ? "" : ", ") + Escaped(name) + " (string)";
    return list;
}

// The id, "op-" plus the operation name, is the target of the links InterfaceSection writes;
// change both together.
std::string OperationSection(const TWebRequest& request, const TInterfaceInfo& info,
                             const TOperationInfo& op) {
    const std::string action = info.SoapAction(op);
    // The sample is XML, so it is escaped as a whole: the browser then shows its tags as text
    // instead of parsing them.
    return "<section class=\"operation\" id=\"op-" + Escaped(op.Name) + "\"><h3>" + Escaped(op.Name) +
           "</h3><table><tr><th>Parameters</th><td class=\"parameters\">" + ParameterList(op) +
           "</td></tr><tr><th>Antwoord</th><td>return (string)</td></tr><tr><th>SOAPAction</th>"
           "<td class=\"soap-action\">" +
           Escaped(action) + "</td></tr></table><p>Voorbeeld van een verzoek: POST naar " +
           Escaped(ServiceLocation(request, info.Name)) + " met Content-Type " + kSoapContentType +
           " en SOAPAction \"" + Escaped(action) + "\":</p><pre class=\"sample-request\">" +
           Escaped(SampleRequest(info, op)) + "</pre></section>";
}

// Goes through the operations twice, first for the list of links and then for the sections they
// jump to. Without operations the list stays empty, and the heading, address and WSDL link still
// appear.
std::string InterfaceSection(const TWebRequest& request, const TInterfaceInfo& info) {
    std::string html = "<h2>" + Escaped(info.Name) + "</h2><p>Namespace: " + Escaped(info.Namespace) +
                       "</p><p>Adres: " + Escaped(ServiceLocation(request, info.Name)) + "</p><ul>";
    for (const auto& op : info.Operations)
        html += "<li><a href=\"#op-" + Escaped(op.Name) + "\">" + Escaped(op.Name) + "</a></li>";
    html += "</ul><p><a href=\"" + Escaped(WsdlLink(request, info)) + "\">WSDL van " + Escaped(info.Name) +
            "</a> (ook op het adres met ?wsdl)</p>";
    for (const auto& op : info.Operations) html += OperationSection(request, info, op);
    return html;
}

std::string StatusSection(const TServicePageDetails& details) {
    std::string html;
    if (!details.ModuleVersion.empty())
        html += "<p>Moduleversie: <span id=\"module-version\">" + Escaped(details.ModuleVersion) +
                "</span></p>";
    // Tests whether readiness is known, not whether it is true: a known false still gets its line,
    // and only an absent value leaves it out.
    if (details.Ready.has_value()) {
        // The + binds tighter than the ?:, so the reason and its closing tags belong to the
        // not-ready branch alone; the ready text closes its own.
        html += *details.Ready ? "<p>Service: <span id=\"service-status\" class=\"ready\">gereed</span></p>"
                               : "<p>Service: <span id=\"service-status\" class=\"not-ready\">niet gereed: " +
                                     Escaped(details.NotReadyReason) + "</span></p>";
    }
    return html;
}

// Without codes the heading goes too, so the page never shows an empty table.
std::string ResultCodeSection(const TServicePageDetails& details) {
    if (details.ResultCodes.empty()) return {};
    std::string html =
        "<h2>Resultaatcodes</h2><table id=\"result-codes\"><tr><th>code</th><th>betekenis</th></tr>";
    for (const auto& code : details.ResultCodes)
        html += "<tr><td>" + std::to_string(code.Code) + "</td><td>" + Escaped(code.Meaning) + "</td></tr>";
    return html + "</table>";
}

}  // namespace

// Returns plain XML, not yet fit for HTML; OperationSection escapes it. Without parameters the
// operation element holds nothing but a line break and indentation.
std::string SampleRequest(const TInterfaceInfo& info, const TOperationInfo& operation) {
    std::string parameters;
    for (const auto& name : operation.ParamNames)
        parameters += "      <" + name + " xsi:type=\"xsd:string\">text</" + name + ">\n";
    // Starts from a std::string because + cannot join two literals. The xsd and xsi prefixes
    // declared on the envelope are the ones the parameter lines use.
    return std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"") +
           kSoapEnvelopeNs + "\"\n    xmlns:SOAP-ENC=\"" + kSoapEncodingNs + "\"\n    xmlns:xsd=\"" + kXsdNs +
           "\" xmlns:xsi=\"" + kXsiNs + "\">\n  <SOAP-ENV:Body SOAP-ENV:encodingStyle=\"" + kSoapEncodingNs +
           "\">\n    <NS1:" + operation.Name + " xmlns:NS1=\"" + info.Namespace + "\">\n" + parameters +
           "    </NS1:" + operation.Name + ">\n  </SOAP-ENV:Body>\n</SOAP-ENV:Envelope>\n";
}

void TWsdlPublisher::ServiceInfo(const TWebRequest& request, TWebResponse& response) const {
    // Calling an empty std::function throws, hence the test; the default details then yield no
    // status and no result codes. One call serves both sections, so they show the same state.
    const TServicePageDetails details = PageDetails ? PageDetails() : TServicePageDetails{};
    std::string html = std::string(
                           "<!DOCTYPE html><html lang=\"nl\"><head><meta charset=\"utf-8\"><title>Service-informatie</title>"
                           "<style>") +
                       kPageStyle + "</style></head><body><h1>Service-informatie</h1>" + StatusSection(details);
    for (const auto* info : registry_.Interfaces()) html += InterfaceSection(request, *info);
    // The response is touched only after the interface sections are built, so an exception from
    // PageDetails or a section leaves it as it was.
    response.StatusCode = 200;
    response.ContentType = "text/html; charset=utf-8";
    response.Content = html + ResultCodeSection(details) + "</body></html>";
}

}  // namespace fenk::platform
