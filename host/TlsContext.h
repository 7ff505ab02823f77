#pragma once
// The TLS side of the listener: a context built from the [TLS] files, and the
// one in use, which SIGHUP replaces when the files load.
#include <boost/asio/ssl/context.hpp>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "TlsSettings.h"

namespace fenk::host {

// What each TLS connection takes along from its accept on; a reload makes a
// new one, so a connection keeps the context it started with.
struct TTlsEndpoint {
    boost::asio::ssl::context context{boost::asio::ssl::context::tls_server};
    std::vector<std::string> allowedSubjects;  // empty: every verified client certificate
};

// TLS 1.2 and 1.3 only; nullptr with *error naming the key, its file and why.
std::shared_ptr<TTlsEndpoint> LoadTlsEndpoint(const TTlsSettings& settings, std::string* error);

class TTlsEndpointStore {
public:
    // Loads from the settings; false with *error (nothing in use then).
    bool Load(const TTlsSettings& settings, std::string* error);
    // Loads the same files again; false with *error keeps the one in use.
    bool Reload(std::string* error);
    // nullptr while TLS is off.
    std::shared_ptr<TTlsEndpoint> Current() const;

private:
    mutable std::mutex lock_;
    TTlsSettings settings_;
    std::shared_ptr<TTlsEndpoint> current_;
};

}  // namespace fenk::host
