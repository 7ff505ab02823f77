/*
 * Sends HTTP requests over raw loopback sockets with a time-out on each blocking call. TSocket
 * owns the descriptor, with -1 meaning none, so an early return closes it. OneShotPost connects,
 * sends the whole request, reads until the server closes and then takes the status from the first
 * line.
 */
#include "PlainHttp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace fenk::bench {

TSocket& TSocket::operator=(TSocket&& other) noexcept {
    // Without this test a self-assignment would close the descriptor it is meant to keep.
    if (this != &other) {
        Close();
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

TSocket::~TSocket() { Close(); }

void TSocket::Close() {
    if (fd_ >= 0) ::close(fd_);
    // Makes a second Close, or the destructor after it, do nothing.
    fd_ = -1;
}

std::optional<TSocket> TSocket::Connect(unsigned short port, std::chrono::milliseconds timeout,
                                        std::string* error) {
    TSocket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket.Open()) {
        *error = std::string("socket: ") + std::strerror(errno);
        return std::nullopt;
    }
    // Splits milliseconds into seconds and microseconds: 1500 becomes 1 and 500000. A time-out of
    // zero means waiting without limit.
    timeval tv{static_cast<time_t>(timeout.count() / 1000),
               static_cast<suseconds_t>(timeout.count() % 1000 * 1000)};
    ::setsockopt(socket.fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(socket.fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    const int one = 1;
    ::setsockopt(socket.fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(socket.fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        *error = "connect to 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(errno);
        return std::nullopt;
    }
    return socket;
}

bool TSocket::SendAll(const std::string& data) {
    std::size_t sent = 0;
    while (sent < data.size()) {
        // send may take only part of the data, so the loop continues from the offset. MSG_NOSIGNAL
        // turns a closed peer into an error return instead of a SIGPIPE that would end the
        // process.
        const ssize_t n = ::send(fd_, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

std::optional<int> OneShotPost(unsigned short port, const std::string& target, const std::string& soapAction,
                               const std::string& body, std::chrono::milliseconds timeout,
                               std::string* error) {
    std::optional<TSocket> socket = TSocket::Connect(port, timeout, error);
    if (!socket) return std::nullopt;
    // "Connection: close" is what lets the read loop use the end of the stream as the end of the
    // answer; with a kept connection it would wait for the time-out.
    const std::string request = "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" +
                                "Content-Type: text/xml; charset=utf-8\r\nSOAPAction: \"" + soapAction +
                                "\"\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    if (!socket->SendAll(request)) {
        *error = std::string("send: ") + std::strerror(errno);
        return std::nullopt;
    }
    std::string answer;
    char chunk[16384];
    for (;;) {
        // The time-out applies to each recv, so an answer arriving in small parts may take longer
        // in total.
        const ssize_t n = ::recv(socket->Fd(), chunk, sizeof chunk, 0);
        if (n == 0) break;
        if (n < 0) {
            *error = errno == EAGAIN ? "no answer within the time-out"
                                     : std::string("recv: ") + std::strerror(errno);
            return std::nullopt;
        }
        answer.append(chunk, static_cast<std::size_t>(n));
    }
    // "HTTP/1.1 200 OK"
    if (answer.size() < 12 || answer.compare(0, 5, "HTTP/") != 0) {
        *error = answer.empty() ? "connection closed without an answer" : "not an HTTP answer";
        return std::nullopt;
    }
    // "HTTP/1.1 " is nine characters, so the code starts at offset 9; the length test above
    // ensures its three digits fit.
    return std::atoi(answer.c_str() + 9);
}

}  // namespace fenk::bench
