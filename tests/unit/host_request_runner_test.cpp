// Module calls run on the thread that read the request while a slot is free;
// past the slots they wait in order and run on the I/O threads.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <memory>
#include <thread>
#include <vector>

#include "RequestRunner.h"

namespace fenk::host {
namespace {

TEST(RequestRunner, RunsOnTheCallersThreadWhileASlotIsFree) {
    boost::asio::io_context io;
    TRequestRunner runner(io, 2);
    std::thread::id ranOn;
    runner.Run([&ranOn, owned = std::make_unique<int>(1)] { ranOn = std::this_thread::get_id(); });
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    EXPECT_EQ(io.poll(), 0u);  // nothing was handed to another thread
}

TEST(RequestRunner, PastTheSlotsCallsWaitInOrderAndNeverRunMoreAtOnce) {
    boost::asio::io_context io;
    TRequestRunner runner(io, 1);
    std::vector<int> order;
    std::atomic<int> running{0};
    int most = 0;
    auto call = [&](int n) {
        return [&, n] {
            most = std::max(most, ++running);
            order.push_back(n);
            --running;
        };
    };
    // The first call holds the only slot while three more arrive.
    runner.Run([&] {
        most = std::max(most, ++running);
        order.push_back(0);
        for (int n = 1; n <= 3; ++n) runner.Run(call(n));
        EXPECT_EQ(order.size(), 1u);
        --running;
    });
    io.run();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(most, 1);
    // The slot is free again: the next call runs at once.
    runner.Run(call(4));
    EXPECT_EQ(order.back(), 4);
}

}  // namespace
}  // namespace fenk::host
