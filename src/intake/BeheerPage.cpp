#include "intake/BeheerPage.h"

#include <algorithm>
#include <map>
#include <set>

#include "infrastructure/ServiceLog.h"
#include "infrastructure/TextHelpers.h"
#include "intake/BeheerAccess.h"
#include "intake/BeheerView.h"
#include "intake/IntakeSettings.h"
#include "intake/KeptText.h"

namespace fenk {

namespace {

using platform::TWebRequest;
using platform::TWebResponse;

constexpr const char* kSource = "TBeheerPagina";
constexpr int kListed = 200;
constexpr int kChartDays = 14;

// Nothing the page needs comes from elsewhere, and nothing else may frame it.
void SecurityHeaders(TWebResponse& response) {
    response.Headers = {
        {"Content-Security-Policy",
         "default-src 'none'; style-src 'unsafe-inline'; form-action 'self'; frame-ancestors 'none'; "
         "base-uri 'none'"},
        {"X-Content-Type-Options", "nosniff"},
        {"X-Frame-Options", "DENY"},
        // "no-referrer" would make browsers send "Origin: null" on the replay form.
        {"Referrer-Policy", "same-origin"},
        {"Cache-Control", "no-store"},
    };
}

void Answer(TWebResponse& response, int status, bool json, const std::string& text) {
    response.StatusCode = status;
    response.ContentType = json ? "application/json; charset=utf-8" : "text/html; charset=utf-8";
    response.Content = json ? "{\"error\":" + JsonString(text) + "}" : MessagePage(text);
}

void Refuse(const TWebRequest& request, TWebResponse& response, const TAccessDecision& decision, bool json) {
    LogWrite(1, kSource,
             "Beheerpagina geweigerd voor " + Utf8Left(request.PeerAddress, 64) + " (" + request.Method +
                 " " + Utf8Left(request.PathInfo, 100) + "): " + decision.reason);
    if (decision.status == 401) response.Headers.emplace_back("WWW-Authenticate", "Basic realm=\"beheer\"");
    if (decision.retryAfterSeconds > 0)
        response.Headers.emplace_back("Retry-After", std::to_string(decision.retryAfterSeconds));
    Answer(response, decision.status, json,
           decision.status == 404   ? "Niet gevonden"
           : decision.status == 429 ? "Te veel verkeerde tokens; probeer het over " +
                                          std::to_string(decision.retryAfterSeconds) + " seconden opnieuw"
                                    : "Geen toegang tot de beheerpagina");
}

bool WantsJson(const TWebRequest& request, const TFormFields& form) {
    return SameText(FormValue(ParseFormFields(request.Query), "format"), "json") ||
           SameText(FormValue(form, "format"), "json");
}

void ShowRegister(const TWebRequest& request, TWebResponse& response, const TBeheerServices& services,
                  bool json) {
    std::vector<TListedDelivery> deliveries;
    std::vector<TDailyCount> counts;
    const TDateTime since = TDateTime::Today().AddDays(-(kChartDays - 1));
    const bool read = services.withRegister([&](TIntakeRegister& intakeRegister) {
        deliveries = intakeRegister.Recent(kListed);
        counts = intakeRegister.CountsPerDay(since);
    });
    if (!read) {
        Answer(response, 503, json,
               "Het ontvangstregister (TBOLOONTVANGST) van de database is niet bereikbaar");
        return;
    }
    const std::string formToken = IssueFormToken();
    response.StatusCode = 200;
    if (json) {
        response.ContentType = "application/json; charset=utf-8";
        response.Content = RegisterJson(deliveries, counts, formToken, services.describe);
    } else {
        response.ContentType = "text/html; charset=utf-8";
        response.Content = RegisterPage(deliveries, counts, since, kChartDays, formToken,
                                        request.ScriptName + "/beheer/replay", services.describe);
    }
}

void Replay(const TWebRequest& request, TWebResponse& response, const TBeheerServices& services,
            const TFormFields& form, bool json) {
    const auto decision = CheckReplayRequest(request, FormValue(form, "csrf"));
    if (!decision.Allowed()) return Refuse(request, response, decision, json);
    const auto key = ParseIntegerText(FormValue(form, "id"));
    if (!key) return Answer(response, 400, json, "Geen geldig id van een aflevering");
    std::optional<TKeptDelivery> kept;
    const bool read =
        services.withRegister([&](TIntakeRegister& intakeRegister) { kept = intakeRegister.Kept(*key); });
    if (!read) return Answer(response, 503, json, "Het ontvangstregister van de database is niet bereikbaar");
    const auto text = kept ? UnpackKeptText(kept->packedText) : std::nullopt;
    if (!text)
        return Answer(response, 404, json,
                      "Aflevering " + std::to_string(*key) + " heeft geen bewaard bericht");
    LogWrite(
        2, kSource,
        "Aflevering " + std::to_string(*key) + " opnieuw verwerken op verzoek van " + request.PeerAddress);
    const TReplayOutcome outcome = services.replay(*text, kept->dmsCode);
    response.StatusCode = 200;
    response.ContentType = json ? "application/json; charset=utf-8" : "text/html; charset=utf-8";
    response.Content =
        json ? ReplayJson(*key, outcome) : ReplayPage(*key, outcome, request.ScriptName + "/beheer/");
}

}  // namespace

void HandleBeheerRequest(const TWebRequest& request, TWebResponse& response,
                         const TBeheerServices& services) {
    SecurityHeaders(response);
    const TFormFields form =
        SameText(request.Method, "POST") ? ParseFormFields(request.Content) : TFormFields{};
    const bool json = WantsJson(request, form);
    const auto settings = BeheerSettings();
    const auto decision = CheckBeheerAccess(request, *settings);
    if (!decision.Allowed()) return Refuse(request, response, decision, json);
    std::string rest =
        request.PathInfo.substr(std::min<std::size_t>(request.PathInfo.size(), 7));  // "/beheer"
    rest = StripTrailing(StripLeading(rest, '/'), '/');
    try {
        if (rest.empty() && SameText(request.Method, "GET"))
            return ShowRegister(request, response, services, json);
        if (SameText(rest, "replay")) return Replay(request, response, services, form, json);
        Answer(response, 404, json, "Niet gevonden");
    } catch (const std::exception& e) {
        LogWrite(1, kSource,
                 "Beheerpagina " + Utf8Left(request.PathInfo, 100) + ": " + MaskErrorValues(e.what()));
        Answer(response, 500, json,
               "De beheerpagina kon het register niet lezen: " + MaskErrorValues(e.what()));
    }
}

}  // namespace fenk
