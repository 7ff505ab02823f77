#include <gtest/gtest.h>

#include "intake/TokenThrottle.h"

namespace fenk {
namespace {

using namespace std::chrono_literals;
using TClock = TTokenThrottle::TClock;

TEST(TokenThrottle, AFewWrongTokensAtOnceThenOnePerInterval) {
    TTokenThrottle throttle(5, 12s, 64);
    const TClock::time_point t0 = TClock::now();
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(throttle.Wait("10.0.0.1", t0), std::nullopt) << "attempt " << i + 1;
        throttle.Failed("10.0.0.1", t0);
    }
    ASSERT_NE(throttle.Wait("10.0.0.1", t0), std::nullopt);
    EXPECT_EQ(*throttle.Wait("10.0.0.1", t0), 12s);
    EXPECT_EQ(*throttle.Wait("10.0.0.1", t0 + 5s), 7s);
    // Another peer has its own budget.
    EXPECT_EQ(throttle.Wait("10.0.0.2", t0), std::nullopt);

    // One interval later there is room for one, and only one, more.
    EXPECT_EQ(throttle.Wait("10.0.0.1", t0 + 12s), std::nullopt);
    throttle.Failed("10.0.0.1", t0 + 12s);
    EXPECT_NE(throttle.Wait("10.0.0.1", t0 + 12s), std::nullopt);

    // The right token makes the budget whole at once.
    throttle.Succeeded("10.0.0.1");
    EXPECT_EQ(throttle.Wait("10.0.0.1", t0 + 12s), std::nullopt);
}

TEST(TokenThrottle, EveryLoopbackAddressIsOnePeer) {
    TTokenThrottle throttle(2, 10s, 64);
    const TClock::time_point t0 = TClock::now();
    throttle.Failed("127.0.0.1", t0);
    throttle.Failed("127.3.2.1", t0);
    EXPECT_NE(throttle.Wait("127.9.9.9", t0), std::nullopt);
    EXPECT_NE(throttle.Wait("::ffff:127.0.0.5", t0), std::nullopt);
    EXPECT_EQ(throttle.Wait("::1", t0), std::nullopt);
}

TEST(TokenThrottle, AFullTableForgetsWholeBudgetsBeforeDebts) {
    TTokenThrottle throttle(1, 10s, 2);
    const TClock::time_point t0 = TClock::now();
    throttle.Failed("10.0.0.1", t0);        // whole again at t0 + 10 s
    throttle.Failed("10.0.0.2", t0 + 8s);   // whole again at t0 + 18 s
    throttle.Failed("10.0.0.3", t0 + 11s);  // the table is full: 10.0.0.1 goes
    EXPECT_NE(throttle.Wait("10.0.0.2", t0 + 11s), std::nullopt);
    EXPECT_NE(throttle.Wait("10.0.0.3", t0 + 11s), std::nullopt);
    EXPECT_EQ(throttle.Wait("10.0.0.1", t0 + 11s), std::nullopt);
}

}  // namespace
}  // namespace fenk
