/*
 * Keeps one pool of database sessions for each service entry and lends a session to one call at a
 * time. Lease first drops idle sessions that no longer fit, then takes an idle one or reserves a
 * slot for a new connection, or waits until GiveBack frees something; GiveBack returns the session
 * to the idle list or closes it. The counters open_ and inUse_ and the idle list change under the
 * pool's mutex, while connecting, pinging and closing happen outside it, so a slow server does not
 * hold up other calls. Each successful Lease needs one GiveBack with the same lease, or its slot
 * stays taken.
 */
#include "data/SessionPool.h"

#include <sys/stat.h>

#include <atomic>
#include <map>

#include "infrastructure/ServiceLog.h"

namespace fenk {

namespace {

constexpr const char* kSource = "UConnectionAlgemeen";
constexpr unsigned kFallbackPoolSize = 32;
// A session given back less than this long ago may be lent without a ping, provided its connection
// has been quiet since.
constexpr std::chrono::seconds kQuietReuse{1};

// Zero means that no default was set, and PoolSizeFor then uses kFallbackPoolSize.
std::atomic<unsigned> gDefaultPoolSize{0};

// Everything of the entry that decides which database, as whom. Kept only in
// memory, compared, never logged.
std::string Fingerprint(const TWebService& s) {
    // Each text is preceded by its length so that neighbouring values cannot run together: "ab"
    // and "c" give 2:ab;1:c, "a" and "bc" give 1:a;2:bc. A missing user gives "-", an empty one
    // "0:".
    std::string text = s.User ? std::to_string(s.User->size()) + ":" + *s.User : "-";
    for (const std::string* part : {&s.Driver, &s.Host, &s.Instance, &s.Database, &s.UserAsWritten, &s.Password,
                                    &s.OdbcDriver, &s.TargetSessionAttrs, &s.FailoverPartner}) {
        text += ";" + std::to_string(part->size()) + ":" + *part;
    }
    for (int port : s.Ports) text += std::to_string(port) + ",";
    return text + std::to_string(s.Port) + (s.MultiSubnetFailover ? "M" : "");
}

// An embedded database restored or replaced while the service runs is another
// file under the same name: a session of the old one would write to a file
// nobody reads any more. "" for a database server.
std::string FileIdentity(const TWebService& service) {
    if (VendorFromDriver(service.Driver) != DatabaseVendor::SQLite) return {};
    struct stat info {};
    // A file that cannot be read gives "missing", which differs from any device and inode pair, so
    // idle sessions opened on the earlier file count as stale.
    if (stat(SqlitePath(service.Database).c_str(), &info) != 0) return "missing";
    return std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
}

void CloseQuietly(platform::TDatabaseConnection& session) noexcept {
    try {
        session.Close();
    } catch (...) {
    }
}

}  // namespace

TSessionPool::~TSessionPool() { RetireAll(); }

// Moves the idle sessions that must go out of the list. The caller holds mutex_ and closes them
// after releasing it. The test open_ > size_ is made again for each session while open_ falls:
// with 6 open and a size of 4, two sessions go for that reason, taken from the front, where the
// longest idle ones are.
std::vector<TSessionPool::TIdle> TSessionPool::TakeStale(const std::string& fingerprint,
                                                         const std::string& fileIdentity,
                                                         std::chrono::steady_clock::time_point now) {
    std::vector<TIdle> stale;
    for (auto it = idle_.begin(); it != idle_.end();) {
        if (it->lease.fingerprint != fingerprint || it->lease.fileIdentity != fileIdentity ||
            now - it->since > idleLimit_ || open_ > size_) {
            stale.push_back(std::move(*it));
            it = idle_.erase(it);
            --open_;
        } else {
            ++it;
        }
    }
    return stale;
}

// The caller holds mutex_. The session was already counted in open_ while idle, so only inUse_
// rises.
bool TSessionPool::TakeIdle(std::unique_ptr<platform::TDatabaseConnection>& session, TSessionLease& lease,
                            std::chrono::steady_clock::time_point& since) {
    if (idle_.empty()) return false;
    since = idle_.back().since;
    // The most recently used first: its server process and caches are warm.
    session = std::move(idle_.back().session);
    lease = std::move(idle_.back().lease);
    idle_.pop_back();
    ++inUse_;
    return true;
}

TSessionPool::TLeaseResult TSessionPool::Lease(platform::TDatabaseConnection& connection,
                                               const TWebService& service, TSessionLease& lease) {
    const std::string fingerprint = Fingerprint(service);
    const std::string fileIdentity = FileIdentity(service);
    std::unique_ptr<platform::TDatabaseConnection> session;
    std::chrono::steady_clock::time_point since;
    {
        std::unique_lock lock(mutex_);
        // GiveBack compares a lease with this value, so sessions lent under earlier settings are
        // closed when they return.
        fingerprint_ = fingerprint;
        size_ = PoolSizeFor(service);
        idleLimit_ = std::chrono::seconds(service.PoolIdleSeconds);
        std::vector<TIdle> stale = TakeStale(fingerprint, fileIdentity, std::chrono::steady_clock::now());
        // The deadline is fixed once, so a call that is woken but finds the session already taken
        // does not start its wait afresh.
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::seconds(service.PoolWaitSeconds);
        bool waited = false;
        while (!TakeIdle(session, lease, since)) {
            // The slot is counted before the connection is made outside the lock; otherwise
            // several calls could connect at once and exceed size_.
            if (open_ < size_) {
                ++open_;
                ++inUse_;
                break;
            }
            if (!waited) ++leaseWaits_;
            waited = true;
            // A timeout alone does not end the wait: a session or slot that came free at the last
            // moment is still taken by the next round of the loop.
            if (returned_.wait_until(lock, deadline) == std::cv_status::timeout && idle_.empty() &&
                open_ >= size_) {
                ++waitTimeouts_;
                lock.unlock();
                for (TIdle& old : stale) CloseQuietly(*old.session);
                return TLeaseResult::Exhausted;
            }
        }
        lock.unlock();
        for (TIdle& old : stale) CloseQuietly(*old.session);
    }
    if (session) {
        // A session given back a moment ago whose server has sent nothing
        // since is sound without asking: a server that went away has closed it.
        const bool recent = std::chrono::steady_clock::now() - since < kQuietReuse;
        if ((recent && session->QuietSinceLastUse()) || session->Ping()) {
            connection.Swap(*session);
            SetCurrentVendor(VendorFromDriver(service.Driver));
            LogWrite(4, kSource, "bestaande connectie hergebruikt");
            return TLeaseResult::Leased;
        }
        LogWrite(3, kSource, "connectie uit de pool antwoordt niet meer: een nieuwe wordt gemaakt");
        // The lost session's slot stays counted in open_ and inUse_, and the new connection below
        // takes it over.
        CloseQuietly(*session);
    }
    // A new session in the slot reserved above (or the slot of the lost one).
    lease.fingerprint = fingerprint;
    lease.params = DesignTimeParams();
    if (OpenDatabase(connection, service, &lease.params)) {
        // Read again because opening can create an embedded database file. With the earlier
        // "missing" kept, the next lease would take this session for one of another file.
        lease.fileIdentity = FileIdentity(service);
        return TLeaseResult::Leased;
    }
    // Undoes the reservation and wakes one waiting call, which can then use the slot for its own
    // attempt.
    std::lock_guard guard(mutex_);
    --open_;
    --inUse_;
    returned_.notify_one();
    return TLeaseResult::ConnectFailed;
}

void TSessionPool::GiveBack(platform::TDatabaseConnection& connection, const TSessionLease& lease) noexcept {
    auto session = std::make_unique<platform::TDatabaseConnection>();
    connection.Swap(*session);
    // A rollback that fails is not reported; a session still in a transaction afterwards fails the
    // keep test below.
    if (session->InTransaction()) {
        try {
            session->Rollback();
        } catch (...) {
        }
    }
    // The next borrower starts with the data layer's safe default.
    session->SetSavepointsOnEveryGuard(true);
    std::unique_lock lock(mutex_);
    --inUse_;
    // A session that carried a large message is closed: its client buffers
    // would keep that message's size for as long as the session lives.
    const bool keep = session->Usable() && !session->InTransaction() && !session->BuffersGrown() &&
                      lease.fingerprint == fingerprint_ && open_ <= size_;
    if (keep) {
        try {
            idle_.push_back({std::move(session), lease, std::chrono::steady_clock::now()});
        } catch (...) {
        }
    }
    // A session that went into idle_ leaves this pointer empty and keeps its slot. One still held
    // here is about to be closed, so its slot is released before the waiting call is woken.
    if (!keep || session) --open_;
    returned_.notify_one();
    lock.unlock();
    if (session) CloseQuietly(*session);
}

TPoolStatistics TSessionPool::Statistics() const {
    std::lock_guard guard(mutex_);
    return {open_, inUse_, leaseWaits_, waitTimeouts_};
}

void TSessionPool::RetireAll() {
    std::vector<TIdle> idle;
    {
        std::lock_guard guard(mutex_);
        idle.swap(idle_);
        open_ -= idle.size();
    }
    for (TIdle& old : idle) CloseQuietly(*old.session);
}

namespace {

std::mutex gPoolsMutex;

std::map<std::string, std::unique_ptr<TSessionPool>>& Pools() {
    static std::map<std::string, std::unique_ptr<TSessionPool>> pools;
    return pools;
}

// The pointer remains valid after the lock is released, since pools are added to the map but not
// removed while the service runs.
TSessionPool* FindPool(const TWebService& service) {
    std::lock_guard guard(gPoolsMutex);
    const auto found = Pools().find(service.DllFileName);
    return found == Pools().end() ? nullptr : found->second.get();
}

}  // namespace

TSessionPool& SessionPoolFor(const TWebService& service) {
    std::lock_guard guard(gPoolsMutex);
    auto& pool = Pools()[service.DllFileName];
    if (!pool) pool = std::make_unique<TSessionPool>();
    return *pool;
}

void SetDefaultPoolSize(unsigned workers) { gDefaultPoolSize = workers; }

// The entry's own size comes first, then the host's default, then the fallback, so the result is
// at least 1 and a lease can obtain a slot.
std::size_t PoolSizeFor(const TWebService& service) {
    if (service.PoolSize > 0) return static_cast<std::size_t>(service.PoolSize);
    const unsigned workers = gDefaultPoolSize.load();
    return workers > 0 ? workers : kFallbackPoolSize;
}

TPoolStatistics PoolStatisticsFor(const TWebService& service) {
    const TSessionPool* pool = FindPool(service);
    return pool ? pool->Statistics() : TPoolStatistics{};
}

// The pool settings are not part of the fingerprint, so the copy with a wait of zero shares its
// sessions with ordinary calls. A result of true can come with a reason, when every session is in
// use.
bool ProbeDatabase(const TWebService& service, std::string& reason) {
    TWebService quick = service;
    quick.PoolWaitSeconds = 0;  // a probe never queues behind the calls
    TSessionPool& pool = SessionPoolFor(quick);
    platform::TDatabaseConnection connection;
    TSessionLease lease;
    switch (pool.Lease(connection, quick, lease)) {
        case TSessionPool::TLeaseResult::Exhausted:
            reason = "every database session of entry " + service.DllFileName + " is in use";
            return true;  // busy, not broken
        case TSessionPool::TLeaseResult::ConnectFailed:
            reason = "the database of entry " + service.DllFileName + " (driver " + service.Driver +
                     ", database " + service.Database + ") cannot be connected";
            return false;
        case TSessionPool::TLeaseResult::Leased:
            break;
    }
    // Asked here even after a successful lease, because Lease may have skipped its ping for a
    // session used a moment ago.
    const bool answers = connection.Ping();
    reason = answers ? std::string() : "the database of entry " + service.DllFileName + " does not answer";
    pool.GiveBack(connection, lease);
    return answers;
}

}  // namespace fenk
