#include "web/WebApplication.h"

#include <exception>

#include "infrastructure/TextHelpers.h"

namespace fenk::platform {

namespace {

TWebResponse InternalError(std::string_view text) noexcept {
    TWebResponse response;
    response.StatusCode = 500;
    try {
        response.Content = ErrorPage(text);
    } catch (const std::exception&) {
        // Only memory can run out here: the 500 goes without its page.
    }
    return response;
}

}  // namespace

std::string ErrorPage(std::string_view text) {
    return "<html><body><h1>Internal Server Error</h1><p>" + EscapeMarkup(text, true) + "</p></body></html>";
}

TWebApplication::TWebApplication(TWebModulePool::TFactory factory, std::size_t maxActive)
    : pool_(std::move(factory), maxActive) {}

TWebResponse TWebApplication::HandleRequest(const TWebRequest& request) noexcept {
    try {
        auto module = pool_.Acquire();
        if (!module) {
            TWebResponse busy;
            busy.StatusCode = 500;
            busy.Content = kTooManyConnectionsText;
            return busy;
        }
        TWebResponse response;
        module->HandleRequest(request, response);
        return response;
    } catch (const std::exception& e) {
        return InternalError(e.what());
    } catch (...) {
        // The web application's edge (noexcept): nothing may pass to the module's entry point.
        return InternalError("unknown exception while handling the request");
    }
}

}  // namespace fenk::platform
