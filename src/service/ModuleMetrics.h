#pragma once
// What the module counts for the host's /metrics: messages by function and
// result code, their processing time, duplicates answered and the database
// pool's sessions and waits, replays of kept messages and the register's
// open failures. Thread-safe; label values come only from the
// fixed sets below, never from a message.
#include <prometheus/counter.h>
#include <prometheus/family.h>
#include <prometheus/histogram.h>
#include <prometheus/registry.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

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
// The intake register's open failures; nullopt when there is no figure to give.
using TOpenFailuresProvider = std::function<std::optional<double>()>;

// Where a message came from: the portal's call, or the administration page's replay of a kept one.
enum class TMessageSource { Portal, Replay };

// The result label of a call that ended in a SOAP fault instead of a code.
inline constexpr int kResultFault = -1;
// The result label of an answer that is no number (counted as "other").
inline constexpr int kResultNotANumber = -2;

class TModuleMetrics {
public:
    static TModuleMetrics& Instance();

    // functionType: TReceivedMessage::FunctionType; resultCode: the code answered, or kResultFault.
    // A replay's series carries delivery="replay" besides; its time is not in the histogram,
    // which stays the portal's processing time.
    void RecordMessage(unsigned char functionType, int resultCode, double seconds,
                       TMessageSource source = TMessageSource::Portal);
    // A delivery answered with its earlier result, not processed again.
    void RecordDuplicate();
    // The pool registers how to read its figures; an empty provider removes it.
    void SetPoolStatsProvider(TPoolStatsProvider provider);
    // The gauge olo_open_failures reads this; an empty provider removes it.
    void SetOpenFailuresProvider(TOpenFailuresProvider provider);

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
    TOpenFailuresProvider openFailures_;
};

}  // namespace fenk
