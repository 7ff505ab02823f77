// What the module reports for /metrics, and how often readiness reaches the database.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>

#include "olo/MessageFunction.h"
#include "service/ModuleMetrics.h"
#include "service/ModuleReadiness.h"

namespace fenk {
namespace {

// Collects samples as "family{label=value,...}" -> value; histograms by their count.
struct RecordingSink {
    std::map<std::string, double> values;
    // The sink carries this object's address and the callbacks write through it. A copied or moved
    // recorder would still write into the original, so it has to stay where it was made.
    FenkMetricSink sink{this, &RecordingSink::Sample, &RecordingSink::Histogram};

    // Labels come as one flat array of names and values by turns, 2 * pairs strings in all. With
    // two pairs, "function", "unknown", "result", "300" becomes {function=unknown,result=300}.
    // Without pairs the key ends in "{}".
    static std::string Key(const char* family, const char* const* labels, size_t pairs) {
        std::string key = std::string(family) + "{";
        for (size_t i = 0; i < pairs; ++i)
            key += std::string(i ? "," : "") + labels[2 * i] + "=" + labels[2 * i + 1];
        return key + "}";
    }
    static void Sample(void* context, const char* family, const char*, int, const char* const* labels,
                       size_t pairs, double value) {
        static_cast<RecordingSink*>(context)->values[Key(family, labels, pairs)] = value;
    }
    // Keeps the count alone, under a key with "_count" behind the braces. Buckets and the sum of
    // the durations depend on times the tests do not compare.
    static void Histogram(void* context, const char* family, const char*, const char* const* labels,
                          size_t pairs, const double*, const unsigned long long*, size_t, double,
                          unsigned long long count) {
        static_cast<RecordingSink*>(context)->values[Key(family, labels, pairs) + "_count"] =
            static_cast<double>(count);
    }
};

// The whole map is compared, so a series too many fails the test just as an absent one does.
// Durations are kept by function and not by result: the message with code 300 and the one of type
// 200 both land under unknown, which makes its count 2.
TEST(ModuleMetrics, MessagesByFunctionAndKnownResultCode) {
    TModuleMetrics metrics;
    metrics.RecordMessage(kFunctionAanbiedenAanvraag, 0, 0.2);
    metrics.RecordMessage(kFunctionAanbiedenAanvraag, 0, 0.3);
    metrics.RecordMessage(kFunctionUnknown, 300, 0.001);
    metrics.RecordMessage(7, 4711, 0.1);            // a code of no meaning is "other"
    metrics.RecordMessage(200, kResultFault, 0.1);  // no such function type
    metrics.RecordDuplicate();
    RecordingSink recorded;
    metrics.Report(recorded.sink);
    const std::map<std::string, double> expected{
        {"olo_messages_total{function=AanbiedenAanvraag,result=0}", 2},
        {"olo_messages_total{function=unknown,result=300}", 1},
        {"olo_messages_total{function=IntrekkenAanvraag,result=other}", 1},
        {"olo_messages_total{function=unknown,result=fault}", 1},
        {"olo_message_duration_seconds{function=AanbiedenAanvraag}_count", 2},
        {"olo_message_duration_seconds{function=unknown}_count", 2},
        {"olo_message_duration_seconds{function=IntrekkenAanvraag}_count", 1},
        {"olo_duplicates_total{}", 1},
    };
    EXPECT_EQ(recorded.values, expected);
}

// A replay gets a series of its own through the label delivery=replay and adds nothing to the
// duration, whose count stays at 1 after two messages. The duplicates counter is reported even at
// 0, unlike the gauge, which needs a figure.
TEST(ModuleMetrics, ReplaysAreMessagesOfTheirOwnSeriesAndOpenFailuresAGauge) {
    TModuleMetrics metrics;
    metrics.RecordMessage(kFunctionAanbiedenAanvraag, 501, 0.2);
    metrics.RecordMessage(kFunctionAanbiedenAanvraag, 0, 0.3, TMessageSource::Replay);
    std::optional<double> open = 3;
    // The provider captures open by reference and is asked at each report, so the reset further
    // down takes effect without registering it again.
    metrics.SetOpenFailuresProvider([&] { return open; });
    RecordingSink recorded;
    metrics.Report(recorded.sink);
    const std::map<std::string, double> expected{
        {"olo_messages_total{function=AanbiedenAanvraag,result=501}", 1},
        {"olo_messages_total{delivery=replay,function=AanbiedenAanvraag,result=0}", 1},
        {"olo_message_duration_seconds{function=AanbiedenAanvraag}_count", 1},
        {"olo_duplicates_total{}", 0},
        {"olo_open_failures{}", 3},
    };
    EXPECT_EQ(recorded.values, expected);
    // No figure (no register, module not ready): no gauge rather than a made-up 0.
    open.reset();
    // A new recorder, since the first one's map still holds the gauge from the earlier report.
    RecordingSink without;
    metrics.Report(without.sink);
    EXPECT_EQ(without.values.count("olo_open_failures{}"), 0u);
}

TEST(ModuleMetrics, PoolFiguresComeFromTheRegisteredProvider) {
    TModuleMetrics metrics;
    // Four different figures, so that two swapped fields would show: open 4, in use 3, waits 10,
    // timeouts 2.
    metrics.SetPoolStatsProvider([] { return TPoolStats{4, 3, 10, 2}; });
    RecordingSink recorded;
    metrics.Report(recorded.sink);
    EXPECT_EQ(recorded.values["olo_pool_sessions_open{}"], 4);
    EXPECT_EQ(recorded.values["olo_pool_sessions_in_use{}"], 3);
    EXPECT_EQ(recorded.values["olo_pool_lease_waits_total{}"], 10);
    EXPECT_EQ(recorded.values["olo_pool_wait_timeouts_total{}"], 2);
    // An empty function takes the provider away, after which the pool series are left out
    // altogether.
    metrics.SetPoolStatsProvider({});
    RecordingSink without;
    metrics.Report(without.sink);
    EXPECT_EQ(without.values.count("olo_pool_sessions_open{}"), 0u);
}

// The cache gets a maximum age of 200 ms and a time budget of 1000 ms. Twenty quick calls share
// the first check; after a pause of 250 ms the answer is too old and a second check runs.
TEST(ReadinessCache, AnswersFromTheLastCheckForItsMaximumAge) {
    std::atomic<int> checks{0};
    TReadinessCache cache(
        [&] {
            // Odd checks are ready and even ones are not, so the answer itself shows which check
            // it came from.
            return TReadiness{++checks % 2 == 1, "down"};
        },
        std::chrono::milliseconds(200), std::chrono::milliseconds(1000));
    for (int i = 0; i < 20; ++i) EXPECT_TRUE(cache.Get().ready);
    EXPECT_EQ(checks.load(), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    const TReadiness second = cache.Get();
    EXPECT_FALSE(second.ready);
    EXPECT_EQ(second.reason, "down");
    EXPECT_EQ(checks.load(), 2);
}

// The check takes 300 ms against a budget of 50 ms. Get() stops waiting and answers not ready,
// while the check runs on. Its result is kept when it ends, so after the pause the answer is ready
// with the count still at 1. The maximum age of 5000 ms keeps a second check from starting within
// the test.
TEST(ReadinessCache, ACheckOverItsBudgetIsNotReadyAndRunsOnlyOnce) {
    std::atomic<int> checks{0};
    TReadinessCache cache(
        [&] {
            ++checks;
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            return TReadiness{true, ""};
        },
        std::chrono::milliseconds(5000), std::chrono::milliseconds(50));
    const TReadiness first = cache.Get();
    EXPECT_FALSE(first.ready);
    EXPECT_EQ(first.reason, "the check did not finish within 50 ms");
    EXPECT_FALSE(cache.Get().ready);  // still the same check running
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_TRUE(cache.Get().ready);
    EXPECT_EQ(checks.load(), 1);
}

}  // namespace
}  // namespace fenk
