#pragma once
// What the host can do to a connection of either kind, without knowing it.

namespace fenk::host {

class TSession {
public:
    virtual ~TSession() = default;
    // Thread-safe: an idle connection (waiting for a request header) closes
    // now, a busy one after its answer.
    virtual void Stop() = 0;
};

}  // namespace fenk::host
