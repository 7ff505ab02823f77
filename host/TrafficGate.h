#pragma once
// The host's admission limits: open connections, requests waiting for a
// worker and the bytes of bodies in transit. Thread-safe; each admission is a
// movable token that gives its share back when it goes.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "ServerStats.h"

namespace fenk::host {

class TTrafficGate;

// One accepted connection: served, or only refused with 503 (because every
// slot is taken, or every slot one address may hold).
class TConnectionSlot {
public:
    enum class TKind { Serve, Refuse };
    enum class TRefusal { None, Full, Address };
    TConnectionSlot(TConnectionSlot&& other) noexcept;
    TConnectionSlot& operator=(TConnectionSlot&&) = delete;
    ~TConnectionSlot();
    TKind Kind() const { return refusal_ == TRefusal::None ? TKind::Serve : TKind::Refuse; }
    TRefusal Refusal() const { return refusal_; }

private:
    friend class TTrafficGate;
    // address: counted against its limit (empty: not counted).
    TConnectionSlot(TTrafficGate& gate, TRefusal refusal, std::string address = {})
        : gate_(&gate), refusal_(refusal), address_(std::move(address)) {}

    TTrafficGate* gate_;
    TRefusal refusal_;
    std::string address_;
};

// The bytes one body holds while it is received or waits for a worker.
class TBodyReservation {
public:
    TBodyReservation() = default;
    explicit TBodyReservation(TTrafficGate& gate) : gate_(&gate) {}
    TBodyReservation(TBodyReservation&& other) noexcept;
    TBodyReservation& operator=(TBodyReservation&& other) noexcept;
    ~TBodyReservation() { Release(); }
    // Holds total bytes from now on; false (holding what it held) past the limit.
    bool GrowTo(std::uint64_t total);
    void Release();

private:
    TTrafficGate* gate_ = nullptr;
    std::uint64_t bytes_ = 0;
};

// A request handed to the workers: queued first, in flight once started.
class TRequestTicket {
public:
    explicit TRequestTicket(TTrafficGate& gate) : gate_(&gate) {}
    TRequestTicket(TRequestTicket&& other) noexcept;
    TRequestTicket& operator=(TRequestTicket&&) = delete;
    ~TRequestTicket();
    void Start();

private:
    TTrafficGate* gate_;
    bool started_ = false;
};

class TTrafficGate {
public:
    struct TLimits {
        std::size_t maxConnections;
        std::size_t maxRefusing;  // refusals being answered at once; past it a connection just closes
        std::size_t maxQueued;
        std::uint64_t maxBodyBytes;
        // Connections served for one peer address (trusted proxies are not counted).
        std::size_t maxPerAddress = SIZE_MAX;
        // Connections waiting for a request header at once; past it the one
        // that has waited longest is closed (see TIdleConnections).
        std::size_t maxWaiting = SIZE_MAX;
    };
    explicit TTrafficGate(const TLimits& limits) : limits_(limits) {}
    TTrafficGate(const TTrafficGate&) = delete;
    TTrafficGate& operator=(const TTrafficGate&) = delete;

    const TLimits& Limits() const { return limits_; }
    // A slot to serve, one to refuse, or none (close at once). address: the
    // peer's, counted against maxPerAddress; empty for a peer that is exempt.
    std::optional<TConnectionSlot> Admit(const std::string& address = {});
    // nullopt when MaxQueuedRequests requests wait already.
    std::optional<TRequestTicket> Queue();
    void CountRefusedRequest() { requestsRefused_.fetch_add(1); }
    void CountSlowBody() { slowBodiesCut_.fetch_add(1); }
    void CountFramingRefused() { framingRefused_.fetch_add(1); }
    TServerStats Snapshot() const;

private:
    friend class TConnectionSlot;
    friend class TBodyReservation;
    friend class TRequestTicket;
    bool TryTake(std::atomic<std::size_t>& counter, std::size_t limit);
    bool TakeAddress(const std::string& address);
    void ReleaseAddress(const std::string& address);
    std::optional<TConnectionSlot> Refuse(TConnectionSlot::TRefusal refusal);
    bool TryReserve(std::uint64_t bytes);
    void ReleaseBody(std::uint64_t bytes);
    void FinishRequest(bool started);
    void TrimAfterBurst();

    const TLimits limits_;
    std::atomic<std::size_t> serving_{0};
    std::atomic<std::size_t> refusing_{0};
    std::mutex addressLock_;
    std::unordered_map<std::string, std::size_t> perAddress_;
    std::atomic<std::size_t> queued_{0};
    std::atomic<std::size_t> inFlight_{0};
    std::atomic<std::uint64_t> bodyBytes_{0};
    std::atomic<std::uint64_t> bytesSinceTrim_{0};
    std::atomic<std::uint64_t> connectionsRefused_{0};
    std::atomic<std::uint64_t> requestsRefused_{0};
    std::atomic<std::uint64_t> slowBodiesCut_{0};
    std::atomic<std::uint64_t> framingRefused_{0};
};

}  // namespace fenk::host
