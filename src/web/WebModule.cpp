/*
 * Routes a request between two hooks. Dispatchers are tried in the order they were added, so a
 * narrow pattern must be added before a wider one; the default action takes the rest, and without
 * one the answer is 404. An exception from a handler skips AfterDispatch.
 */
#include "web/WebModule.h"

#include "infrastructure/TextHelpers.h"

namespace fenk::platform {

bool PathMatches(std::string_view pattern, std::string_view pathInfo) {
    // One leading slash is dropped on each side, so "/soap*" and "soap*" are the same pattern.
    if (!pathInfo.empty() && pathInfo.front() == '/') pathInfo.remove_prefix(1);
    if (!pattern.empty() && pattern.front() == '/') pattern.remove_prefix(1);
    if (!pattern.empty() && pattern.back() == '*') {
        pattern.remove_suffix(1);
        return StartsText(pattern, pathInfo);
    }
    return SameText(pathInfo, pattern);
}

void TWebModule::AddDispatcher(std::string pathPattern, std::string method, TWebHandler handler) {
    dispatchers_.push_back({std::move(pathPattern), std::move(method), std::move(handler)});
}

// The result points into this module, so no dispatcher may be added while the handler runs.
const TWebHandler* TWebModule::FindHandler(const TWebRequest& request) const {
    for (const auto& d : dispatchers_) {
        bool methodOk = d.method.empty() || SameText(d.method, request.Method);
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
