#include "RequestRouter.h"

#include <exception>
#include <iostream>
#include <string_view>
#include <vector>

#include "ForwardedHeaders.h"
#include "infrastructure/TextHelpers.h"

namespace fenk::host {

// A request target split into the module's segment and what the module sees.
struct TRoute {
    std::string path;
    std::string query;
    std::string segment;   // first path segment, as requested
    std::string pathInfo;  // the rest, "/" when empty
};

namespace {

// "http://host:port/a/b" (absolute form) carries its path after the authority.
std::string_view StripAuthority(std::string_view target) {
    for (std::string_view scheme : {"http://", "https://"}) {
        if (target.substr(0, scheme.size()) == scheme) {
            const auto slash = target.find('/', scheme.size());
            return slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
        }
    }
    return target;
}

// "/Mod/a/b?x=1" gives path "/Mod/a/b", query "x=1", segment "Mod" and pathInfo "/a/b"; "/Mod"
// alone gives pathInfo "/". A missing query and an empty one after "?" both come out as "".
TRoute SplitTarget(std::string_view target) {
    TRoute route;
    target = StripAuthority(target);
    const auto question = target.find('?');
    route.path = std::string(target.substr(0, question));
    if (question != std::string_view::npos) route.query = std::string(target.substr(question + 1));
    // A target such as "*" has no segment. The empty segment makes Handle skip the module lookup
    // and, unless it is a host path, answer 404.
    if (route.path.empty() || route.path.front() != '/') return route;
    const auto slash = route.path.find('/', 1);
    route.segment = route.path.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
    route.pathInfo = slash == std::string::npos ? "/" : route.path.substr(slash);
    return route;
}

// Lets a module tell an absent header (null) from an empty one (""). The pointer is valid only
// while the optional keeps its string.
const char* OrNull(const std::optional<std::string>& value) { return value ? value->c_str() : nullptr; }

// Signs that a proxy stands between the client and us: Forwarded (RFC 7239),
// the X-Forwarded-* family and X-Real-IP, letter case ignored.
bool IsForwardingHeader(std::string_view name) {
    return SameText(name, "forwarded") || StartsText("x-forwarded-", name) || SameText(name, "x-real-ip");
}

// A request target with an authority of its own (absolute form,
// "http://host/path") is what a client sends to a proxy: the authority, not
// the Host header, names the server it wants.
bool HasOwnAuthority(std::string_view target) { return target.empty() || target.front() != '/'; }

}  // namespace

// Host paths are tested before the table, so a module of the same name cannot take them over.
// Requests without a module are counted under one shared label, which keeps arbitrary request
// paths from each creating a label value.
THostResponse TRequestRouter::Handle(THostRequest& request) const {
    const TRoute route = SplitTarget(request.target);
    const TModuleTable::TLoaded* loaded = nullptr;
    if (!THealthEndpoints::IsHostPath(route.path) && !route.segment.empty())
        loaded = modules_.Find(route.segment);
    auto counted = metrics_.StartRequest(loaded ? loaded->moduleName : kNoModuleLabel);
    THostResponse response;
    if (THealthEndpoints::IsHostPath(route.path))
        response = health_.Handle(request, route.path);
    else if (loaded == nullptr)
        response = TextResponse(404, "No service module at the path " + route.path);
    else
        response = CallModule(*loaded, request, route);
    counted.Finish(response.status);
    return response;
}

THostResponse TRequestRouter::CallModule(const TModuleTable::TLoaded& loaded, THostRequest& request,
                                         const TRoute& route) const {
    const TClientAddress client =
        DecideClientAddress({request.peerAddress, request.host, request.serverPort, request.isTls},
                            request.headers, trustedProxies_);
    const std::string scriptName = "/" + route.segment;
    FenkRequest moduleRequest{};
    moduleRequest.method = request.method.c_str();
    moduleRequest.script_name = scriptName.c_str();
    moduleRequest.path_info = route.pathInfo.c_str();
    moduleRequest.query_string = route.query.c_str();
    moduleRequest.host = client.host.c_str();
    moduleRequest.server_port = client.port;
    moduleRequest.is_https = client.https ? 1 : 0;
    moduleRequest.content_type = OrNull(request.contentType);
    moduleRequest.soap_action = OrNull(request.soapAction);
    moduleRequest.body = request.body.data();
    moduleRequest.body_length = request.body.size();
    moduleRequest.host_header = request.host.c_str();
    moduleRequest.peer_address = request.peerAddress.c_str();
    moduleRequest.forwarded = HasOwnAuthority(request.target) ? 1 : 0;
    std::vector<const char*> headers;
    headers.reserve(request.headers.size() * 2);
    for (const auto& [name, value] : request.headers) {
        headers.push_back(name.c_str());
        headers.push_back(value.c_str());
        if (IsForwardingHeader(name)) moduleRequest.forwarded = 1;
    }
    moduleRequest.headers = headers.data();
    moduleRequest.header_pairs = request.headers.size();
    moduleRequest.client_subject = OrNull(request.clientSubject);
    try {
        // A module that has copied out its parameters lets a large body go before its work.
        // (Swapped out: assigning an empty string would keep the buffer.)
        return loaded.module->Call(moduleRequest, [&request] { std::string().swap(request.body); });
    } catch (const std::exception& e) {
        // The module promises not to throw; an exception here is the host's own.
        std::cerr << "fenkserver: request " << request.method << ' ' << route.path << " failed: " << e.what()
                  << '\n';
        return TextResponse(500, "The request could not be handled.");
    }
}

}  // namespace fenk::host
