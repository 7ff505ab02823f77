#pragma once
// A web module: routes one request by its path to a dispatcher or to the
// default action, with hooks before and after the dispatch.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "web/WebRequest.h"

namespace fenk::platform {

using TWebHandler = std::function<void(const TWebRequest&, TWebResponse&)>;

// A path pattern as the dispatchers take it: "soap*" matches every path info whose
// first characters (after the leading '/') are "soap", letter case ignored; a
// pattern without '*' must match the whole path.
bool PathMatches(std::string_view pattern, std::string_view pathInfo);

class TWebModule {
public:
    TWebModule() = default;
    virtual ~TWebModule() = default;
    TWebModule(const TWebModule&) = delete;
    TWebModule& operator=(const TWebModule&) = delete;

    // BeforeDispatch, the first dispatcher whose pattern and method match (else the
    // default action), then AfterDispatch. Exceptions of a handler pass to the caller.
    void HandleRequest(const TWebRequest& request, TWebResponse& response);

protected:
    // method empty: any method.
    void AddDispatcher(std::string pathPattern, std::string method, TWebHandler handler);
    void SetDefaultAction(TWebHandler handler) { defaultAction_ = std::move(handler); }

    virtual void BeforeDispatch(const TWebRequest&, TWebResponse&) {}
    virtual void AfterDispatch(const TWebRequest&, TWebResponse&) {}

private:
    struct TDispatcher {
        std::string pathPattern;
        std::string method;
        TWebHandler handler;
    };
    const TWebHandler* FindHandler(const TWebRequest& request) const;

    std::vector<TDispatcher> dispatchers_;
    TWebHandler defaultAction_;
};

}  // namespace fenk::platform
