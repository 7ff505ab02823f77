#pragma once
// Latencies of one run, merged over the client threads.
#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace fenk::bench {

class TLatencyStats {
public:
    void Add(std::chrono::nanoseconds latency) { latencies_.push_back(latency); }
    void AddFailure(const std::string& what) { ++failures_[what]; }
    void Merge(const TLatencyStats& other);

    std::size_t Count() const { return latencies_.size(); }
    std::size_t FailureCount() const;
    // The q-quantile in milliseconds (nearest rank); 0 without samples.
    double QuantileMs(double q) const;
    double MaxMs() const;
    // "what": count pairs as a JSON object.
    std::string FailuresJson() const;

private:
    mutable std::vector<std::chrono::nanoseconds> latencies_;
    mutable bool sorted_ = false;
    std::map<std::string, std::size_t> failures_;
};

// Text as a JSON string literal.
std::string JsonString(const std::string& text);

}  // namespace fenk::bench
