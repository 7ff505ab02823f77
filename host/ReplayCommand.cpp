/*
 * Asks a running server over HTTP to process a kept delivery again and turns its answer into an
 * exit status. RunReplay checks the id, finds the token and the address, and then makes two
 * requests: a GET that yields the form token and a POST that sends it back with the id. Ask
 * performs one exchange on its own connection, and JsonField picks single values from the answers.
 * Failures to resolve, connect, write or read arrive as exceptions and end in the same status as
 * an unusable answer.
 */
#include "ReplayCommand.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <iostream>

#include "infrastructure/IniFile.h"
#include "infrastructure/TextHelpers.h"
#include "infrastructure/UConfiguratie.h"

namespace fenk::host {
namespace {

namespace http = boost::beast::http;
using tcp = boost::asio::ip::tcp;

constexpr const char* kModulePath = "/Nb_Olo/beheer/";
// Kept apart from 1, which means that the server did answer but with a result other than 0.
constexpr int kCouldNotAsk = 2;

struct TTarget {
    std::string host;  // as in the Host header: "127.0.0.1:8080", "[::1]:8080"
    std::string address;
    std::string port;
    std::string path;  // ends with '/'
};

std::optional<TTarget> ParseUrl(const std::string& url, std::string* error) {
    const std::string scheme = "http://";
    if (!StartsText(scheme, url)) {
        *error = "--url " + url + ": only http:// addresses are supported";
        return std::nullopt;
    }
    const std::string rest = url.substr(scheme.size());
    const std::size_t slash = rest.find('/');
    TTarget target;
    target.host = rest.substr(0, slash);
    target.path = slash == std::string::npos ? "/" : rest.substr(slash);
    // Callers append "replay" or a query directly to the path, so it has to end with a slash.
    if (target.path.back() != '/') target.path += '/';
    std::string hostPart = target.host;
    target.port = "80";
    const std::size_t close = hostPart.find(']');
    const std::size_t colon = hostPart.rfind(':');
    // Only a colon after the closing bracket starts a port. In "[::1]" the last colon is at 2 and
    // the bracket at 4, so the port stays 80.
    if (colon != std::string::npos && (close == std::string::npos || colon > close)) {
        target.port = hostPart.substr(colon + 1);
        hostPart.erase(colon);
    }
    // The resolver takes an IPv6 address without the brackets that the URL and the Host header
    // need.
    if (hostPart.size() > 1 && hostPart.front() == '[') hostPart = hostPart.substr(1, hostPart.size() - 2);
    target.address = hostPart;
    if (target.address.empty() || !ParseIntegerText(target.port)) {
        *error = "--url " + url + ": no host and port in it";
        return std::nullopt;
    }
    return target;
}

std::string DefaultUrl(const TIniFile& ini) {
    std::string address = ini.ReadString("FenkServer", "ListenAddress", "127.0.0.1");
    // A wildcard address tells the server to listen on all interfaces but is no destination to
    // connect to, so the loopback address of the same family replaces it.
    if (address == "0.0.0.0" || address.empty()) address = "127.0.0.1";
    if (address == "::") address = "::1";
    // An IPv6 address needs brackets, or ParseUrl would take its last group for the port: "::1"
    // becomes "[::1]".
    if (address.find(':') != std::string::npos) address = "[" + address + "]";
    return "http://" + address + ":" + std::to_string(ini.ReadInteger("FenkServer", "Port", 80)) +
           kModulePath;
}

http::response<http::string_body> Ask(const TTarget& target, http::request<http::string_body> request) {
    boost::asio::io_context io;
    tcp::resolver resolver(io);
    boost::beast::tcp_stream stream(io);
    stream.expires_after(std::chrono::minutes(10));  // a replay processes a whole message
    stream.connect(resolver.resolve(target.address, target.port));
    request.set(http::field::host, target.host);
    // Sets Content-Length from the body, so it must run after the body is filled in and before the
    // write.
    request.prepare_payload();
    http::write(stream, request);
    boost::beast::flat_buffer buffer;
    http::response<http::string_body> response;
    http::read(stream, buffer, response);
    // The answer is complete by now, so an error while shutting down must not turn it into a
    // failure.
    boost::beast::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
    return response;
}

// The value after "name": in a flat JSON answer; nullopt when absent.
std::optional<std::string> JsonField(const std::string& json, const std::string& name) {
    // The key includes quotes and colon, so there may be no space before the colon or the value.
    // From {"result":0,"error":"x"} the name result gives 0 and error gives x, without quotes.
    const std::string key = "\"" + name + "\":";
    const std::size_t at = json.find(key);
    if (at == std::string::npos) return std::nullopt;
    std::size_t start = at + key.size();
    if (start < json.size() && json[start] == '"') {
        const std::size_t end = json.find('"', start + 1);
        if (end == std::string::npos) return std::nullopt;
        return json.substr(start + 1, end - start - 1);
    }
    // An unquoted value such as a number runs to the next comma or closing brace.
    std::size_t end = start;
    while (end < json.size() && json[end] != ',' && json[end] != '}') ++end;
    return json.substr(start, end - start);
}

int CouldNotAsk(const std::string& what) {
    std::cerr << "fenkserver --replay: " << what << '\n';
    return kCouldNotAsk;
}

}  // namespace

int RunReplay(const std::string& homeDir, const std::string& id, const std::optional<std::string>& url,
              const std::optional<std::string>& token) {
    // Digits only, because the id goes into the form body below without any escaping.
    if (id.empty() || id.find_first_not_of("0123456789") != std::string::npos)
        return CouldNotAsk("'" + id + "' is not the number of a delivery");
    TIniFile ini;
    ini.LoadFromFile(homeDir + "FENK.INI");
    // A token from the command line is used as given; the one from the file is decrypted first.
    const std::string bearer =
        token ? *token : Decrypt(ini.ReadString("Beheer", "Token", ""), ReadCryptKeys(ini));
    if (bearer.empty())
        return CouldNotAsk("no token: give --token or set [Beheer] Token in " + homeDir + "FENK.INI");
    std::string error;
    const std::string address = url ? *url : DefaultUrl(ini);
    const auto target = ParseUrl(address, &error);
    if (!target) return CouldNotAsk(error);
    try {
        http::request<http::string_body> list{http::verb::get, target->path + "?format=json", 11};
        list.set(http::field::authorization, "Bearer " + bearer);
        const auto page = Ask(*target, list);
        // The POST has to carry this value as csrf, which is why the page is fetched first. An
        // answer without it counts as a failure even with status 200.
        const auto formToken = JsonField(page.body(), "formToken");
        if (page.result_int() != 200 || !formToken)
            return CouldNotAsk(address + " answered " + std::to_string(page.result_int()) + ": " +
                               page.body());
        http::request<http::string_body> replay{http::verb::post, target->path + "replay?format=json", 11};
        replay.set(http::field::authorization, "Bearer " + bearer);
        // Names the same host as the Host header that Ask sets, as a browser does when it submits
        // a form from the page itself.
        replay.set(http::field::origin, "http://" + target->host);
        replay.set(http::field::content_type, "application/x-www-form-urlencoded");
        replay.body() = "id=" + id + "&csrf=" + *formToken;
        const auto answer = Ask(*target, replay);
        const auto result = JsonField(answer.body(), "result");
        if (answer.result_int() != 200 || !result)
            return CouldNotAsk(address + "replay answered " + std::to_string(answer.result_int()) + ": " +
                               answer.body());
        std::cout << "delivery " << id << " processed again: result " << *result << '\n';
        // The error text is optional and is printed as well; the exit status depends on result
        // alone.
        if (const auto fault = JsonField(answer.body(), "error")) std::cout << *fault << '\n';
        return *result == "0" ? 0 : 1;
    } catch (const std::exception& e) {
        return CouldNotAsk("cannot reach " + address + ": " + e.what());
    }
}

}  // namespace fenk::host
