#pragma once
// Database sessions of one service entry, each lent to one call at a time:
// a call costs its statements, not a connect. A session is checked when it is
// lent and replaced when it no longer answers, retired when FENK.INI changes
// the entry's connection settings or when it was idle for PoolIdleSeconds.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "data/ConnectionSetup.h"
#include "database/DatabaseConnection.h"
#include "infrastructure/Configuration.h"

namespace fenk {

// What an operator or a readiness check may want to know of a pool.
struct TPoolStatistics {
    std::size_t open = 0;                 // sessions connected, lent or idle
    std::size_t inUse = 0;                // sessions lent to a call
    unsigned long long leaseWaits = 0;    // leases that found every session lent and waited
    unsigned long long waitTimeouts = 0;  // of those, leases that gave up after PoolWaitSeconds
};

// A session lent to a call: give it back through its pool.
struct TSessionLease {
    std::string fingerprint;   // the entry's connection settings it was opened with
    TConnectionParams params;  // the connection component's parameter list as opened
    std::string fileIdentity;  // an embedded database's file (device and inode) as opened
};

class TSessionPool {
public:
    enum class TLeaseResult { Leased, Exhausted, ConnectFailed };

    TSessionPool() = default;
    ~TSessionPool();
    TSessionPool(const TSessionPool&) = delete;
    TSessionPool& operator=(const TSessionPool&) = delete;

    // Lends a session of the entry to connection (which must hold none): an
    // idle one that still answers, else a new one (OpenDatabase with its log
    // lines). Exhausted: every session stayed lent for PoolWaitSeconds.
    TLeaseResult Lease(platform::TDatabaseConnection& connection, const TWebService& service,
                       TSessionLease& lease);
    // Takes the session back from connection, rolled back if a transaction is
    // still open; a lost session or one of other settings is closed.
    void GiveBack(platform::TDatabaseConnection& connection, const TSessionLease& lease) noexcept;

    TPoolStatistics Statistics() const;
    // Closes every idle session (lent ones close when given back).
    void RetireAll();

private:
    struct TIdle {
        std::unique_ptr<platform::TDatabaseConnection> session;
        TSessionLease lease;
        std::chrono::steady_clock::time_point since;
    };
    std::vector<TIdle> TakeStale(const std::string& fingerprint, const std::string& fileIdentity,
                                 std::chrono::steady_clock::time_point now);
    bool TakeIdle(std::unique_ptr<platform::TDatabaseConnection>& session, TSessionLease& lease,
                  std::chrono::steady_clock::time_point& since);

    mutable std::mutex mutex_;
    std::condition_variable returned_;
    std::vector<TIdle> idle_;
    std::string fingerprint_;  // of the entry's settings most recently leased with
    std::size_t size_ = 1;
    std::chrono::seconds idleLimit_{300};
    std::size_t open_ = 0;
    std::size_t inUse_ = 0;
    unsigned long long leaseWaits_ = 0;
    unsigned long long waitTimeouts_ = 0;
};

// The pool of a service entry (by its module file name); made on first use.
TSessionPool& SessionPoolFor(const TWebService& service);
// The size of a pool whose entry has no PoolSize: the host's worker count.
void SetDefaultPoolSize(unsigned workers);
std::size_t PoolSizeFor(const TWebService& service);

// Statistics of the entry's pool (all zero when it has none yet).
TPoolStatistics PoolStatisticsFor(const TWebService& service);
// Readiness: does the entry's database answer through its pool? reason says
// why not (or that every session is lent); it never holds credentials.
bool ProbeDatabase(const TWebService& service, std::string& reason);

}  // namespace fenk
