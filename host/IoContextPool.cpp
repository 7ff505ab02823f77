/*
 * Hands out the contexts in turn and runs each on its own threads until Stop; the work guards keep
 * run() from returning while a context is idle.
 */
#include "IoContextPool.h"

namespace fenk::host {

TIoContextPool::TIoContextPool(std::size_t contexts, std::size_t threadsPerContext)
    : threadsPerContext_(threadsPerContext) {
    contexts_.reserve(contexts);
    for (std::size_t i = 0; i < contexts; ++i)
        contexts_.push_back(std::make_unique<TContext>(static_cast<int>(threadsPerContext)));
}

TIoContextPool::~TIoContextPool() { Stop(); }

TIoContextPool::TPlace TIoContextPool::Next() {
    TContext& context = *contexts_[next_];
    next_ = (next_ + 1) % contexts_.size();
    return {context.io, context.lane};
}

void TIoContextPool::Start() {
    for (auto& context : contexts_) {
        for (std::size_t i = 0; i < threadsPerContext_; ++i)
            threads_.emplace_back([&io = context->io] { io.run(); });
    }
}

void TIoContextPool::Stop() {
    // Every context is stopped before the first join, which waits for a run() to return.
    for (auto& context : contexts_) context->io.stop();
    for (auto& thread : threads_) thread.join();
    // A second Stop, such as the destructor's, then joins nothing.
    threads_.clear();
}

}  // namespace fenk::host
