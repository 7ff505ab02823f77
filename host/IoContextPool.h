#pragma once
// The I/O threads of the server: a few I/O contexts, each run by a couple of
// threads of its own. A connection stays on the context it was accepted onto,
// so that its handlers go through a scheduler (and its lock) that only two
// threads share instead of all of them, and a thread that finishes a handler
// mostly takes the next one itself instead of waking another. Each context
// has an inline lane (TInlineLane): one of its threads may run a small module
// call while the other serves the context's connections.
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <cstddef>
#include <memory>
#include <thread>
#include <vector>

#include "InlineLane.h"

namespace fenk::host {

class TIoContextPool {
public:
    TIoContextPool(std::size_t contexts, std::size_t threadsPerContext);
    ~TIoContextPool();
    TIoContextPool(const TIoContextPool&) = delete;
    TIoContextPool& operator=(const TIoContextPool&) = delete;

    // The context of the acceptor, the signals and the server's own timers.
    boost::asio::io_context& First() { return contexts_.front()->io; }
    // Where the next connection goes, in turn: a context and its inline lane.
    // Only from the acceptor's handlers (one at a time).
    struct TPlace {
        boost::asio::io_context& io;
        TInlineLane& lane;
    };
    TPlace Next();

    // Starts the threads of every context, each running until Stop().
    void Start();
    // Stops every context and waits for its threads; again later does nothing.
    void Stop();

private:
    struct TContext {
        explicit TContext(int threads) : io(threads), guard(boost::asio::make_work_guard(io)) {}
        boost::asio::io_context io;
        // A context without a connection keeps running.
        boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard;
        TInlineLane lane;
    };

    std::size_t threadsPerContext_;
    std::vector<std::unique_ptr<TContext>> contexts_;
    std::vector<std::thread> threads_;
    std::size_t next_ = 0;
};

}  // namespace fenk::host
