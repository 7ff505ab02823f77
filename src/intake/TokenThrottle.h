#pragma once
// A budget of wrong tokens per peer, so the administration page's token
// cannot be guessed at the speed of a connection: each peer may give a few
// wrong tokens at once, then one more per interval. A peer whose budget is
// spent is refused without its token being compared, until it has one again.
#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace fenk {

class TTokenThrottle {
public:
    using TClock = std::chrono::steady_clock;

    // burst wrong tokens at once, then one per interval; at most maxPeers
    // peers are remembered (those whose budget is whole again go first).
    TTokenThrottle(unsigned burst, TClock::duration interval, std::size_t maxPeers);

    // How long the peer must wait before a token of it is compared again;
    // nullopt when it may try now.
    std::optional<TClock::duration> Wait(std::string_view peer, TClock::time_point now);
    // A wrong token from the peer spends one of its budget.
    void Failed(std::string_view peer, TClock::time_point now);
    // The right token: the peer's budget is whole again.
    void Succeeded(std::string_view peer);

    // The page's own: five wrong tokens, then one every 12 seconds.
    static TTokenThrottle& Beheer();

private:
    // Addresses that one client can use all of count as one peer: every
    // address of 127.0.0.0/8 is the same machine.
    static std::string PeerKey(std::string_view peer);
    void Prune(TClock::time_point now);

    const unsigned burst_;
    const TClock::duration interval_;
    const std::size_t maxPeers_;
    std::mutex lock_;
    // Per peer the time at which its whole budget is back (a theoretical
    // arrival time: each wrong token moves it one interval on).
    std::unordered_map<std::string, TClock::time_point> wholeAt_;
};

}  // namespace fenk
