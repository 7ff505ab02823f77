/*
 * Reads values out of SOAP responses, counts text in logs and builds the StUF test message. Both
 * readers parse the response anew and give an empty string when it is not well-formed XML.
 */
#include "web_driver.h"

#include <pugixml.hpp>

namespace fenk::test {

namespace {

// Names match literally, prefix included, as pugixml does not resolve namespaces. A missing
// element gives a null node, whose children and text are empty in turn.
pugi::xml_node BodyChild(const pugi::xml_document& doc) {
    return doc.document_element().child("SOAP-ENV:Body").first_child();
}

}  // namespace

std::string ReturnText(const std::string& response) {
    pugi::xml_document doc;
    if (!doc.load_string(response.c_str())) return {};
    return BodyChild(doc).child("return").text().get();
}

std::string FaultString(const std::string& response) {
    pugi::xml_document doc;
    if (!doc.load_string(response.c_str())) return {};
    auto fault = BodyChild(doc);
    if (std::string_view(fault.name()) != "SOAP-ENV:Fault") return {};
    return fault.child("faultstring").text().get();
}

int Occurrences(const std::string& log, const std::string& text) {
    int count = 0;
    // The search resumes behind each match, so overlapping matches count once: "aaa" holds "aa"
    // one time. text must not be empty, or pos would stay where it is.
    for (auto pos = log.find(text); pos != std::string::npos; pos = log.find(text, pos + text.size()))
        ++count;
    return count;
}

std::string OloMessage(const std::string& functie, const std::string& p) {
    return "<" + p + ":Envelope xmlns:" + p +
           "=\"http://schemas.xmlsoap.org/soap/envelope/\" "
           "xmlns:wsa=\"http://www.w3.org/2005/08/addressing\" "
           "xmlns:LVO=\"http://www.omgevingsloket.nl/StUF/lvo0100\" "
           "xmlns:StUF=\"http://www.egem.nl/StUF/StUF0301\">\r\n"
           "<" +
           p + ":Header><wsa:MessageID>uuid:4711</wsa:MessageID></" + p +
           ":Header>\r\n"
           "<" +
           p +
           ":Body><LVO:aanbiedenAanvraagLk01><LVO:stuurgegevens>"
           "<StUF:berichtcode>Lk01</StUF:berichtcode><StUF:functie>" +
           functie +
           "</StUF:functie>"
           "</LVO:stuurgegevens></LVO:aanbiedenAanvraagLk01></" +
           p + ":Body></" + p + ":Envelope>\r\n";
}

}  // namespace fenk::test
