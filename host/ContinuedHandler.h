#pragma once
// A completion handler that says it continues the operation that started it
// (asio's is_continuation hook). An I/O operation started at the end of a
// handler that completes at once (data already there, a write that fits the
// socket) then runs on the thread that started it, after that handler
// returns, instead of waking the context's other thread out of its wait for
// events only to find the work taken. Only for operations started as the last
// thing a handler does: what it queues waits until that handler returns.
#include <type_traits>
#include <utility>

namespace fenk::host {

template <class Handler>
class TContinuedHandler {
public:
    explicit TContinuedHandler(Handler handler) : handler_(std::move(handler)) {}

    template <class... Args>
    void operator()(Args&&... args) {
        handler_(std::forward<Args>(args)...);
    }

    friend bool asio_handler_is_continuation(TContinuedHandler*) { return true; }

private:
    Handler handler_;
};

template <class Handler>
TContinuedHandler<std::decay_t<Handler>> Continued(Handler&& handler) {
    return TContinuedHandler<std::decay_t<Handler>>(std::forward<Handler>(handler));
}

}  // namespace fenk::host
