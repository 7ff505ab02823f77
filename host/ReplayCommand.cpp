/*
 * Asks a server over HTTP or HTTPS to process one delivery again and turns its answer into an exit
 * code. RunReplay first settles the bearer token, the address and the trust anchors, then calls
 * Ask twice, each time on a new connection: a GET whose JSON answer carries a form token, and a
 * POST that sends this token back with the delivery's number. Network and TLS failures come out of
 * Ask as exceptions, which RunReplay reports through CouldNotAsk.
 */
#include "ReplayCommand.h"

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <iostream>

#include "SecretInput.h"
#include "TlsSettings.h"
#include "infrastructure/Configuration.h"
#include "infrastructure/IniFile.h"
#include "infrastructure/TextHelpers.h"

namespace fenk::host {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

constexpr const char* kModulePath = "/Nb_Olo/beheer/";
// Exit code when no result was obtained, apart from 0 for a result of 0 and 1 for another result.
constexpr int kCouldNotAsk = 2;
constexpr auto kReplayTime = std::chrono::minutes(10);  // a replay processes a whole message

// A URL taken apart. host keeps its brackets and port for the headers, while address and port are
// bare, as the resolver and the certificate check need them.
struct TTarget {
    bool https = false;
    std::string host;  // as in the Host header: "127.0.0.1:8080", "[::1]:8080"
    std::string address;
    std::string port;
    std::string path;  // ends with '/'

    std::string Origin() const { return (https ? "https://" : "http://") + host; }
};

std::optional<TTarget> ParseUrl(const std::string& url, std::string* error) {
    TTarget target;
    std::string rest;
    if (StartsText("https://", url)) {
        target.https = true;
        rest = url.substr(8);
    } else if (StartsText("http://", url)) {
        rest = url.substr(7);
    } else {
        *error = "--url " + url + ": only http:// and https:// addresses are supported";
        return std::nullopt;
    }
    const std::size_t slash = rest.find('/');
    target.host = rest.substr(0, slash);
    target.path = slash == std::string::npos ? "/" : rest.substr(slash);
    if (target.path.back() != '/') target.path += '/';
    std::string hostPart = target.host;
    target.port = target.https ? "443" : "80";
    const std::size_t close = hostPart.find(']');
    const std::size_t colon = hostPart.rfind(':');
    // A colon before the closing bracket belongs to an IPv6 address: in "[::1]" the last colon is
    // at 2 and the bracket at 4, so the default port stays.
    if (colon != std::string::npos && (close == std::string::npos || colon > close)) {
        target.port = hostPart.substr(colon + 1);
        hostPart.erase(colon);
    }
    if (hostPart.size() > 1 && hostPart.front() == '[') hostPart = hostPart.substr(1, hostPart.size() - 2);
    target.address = hostPart;
    if (target.address.empty() || !ParseIntegerText(target.port)) {
        *error = "--url " + url + ": no host and port in it";
        return std::nullopt;
    }
    return target;
}

std::string DefaultUrl(const TIniFile& ini, bool tls) {
    std::string address = ini.ReadString("FenkServer", "ListenAddress", "127.0.0.1");
    // A listener on all addresses names none to connect to, so loopback of the same family takes
    // its place: "::" becomes "::1" and, since it has colons, "[::1]" in the URL.
    if (address == "0.0.0.0" || address.empty()) address = "127.0.0.1";
    if (address == "::") address = "::1";
    if (address.find(':') != std::string::npos) address = "[" + address + "]";
    return (tls ? "https://" : "http://") + address + ":" +
           std::to_string(ini.ReadInteger("FenkServer", "Port", 80)) + kModulePath;
}

// Whom an https server must prove to be: trust anchors and the URL's host.
struct TTlsClient {
    std::optional<std::string> caFile;  // nullopt: the system's CAs
    bool partialChain = false;          // the listener's own certificates count as anchors
    std::optional<std::string> certFile;
    std::optional<std::string> keyFile;
};

// The caller must keep the context alive as long as the stream made from it. A certificate or key
// file that cannot be loaded throws.
std::unique_ptr<ssl::context> MakeClientContext(const TTlsClient& client) {
    auto context = std::make_unique<ssl::context>(ssl::context::tls_client);
    SSL_CTX_set_min_proto_version(context->native_handle(), TLS1_2_VERSION);
    if (client.caFile)
        context->load_verify_file(*client.caFile);
    else
        context->set_default_verify_paths();
    // Lets a chain end at a certificate of the file that is not a self-signed root. Without the
    // flag, a file with just the server's CA-issued certificate would not verify.
    if (client.partialChain)
        X509_VERIFY_PARAM_set_flags(SSL_CTX_get0_param(context->native_handle()), X509_V_FLAG_PARTIAL_CHAIN);
    // keyFile must be set along with certFile, as it is dereferenced on the strength of certFile
    // alone.
    if (client.certFile) {
        context->use_certificate_chain_file(*client.certFile);
        context->use_private_key_file(*client.keyFile, ssl::context::pem);
    }
    context->set_verify_mode(ssl::verify_peer);
    return context;
}

// The server's certificate must name the host of the URL: a DNS name or an IP address.
void ExpectHost(SSL* ssl, const std::string& host) {
    boost::system::error_code ec;
    asio::ip::make_address(host, ec);
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
    // Parsing only tells the two kinds apart: an address is matched against the certificate's IP
    // entries, a name against its DNS names. Only a name is sent as SNI, which does not allow IP
    // literals.
    if (!ec) {
        X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str());
    } else {
        SSL_set_tlsext_host_name(ssl, host.c_str());
        X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size());
    }
}

template <class Stream>
http::response<http::string_body> Exchange(Stream& stream, const TTarget& target,
                                           http::request<http::string_body> request) {
    request.set(http::field::host, target.host);
    // Derives Content-Length from the body, so the body must be complete by now.
    request.prepare_payload();
    http::write(stream, request);
    beast::flat_buffer buffer;
    http::response<http::string_body> response;
    http::read(stream, buffer, response);
    return response;
}

http::response<http::string_body> Ask(const TTarget& target, const TTlsClient& tls,
                                      http::request<http::string_body> request) {
    asio::io_context io;
    tcp::resolver resolver(io);
    const auto endpoints = resolver.resolve(target.address, target.port);
    if (!target.https) {
        beast::tcp_stream stream(io);
        stream.expires_after(kReplayTime);
        stream.connect(endpoints);
        auto response = Exchange(stream, target, std::move(request));
        beast::error_code ignored;
        stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
        return response;
    }
    const auto context = MakeClientContext(tls);
    beast::ssl_stream<beast::tcp_stream> stream(io, *context);
    // Must precede the handshake, which sends the name and checks the certificate against it.
    ExpectHost(stream.native_handle(), target.address);
    beast::get_lowest_layer(stream).expires_after(kReplayTime);
    beast::get_lowest_layer(stream).connect(endpoints);
    stream.handshake(ssl::stream_base::client);
    auto response = Exchange(stream, target, std::move(request));
    beast::error_code ignored;
    // The answer has been read in full, so a peer that drops the connection without a TLS goodbye
    // does no harm to it.
    stream.shutdown(ignored);
    return response;
}

// The value after "name": in a flat JSON answer; nullopt when absent.
std::optional<std::string> JsonField(const std::string& json, const std::string& name) {
    // The colon must follow the quoted name directly. In {"result":0,"error":"x"} the name result
    // gives 0 and error gives x, without its quotes.
    const std::string key = "\"" + name + "\":";
    const std::size_t at = json.find(key);
    if (at == std::string::npos) return std::nullopt;
    std::size_t start = at + key.size();
    if (start < json.size() && json[start] == '"') {
        const std::size_t end = json.find('"', start + 1);
        if (end == std::string::npos) return std::nullopt;
        return json.substr(start + 1, end - start - 1);
    }
    std::size_t end = start;
    while (end < json.size() && json[end] != ',' && json[end] != '}') ++end;
    return json.substr(start, end - start);
}

int CouldNotAsk(const std::string& what) {
    std::cerr << "fenkserver --replay: " << what << '\n';
    return kCouldNotAsk;
}

// The page's token: from --token-file, else [Beheer] Token of FENK.INI;
// nullopt with *error saying why there is none.
std::optional<std::string> Token(const TIniFile& ini, const std::string& iniPath,
                                 const TReplayOptions& options, std::string* error) {
    // A given token file settles the matter: if it cannot be read or is empty, FENK.INI is not
    // tried instead.
    if (options.tokenFile) {
        std::string why;
        auto token = ReadSecretFile(*options.tokenFile, "Token: ", &why);
        if (!token) {
            *error = "--token-file " + why;
            return std::nullopt;
        }
        if (token->empty()) {
            *error = "--token-file " + *options.tokenFile + ": no token in it";
            return std::nullopt;
        }
        return token;
    }
    const std::string written = ini.ReadString("Beheer", "Token", "");
    if (written.empty()) {
        *error = "no token: give --token-file FILE or set [Beheer] Token in " + iniPath;
        return std::nullopt;
    }
    auto token = Decrypt(written, ReadCryptKeys(ini));
    if (!token)
        *error = "[Beheer] Token in " + iniPath +
                 " is not encoded (not hex text): write the output of "
                 "fenkserver --encode there";
    return token;
}

}  // namespace

int RunReplay(const std::string& homeDir, const std::string& id, const TReplayOptions& options) {
    // Digits alone also need no escaping in the form body below.
    if (id.empty() || id.find_first_not_of("0123456789") != std::string::npos)
        return CouldNotAsk("'" + id + "' is not the number of a delivery");
    const std::string iniPath = homeDir + "FENK.INI";
    TIniFile ini;
    ini.LoadFromFile(iniPath);
    std::string error;
    const auto bearer = Token(ini, iniPath, options, &error);
    if (!bearer) return CouldNotAsk(error);
    TTlsSettings listener;
    // Not fatal: default settings replace whatever was read, and a call with both a URL and a CA
    // file needs none of them.
    if (!ReadTlsSettings(ini, homeDir, &listener, &error)) listener = TTlsSettings{};
    const std::string address = options.url ? *options.url : DefaultUrl(ini, listener.Enabled());
    const auto target = ParseUrl(address, &error);
    if (!target) return CouldNotAsk(error);
    TTlsClient tls{options.caFile, false, options.certFile, options.keyFile};
    // Applies to a given URL too: without a CA file, the system's CAs count only when this home
    // has no TLS listener.
    if (!tls.caFile && listener.Enabled()) {
        // The listener of this home presents these very certificates.
        tls.caFile = listener.certificate;
        tls.partialChain = true;
    }
    try {
        // The path ends with '/', so a query or "replay" can be appended as it is.
        http::request<http::string_body> list{http::verb::get, target->path + "?format=json", 11};
        list.set(http::field::authorization, "Bearer " + *bearer);
        const auto page = Ask(*target, tls, list);
        const auto formToken = JsonField(page.body(), "formToken");
        // A 200 without a form token is a failure too, since the POST cannot be built without it.
        if (page.result_int() != 200 || !formToken)
            return CouldNotAsk(address + " answered " + std::to_string(page.result_int()) + ": " +
                               page.body());
        http::request<http::string_body> replay{http::verb::post, target->path + "replay?format=json", 11};
        replay.set(http::field::authorization, "Bearer " + *bearer);
        // The scheme, host and port of the request itself, as a browser sends them for a form on
        // the same site.
        replay.set(http::field::origin, target->Origin());
        replay.set(http::field::content_type, "application/x-www-form-urlencoded");
        replay.body() = "id=" + id + "&csrf=" + *formToken;
        const auto answer = Ask(*target, tls, replay);
        const auto result = JsonField(answer.body(), "result");
        if (answer.result_int() != 200 || !result)
            return CouldNotAsk(address + "replay answered " + std::to_string(answer.result_int()) + ": " +
                               answer.body());
        std::cout << "delivery " << id << " processed again: result " << *result << '\n';
        if (const auto fault = JsonField(answer.body(), "error")) std::cout << *fault << '\n';
        // The result is compared as text, so anything but exactly "0" exits with 1.
        return *result == "0" ? 0 : 1;
    } catch (const std::exception& e) {
        // A connection lost after the POST went out ends here as well, so this exit code does not
        // prove that the delivery was left unprocessed.
        return CouldNotAsk("cannot reach " + address + ": " + e.what());
    }
}

}  // namespace fenk::host
