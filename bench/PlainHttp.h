#pragma once
// HTTP over plain sockets with time-outs, for the trickle scenario: a body
// sent one byte at a time, and one-shot calls that must not hang the bench.
#include <chrono>
#include <optional>
#include <string>

namespace fenk::bench {

// A connected loopback socket, closed on destruction.
class TSocket {
public:
    TSocket() = default;
    explicit TSocket(int fd) : fd_(fd) {}
    TSocket(TSocket&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    TSocket& operator=(TSocket&& other) noexcept;
    TSocket(const TSocket&) = delete;
    TSocket& operator=(const TSocket&) = delete;
    ~TSocket();

    // A connection to 127.0.0.1:port, its reads and writes timing out after
    // timeout; nullopt with *error when the connect fails.
    static std::optional<TSocket> Connect(unsigned short port, std::chrono::milliseconds timeout,
                                          std::string* error);

    int Fd() const { return fd_; }
    bool Open() const { return fd_ >= 0; }
    bool SendAll(const std::string& data);
    void Close();

private:
    int fd_ = -1;
};

// One request on a fresh connection with "Connection: close"; the answer's
// status code, or nullopt with *error (refused, reset, timed out).
std::optional<int> OneShotPost(unsigned short port, const std::string& target, const std::string& soapAction,
                               const std::string& body, std::chrono::milliseconds timeout,
                               std::string* error);

}  // namespace fenk::bench
