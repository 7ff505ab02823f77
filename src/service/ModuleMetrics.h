#pragma once
// What the module counts for the host's /metrics: messages by function and
// result code, their processing time, duplicates answered and the database
// pool's sessions and waits. Thread-safe; label values come only from the
// fixed sets below, never from a message.
#include <prometheus/counter.h>
#include <prometheus/family.h>
#include <prometheus/histogram.h>
#include <prometheus/registry.h>

#include <functional>
#include <memory>
#include <mutex>

#include "fenk_extension.h"

namespace fenk {

// What the session pool reports when asked.
struct TPoolStats {
    double sessionsOpen = 0;
    double sessionsInUse = 0;
    unsigned long long leaseWaits = 0;    // leases that had to wait for a session
    unsigned long long waitTimeouts = 0;  // waits that gave up
};
using TPoolStatsProvider = std::function<TPoolStats()>;

// The result label of a call that ended in a SOAP fault instead of a code.
inline constexpr int kResultFault = -1;
// The result label of an answer that is no number (counted as "other").
inline constexpr int kResultNotANumber = -2;

class TModuleMetrics {
public:
    static TModuleMetrics& Instance();

    // functionType: TOloWorker::FunctionType; resultCode: the code answered, or kResultFault.
    void RecordMessage(unsigned char functionType, int resultCode, double seconds);
    // A delivery answered with its earlier result, not processed again.
    void RecordDuplicate();
    // The pool registers how to read its figures; an empty provider removes it.
    void SetPoolStatsProvider(TPoolStatsProvider provider);

    // Everything through the host's sink.
    void Report(const FenkMetricSink& sink) const;

    TModuleMetrics();  // public for tests; the module uses Instance()

private:
    void ReportPool(const FenkMetricSink& sink) const;

    std::shared_ptr<prometheus::Registry> registry_;
    prometheus::Family<prometheus::Counter>& messages_;
    prometheus::Family<prometheus::Histogram>& duration_;
    prometheus::Counter& duplicates_;
    mutable std::mutex poolLock_;
    TPoolStatsProvider poolStats_;
};

}  // namespace fenk
