#pragma once
// How long a request body may take: a grace period to get going, then on
// average at least a minimum rate, never longer than the body time-out. Every
// byte received buys 1/rate seconds, so a client that keeps up never runs out
// and one that trickles is cut soon after the grace.
#include <chrono>
#include <cstdint>

namespace fenk::host {

class TBodyPace {
public:
    using TClock = std::chrono::steady_clock;

    // minBytesPerSecond 0: no minimum rate, only the time-out.
    TBodyPace(TClock::time_point start, std::chrono::seconds grace, std::uint64_t minBytesPerSecond,
              std::chrono::seconds timeout);

    void Received(std::uint64_t bytes) { received_ += bytes; }
    // When the body has to be complete unless more arrives before then.
    TClock::time_point Deadline() const;

private:
    TClock::time_point start_;
    std::chrono::seconds grace_;
    std::uint64_t minBytesPerSecond_;
    std::chrono::seconds timeout_;
    std::uint64_t received_ = 0;
};

}  // namespace fenk::host
