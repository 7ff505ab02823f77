#pragma once
// The pool of web modules: made on demand when a request finds none free,
// reused afterwards, at most a fixed number active at once.
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "web/WebModule.h"

namespace fenk::platform {

class TWebModulePool {
public:
    using TFactory = std::function<std::unique_ptr<TWebModule>()>;

    // Returns its module to the pool when it goes out of scope, on every path.
    class TLease {
    public:
        TLease() = default;
        TLease(TLease&& other) noexcept;
        TLease& operator=(TLease&&) = delete;
        ~TLease();
        explicit operator bool() const { return module_ != nullptr; }
        TWebModule& operator*() const { return *module_; }
        TWebModule* operator->() const { return module_.get(); }

    private:
        friend class TWebModulePool;
        TLease(TWebModulePool* pool, std::unique_ptr<TWebModule> module)
            : pool_(pool), module_(std::move(module)) {}
        TWebModulePool* pool_ = nullptr;
        std::unique_ptr<TWebModule> module_;
    };

    TWebModulePool(TFactory factory, std::size_t maxActive);

    // An empty lease when maxActive modules are already active. A new module is
    // made outside the pool's lock, so creations may run at the same time; an
    // exception of the factory passes to the caller and frees the slot.
    TLease Acquire();

    std::size_t ActiveCount() const;
    std::size_t FreeCount() const;
    std::size_t MaxActive() const { return maxActive_; }

private:
    void Release(std::unique_ptr<TWebModule> module);

    TFactory factory_;
    const std::size_t maxActive_;
    mutable std::mutex lock_;
    std::size_t active_ = 0;
    std::vector<std::unique_ptr<TWebModule>> free_;
};

}  // namespace fenk::platform
