#pragma once
// The connections waiting for a request header (new ones, and kept-alive ones
// between requests), oldest first. They may hold only a share of the
// connection slots: one that comes in past the share asks the one that has
// waited longest to close, so idle connections never take every slot and a
// new client is let in instead of refused. Thread-safe.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace fenk::host {

class TSession;

class TIdleConnections {
public:
    // The waiting of one connection; leaves the list when it goes.
    class TEntry {
    public:
        TEntry(TEntry&& other) noexcept;
        TEntry& operator=(TEntry&&) = delete;
        ~TEntry();

    private:
        friend class TIdleConnections;
        TEntry(TIdleConnections& list, std::uint64_t key) : list_(&list), key_(key) {}
        TIdleConnections* list_;
        std::uint64_t key_;
    };

    explicit TIdleConnections(std::size_t share) : share_(share) {}
    TIdleConnections(const TIdleConnections&) = delete;
    TIdleConnections& operator=(const TIdleConnections&) = delete;

    // Past the share, the longest waiting one is stopped (TSession::Stop closes
    // a connection that still waits for its header, and leaves a busy one be).
    TEntry Enter(const std::shared_ptr<TSession>& session);
    std::size_t Waiting() const;

private:
    void Leave(std::uint64_t key);

    const std::size_t share_;
    mutable std::mutex lock_;
    std::uint64_t nextKey_ = 0;
    std::map<std::uint64_t, std::weak_ptr<TSession>> waiting_;  // by order of entry
};

}  // namespace fenk::host
