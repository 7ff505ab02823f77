// A small call runs on the thread that read it while an inline slot is free;
// a large one, and small ones past the slots, run on the worker pool.
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <memory>
#include <thread>

#include "RequestRunner.h"

namespace fenk::host {
namespace {

std::thread::id RanOn(TRequestRunner& runner, std::uint64_t bodyBytes) {
    std::promise<std::thread::id> ran;
    auto done = ran.get_future();
    runner.Run([&ran, owned = std::make_unique<int>(1)] { ran.set_value(std::this_thread::get_id()); },
               bodyBytes);
    return done.get();
}

TEST(RequestRunner, SmallCallsRunInlineLargeOnesOnTheWorkers) {
    TRequestRunner runner(32);
    const auto here = std::this_thread::get_id();
    EXPECT_EQ(RanOn(runner, 0), here);
    EXPECT_EQ(RanOn(runner, TRequestRunner::kInlineBodyBytes), here);
    EXPECT_NE(RanOn(runner, TRequestRunner::kInlineBodyBytes + 1), here);
    runner.Join();
}

TEST(RequestRunner, PastTheInlineSlotsASmallCallGoesToTheWorkers) {
    TRequestRunner runner(32);
    const auto here = std::this_thread::get_id();
    // Each call, still running, starts the next one: the first kInlineSlots
    // take the inline slots on this thread, the one after them cannot.
    std::function<void(std::size_t)> nest = [&](std::size_t depth) {
        if (depth == TRequestRunner::kInlineSlots) {
            EXPECT_NE(RanOn(runner, 10), here);
            return;
        }
        runner.Run([&, depth] { nest(depth + 1); }, 10);
    };
    nest(0);
    // All slots given back: inline again.
    EXPECT_EQ(RanOn(runner, 10), here);
    runner.Join();
}

}  // namespace
}  // namespace fenk::host
