#include "web/SoapEnvelope.h"

#include <algorithm>
#include <pugixml.hpp>
#include <unordered_map>

#include "infrastructure/TextHelpers.h"

namespace fenk::platform {

namespace {

std::string_view LocalName(std::string_view qualified) {
    auto colon = qualified.find(':');
    return colon == std::string_view::npos ? qualified : qualified.substr(colon + 1);
}

std::string_view PrefixOf(std::string_view qualified) {
    auto colon = qualified.find(':');
    return colon == std::string_view::npos ? std::string_view{} : qualified.substr(0, colon);
}

// The namespace URI bound to the element's prefix by the nearest xmlns attribute.
std::string NamespaceOf(pugi::xml_node element) {
    std::string_view prefix = PrefixOf(element.name());
    std::string wanted = prefix.empty() ? "xmlns" : "xmlns:" + std::string(prefix);
    for (pugi::xml_node n = element; n; n = n.parent()) {
        if (auto attr = n.attribute(wanted.c_str())) return attr.value();
    }
    return {};
}

// The attribute whose local name is localName, whatever its prefix.
pugi::xml_attribute AttributeOf(pugi::xml_node element, std::string_view localName) {
    for (auto attr : element.attributes()) {
        std::string_view name = attr.name();
        if (PrefixOf(name) == "xmlns") continue;
        if (LocalName(name) == localName) return attr;
    }
    return {};
}

pugi::xml_node FirstChildElement(pugi::xml_node parent, std::string_view localName) {
    for (auto child : parent.children())
        if (child.type() == pugi::node_element && LocalName(child.name()) == localName) return child;
    return {};
}

// The XML parser would turn &#0; and the like into characters that cut a text
// short or make it unwritable; refuse them instead. CDATA and comments hold no
// references and are skipped.
// The next '&' or '<' from pos, or npos. A plain loop: find_first_of calls
// memchr once per character, which made this scan a sixth of a large call.
std::size_t FindMarkupStart(std::string_view body, std::size_t pos) {
    for (; pos < body.size(); ++pos)
        if (body[pos] == '&' || body[pos] == '<') return pos;
    return std::string_view::npos;
}

void CheckCharacterReferences(std::string_view body) {
    std::size_t pos = 0;
    while ((pos = FindMarkupStart(body, pos)) != std::string_view::npos) {
        if (body.substr(pos, 9) == "<![CDATA[") {
            pos = body.find("]]>", pos);
            continue;
        }
        if (body.substr(pos, 4) == "<!--") {
            pos = body.find("-->", pos);
            continue;
        }
        const auto reference = ReadCharacterReference(body, pos);
        if (!reference) {
            ++pos;
            continue;
        }
        if (!IsXmlChar(reference->code)) {
            throw TSoapRequestError("The SOAP request contains the character reference " +
                                    std::string(body.substr(pos, reference->length)) + " at offset " +
                                    std::to_string(pos) + ", which is not a character XML allows");
        }
        pos += reference->length;
    }
}

class TCallReader {
public:
    // Every element below the Body with an id, in document order (the first
    // of an id counts); a walk, as an XPath query is compiled anew each call.
    explicit TCallReader(pugi::xml_node body) {
        pugi::xml_node node = body.first_child();
        while (node && node != body) {
            if (node.type() == pugi::node_element) {
                if (auto id = node.attribute("id")) ids_.emplace(id.value(), node);
            }
            if (node.first_child()) {
                node = node.first_child();
                continue;
            }
            while (node != body && !node.next_sibling()) node = node.parent();
            if (node != body) node = node.next_sibling();
        }
    }

    // The accessor's text, following href="#id" to the element it names.
    std::string ValueOf(pugi::xml_node accessor, std::string_view name) const {
        for (int hops = 0; hops < 16; ++hops) {
            auto href = AttributeOf(accessor, "href");
            if (!href) return TextOf(accessor, name);
            std::string_view ref = href.value();
            if (!ref.empty() && ref.front() == '#') ref.remove_prefix(1);
            auto it = ids_.find(std::string(ref));
            if (it == ids_.end()) {
                throw TSoapRequestError("Parameter " + std::string(name) + " refers to \"" + href.value() +
                                        "\", which the SOAP request does not contain");
            }
            accessor = it->second;
        }
        throw TSoapRequestError("Parameter " + std::string(name) + " has a loop of href references");
    }

private:
    static std::string TextOf(pugi::xml_node element, std::string_view name) {
        std::string text;
        for (auto child : element.children()) {
            switch (child.type()) {
                case pugi::node_pcdata:
                case pugi::node_cdata:
                    text += child.value();
                    break;
                case pugi::node_element:
                    throw TSoapRequestError("Parameter " + std::string(name) + " holds the element <" +
                                            child.name() + ">; a string was expected (escape the XML text)");
                default:
                    break;
            }
        }
        return text;
    }

    std::unordered_map<std::string, pugi::xml_node> ids_;
};

// The call element: the first element of the Body that is not marked as an
// independent multiRef (root="0").
pugi::xml_node FindCallElement(pugi::xml_node body) {
    for (auto child : body.children()) {
        if (child.type() != pugi::node_element) continue;
        auto root = AttributeOf(child, "root");
        if (root && std::string_view(root.value()) == "0") continue;
        return child;
    }
    return {};
}

pugi::xml_node DocumentElement(const pugi::xml_document& doc) {
    pugi::xml_node found;
    for (auto child : doc.children()) {
        if (child.type() != pugi::node_element) continue;
        if (found) throw TSoapRequestError("The SOAP request has more than one document element");
        found = child;
    }
    if (!found) throw TSoapRequestError("The SOAP request contains no XML element");
    return found;
}

// pugixml's output straight into a string, without a stream between.
class TStringWriter : public pugi::xml_writer {
public:
    explicit TStringWriter(std::string& out) : out_(out) {}
    void write(const void* data, std::size_t size) override {
        out_.append(static_cast<const char*>(data), size);
    }

private:
    std::string& out_;
};

std::string Save(const pugi::xml_document& doc) {
    std::string text;
    TStringWriter writer(text);
    doc.save(writer, "", pugi::format_raw);
    return text;
}

pugi::xml_node AppendEnvelope(pugi::xml_document& doc) {
    auto decl = doc.append_child(pugi::node_declaration);
    decl.append_attribute("version") = "1.0";
    decl.append_attribute("encoding") = "utf-8";
    auto env = doc.append_child("SOAP-ENV:Envelope");
    env.append_attribute("xmlns:SOAP-ENV") = kSoapEnvelopeNs;
    env.append_attribute("xmlns:xsd") = kXsdNs;
    env.append_attribute("xmlns:xsi") = kXsiNs;
    env.append_attribute("xmlns:SOAP-ENC") = kSoapEncodingNs;
    return env;
}

}  // namespace

std::optional<std::string> TSoapCall::Param(std::string_view name) const {
    for (const auto& [key, value] : Params)
        if (key == name) return value;
    for (const auto& [key, value] : Params)
        if (SameText(key, name)) return value;
    return std::nullopt;
}

std::string TSoapCall::TakeParam(std::string_view name) {
    auto found = std::find_if(Params.begin(), Params.end(), [&](const auto& p) { return p.first == name; });
    if (found == Params.end())
        found = std::find_if(Params.begin(), Params.end(),
                             [&](const auto& p) { return SameText(p.first, name); });
    return found == Params.end() ? std::string() : std::move(found->second);
}

TSoapCall ReadSoapCall(std::string_view body, const std::function<void()>& releaseBody) {
    CheckCharacterReferences(body);
    // Parsed in place in a copy of our own (the copy the reader would make
    // anyway), so that the holder of the body can free it before the work:
    // a message of megabytes is then held twice only while it is copied.
    // With its terminating NUL, as load_buffer parses its own copy.
    std::string text(body);
    if (releaseBody) releaseBody();
    pugi::xml_document doc;
    auto parsed =
        doc.load_buffer_inplace(text.data(), text.size() + 1, pugi::parse_default | pugi::parse_ws_pcdata);
    if (!parsed) {
        throw TSoapRequestError(std::string("The SOAP request is not well-formed XML: ") +
                                parsed.description() + " at offset " + std::to_string(parsed.offset));
    }
    auto envelope = DocumentElement(doc);
    if (LocalName(envelope.name()) != "Envelope") {
        throw TSoapRequestError(std::string("The SOAP request has no Envelope: its document element is <") +
                                envelope.name() + ">");
    }
    auto soapBody = FirstChildElement(envelope, "Body");
    if (!soapBody) throw TSoapRequestError("The SOAP request has no Body");
    auto callElement = FindCallElement(soapBody);
    if (!callElement) throw TSoapRequestError("The SOAP Body names no operation");

    TSoapCall call;
    call.OperationName = LocalName(callElement.name());
    call.OperationNamespace = NamespaceOf(callElement);
    TCallReader reader(soapBody);
    for (auto accessor : callElement.children()) {
        if (accessor.type() != pugi::node_element) continue;
        std::string name(LocalName(accessor.name()));
        std::string value = reader.ValueOf(accessor, name);
        call.Params.emplace_back(std::move(name), std::move(value));
    }
    return call;
}

std::string WriteSoapResponse(std::string_view interfaceNamespace, std::string_view operationName,
                              std::string_view result) {
    pugi::xml_document doc;
    auto body = AppendEnvelope(doc).append_child("SOAP-ENV:Body");
    body.append_attribute("SOAP-ENV:encodingStyle") = kSoapEncodingNs;
    auto response = body.append_child(("NS1:" + std::string(operationName) + "Response").c_str());
    response.append_attribute("xmlns:NS1") = std::string(interfaceNamespace).c_str();
    auto ret = response.append_child("return");
    ret.append_attribute("xsi:type") = "xsd:string";
    ret.text() = XmlSafeText(result).c_str();
    return Save(doc);
}

std::string WriteSoapFault(std::string_view faultCode, std::string_view faultString) {
    pugi::xml_document doc;
    auto fault = AppendEnvelope(doc).append_child("SOAP-ENV:Body").append_child("SOAP-ENV:Fault");
    fault.append_child("faultcode").text() = XmlSafeText(faultCode).c_str();
    // Values from the request or the database sit in the text: on one line, so
    // that no reader of the fault that logs it by lines takes a value for a line.
    fault.append_child("faultstring").text() = EscapeControlCharacters(XmlSafeText(faultString)).c_str();
    fault.append_child("faultactor");
    return Save(doc);
}

std::string XmlSafeText(std::string_view text) {
    static constexpr const char* kReplacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        auto b = static_cast<unsigned char>(text[i]);
        std::size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
        unsigned long code = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
        bool ok = len != 0 && i + len <= text.size();
        for (std::size_t k = 1; ok && k < len; ++k) {
            auto cont = static_cast<unsigned char>(text[i + k]);
            ok = (cont >> 6) == 0x2;
            code = (code << 6) | (cont & 0x3F);
        }
        static constexpr unsigned long kMinForLength[] = {0, 0, 0x80, 0x800, 0x10000};
        if (ok) ok = code >= kMinForLength[len] && IsXmlChar(code);
        if (ok) {
            out.append(text.substr(i, len));
            i += len;
        } else {
            out += kReplacement;
            i += 1;
        }
    }
    return out;
}

}  // namespace fenk::platform
