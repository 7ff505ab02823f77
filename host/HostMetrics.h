#pragma once
// The host's own metrics (requests by module and status, in flight, latency)
// and the text exposition of those together with what the modules report.
#include <prometheus/counter.h>
#include <prometheus/family.h>
#include <prometheus/gauge.h>
#include <prometheus/histogram.h>
#include <prometheus/metric_family.h>
#include <prometheus/registry.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

#include "ServerStats.h"

namespace fenk::host {

// The module label of a request no module answered (unknown path, the host's own endpoints).
inline constexpr const char* kNoModuleLabel = "none";

class THostMetrics {
    struct TModuleSeries;

public:
    THostMetrics();

    // Counts one request from construction to Finish (or destruction: status 500).
    class TRequest {
    public:
        TRequest(THostMetrics& metrics, std::string module);
        ~TRequest();
        TRequest(const TRequest&) = delete;
        TRequest& operator=(const TRequest&) = delete;
        void Finish(int status);

    private:
        THostMetrics& metrics_;
        std::string module_;
        TModuleSeries& series_;
        prometheus::Gauge& inFlight_;
        std::chrono::steady_clock::time_point started_;
        bool finished_ = false;
    };

    // module: a loaded module's name or kNoModuleLabel, never a text of the request.
    TRequest StartRequest(std::string module) { return TRequest(*this, std::move(module)); }

    // The host's families followed by the modules'; a module family whose name
    // the host uses itself is left out.
    std::string Exposition(std::vector<prometheus::MetricFamily> moduleFamilies) const;

    // The HTTP server's traffic (connections, queue, refusals), read at each exposition.
    void SetServerStats(std::function<TServerStats()> stats) { serverStats_ = std::move(stats); }

private:
    std::shared_ptr<prometheus::Registry> registry_;
    prometheus::Family<prometheus::Counter>& requests_;
    prometheus::Family<prometheus::Gauge>& inFlight_;
    prometheus::Family<prometheus::Histogram>& duration_;
    std::function<TServerStats()> serverStats_;

    // The series of one module, found once: a family's Add builds a label map
    // and takes the family's lock, which every request would otherwise do three
    // times. Families keep their series for good, so the references hold.
    struct TModuleSeries {
        prometheus::Gauge& inFlight;
        prometheus::Histogram& duration;
        std::map<int, prometheus::Counter*> requestsByStatus;  // into requests_
    };
    TModuleSeries& SeriesOf(const std::string& module);
    prometheus::Counter& RequestsOf(TModuleSeries& series, const std::string& module, int status);
    std::shared_mutex seriesLock_;
    std::map<std::string, TModuleSeries, std::less<>> series_;
};

// The content type of the text exposition format 0.0.4.
inline constexpr const char* kMetricsContentType = "text/plain; version=0.0.4; charset=utf-8";

}  // namespace fenk::host
