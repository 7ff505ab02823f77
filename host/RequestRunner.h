#pragma once
// Runs module calls on the I/O threads: a call starts on the thread that read
// its request when fewer than `slots` calls run, so the common case hands
// nothing to another thread (each hand-off is a wake-up of a sleeping thread,
// which cost more than a short call itself). Past `slots` a call waits in
// order and the next call to finish hands its slot on. The server runs
// slots + a few I/O threads, so accepting, timers and reading go on while
// every slot is busy.
#include <boost/asio/io_context.hpp>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>

namespace fenk::host {

class TRequestRunner {
public:
    TRequestRunner(boost::asio::io_context& io, std::size_t slots) : io_(io), slots_(slots) {}
    TRequestRunner(const TRequestRunner&) = delete;
    TRequestRunner& operator=(const TRequestRunner&) = delete;

    // Runs job now on this thread, or later on an I/O thread when all slots are
    // busy. job must not throw; it may be move-only.
    template <class F>
    void Run(F job) {
        Submit(std::make_unique<TJobOf<F>>(std::move(job)));
    }

private:
    struct TJob {
        virtual ~TJob() = default;
        virtual void operator()() = 0;
    };
    template <class F>
    struct TJobOf final : TJob {
        explicit TJobOf(F f) : function(std::move(f)) {}
        void operator()() override { function(); }
        F function;
    };

    void Submit(std::unique_ptr<TJob> job);
    void RunInSlot(std::unique_ptr<TJob> job);

    boost::asio::io_context& io_;
    const std::size_t slots_;
    std::mutex lock_;
    std::size_t running_ = 0;
    std::deque<std::unique_ptr<TJob>> waiting_;
};

}  // namespace fenk::host
