/*
 * Splits the Transfer-Encoding fields of a request into one ordered list of codings and accepts
 * the request only if that list is a lone chunked. A request without such a field passes at once,
 * with or without Content-Length. The checks run from the version to the single coding, and the
 * first that fails decides the status and text of the answer.
 */
#include "MessageFraming.h"

#include "infrastructure/TextHelpers.h"

namespace fenk::host {
namespace {

struct TCoding {
    std::string name;     // lower case
    std::string written;  // as sent, parameters included, for the answer
    bool parameters = false;
};

// The transfer codings in order.
std::vector<TCoding> Codings(const std::vector<std::string_view>& fields) {
    std::vector<TCoding> codings;
    for (std::string_view field : fields) {
        std::size_t start = 0;
        while (start <= field.size()) {
            // Past the last comma find gives npos, which min turns into the field's end; start
            // then becomes size + 1 and the loop ends.
            const std::size_t end = std::min(field.find(',', start), field.size());
            const std::string_view item = field.substr(start, end - start);
            const std::size_t semicolon = item.find(';');
            TCoding coding{Trim(item.substr(0, semicolon)), Trim(item), semicolon != std::string_view::npos};
            for (char& c : coding.name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            // Empty items, as in "gzip,,chunked", are dropped.
            if (!coding.written.empty()) codings.push_back(std::move(coding));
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
    const std::vector<TCoding> codings = Codings(transferEncodings);
    if (codings.empty()) return BadRequest("empty Transfer-Encoding");
    // chunked has no parameters (RFC 9112 section 7): "chunked;q=1" is no
    // framing this host and a proxy in front would both read as chunked.
    const TCoding& last = codings.back();
    if (last.name != "chunked" || last.parameters)
        return BadRequest("Transfer-Encoding '" + last.written + "' is not chunked as the last coding");
    // "chunked, chunked" ends in 400 and "gzip, chunked" in 501; a lone chunked skips the loop.
    for (std::size_t i = 0; i + 1 < codings.size(); ++i) {
        if (codings[i].name == "chunked") return BadRequest("Transfer-Encoding chunked more than once");
        return TFramingFault{501, "transfer coding '" + codings[i].written + "' is not supported"};
    }
    return std::nullopt;
}

}  // namespace fenk::host
