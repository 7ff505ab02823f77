// Module metrics reaching the host's exposition: what a module may report and what is dropped.
#include <gtest/gtest.h>

#include <cmath>

#include "HostMetrics.h"
#include "ModuleMetricSink.h"

namespace fenk::host {
namespace {

// Samples go in through the C-style sink that a module receives, and the tests look at what comes
// out: first the collected families, then the exposition text that joins them with the host's own
// request metrics. Samples that break a rule are dropped without an error, so the tests find them
// by their absence.
void Sample(const FenkMetricSink& sink, const char* family, int type, std::vector<const char*> labels,
            double value) {
    // Labels lie flat as name, value, name, value, so the number of pairs is half the vector's
    // size.
    sink.sample(sink.context, family, "help", type, labels.data(), labels.size() / 2, value);
}

TEST(ModuleMetricSink, KeepsValidSamplesLabelledWithTheModule) {
    TModuleMetricSink collector;
    const FenkMetricSink& sink = collector.SinkFor("Nb_Olo");
    Sample(sink, "olo_messages_total", FENK_METRIC_COUNTER, {"result", "0"}, 3);
    Sample(sink, "olo_bad-name_total", FENK_METRIC_COUNTER, {}, 1);             // no metric name
    Sample(sink, "olo_x_total", FENK_METRIC_COUNTER, {"__reserved", "x"}, 1);   // reserved label name
    Sample(sink, "olo_y_total", FENK_METRIC_COUNTER, {"module", "forged"}, 1);  // the host's label
    Sample(sink, "olo_messages_total", FENK_METRIC_GAUGE, {}, 1);  // type differs from the family's
    Sample(sink, "olo_pool_sessions_in_use", 7, {}, 1);            // no such type
    const double bounds[] = {0.1, 1};
    // The counts are cumulative: 2 values up to 0.1 and 5 up to 1. The total of 6 means that one
    // value lies above the last bound.
    const unsigned long long counts[] = {2, 5};
    sink.histogram(sink.context, "olo_message_duration_seconds", "help", nullptr, 0, bounds, counts, 2, 1.5,
                   6);
    // Cumulative counts cannot fall from 5 to 2, so this whole histogram is dropped.
    const unsigned long long falling[] = {5, 2};
    sink.histogram(sink.context, "olo_other_seconds", "help", nullptr, 0, bounds, falling, 2, 1.5, 6);

    const auto families = collector.TakeFamilies();
    // Only the first counter and the first histogram remain. The histogram is expected at index 0
    // although it was reported later, so the indexes below do not follow the order of reporting.
    ASSERT_EQ(families.size(), 2u);
    const auto& histogram = families[0];
    EXPECT_EQ(histogram.name, "olo_message_duration_seconds");
    ASSERT_EQ(histogram.metric.size(), 1u);
    const auto& buckets = histogram.metric[0].histogram.bucket;
    // Two bounds give three buckets, as an infinite one holding the total of 6 is added.
    ASSERT_EQ(buckets.size(), 3u);
    EXPECT_EQ(buckets[2].cumulative_count, 6u);
    EXPECT_TRUE(std::isinf(buckets[2].upper_bound));
    const auto& counter = families[1];
    EXPECT_EQ(counter.name, "olo_messages_total");
    ASSERT_EQ(counter.metric.size(), 1u);
    // The module label is added in front of the sample's own "result" label.
    ASSERT_EQ(counter.metric[0].label.size(), 2u);
    EXPECT_EQ(counter.metric[0].label[0].name, "module");
    EXPECT_EQ(counter.metric[0].label[0].value, "Nb_Olo");
}

TEST(HostMetrics, ExpositionHoldsRequestsAndModuleFamiliesButNoClash) {
    THostMetrics metrics;
    metrics.StartRequest("Nb_Olo").Finish(200);
    { auto unfinished = metrics.StartRequest(kNoModuleLabel); }  // counts as 500
    TModuleMetricSink collector;
    const FenkMetricSink& sink = collector.SinkFor("Nb_Olo");
    Sample(sink, "olo_duplicates_total", FENK_METRIC_COUNTER, {}, 2);
    // The family name belongs to the host. The value 99 occurs nowhere else, so the last check can
    // search for it to show that the sample was dropped.
    Sample(sink, "fenk_http_requests_total", FENK_METRIC_COUNTER, {}, 99);
    const std::string text = metrics.Exposition(collector.TakeFamilies());
    EXPECT_NE(text.find("fenk_http_requests_total{module=\"Nb_Olo\",status=\"200\"} 1"), std::string::npos);
    EXPECT_NE(text.find("fenk_http_requests_total{module=\"none\",status=\"500\"} 1"), std::string::npos);
    EXPECT_NE(text.find("fenk_http_requests_in_flight{module=\"Nb_Olo\"} 0"), std::string::npos);
    EXPECT_NE(text.find("olo_duplicates_total{module=\"Nb_Olo\"} 2"), std::string::npos);
    EXPECT_EQ(text.find(" 99"), std::string::npos);
}

}  // namespace
}  // namespace fenk::host
