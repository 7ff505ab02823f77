#include "intake/TokenThrottle.h"

#include <algorithm>

namespace fenk {

TTokenThrottle::TTokenThrottle(unsigned burst, TClock::duration interval, std::size_t maxPeers)
    : burst_(std::max(1u, burst)), interval_(interval), maxPeers_(std::max<std::size_t>(1, maxPeers)) {}

TTokenThrottle& TTokenThrottle::Beheer() {
    static TTokenThrottle throttle(5, std::chrono::seconds(12), 4096);
    return throttle;
}

std::string TTokenThrottle::PeerKey(std::string_view peer) {
    if (peer.substr(0, 4) == "127." || peer.substr(0, 11) == "::ffff:127.") return "127.0.0.0/8";
    return std::string(peer);
}

std::optional<TTokenThrottle::TClock::duration> TTokenThrottle::Wait(std::string_view peer,
                                                                     TClock::time_point now) {
    std::lock_guard guard(lock_);
    const auto found = wholeAt_.find(PeerKey(peer));
    if (found == wholeAt_.end()) return std::nullopt;
    // Room for one more wrong token while the debt is at most burst - 1 intervals.
    const TClock::time_point allowedFrom = found->second - interval_ * (burst_ - 1);
    if (now >= allowedFrom) return std::nullopt;
    return allowedFrom - now;
}

void TTokenThrottle::Failed(std::string_view peer, TClock::time_point now) {
    std::lock_guard guard(lock_);
    std::string key = PeerKey(peer);
    auto found = wholeAt_.find(key);
    if (found == wholeAt_.end()) {
        if (wholeAt_.size() >= maxPeers_) Prune(now);
        found = wholeAt_.emplace(std::move(key), now).first;
    }
    found->second = std::max(found->second, now) + interval_;
}

void TTokenThrottle::Succeeded(std::string_view peer) {
    std::lock_guard guard(lock_);
    wholeAt_.erase(PeerKey(peer));
}

// Forgets the peers whose budget is whole again; when none is, the one
// nearest to it, so a peer that is still paying keeps its debt longest.
void TTokenThrottle::Prune(TClock::time_point now) {
    std::erase_if(wholeAt_, [now](const auto& entry) { return entry.second <= now; });
    if (wholeAt_.size() < maxPeers_) return;
    const auto nearest = std::min_element(wholeAt_.begin(), wholeAt_.end(),
                                          [](const auto& a, const auto& b) { return a.second < b.second; });
    wholeAt_.erase(nearest);
}

}  // namespace fenk
