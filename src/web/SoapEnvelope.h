#pragma once
// SOAP 1.1 envelopes, rpc style with SOAP encoding: reading a call and writing
// a response or a fault.
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fenk::platform {

inline constexpr const char* kSoapEnvelopeNs = "http://schemas.xmlsoap.org/soap/envelope/";
inline constexpr const char* kSoapEncodingNs = "http://schemas.xmlsoap.org/soap/encoding/";
inline constexpr const char* kXsdNs = "http://www.w3.org/2001/XMLSchema";
inline constexpr const char* kXsiNs = "http://www.w3.org/2001/XMLSchema-instance";
inline constexpr const char* kSoapContentType = "text/xml; charset=utf-8";

// A request the SOAP layer cannot serve; what() says what was wrong with it.
class TSoapRequestError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The call element of a request body, with its accessors resolved to text.
struct TSoapCall {
    std::string OperationName;       // local name of the call element
    std::string OperationNamespace;  // its namespace URI, "" when it has none
    // (local name of the accessor, its text) in document order.
    std::vector<std::pair<std::string, std::string>> Params;

    // The value of the accessor of that name, letter case ignored; nullopt when absent.
    std::optional<std::string> Param(std::string_view name) const;
    // The same value moved out of the call (it is left empty); "" when absent.
    std::string TakeParam(std::string_view name);
};

// Prefixes are resolved from the xmlns attributes, so any client's prefix style
// is read the same; accessors written inline or as href="#id" references to
// multiRef elements are both read. Throws TSoapRequestError.
// releaseBody, when set, is called once the body has been copied for parsing:
// its holder may free it then.
TSoapCall ReadSoapCall(std::string_view body, const std::function<void()>& releaseBody = {});

std::string WriteSoapResponse(std::string_view interfaceNamespace, std::string_view operationName,
                              std::string_view result);
// The fault string's line breaks and other control characters are escaped
// (EscapeControlCharacters), after what XML cannot carry became U+FFFD.
std::string WriteSoapFault(std::string_view faultCode, std::string_view faultString);

// Text that can stand in an XML document: invalid UTF-8 and characters XML does
// not allow become U+FFFD.
std::string XmlSafeText(std::string_view text);

}  // namespace fenk::platform
