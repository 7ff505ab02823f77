#pragma once
// At most one module call at a time run inline by the threads of one I/O
// context: the other thread of the context goes on reading and writing its
// connections however long that call takes.
#include <atomic>

namespace fenk::host {

class TInlineLane {
public:
    // Holds the lane while it lives; false when another call held it already.
    class TGuard {
    public:
        explicit TGuard(TInlineLane& lane) : lane_(lane.busy_.exchange(true) ? nullptr : &lane) {}
        ~TGuard() {
            if (lane_ != nullptr) lane_->busy_.store(false);
        }
        TGuard(const TGuard&) = delete;
        TGuard& operator=(const TGuard&) = delete;
        explicit operator bool() const { return lane_ != nullptr; }

    private:
        TInlineLane* lane_;
    };

private:
    std::atomic<bool> busy_{false};
};

}  // namespace fenk::host
