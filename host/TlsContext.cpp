/*
 * Builds a server-side TLS context from the configured files and keeps the one in use behind a
 * mutex. A new endpoint is completed before it is published, and callers get shared ownership, so
 * replacing it leaves existing connections alone. File loading happens outside the lock and does
 * not hold up callers of Current.
 */
#include "TlsContext.h"

#include <openssl/ssl.h>

#include <cerrno>
#include <cstring>
#include <fstream>

namespace fenk::host {
namespace {

namespace ssl = boost::asio::ssl;

// Gives texts such as "[TLS] ClientCA=ca.pem: why", so the message leads straight to the entry to
// correct.
std::string FileError(const char* key, const std::string& path, const std::string& why) {
    return std::string("[TLS] ") + key + "=" + path + ": " + why;
}

// Says why a file cannot be opened at all, before OpenSSL's terser words.
bool Readable(const char* key, const std::string& path, std::string* error) {
    std::ifstream file(path);
    if (file) return true;
    *error = FileError(key, path, std::strerror(errno));
    return false;
}

void RestrictProtocols(ssl::context& context) {
    context.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                        ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1 | ssl::context::single_dh_use |
                        ssl::context::no_compression);
    SSL_CTX_set_min_proto_version(context.native_handle(), TLS1_2_VERSION);
    // Clients cannot renegotiate within a connection, and the server's cipher order decides over
    // the client's.
    SSL_CTX_set_options(context.native_handle(), SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE);
}

bool LoadIdentity(const TTlsSettings& settings, ssl::context& context, std::string* error) {
    if (!Readable("Certificate", settings.certificate, error) ||
        !Readable("PrivateKey", settings.privateKey, error))
        return false;
    boost::system::error_code ec;
    context.use_certificate_chain_file(settings.certificate, ec);
    if (ec) {
        *error =
            FileError("Certificate", settings.certificate, "not a PEM certificate chain: " + ec.message());
        return false;
    }
    context.use_private_key_file(settings.privateKey, ssl::context::pem, ec);
    // The certificate has to be loaded by now, since the check compares the key with the one in
    // the context.
    if (ec || SSL_CTX_check_private_key(context.native_handle()) != 1) {
        *error = FileError(
            "PrivateKey", settings.privateKey,
            ec ? "not usable as the PEM private key of " + settings.certificate + ": " + ec.message()
               : "does not belong to the certificate " + settings.certificate);
        return false;
    }
    return true;
}

bool LoadClientCa(const TTlsSettings& settings, ssl::context& context, std::string* error) {
    // Without a ClientCA there is nothing to load, and that counts as success.
    if (settings.clientCa.empty()) return true;
    if (!Readable("ClientCA", settings.clientCa, error)) return false;
    boost::system::error_code ec;
    context.load_verify_file(settings.clientCa, ec);
    // The file is read twice for two uses: load_verify_file makes its certificates trust anchors,
    // while this list holds the CA names sent to clients so they can pick a matching certificate.
    STACK_OF(X509_NAME)* names = ec ? nullptr : SSL_load_client_CA_file(settings.clientCa.c_str());
    if (names == nullptr) {
        *error = FileError("ClientCA", settings.clientCa,
                           "no PEM CA certificate in it" + (ec ? ": " + ec.message() : std::string()));
        return false;
    }
    SSL_CTX_set_client_CA_list(context.native_handle(), names);  // takes ownership
    return true;
}

// Without a session ID context OpenSSL refuses to resume a session whose
// client certificate was verified (internal_error on every resumption).
// Sessions live in one context only: a reload starts with none.
void AllowResumption(ssl::context& context) {
    static constexpr unsigned char kSessionContext[] = "fenkserver";
    // The length leaves out the terminating zero, so the ID is the 10 bytes of the name, within
    // OpenSSL's limit of 32.
    SSL_CTX_set_session_id_context(context.native_handle(), kSessionContext, sizeof kSessionContext - 1);
}

// Three outcomes: a needed certificate fails the handshake when absent; with only a ClientCA the
// client is asked but may send none, though one it sends must verify; with neither, no certificate
// is requested.
ssl::verify_mode VerifyMode(const TTlsSettings& settings) {
    if (settings.ClientCertificateNeeded()) return ssl::verify_peer | ssl::verify_fail_if_no_peer_cert;
    return settings.clientCa.empty() ? ssl::verify_none : ssl::verify_peer;
}

}  // namespace

std::shared_ptr<TTlsEndpoint> LoadTlsEndpoint(const TTlsSettings& settings, std::string* error) {
    auto endpoint = std::make_shared<TTlsEndpoint>();
    RestrictProtocols(endpoint->context);
    // On failure the half-built endpoint is dropped with its last shared_ptr, so a caller never
    // gets a partly configured context.
    if (!LoadIdentity(settings, endpoint->context, error) ||
        !LoadClientCa(settings, endpoint->context, error))
        return nullptr;
    endpoint->context.set_verify_mode(VerifyMode(settings));
    AllowResumption(endpoint->context);
    endpoint->allowedSubjects = settings.allowedSubjects;
    return endpoint;
}

bool TTlsEndpointStore::Load(const TTlsSettings& settings, std::string* error) {
    auto endpoint = LoadTlsEndpoint(settings, error);
    std::lock_guard<std::mutex> guard(lock_);
    // The settings are stored even when loading failed; current_ is then null, which Reload takes
    // as TLS being off.
    settings_ = settings;
    current_ = std::move(endpoint);
    return current_ != nullptr;
}

bool TTlsEndpointStore::Reload(std::string* error) {
    TTlsSettings settings;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // With no endpoint in use there is nothing to replace, so this is success and no file is
        // touched.
        if (!current_) return true;
        settings = settings_;
    }
    auto endpoint = LoadTlsEndpoint(settings, error);
    // current_ has not been touched yet, so new connections go on with the old certificate.
    if (!endpoint) return false;
    std::lock_guard<std::mutex> guard(lock_);
    // The old endpoint lives on until the last connection holding it lets go.
    current_ = std::move(endpoint);
    return true;
}

// The returned copy shares ownership, so it stays valid if a reload swaps current_ right after.
std::shared_ptr<TTlsEndpoint> TTlsEndpointStore::Current() const {
    std::lock_guard<std::mutex> guard(lock_);
    return current_;
}

}  // namespace fenk::host
