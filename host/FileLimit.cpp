/*
 * Lifts the soft limit of open files as far as the hard limit allows and derives from the result
 * how many connections to serve by default.
 */
#include "FileLimit.h"

#include <sys/resource.h>

#include <algorithm>

namespace fenk::host {
namespace {

constexpr std::uint64_t kReserve = 128;
// Where the hard limit is "unlimited": what Linux allows a process by default.
constexpr rlim_t kUnlimitedCap = 1u << 20;

}  // namespace

std::uint64_t RaiseFileLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
    const rlim_t wanted = limit.rlim_max == RLIM_INFINITY ? kUnlimitedCap : limit.rlim_max;
    if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= wanted) {
        return limit.rlim_cur == RLIM_INFINITY ? kUnlimitedCap : limit.rlim_cur;
    }
    // Hands the hard limit back unchanged, since an unprivileged process that lowers it cannot
    // raise it again.
    rlimit raised{wanted, limit.rlim_max};
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) return wanted;
    return limit.rlim_cur;
}

int DefaultMaxConnections(std::uint64_t fileLimit) {
    // 1024 files give 896 connections and 200 give 100; 1048576 are clamped to 1000000.
    const std::uint64_t count = fileLimit > 2 * kReserve ? fileLimit - kReserve : fileLimit / 2;
    return static_cast<int>(std::clamp<std::uint64_t>(count, 1, 1000000));
}

}  // namespace fenk::host
