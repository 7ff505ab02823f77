/*
 * Measures HTTP requests in prometheus families and renders them as text. A TRequest raises its
 * module's in-flight gauge when built; Finish, called by the owner or by the destructor, lowers
 * it, records the duration and counts the status. Series are cached per module in a map under one
 * shared mutex, so a repeated module and status need only the shared lock. Exposition collects the
 * registry, adds the server's figures if a source is set, and appends the modules' families.
 */
#include "HostMetrics.h"

#include <prometheus/text_serializer.h>

#include <algorithm>

namespace fenk::host {
namespace {

// From a quick version call to a large message on a slow database.
const prometheus::Histogram::BucketBoundaries kLatencyBuckets{0.005, 0.01, 0.025, 0.05, 0.1, 0.25,
                                                              0.5,   1,    2.5,   5,    10,  30};

}  // namespace

// The families live in the registry and the members are only references to them, so registry_ has
// to be declared, and thus built, before them.
THostMetrics::THostMetrics()
    : registry_(std::make_shared<prometheus::Registry>()),
      requests_(prometheus::BuildCounter()
                    .Name("fenk_http_requests_total")
                    .Help("HTTP requests answered, by module and status")
                    .Register(*registry_)),
      inFlight_(prometheus::BuildGauge()
                    .Name("fenk_http_requests_in_flight")
                    .Help("HTTP requests being handled, by module")
                    .Register(*registry_)),
      duration_(prometheus::BuildHistogram()
                    .Name("fenk_http_request_duration_seconds")
                    .Help("Time from a complete request to its answer, by module")
                    .Register(*registry_)) {}

// The initialisers depend on the order of the members in the class: series_ is looked up with
// module_, and inFlight_ is taken from series_. The metrics object has to outlive the request,
// which keeps references into it.
THostMetrics::TRequest::TRequest(THostMetrics& metrics, std::string module)
    : metrics_(metrics),
      module_(std::move(module)),
      series_(metrics.SeriesOf(module_)),
      inFlight_(series_.inFlight),
      started_(std::chrono::steady_clock::now()) {
    inFlight_.Increment();
}

// A request dropped without an answer, as when an exception unwinds its handler, is counted as a
// 500, and the gauge still comes down.
THostMetrics::TRequest::~TRequest() {
    if (!finished_) Finish(500);
}

// Only the first call counts: after Finish(200) the destructor adds nothing. finished_ is a plain
// bool, so calls for one request must not run concurrently.
void THostMetrics::TRequest::Finish(int status) {
    if (finished_) return;
    finished_ = true;
    inFlight_.Decrement();
    const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - started_;
    series_.duration.Observe(seconds.count());
    metrics_.RequestsOf(series_, module_, status).Increment();
}

// The reference stays valid after the lock is released, because std::map does not move its nodes
// on insertion and no entry is erased.
THostMetrics::TModuleSeries& THostMetrics::SeriesOf(const std::string& module) {
    {
        std::shared_lock<std::shared_mutex> reading(seriesLock_);
        if (const auto found = series_.find(module); found != series_.end()) return found->second;
    }
    std::unique_lock<std::shared_mutex> writing(seriesLock_);
    // Looked up again because two first requests for a module can both miss under the shared lock;
    // the second to get the exclusive lock finds the entry made by the first.
    if (const auto found = series_.find(module); found != series_.end()) return found->second;
    return series_
        .emplace(module, TModuleSeries{inFlight_.Add({{"module", module}}),
                                       duration_.Add({{"module", module}}, kLatencyBuckets),
                                       {}})
        .first->second;
}

// A counter is made when its status first occurs for the module. The status map is shared by that
// module's concurrent requests, so it is guarded by seriesLock_ as well.
prometheus::Counter& THostMetrics::RequestsOf(TModuleSeries& series, const std::string& module, int status) {
    {
        std::shared_lock<std::shared_mutex> reading(seriesLock_);
        if (const auto found = series.requestsByStatus.find(status); found != series.requestsByStatus.end())
            return *found->second;
    }
    std::unique_lock<std::shared_mutex> writing(seriesLock_);
    // operator[] gives null for a new status; a pointer already set here means another thread made
    // the counter between the two locks.
    prometheus::Counter*& counter = series.requestsByStatus[status];
    if (!counter) counter = &requests_.Add({{"module", module}, {"status", std::to_string(status)}});
    return *counter;
}

namespace {

// The serializer reads the member that matches the type, so the value has to go there. Anything
// but Counter is stored as a gauge.
prometheus::MetricFamily OneValue(const char* name, const char* help, prometheus::MetricType type,
                                  double value) {
    prometheus::ClientMetric metric;
    if (type == prometheus::MetricType::Counter) {
        metric.counter.value = value;
    } else {
        metric.gauge.value = value;
    }
    return prometheus::MetricFamily{name, help, type, {metric}};
}

void AddServerStats(const TServerStats& stats, std::vector<prometheus::MetricFamily>& families) {
    using prometheus::MetricType;
    const auto d = [](auto value) { return static_cast<double>(value); };
    families.push_back(OneValue("fenk_http_connections_open", "Connections being served", MetricType::Gauge,
                                d(stats.connectionsOpen)));
    families.push_back(OneValue("fenk_http_requests_queued", "Requests read and waiting for a worker thread",
                                MetricType::Gauge, d(stats.requestsQueued)));
    families.push_back(OneValue("fenk_http_body_bytes_in_flight", "Bytes of bodies being received or waiting",
                                MetricType::Gauge, d(stats.bodyBytesInFlight)));
    families.push_back(OneValue("fenk_http_connections_refused_total",
                                "Connections refused past MaxConnections", MetricType::Counter,
                                d(stats.connectionsRefused)));
    families.push_back(OneValue("fenk_http_requests_refused_total",
                                "Requests refused past MaxQueuedRequests or MaxBodyBytesInFlight",
                                MetricType::Counter, d(stats.requestsRefused)));
    families.push_back(OneValue("fenk_http_slow_bodies_cut_total", "Bodies cut for arriving too slowly",
                                MetricType::Counter, d(stats.slowBodiesCut)));
    families.push_back(OneValue("fenk_http_framing_refused_total",
                                "Requests refused for an ambiguous body length", MetricType::Counter,
                                d(stats.framingRefused)));
}

}  // namespace

std::string THostMetrics::Exposition(std::vector<prometheus::MetricFamily> moduleFamilies) const {
    std::vector<prometheus::MetricFamily> families = registry_->Collect();
    // An empty std::function throws when called, hence the test. SetServerStats takes no lock, so
    // it has to run before expositions can overlap with it.
    if (serverStats_) AddServerStats(serverStats_(), families);
    // Fixed before the loop, so that module families are compared with the host's alone, at most
    // three from the registry and seven from the server; two modules reporting the same name both
    // stay.
    const std::size_t own = families.size();
    for (auto& family : moduleFamilies) {
        const bool clash = std::any_of(families.begin(), families.begin() + own, [&](const auto& hostFamily) {
            return hostFamily.name == family.name;
        });
        if (!clash) families.push_back(std::move(family));
    }
    return prometheus::TextSerializer().Serialize(families);
}

}  // namespace fenk::host
