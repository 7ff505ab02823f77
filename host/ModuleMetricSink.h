#pragma once
// Turns what modules report through their FenkMetricSink into metric families,
// each sample labelled with the module it came from. Names and label names
// that the exposition format does not allow, and samples whose type differs
// from their family's, are dropped.
#include <prometheus/metric_family.h>

#include <map>
#include <string>
#include <vector>

#include "fenk_extension.h"

namespace fenk::host {

class TModuleMetricSink {
public:
    // The sink a module reports into while it is current; valid as long as this object.
    const FenkMetricSink& SinkFor(const std::string& moduleName);

    std::vector<prometheus::MetricFamily> TakeFamilies();

private:
    static void Sample(void* context, const char* family, const char* help, int type,
                       const char* const* labels, std::size_t labelPairs, double value);
    static void Histogram(void* context, const char* family, const char* help, const char* const* labels,
                          std::size_t labelPairs, const double* upperBounds,
                          const unsigned long long* cumulativeCounts, std::size_t bucketCount, double sum,
                          unsigned long long count);

    // nullptr when the name, help or labels cannot be used, or the type does not fit.
    prometheus::MetricFamily* FamilyFor(const char* name, const char* help, prometheus::MetricType type);
    bool LabelsFor(const char* const* labels, std::size_t labelPairs, prometheus::ClientMetric* metric) const;

    FenkMetricSink sink_{};
    std::string module_;
    std::map<std::string, prometheus::MetricFamily> families_;
};

}  // namespace fenk::host
