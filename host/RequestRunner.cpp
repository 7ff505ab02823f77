#include "RequestRunner.h"

#include <boost/asio/post.hpp>

namespace fenk::host {

void TRequestRunner::Submit(std::unique_ptr<TJob> job) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (running_ == slots_) {
            waiting_.push_back(std::move(job));
            return;
        }
        ++running_;
    }
    RunInSlot(std::move(job));
}

// The slot passes to the next waiting call, posted rather than run here: the
// caller's own answer waits on this thread's return.
void TRequestRunner::RunInSlot(std::unique_ptr<TJob> job) {
    (*job)();
    job.reset();  // what the call holds goes before the next one starts
    std::lock_guard<std::mutex> guard(lock_);
    if (waiting_.empty()) {
        --running_;
        return;
    }
    boost::asio::post(io_, [this, next = std::move(waiting_.front())]() mutable { RunInSlot(std::move(next)); });
    waiting_.pop_front();
}

}  // namespace fenk::host
