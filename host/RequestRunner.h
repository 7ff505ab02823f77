#pragma once
// Where a module call runs. A small request (getversie, a status call) runs on
// the I/O thread that read it while one of a few inline slots is free: handing
// it to a worker and its answer back costs two wake-ups of sleeping threads,
// more than such a call itself. Everything else, and small calls past the
// inline slots, goes to the worker pool. Inline slots plus pool threads are
// WorkerThreads; the server runs one I/O context of two threads per inline
// slot and at most one inline call per context, so accepting, reading and
// the body timers go on while every slot is busy.
// Large bodies stay off the I/O threads, and the threads of one scheduler
// stay few: with 8 on one a 5 MB body took 0.8-0.9 s to read instead of
// 0.15 s with 4 (four contexts of two threads read it in 0.16 s).
// Four slots (6 I/O threads) against two: getversie with 32 connections went
// from 33-36k to 41-43k calls per second at the same CPU per call, and the
// 5 MB applications took as long as before (0.32 s and 0.84 s).
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>

namespace fenk::host {

class TRequestRunner {
public:
    static constexpr std::size_t kInlineSlots = 4;
    static constexpr std::uint64_t kInlineBodyBytes = 64 * 1024;
    // As bodyBytes: the call goes to the worker pool whatever its size.
    static constexpr std::uint64_t kNeverInline = UINT64_MAX;

    // workerThreads: the calls at once in all (at least kInlineSlots + 1).
    explicit TRequestRunner(std::size_t workerThreads) : workers_(workerThreads - kInlineSlots) {}
    TRequestRunner(const TRequestRunner&) = delete;
    TRequestRunner& operator=(const TRequestRunner&) = delete;

    // Runs job now on this thread or on a worker thread. job must not throw.
    template <class F>
    void Run(F job, std::uint64_t bodyBytes) {
        if (bodyBytes <= kInlineBodyBytes && TakeInlineSlot()) {
            job();
            ReturnInlineSlot();
            return;
        }
        boost::asio::post(workers_, std::move(job));
    }

    // Waits for the worker threads to finish what they run.
    void Join() { workers_.join(); }

private:
    bool TakeInlineSlot();
    void ReturnInlineSlot();

    boost::asio::thread_pool workers_;
    std::mutex lock_;
    std::size_t inlineRunning_ = 0;
};

}  // namespace fenk::host
