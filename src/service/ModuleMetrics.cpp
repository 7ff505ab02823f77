/*
 * Counts messages, processing times and duplicates in a Prometheus registry of its own, and on
 * request hands every figure to the host through its C sink. RecordMessage and RecordDuplicate add
 * to the registry as calls finish. Report walks a collected copy of it, then asks two providers
 * for the pool's figures and the open failures, which are read at that moment and not kept here.
 * The providers are shared between threads under poolLock_, and are copied out under it before
 * they are called.
 */
#include "service/ModuleMetrics.h"

#include <limits>
#include <string>
#include <vector>

#include "olo/MessageFunction.h"
#include "olo/Outcome.h"

namespace fenk {
namespace {

// Upper bounds in seconds, in the ascending order a histogram requires. A call of 0.3 s falls in
// the 0.5 bucket; one longer than 60 s shows up only in the total count.
const prometheus::Histogram::BucketBoundaries kDurationBuckets{0.01, 0.025, 0.05, 0.1, 0.25, 0.5,
                                                               1,    2.5,   5,    10,  30,   60};

// The fault is split off first because kResultFault is a marker and not an answered code;
// kResultNotANumber does go through the lookup.
std::string ResultLabel(int code) {
    if (code == kResultFault) return std::string(FaultResultLabel());
    return ResultLabelOfCode(code);
}

// Label name, value pairs as the sink takes them.
std::vector<const char*> LabelArray(const std::vector<prometheus::ClientMetric::Label>& labels) {
    // Holds pointers into the strings of labels, not copies, so the metric must outlive the array.
    // Two labels give four pointers.
    std::vector<const char*> flat;
    for (const auto& label : labels) {
        flat.push_back(label.name.c_str());
        flat.push_back(label.value.c_str());
    }
    return flat;
}

void ReportMetric(const FenkMetricSink& sink, const prometheus::MetricFamily& family,
                  const prometheus::ClientMetric& metric) {
    const auto labels = LabelArray(metric.label);
    // Counted in pairs, half the length of the array: the sink reads two pointers for each.
    const std::size_t pairs = metric.label.size();
    if (family.type == prometheus::MetricType::Counter) {
        sink.sample(sink.context, family.name.c_str(), family.help.c_str(), FENK_METRIC_COUNTER,
                    labels.data(), pairs, metric.counter.value);
        return;
    }
    if (family.type != prometheus::MetricType::Histogram) return;
    std::vector<double> bounds;
    std::vector<unsigned long long> counts;
    for (const auto& bucket : metric.histogram.bucket) {
        // Nothing is lost by the skip, as the count of that bucket equals sample_count, passed
        // below. Counts are cumulative: calls of 0.02 s and 0.3 s give 0 at bound 0.01, 1 from
        // 0.025 to 0.25 and 2 from 0.5 on.
        if (bucket.upper_bound == std::numeric_limits<double>::infinity()) continue;  // the sink adds +Inf
        bounds.push_back(bucket.upper_bound);
        counts.push_back(bucket.cumulative_count);
    }
    sink.histogram(sink.context, family.name.c_str(), family.help.c_str(), labels.data(), pairs,
                   bounds.data(), counts.data(), bounds.size(), metric.histogram.sample_sum,
                   metric.histogram.sample_count);
}

void ReportValue(const FenkMetricSink& sink, const char* name, const char* help, int type, double value) {
    sink.sample(sink.context, name, help, type, nullptr, 0, value);
}

}  // namespace

TModuleMetrics& TModuleMetrics::Instance() {
    static TModuleMetrics metrics;
    return metrics;
}

// registry_ is declared first in the class and so exists before the families register in it; the
// other three are references into what it owns. The duplicates counter is created here and reports
// 0 from the start, while the two families have no series until a first message.
TModuleMetrics::TModuleMetrics()
    : registry_(std::make_shared<prometheus::Registry>()),
      messages_(prometheus::BuildCounter()
                    .Name("olo_messages_total")
                    .Help("nb_olo_setolo calls by StUF function and result code")
                    .Register(*registry_)),
      duration_(prometheus::BuildHistogram()
                    .Name("olo_message_duration_seconds")
                    .Help("Processing time of nb_olo_setolo calls by StUF function")
                    .Register(*registry_)),
      duplicates_(prometheus::BuildCounter()
                      .Name("olo_duplicates_total")
                      .Help("Deliveries answered with their earlier result")
                      .Register(*registry_)
                      .Add({})) {}

void TModuleMetrics::RecordMessage(unsigned char functionType, int resultCode, double seconds,
                                   TMessageSource source) {
    const std::string function(FunctionTypeName(functionType));
    // The extra label makes a separate series in the same family, so a sum over olo_messages_total
    // includes replays unless it filters on delivery.
    if (source == TMessageSource::Replay) {
        messages_.Add({{"function", function}, {"result", ResultLabel(resultCode)}, {"delivery", "replay"}})
            .Increment();
        return;
    }
    // Add returns the existing series when the labels are already known, so repeated calls add up
    // in one counter.
    messages_.Add({{"function", function}, {"result", ResultLabel(resultCode)}}).Increment();
    // Labelled by function alone, so the time of faults is in here too and cannot be told apart by
    // result.
    duration_.Add({{"function", function}}, kDurationBuckets).Observe(seconds);
}

void TModuleMetrics::RecordDuplicate() { duplicates_.Increment(); }

void TModuleMetrics::SetPoolStatsProvider(TPoolStatsProvider provider) {
    std::lock_guard guard(poolLock_);
    poolStats_ = std::move(provider);
}

void TModuleMetrics::SetOpenFailuresProvider(TOpenFailuresProvider provider) {
    std::lock_guard guard(poolLock_);
    openFailures_ = std::move(provider);
}

void TModuleMetrics::Report(const FenkMetricSink& sink) const {
    for (const auto& family : registry_->Collect()) {
        for (const auto& metric : family.metric) ReportMetric(sink, family, metric);
    }
    ReportPool(sink);
    TOpenFailuresProvider provider;
    {
        // Only the copy is made under the lock. The provider may go to the database, and calling
        // it here would block whoever sets a provider or reads the pool meanwhile.
        std::lock_guard guard(poolLock_);
        provider = openFailures_;
    }
    if (!provider) return;
    // Without a figure the gauge is left out; a 0 would read as no open failures.
    if (const auto open = provider())
        ReportValue(sink, "olo_open_failures", "Failed deliveries of the intake register still open",
                    FENK_METRIC_GAUGE, *open);
}

void TModuleMetrics::ReportPool(const FenkMetricSink& sink) const {
    TPoolStatsProvider provider;
    {
        std::lock_guard guard(poolLock_);
        provider = poolStats_;
    }
    if (!provider) return;
    // One call supplies the four figures below, so they come from the same reading.
    const TPoolStats stats = provider();
    ReportValue(sink, "olo_pool_sessions_open", "Database sessions the pool holds", FENK_METRIC_GAUGE,
                stats.sessionsOpen);
    ReportValue(sink, "olo_pool_sessions_in_use", "Database sessions leased to calls", FENK_METRIC_GAUGE,
                stats.sessionsInUse);
    ReportValue(sink, "olo_pool_lease_waits_total", "Leases that waited for a free session",
                FENK_METRIC_COUNTER, static_cast<double>(stats.leaseWaits));
    ReportValue(sink, "olo_pool_wait_timeouts_total", "Waits for a session that gave up", FENK_METRIC_COUNTER,
                static_cast<double>(stats.waitTimeouts));
}

}  // namespace fenk
