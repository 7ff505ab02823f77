#pragma once
// The web application behind the module's entry points: takes a web module
// from the pool for each request and turns every failure into an answer.
#include <cstddef>
#include <string>
#include <string_view>

#include "web/WebModulePool.h"
#include "web/WebRequest.h"

namespace fenk::platform {

inline constexpr std::size_t kMaxActiveWebModules = 32;
inline constexpr const char* kTooManyConnectionsText =
    "Maximum number of concurrent connections exceeded.  Please try again later";

class TWebApplication {
public:
    explicit TWebApplication(TWebModulePool::TFactory factory, std::size_t maxActive = kMaxActiveWebModules);

    // Never throws: a full pool, a failing web module creation or an exception of a
    // handler each become an HTTP 500 answer; the module goes back to the pool.
    TWebResponse HandleRequest(const TWebRequest& request) noexcept;

    const TWebModulePool& Pool() const { return pool_; }

private:
    TWebModulePool pool_;
};

// A minimal HTML page for an error text; the text is escaped.
std::string ErrorPage(std::string_view text);

}  // namespace fenk::platform
