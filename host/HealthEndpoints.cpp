/*
 * Answers the host's own paths from the current state of the modules and metrics. Readiness asks
 * the loaded modules in turn, while the metrics answer gathers their figures in one sink and has
 * THostMetrics write them out with its own. Handle expects a path that IsHostPath accepts, because
 * whatever is neither of the other two gets the plain "ok".
 */
#include "HealthEndpoints.h"

#include "ModuleMetricSink.h"

namespace fenk::host {
namespace {

constexpr std::string_view kHealthPath = "/healthz";
constexpr std::string_view kReadyPath = "/readyz";
constexpr std::string_view kMetricsPath = "/metrics";
constexpr std::size_t kMaxReasonLength = 200;

// A module's reason goes out on one line of plain text.
std::string OneLine(const std::string& text) {
    // Cuts to 200 bytes, then blanks control characters; a line break left in would look like the
    // start of another module's line. The cast keeps bytes from 0x80 up, as in UTF-8 text, from
    // comparing as negative and being blanked.
    std::string line = text.substr(0, kMaxReasonLength);
    for (char& c : line) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
    }
    return line;
}

}  // namespace

bool THealthEndpoints::IsHostPath(std::string_view path) {
    return path == kHealthPath || path == kReadyPath || path == kMetricsPath;
}

THostResponse THealthEndpoints::Handle(const THostRequest& request, std::string_view path) const {
    if (request.method != "GET" && request.method != "HEAD") {
        THostResponse refused = TextResponse(405, std::string(path) + " answers GET and HEAD only");
        refused.headers.emplace_back("Allow", "GET, HEAD");
        return refused;
    }
    if (path == kReadyPath) return Readiness();
    if (path == kMetricsPath) return Metrics(request.peerAddress);
    return TextResponse(200, "ok");
}

THostResponse THealthEndpoints::Readiness() const {
    std::string reasons;
    // Goes on after a module that is not ready, so one answer names them all.
    for (const auto& loaded : modules_.Modules()) {
        std::string reason;
        if (!loaded.module->Ready(&reason)) reasons += loaded.moduleName + ": " + OneLine(reason) + "\n";
    }
    if (reasons.empty()) return TextResponse(200, "ready");
    THostResponse response = TextResponse(503, "not ready\n" + reasons);
    response.body.pop_back();  // TextResponse ends the text with its own line break
    return response;
}

THostResponse THealthEndpoints::Metrics(const std::string& peerAddress) const {
    if (!metricsAllowFrom_.Contains(peerAddress)) {
        return TextResponse(
            403, "/metrics answers only the addresses of [FenkServer] MetricsAllowFrom, not " + peerAddress);
    }
    TModuleMetricSink sink;
    for (const auto& loaded : modules_.Modules())
        loaded.module->ReportMetrics(sink.SinkFor(loaded.moduleName));
    THostResponse response;
    response.status = 200;
    response.contentType = kMetricsContentType;
    response.body = metrics_.Exposition(sink.TakeFamilies());
    return response;
}

}  // namespace fenk::host
