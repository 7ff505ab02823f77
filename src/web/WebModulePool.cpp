/*
 * Lends web modules through leases: Acquire takes an idle module or makes one, and the lease's
 * destructor hands it back. active_ counts modules lent out and those still being made. The pool
 * must outlive its leases, which point back to it.
 */
#include "web/WebModulePool.h"

#include <stdexcept>

namespace fenk::platform {

TWebModulePool::TLease::TLease(TLease&& other) noexcept
    : pool_(other.pool_), module_(std::move(other.module_)) {
    // The emptied lease releases nothing, so active_ drops once per module.
    other.pool_ = nullptr;
}

TWebModulePool::TLease::~TLease() {
    if (pool_ && module_) pool_->Release(std::move(module_));
}

TWebModulePool::TWebModulePool(TFactory factory, std::size_t maxActive)
    : factory_(std::move(factory)), maxActive_(maxActive) {}

TWebModulePool::TLease TWebModulePool::Acquire() {
    {
        std::lock_guard guard(lock_);
        if (active_ >= maxActive_) return {};
        // Counted before the lock is left: with 31 of 32 active, two simultaneous requests cannot
        // both pass the check.
        ++active_;
        if (!free_.empty()) {
            auto module = std::move(free_.back());
            free_.pop_back();
            return TLease(this, std::move(module));
        }
    }
    // The slot counted for this module is given back unless a lease holds it.
    struct TSlot {
        TWebModulePool& pool;
        bool leased = false;
        ~TSlot() {
            if (leased) return;
            std::lock_guard guard(pool.lock_);
            --pool.active_;
        }
    } slot{*this};
    auto module = factory_();
    if (!module) throw std::runtime_error("the web module factory made no web module");
    TLease lease(this, std::move(module));
    // From here the lease gives the slot back; without this line it would be counted down twice.
    slot.leased = true;
    return lease;
}

void TWebModulePool::Release(std::unique_ptr<TWebModule> module) {
    std::lock_guard guard(lock_);
    free_.push_back(std::move(module));
    --active_;
}

std::size_t TWebModulePool::ActiveCount() const {
    std::lock_guard guard(lock_);
    return active_;
}

std::size_t TWebModulePool::FreeCount() const {
    std::lock_guard guard(lock_);
    return free_.size();
}

}  // namespace fenk::platform
