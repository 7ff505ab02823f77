/*
 * Routes a web request to the first registered dispatcher that fits its method and path, else to
 * the default action, else to a 404 answer, with BeforeDispatch and AfterDispatch around all
 * three.
 */
#include "platform/WebModule.h"

#include <strings.h>

namespace fenk::platform {

namespace {

bool SameLetters(std::string_view a, std::string_view b) {
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

bool PathMatches(std::string_view pattern, std::string_view pathInfo) {
    if (!pathInfo.empty() && pathInfo.front() == '/') pathInfo.remove_prefix(1);
    if (!pattern.empty() && pattern.front() == '/') pattern.remove_prefix(1);
    // A closing star makes the pattern a prefix with no regard for slashes: "wsdl*" takes
    // "/WSDL/IOloService" and also "wsdlx", and "*" alone takes any path.
    if (!pattern.empty() && pattern.back() == '*') {
        pattern.remove_suffix(1);
        return pathInfo.size() >= pattern.size() && SameLetters(pathInfo.substr(0, pattern.size()), pattern);
    }
    return SameLetters(pathInfo, pattern);
}

void TWebModule::AddDispatcher(std::string pathPattern, std::string method, TWebHandler handler) {
    dispatchers_.push_back({std::move(pathPattern), std::move(method), std::move(handler)});
}

const TWebHandler* TWebModule::FindHandler(const TWebRequest& request) const {
    // Order of registration decides, so a broad pattern added early hides a narrower one after it;
    // an empty method fits any request method.
    for (const auto& d : dispatchers_) {
        bool methodOk = d.method.empty() || SameLetters(d.method, request.Method);
        if (methodOk && PathMatches(d.pathPattern, request.PathInfo)) return &d.handler;
    }
    return defaultAction_ ? &defaultAction_ : nullptr;
}

void TWebModule::HandleRequest(const TWebRequest& request, TWebResponse& response) {
    BeforeDispatch(request, response);
    if (const TWebHandler* handler = FindHandler(request)) {
        (*handler)(request, response);
    } else {
        response.StatusCode = 404;
        response.ContentType = "text/plain; charset=utf-8";
        response.Content = "No handler for path " + request.PathInfo;
    }
    AfterDispatch(request, response);
}

}  // namespace fenk::platform
