#pragma once
// The database servers a service entry names: Host may list several
// (comma-separated), Port gives one port for all of them or one per host.
#include <string>
#include <string_view>
#include <vector>

namespace fenk {

struct TDatabaseServer {
    std::string host;
    int port = 0;
    bool operator==(const TDatabaseServer&) const = default;
};

// The ports of a Port text: one number, or a comma-separated list. A single
// value is read as every other number of FENK.INI (one that is not a number,
// or empty, gives dflt); in a list every element must be a port number
// (1..65535), else the list is empty and error says which is not.
struct TPortList {
    std::vector<int> ports;
    std::string error;  // why the text is not a port list; empty when it is
};
TPortList ParsePortList(std::string_view text, int dflt);

// The hosts of a Host text, trimmed, in the order written. An empty text
// gives one empty host (the client library's default).
std::vector<std::string> SplitHostList(std::string_view text);

// Pairs hosts with ports: one port serves every host, else one per host.
// error names what does not fit; the servers are then empty.
struct TServerList {
    std::vector<TDatabaseServer> servers;
    std::string error;
};
TServerList PairServers(const std::vector<std::string>& hosts, const std::vector<int>& ports);

// Whether the Driver text names a kind whose Host may list several servers
// (PostgreSQL, Oracle over the network); letter case ignored.
bool DriverTakesServerList(std::string_view driver);

// libpq's target_session_attrs values, letter case ignored; the value in
// its own spelling, or empty when it is none of them.
std::string NormalisedTargetSessionAttrs(std::string_view text);
// The values, for an error text.
std::string TargetSessionAttrsValues();

}  // namespace fenk
