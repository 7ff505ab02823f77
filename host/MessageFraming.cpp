/*
 * Decides from the HTTP version, the Transfer-Encoding values and the presence of Content-Length
 * whether a body's end can be read in one way only. A request without Transfer-Encoding passes at
 * once; conflicts of version and headers are refused next, and only then is the coding list parsed
 * and its order judged. An empty result means the framing is accepted.
 */
#include "MessageFraming.h"

#include "infrastructure/TextHelpers.h"

namespace fenk::host {
namespace {

// The transfer codings in order, names in lower case, parameters dropped.
std::vector<std::string> Codings(const std::vector<std::string_view>& fields) {
    std::vector<std::string> codings;
    for (std::string_view field : fields) {
        std::size_t start = 0;
        while (start <= field.size()) {
            // Without a further comma, end becomes the field's size and start moves one past it,
            // which ends the loop: "gzip, chunked" (13 characters) gives items at 0 and 5, then
            // start is 14.
            const std::size_t end = std::min(field.find(',', start), field.size());
            std::string_view item = field.substr(start, end - start);
            item = item.substr(0, item.find(';'));
            std::string name = Trim(item);
            for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (!name.empty()) codings.push_back(std::move(name));
            start = end + 1;
        }
    }
    return codings;
}

TFramingFault BadRequest(std::string reason) { return {400, std::move(reason)}; }

}  // namespace

std::optional<TFramingFault> CheckFraming(unsigned version,
                                          const std::vector<std::string_view>& transferEncodings,
                                          bool hasContentLength) {
    if (transferEncodings.empty()) return std::nullopt;
    if (version < 11) return BadRequest("Transfer-Encoding in an HTTP/1.0 request");
    if (hasContentLength) return BadRequest("both Transfer-Encoding and Content-Length");
    const std::vector<std::string> codings = Codings(transferEncodings);
    // A value such as "," is present yet names no coding, and back() below needs at least one
    // element.
    if (codings.empty()) return BadRequest("empty Transfer-Encoding");
    if (codings.back() != "chunked")
        return BadRequest("Transfer-Encoding '" + codings.back() + "' is not chunked as the last coding");
    // Either branch returns on the first pass, so only a lone "chunked" is accepted: "chunked,
    // chunked" gives 400, "gzip, chunked" gives 501.
    for (std::size_t i = 0; i + 1 < codings.size(); ++i) {
        if (codings[i] == "chunked") return BadRequest("Transfer-Encoding chunked more than once");
        return TFramingFault{501, "transfer coding '" + codings[i] + "' is not supported"};
    }
    return std::nullopt;
}

}  // namespace fenk::host
