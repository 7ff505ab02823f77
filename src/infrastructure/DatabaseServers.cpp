/*
 * Turns the Host and Port texts of a service entry into servers and checks the driver and session
 * settings beside them. SplitHostList and ParsePortList each take one text apart, and PairServers
 * joins their results by position. A text that does not fit gives an error and an empty list; no
 * state is kept between calls.
 */
#include "infrastructure/DatabaseServers.h"

#include <limits>

#include "infrastructure/TextHelpers.h"

namespace fenk {

namespace {

// Serves both the check and the error text, which lists the values in this order.
constexpr const char* kTargetSessionAttrs[] = {"any",     "read-write", "read-only",
                                               "primary", "standby",    "prefer-standby"};

// Empty parts are kept: "a,,b" gives three and "" gives one, so the result is never empty.
std::vector<std::string> SplitOnCommas(std::string_view text) {
    std::vector<std::string> parts;
    for (std::size_t start = 0;;) {
        const std::size_t comma = text.find(',', start);
        // For the last part comma is npos; the count then exceeds what is left and substr stops at
        // the end.
        parts.push_back(TrimSpaces(text.substr(start, comma - start)));
        if (comma == std::string_view::npos) return parts;
        start = comma + 1;
    }
}

}  // namespace

TPortList ParsePortList(std::string_view text, int dflt) {
    TPortList list;
    const std::string trimmed = TrimSpaces(text);
    if (trimmed.find(',') == std::string::npos) {
        const std::optional<long long> port = ParseIntegerText(trimmed);
        // Checked before the cast, so a number too large for int gives dflt.
        const bool fits =
            port && *port >= std::numeric_limits<int>::min() && *port <= std::numeric_limits<int>::max();
        list.ports.push_back(fits ? static_cast<int>(*port) : dflt);
        return list;
    }
    for (const std::string& part : SplitOnCommas(trimmed)) {
        const std::optional<long long> port = ParseIntegerText(part);
        if (!port || *port < 1 || *port > 65535) {
            // Drops the ports already read, so no partial list is returned.
            list.ports.clear();
            list.error = "Port list " + trimmed + ": '" + part + "' is not a port number";
            return list;
        }
        list.ports.push_back(static_cast<int>(*port));
    }
    return list;
}

std::vector<std::string> SplitHostList(std::string_view text) { return SplitOnCommas(text); }

TServerList PairServers(const std::vector<std::string>& hosts, const std::vector<int>& ports) {
    TServerList list;
    if (hosts.size() > 1) {
        for (const std::string& host : hosts) {
            if (host.empty()) {
                list.error = "Host list has an empty element";
                return list;
            }
        }
    }
    // Two hosts with ports 5432,5433 pair up one to one; three ports for two hosts are refused.
    if (ports.size() != 1 && ports.size() != hosts.size()) {
        list.error = "Port lists " + std::to_string(ports.size()) + " ports for " +
                     std::to_string(hosts.size()) + (hosts.size() == 1 ? " host" : " hosts") +
                     " (one port for all, or one per host)";
        return list;
    }
    for (std::size_t i = 0; i < hosts.size(); ++i)
        list.servers.push_back({hosts[i], ports.size() == 1 ? ports[0] : ports[i]});
    return list;
}

bool DriverTakesServerList(std::string_view driver) {
    return SameText(driver, "PGS") || SameText(driver, "Ora NET");
}

std::string NormalisedTargetSessionAttrs(std::string_view text) {
    for (const char* value : kTargetSessionAttrs) {
        if (SameText(TrimSpaces(text), value)) return value;
    }
    return {};
}

std::string TargetSessionAttrsValues() {
    std::string values;
    for (const char* value : kTargetSessionAttrs) values += (values.empty() ? "" : ", ") + std::string(value);
    return values;
}

}  // namespace fenk
