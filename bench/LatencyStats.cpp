/*
 * Collects latencies and failure counts and reports them as quantiles and JSON. Merge joins the
 * samples of several collectors, after which QuantileMs sorts once and later quantiles reuse that
 * order.
 */
#include "LatencyStats.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace fenk::bench {

void TLatencyStats::Merge(const TLatencyStats& other) {
    latencies_.insert(latencies_.end(), other.latencies_.begin(), other.latencies_.end());
    sorted_ = false;
    for (const auto& [what, count] : other.failures_) failures_[what] += count;
}

std::size_t TLatencyStats::FailureCount() const {
    std::size_t total = 0;
    for (const auto& entry : failures_) total += entry.second;
    return total;
}

double TLatencyStats::QuantileMs(double q) const {
    if (latencies_.empty()) return 0;
    if (!sorted_) {
        // Sorting changes mutable members inside a const method, so two threads must not query one
        // object at the same time.
        std::sort(latencies_.begin(), latencies_.end());
        sorted_ = true;
    }
    const auto rank = static_cast<std::size_t>(std::ceil(q * static_cast<double>(latencies_.size())));
    // Ranks start at 1: for five samples and q 0.5, ceil(2.5) is 3, so index 2. A q of 0 gives the
    // smallest sample, and min keeps the index within the list.
    const std::size_t index = std::min(latencies_.size() - 1, rank == 0 ? 0 : rank - 1);
    return std::chrono::duration<double, std::milli>(latencies_[index]).count();
}

double TLatencyStats::MaxMs() const { return QuantileMs(1.0); }

std::string TLatencyStats::FailuresJson() const {
    std::string json = "{";
    for (const auto& [what, count] : failures_) {
        if (json.size() > 1) json += ",";
        json += JsonString(what) + ":" + std::to_string(count);
    }
    return json + "}";
}

std::string JsonString(const std::string& text) {
    std::string json = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            json += '\\';
            // No other byte than quotes, backslashes and control characters is changed. The
            // unsigned cast below keeps UTF-8 bytes from looking negative and being escaped.
            json += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            json += escaped;
        } else {
            json += c;
        }
    }
    return json + "\"";
}

}  // namespace fenk::bench
