/*
 * Turns the bytes received so far into the moment by which a body must be complete, so the caller
 * has to ask for the deadline again after each Received.
 */
#include "BodyPace.h"

#include <algorithm>

namespace fenk::host {

TBodyPace::TBodyPace(TClock::time_point start, std::chrono::seconds grace, std::uint64_t minBytesPerSecond,
                     std::chrono::seconds timeout)
    : start_(start), grace_(grace), minBytesPerSecond_(minBytesPerSecond), timeout_(timeout) {}

TBodyPace::TClock::time_point TBodyPace::Deadline() const {
    // Also keeps a zero rate out of the divisions below.
    if (minBytesPerSecond_ == 0) return start_ + timeout_;
    const auto limit = std::chrono::duration_cast<std::chrono::microseconds>(timeout_);
    // In microseconds, split so that neither product can overflow for bodies up to 2^40 bytes.
    const std::uint64_t earnedMicros = received_ / minBytesPerSecond_ * 1000000 +
                                       received_ % minBytesPerSecond_ * 1000000 / minBytesPerSecond_;
    // At 500 bytes per second, 1250 bytes add 2.5 seconds to the grace. Capping the earned time
    // before the addition keeps the signed sum in range.
    const auto allowed = std::chrono::duration_cast<std::chrono::microseconds>(grace_) +
                         std::chrono::microseconds(std::min<std::uint64_t>(earnedMicros, limit.count()));
    return start_ + std::min(allowed, limit);
}

}  // namespace fenk::host
