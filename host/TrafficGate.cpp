/*
 * Counts connections, requests and body bytes against fixed limits and hands each admitted one a
 * movable token whose destructor gives its share back. The counters are atomics, so only the
 * per-address map needs a lock. A token holds a plain pointer to the gate, so the gate must
 * outlive it; moving a token nulls the pointer in the source, which keeps a share from being
 * returned twice. Bytes given back by reservations add up until the last running request ends, and
 * then decide whether the heap is trimmed.
 */
#include "TrafficGate.h"

#include <malloc.h>

#include <utility>

namespace fenk::host {
namespace {

// Below this, what a burst of bodies left behind is not worth a heap walk.
constexpr std::uint64_t kTrimThreshold = 8ull * 1024 * 1024;

}  // namespace

// --- tokens -------------------------------------------------------------------

TConnectionSlot::TConnectionSlot(TConnectionSlot&& other) noexcept
    : gate_(std::exchange(other.gate_, nullptr)),
      refusal_(other.refusal_),
      address_(std::move(other.address_)) {}

TConnectionSlot::~TConnectionSlot() {
    if (gate_ == nullptr) return;
    // A refusal was never counted in serving_ or against an address, so it returns only its place
    // among the refusals.
    if (Kind() == TKind::Refuse) {
        gate_->refusing_.fetch_sub(1);
        return;
    }
    gate_->serving_.fetch_sub(1);
    if (!address_.empty()) gate_->ReleaseAddress(address_);
}

TBodyReservation::TBodyReservation(TBodyReservation&& other) noexcept
    : gate_(std::exchange(other.gate_, nullptr)), bytes_(std::exchange(other.bytes_, 0)) {}

TBodyReservation& TBodyReservation::operator=(TBodyReservation&& other) noexcept {
    if (this != &other) {
        Release();
        gate_ = std::exchange(other.gate_, nullptr);
        bytes_ = std::exchange(other.bytes_, 0);
    }
    return *this;
}

bool TBodyReservation::GrowTo(std::uint64_t total) {
    if (gate_ == nullptr || total <= bytes_) return true;
    // Only the difference is reserved: with 4096 held, GrowTo(10000) asks for 5904. On failure
    // bytes_ stays as it was, so Release still returns the right amount.
    if (!gate_->TryReserve(total - bytes_)) return false;
    bytes_ = total;
    return true;
}

void TBodyReservation::Release() {
    if (gate_ != nullptr && bytes_ > 0) gate_->ReleaseBody(bytes_);
    bytes_ = 0;
}

TRequestTicket::TRequestTicket(TRequestTicket&& other) noexcept
    : gate_(std::exchange(other.gate_, nullptr)), started_(other.started_) {}

TRequestTicket::~TRequestTicket() {
    if (gate_ != nullptr) gate_->FinishRequest(started_);
}

void TRequestTicket::Start() {
    if (gate_ == nullptr || started_) return;
    started_ = true;
    // Counted as in flight before it leaves the queue, so the request is in at least one of the
    // two counters at every moment; the reverse order would leave a gap in which the gate looks
    // idle.
    gate_->inFlight_.fetch_add(1);
    gate_->queued_.fetch_sub(1);
}

// --- gate ---------------------------------------------------------------------

bool TTrafficGate::TryTake(std::atomic<std::size_t>& counter, std::size_t limit) {
    // fetch_add returns the value before the addition: with a limit of 2, callers that see 0 and 1
    // get in, and one that sees 2 takes its increment back. Until then the counter reads above the
    // limit.
    if (counter.fetch_add(1) < limit) return true;
    counter.fetch_sub(1);
    return false;
}

std::optional<TConnectionSlot> TTrafficGate::Admit(const std::string& address) {
    if (!address.empty() && !TakeAddress(address)) return Refuse(TConnectionSlot::TRefusal::Address);
    if (TryTake(serving_, limits_.maxConnections))
        return TConnectionSlot(*this, TConnectionSlot::TRefusal::None, address);
    // No slot exists that would return it later, so the place taken for the address is given back
    // here.
    if (!address.empty()) ReleaseAddress(address);
    return Refuse(TConnectionSlot::TRefusal::Full);
}

std::optional<TConnectionSlot> TTrafficGate::Refuse(TConnectionSlot::TRefusal refusal) {
    connectionsRefused_.fetch_add(1);
    if (TryTake(refusing_, limits_.maxRefusing)) return TConnectionSlot(*this, refusal);
    return std::nullopt;
}

bool TTrafficGate::TakeAddress(const std::string& address) {
    std::lock_guard<std::mutex> guard(addressLock_);
    std::size_t& count = perAddress_[address];
    if (count >= limits_.maxPerAddress) return false;
    ++count;
    return true;
}

void TTrafficGate::ReleaseAddress(const std::string& address) {
    std::lock_guard<std::mutex> guard(addressLock_);
    const auto it = perAddress_.find(address);
    // Dropping the entry at zero keeps the map from growing with each address ever served.
    if (it != perAddress_.end() && --it->second == 0) perAddress_.erase(it);
}

std::optional<TRequestTicket> TTrafficGate::Queue() {
    if (TryTake(queued_, limits_.maxQueued)) return TRequestTicket(*this);
    requestsRefused_.fetch_add(1);
    return std::nullopt;
}

bool TTrafficGate::TryReserve(std::uint64_t bytes) {
    std::uint64_t held = bodyBytes_.load();
    do {
        // Subtracting on the limit's side avoids overflow in held + bytes. With a limit of 100 and
        // 70 held, a request for 40 fails because 70 > 60. When another thread changes the total
        // first, the exchange reloads held and the check runs again.
        if (bytes > limits_.maxBodyBytes || held > limits_.maxBodyBytes - bytes) {
            requestsRefused_.fetch_add(1);
            return false;
        }
    } while (!bodyBytes_.compare_exchange_weak(held, held + bytes));
    return true;
}

void TTrafficGate::ReleaseBody(std::uint64_t bytes) {
    bodyBytes_.fetch_sub(bytes);
    bytesSinceTrim_.fetch_add(bytes);
}

void TTrafficGate::FinishRequest(bool started) {
    if (!started) {
        queued_.fetch_sub(1);
        return;
    }
    // The value before the subtraction is 1 only for the last request in flight.
    if (inFlight_.fetch_sub(1) == 1) TrimAfterBurst();
}

// glibc keeps freed body memory in its arenas; when the last request of a
// burst is done, hand it back so the process does not stay at its peak.
void TTrafficGate::TrimAfterBurst() {
    if (queued_.load() != 0) return;
    if (bytesSinceTrim_.load() < kTrimThreshold) return;
    // Reset before the trim, so that bytes released while it runs count towards the next one.
    bytesSinceTrim_.store(0);
    malloc_trim(0);
}

TServerStats TTrafficGate::Snapshot() const {
    // Each counter is read on its own, so under load the figures need not belong to one instant.
    TServerStats stats;
    stats.connectionsOpen = serving_.load();
    stats.requestsQueued = queued_.load();
    stats.requestsInFlight = inFlight_.load();
    stats.bodyBytesInFlight = bodyBytes_.load();
    stats.connectionsRefused = connectionsRefused_.load();
    stats.requestsRefused = requestsRefused_.load();
    stats.slowBodiesCut = slowBodiesCut_.load();
    stats.framingRefused = framingRefused_.load();
    return stats;
}

}  // namespace fenk::host
