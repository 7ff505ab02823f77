/*
 * Keeps the waiting sessions in a map under rising keys, so that its first element has waited
 * longest; Enter adds one and may evict that first, and the returned entry takes its own key out
 * when destroyed.
 */
#include "IdleConnections.h"

#include <utility>

#include "Session.h"

namespace fenk::host {

// The moved-from entry loses its list, so at most one destructor calls Leave.
TIdleConnections::TEntry::TEntry(TEntry&& other) noexcept
    : list_(std::exchange(other.list_, nullptr)), key_(other.key_) {}

TIdleConnections::TEntry::~TEntry() {
    if (list_ != nullptr) list_->Leave(key_);
}

TIdleConnections::TEntry TIdleConnections::Enter(const std::shared_ptr<TSession>& session) {
    std::weak_ptr<TSession> oldest;
    std::uint64_t key = 0;
    {
        std::lock_guard<std::mutex> guard(lock_);
        key = nextKey_++;
        waiting_.emplace(key, session);
        if (waiting_.size() > share_) {
            oldest = std::move(waiting_.begin()->second);
            waiting_.erase(waiting_.begin());
        }
    }
    // Outside the lock: Stop only posts to the session's own strand.
    if (auto evicted = oldest.lock()) evicted->Stop();
    return TEntry(*this, key);
}

std::size_t TIdleConnections::Waiting() const {
    std::lock_guard<std::mutex> guard(lock_);
    return waiting_.size();
}

void TIdleConnections::Leave(std::uint64_t key) {
    std::lock_guard<std::mutex> guard(lock_);
    // Does nothing for a key that Enter has evicted already.
    waiting_.erase(key);
}

}  // namespace fenk::host
