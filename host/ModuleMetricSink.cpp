/*
 * Collects the samples that modules report through C callbacks and groups them into Prometheus
 * families by metric name. SinkFor sets the module whose name goes on the samples that follow, the
 * callbacks check each sample and append it, and TakeFamilies hands over the result and starts
 * afresh. Modules that report the same name share one family and are told apart by their module
 * label. A sample is built in a local metric and appended only after its last check, so a refused
 * one leaves no partial data behind.
 */
#include "ModuleMetricSink.h"

#include <prometheus/check_names.h>

#include <cmath>
#include <limits>

namespace fenk::host {

// The same sink is returned for each module and the name is read when a sample arrives, so this
// must be called before each module reports, and one module must finish before the next is set.
const FenkMetricSink& TModuleMetricSink::SinkFor(const std::string& moduleName) {
    module_ = moduleName;
    sink_.context = this;
    sink_.sample = &TModuleMetricSink::Sample;
    sink_.histogram = &TModuleMetricSink::Histogram;
    return sink_;
}

std::vector<prometheus::MetricFamily> TModuleMetricSink::TakeFamilies() {
    std::vector<prometheus::MetricFamily> families;
    for (auto& [name, family] : families_) {
        // A family whose every sample was dropped is left out too.
        if (!family.metric.empty()) families.push_back(std::move(family));
    }
    // Clearing also forgets each family's type and help, so the next collection may define a name
    // anew.
    families_.clear();
    return families;
}

prometheus::MetricFamily* TModuleMetricSink::FamilyFor(const char* name, const char* help,
                                                       prometheus::MetricType type) {
    if (name == nullptr || !prometheus::CheckMetricName(name)) return nullptr;
    // The first report of a name fixes its help and type, even if that sample is dropped
    // afterwards. A later report as another type gets nullptr.
    auto [it, added] = families_.try_emplace(name);
    prometheus::MetricFamily& family = it->second;
    if (added) {
        family.name = name;
        family.help = help != nullptr ? help : "";
        family.type = type;
    }
    return family.type == type ? &family : nullptr;
}

bool TModuleMetricSink::LabelsFor(const char* const* labels, std::size_t labelPairs,
                                  prometheus::ClientMetric* metric) const {
    metric->label.push_back({"module", module_});
    for (std::size_t i = 0; i < labelPairs; ++i) {
        // Labels are a flat list of name and value in turn: two pairs occupy indexes 0 to 3.
        // "module" is refused as a name because the host has already added that label, and a label
        // name may occur only once in a sample.
        const char* name = labels[2 * i];
        const char* value = labels[2 * i + 1];
        if (name == nullptr || value == nullptr || !prometheus::CheckLabelName(name) ||
            std::string_view(name) == "module")
            return false;
        metric->label.push_back({name, value});
    }
    return true;
}

void TModuleMetricSink::Sample(void* context, const char* family, const char* help, int type,
                               const char* const* labels, std::size_t labelPairs, double value) {
    // The callbacks are static to fit the C function pointers; context carries the object that
    // SinkFor stored.
    auto& self = *static_cast<TModuleMetricSink*>(context);
    const bool counter = type == FENK_METRIC_COUNTER;
    if ((!counter && type != FENK_METRIC_GAUGE) || std::isnan(value) || (labelPairs > 0 && labels == nullptr))
        return;
    auto* target = self.FamilyFor(family, help,
                                  counter ? prometheus::MetricType::Counter : prometheus::MetricType::Gauge);
    prometheus::ClientMetric metric;
    if (target == nullptr || !self.LabelsFor(labels, labelPairs, &metric)) return;
    if (counter)
        metric.counter.value = value;
    else
        metric.gauge.value = value;
    target->metric.push_back(std::move(metric));
}

void TModuleMetricSink::Histogram(void* context, const char* family, const char* help,
                                  const char* const* labels, std::size_t labelPairs,
                                  const double* upperBounds, const unsigned long long* cumulativeCounts,
                                  std::size_t bucketCount, double sum, unsigned long long count) {
    auto& self = *static_cast<TModuleMetricSink*>(context);
    if ((labelPairs > 0 && labels == nullptr) || (bucketCount > 0 && (!upperBounds || !cumulativeCounts)))
        return;
    auto* target = self.FamilyFor(family, help, prometheus::MetricType::Histogram);
    prometheus::ClientMetric metric;
    if (target == nullptr || !self.LabelsFor(labels, labelPairs, &metric)) return;
    for (std::size_t i = 0; i < bucketCount; ++i) {
        // Buckets must rise in bound and never fall in count, or the exposition is invalid.
        if (!std::isfinite(upperBounds[i])) return;
        if (i > 0 && (upperBounds[i] <= upperBounds[i - 1] || cumulativeCounts[i] < cumulativeCounts[i - 1]))
            return;
        metric.histogram.bucket.push_back({cumulativeCounts[i], upperBounds[i]});
    }
    // The total may not be below the last cumulative count, since it becomes the infinite bucket.
    // With counts 3 and 7 for bounds 1 and 5, a total of 9 adds a third bucket of 9, while 6 drops
    // the histogram.
    if (bucketCount > 0 && count < cumulativeCounts[bucketCount - 1]) return;
    metric.histogram.bucket.push_back({count, std::numeric_limits<double>::infinity()});
    metric.histogram.sample_count = count;
    metric.histogram.sample_sum = sum;
    target->metric.push_back(std::move(metric));
}

}  // namespace fenk::host
