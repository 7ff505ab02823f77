/*
 * Serves the administration page: the list of deliveries, one delivery, a replay and the mark that
 * a failure was handled. HandleBeheerRequest is the only way in; it sets the headers, checks
 * access and picks a handler from the path. The handlers reach the database through
 * services.withRegister, whose false becomes a 503, fill a view or report inside that call and
 * render it after, as HTML or JSON. Replay and MarkHandled change data, so they pass
 * CheckReplayRequest first. What a handler throws ends as a 500 with a masked text.
 */
#include "intake/BeheerPage.h"

#include <algorithm>

#include "infrastructure/PersonalDataMask.h"
#include "infrastructure/ServiceLog.h"
#include "infrastructure/TextHelpers.h"
#include "intake/BeheerAccess.h"
#include "intake/BeheerView.h"
#include "intake/IntakeSettings.h"
#include "intake/KeptText.h"
#include "intake/MessageIdentity.h"
#include "intake/RegisterBrowser.h"

namespace fenk {

namespace {

using platform::TWebRequest;
using platform::TWebResponse;

constexpr const char* kSource = "TBeheerPagina";
constexpr int kChartDays = 14;
constexpr std::size_t kNoteCharacters = 500;
constexpr const char* kUnreachable =
    "Het ontvangstregister (TBOLOONTVANGST) van de database is niet bereikbaar";

// Nothing the page needs comes from elsewhere, and nothing else may frame it.
void SecurityHeaders(TWebResponse& response) {
    // Replaces the whole list, so this has to run before Refuse adds its own headers, or those
    // would be lost.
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

void Show(TWebResponse& response, bool json, std::string content) {
    response.StatusCode = 200;
    response.ContentType = json ? "application/json; charset=utf-8" : "text/html; charset=utf-8";
    response.Content = std::move(content);
}

// The log gets the real reason, the client only a general text. For a page that is switched off,
// status and text are the same as for an unknown path.
void Refuse(const TWebRequest& request, TWebResponse& response, const TAccessDecision& decision, bool json) {
    LogWrite(1, kSource,
             "Beheerpagina geweigerd voor " + Utf8Left(request.PeerAddress, 64) + " (" + request.Method +
                 " " + Utf8Left(request.PathInfo, 100) + "): " + decision.reason);
    // This header makes a browser ask for a login. It goes only with a 401, the request without a
    // token; a wrong token gets a 403 and no new prompt.
    if (decision.status == 401) response.Headers.emplace_back("WWW-Authenticate", "Basic realm=\"beheer\"");
    if (decision.retryAfterSeconds > 0)
        response.Headers.emplace_back("Retry-After", std::to_string(decision.retryAfterSeconds));
    Answer(response, decision.status, json,
           decision.status == 404   ? "Niet gevonden"
           : decision.status == 429 ? "Te veel verkeerde tokens; probeer het over " +
                                          std::to_string(decision.retryAfterSeconds) + " seconden opnieuw"
                                    : "Geen toegang tot de beheerpagina");
}

// Looks in the query and in the posted form, and is asked before the access check, so that a
// refusal also comes in the form the client wants.
bool WantsJson(const TWebRequest& request, const TFormFields& form) {
    return SameText(FormValue(ParseFormFields(request.Query), "format"), "json") ||
           SameText(FormValue(form, "format"), "json");
}

// A bad filter value, said to the user with the value it was given.
struct TFilterError {
    std::string text;
};

// An empty text gives the zero date, not nullopt; nullopt is kept for a bad value and always comes
// with error filled in.
std::optional<TDateTime> Day(const std::string& text, const char* name, std::optional<TFilterError>& error) {
    if (text.empty()) return TDateTime();
    // The length is tested first, so a date with a time behind it is refused, whatever Parse would
    // make of it.
    const auto day = text.size() == 10 ? TDateTime::Parse(text) : std::nullopt;
    if (!day)
        error = TFilterError{std::string("Filter ") + name + " '" + Utf8Left(text, 40) +
                             "' is geen datum van de vorm JJJJ-MM-DD"};
    return day;
}

// Returns nullopt only after filling error: ShowRegister reads error->text without a test, so a
// new check here has to set it too.
std::optional<TDeliveryFilter> ReadFilter(const TFormFields& query, std::optional<TFilterError>& error) {
    TDeliveryFilter filter;
    const std::string state = FormValue(query, "state");
    // "all" does the same as leaving the field out: filter.state stays unset.
    if (!state.empty() && state != "all") {
        filter.state = ParseDeliveryState(state);
        if (!filter.state) {
            error = TFilterError{"Filter state '" + Utf8Left(state, 40) +
                                 "' is onbekend: all, open, resolved, handled of ok"};
            return std::nullopt;
        }
    }
    const std::string result = Trim(FormValue(query, "result"));
    if (!result.empty()) {
        const auto code = ParseIntegerText(result);
        // The bounds also make the cast to int below safe, as ParseIntegerText can give values
        // that do not fit an int.
        if (!code || *code < -1000000 || *code > 1000000) {
            error = TFilterError{"Filter result '" + Utf8Left(result, 40) + "' is geen resultaatcode"};
            return std::nullopt;
        }
        filter.result = static_cast<int>(*code);
    }
    filter.function = Trim(FormValue(query, "function"));
    filter.search = Trim(FormValue(query, "q"));
    // Both dates are read before either is tested; when both are wrong, the message is about "to",
    // which overwrites the one about "from".
    const auto from = Day(Trim(FormValue(query, "from")), "from", error);
    const auto to = Day(Trim(FormValue(query, "to")), "to", error);
    if (!from || !to) return std::nullopt;
    filter.from = *from;
    filter.to = *to;
    const std::string page = Trim(FormValue(query, "page"));
    if (!page.empty()) {
        const auto number = ParseIntegerText(page);
        if (!number || *number < 1 || *number > 1000000) {
            error = TFilterError{"Filter page '" + Utf8Left(page, 40) + "' is geen paginanummer (1 of meer)"};
            return std::nullopt;
        }
        filter.page = static_cast<int>(*number);
    }
    return filter;
}

// Each call issues a fresh form token and so takes one of the places in the token queue. Call it
// once per answer, and only when there is a page to show.
TViewContext Context(const TWebRequest& request, const TBeheerServices& services) {
    return TViewContext{request.ScriptName + "/beheer/", IssueFormToken(), services.describe};
}

void ShowRegister(const TWebRequest& request, TWebResponse& response, const TBeheerServices& services,
                  bool json) {
    std::optional<TFilterError> error;
    // The filter is judged before the register is opened, so a bad value costs no database work
    // and gets a 400 even when the database is down.
    const auto filter = ReadFilter(ParseFormFields(request.Query), error);
    if (!filter) return Answer(response, 400, json, error->text);
    TListView view;
    view.filter = *filter;
    view.days = kChartDays;
    // Today counts as one of the days: on the 20th, 13 days back is the 7th, and the 7th up to the
    // 20th makes 14.
    view.since = TDateTime::Today().AddDays(-(kChartDays - 1));
    // List, failures and counts are read within one call, over the same connection; rendering
    // waits until it has ended.
    const bool read = services.withRegister([&](TIntakeRegister& intakeRegister) {
        TRegisterBrowser browser(intakeRegister.Connection());
        view.page = browser.List(view.filter);
        view.openFailures = browser.OpenFailures();
        view.counts = browser.CountsPerDay(view.since);
    });
    if (!read) return Answer(response, 503, json, kUnreachable);
    const TViewContext context = Context(request, services);
    Show(response, json, json ? ListJson(view, context) : ListPage(view, context));
}

void ShowDelivery(const TWebRequest& request, TWebResponse& response, const TBeheerServices& services,
                  long long key, bool json) {
    // Stays empty when the register can be read but has no such key, which sets the 404 apart from
    // the 503.
    std::optional<TDetailView> view;
    const bool read = services.withRegister([&](TIntakeRegister& intakeRegister) {
        TRegisterBrowser browser(intakeRegister.Connection());
        auto detail = browser.Detail(key);
        if (!detail) return;
        view.emplace();
        view->detail = std::move(*detail);
        // Only a delivery tied to a case has a hyperlink to look up.
        if (view->detail.permitKey) {
            const auto rows = intakeRegister.Connection().Query(
                "select DVHYPERLINK from TBOMGVERGUNNING where DNKEY = :key",
                {{"key", *view->detail.permitKey}}, "intake register: read the case's hyperlink");
            if (!rows.rows.empty())
                if (const auto* text = std::get_if<std::string>(&rows.rows.front()[0]))
                    view->caseHyperlink = *text;
        }
    });
    if (!read) return Answer(response, 503, json, kUnreachable);
    if (!view)
        return Answer(response, 404, json,
                      "Aflevering " + std::to_string(key) + " staat niet in het register");
    // A delivery without a kept text is still shown, with maskedText left as it was. A kept text
    // that cannot be unpacked gets a notice in its place, so the two cases look different.
    if (!view->detail.packedText.empty()) {
        const auto text = UnpackKeptText(view->detail.packedText);
        // Always masked, whatever the log's own switch says: the page is no way around the mask.
        if (text) view->sender = MessageSender(*text);
        view->maskedText = text ? MaskPersonalData(*text)
                                : std::string("(de bewaarde tekst is beschadigd en kan niet worden gelezen)");
    }
    const TViewContext context = Context(request, services);
    Show(response, json, json ? DetailJson(*view, context) : DetailPage(*view, context));
}

// Why a delivery cannot be replayed or marked handled; nullopt when it can.
std::optional<std::pair<int, std::string>> NotAnOpenFailure(long long key, const TDeliveryDetail& detail) {
    const TBrowsedDelivery& d = detail.delivery;
    const std::string name = "Aflevering " + std::to_string(key);
    // Comes before the general test so that the answer can name the delivery that solved it.
    if (d.state == TDeliveryState::Resolved)
        return std::pair{409, name + " is al opgelost door aflevering " +
                                  std::to_string(d.resolvedBy.value_or(0)) +
                                  "; opnieuw verwerken is niet nodig"};
    if (!d.Failure()) return std::pair{409, name + " is niet mislukt"};
    return std::nullopt;
}

// Why a delivery is not processed again; nullopt when it may be.
std::optional<std::pair<int, std::string>> NotReplayable(long long key, const TDeliveryDetail& detail) {
    if (auto refusal = NotAnOpenFailure(key, detail)) return refusal;
    // Only a replay is stopped by this. MarkHandled does not ask it, so a delivery refused for its
    // text can still be marked as handled.
    if (RefusedForItsText(detail.delivery.result))
        return std::pair{409, "Aflevering " + std::to_string(key) + " is geweigerd om de tekst zelf (" +
                                  std::to_string(detail.delivery.result.value_or(0)) +
                                  "): opnieuw verwerken geeft hetzelfde antwoord; de afzender stuurt het "
                                  "bericht verbeterd opnieuw"};
    return std::nullopt;
}

// Runs in three stages: read the delivery in the register, process its text outside the register
// call, then open the register again to link the result. Everything that can refuse the request
// comes before the second stage, as a replay cannot be taken back.
void Replay(const TWebRequest& request, TWebResponse& response, const TBeheerServices& services,
            const TFormFields& form, bool json) {
    const auto decision = CheckReplayRequest(request, FormValue(form, "csrf"));
    if (!decision.Allowed()) return Refuse(request, response, decision, json);
    const auto key = ParseIntegerText(FormValue(form, "id"));
    if (!key) return Answer(response, 400, json, "Geen geldig id van een aflevering");
    std::optional<TDeliveryDetail> detail;
    long long before = 0;
    bool read = services.withRegister([&](TIntakeRegister& intakeRegister) {
        TRegisterBrowser browser(intakeRegister.Connection());
        // Has to be read before the replay runs: a key above this one belongs to a delivery that
        // was registered later, which lets LinkReplay tell the new delivery from older ones with
        // the same identity.
        before = browser.HighestKey();
        detail = browser.Detail(*key);
    });
    if (!read) return Answer(response, 503, json, kUnreachable);
    if (!detail)
        return Answer(response, 404, json,
                      "Aflevering " + std::to_string(*key) + " staat niet in het register");
    if (const auto refusal = NotReplayable(*key, *detail))
        return Answer(response, refusal->first, json, refusal->second);
    // No kept text and a text that cannot be unpacked end alike, in a 404.
    const auto text = detail->packedText.empty() ? std::nullopt : UnpackKeptText(detail->packedText);
    if (!text)
        return Answer(response, 404, json,
                      "Aflevering " + std::to_string(*key) + " heeft geen bewaard bericht");
    // Written before the work starts, so the request is on record even when the replay throws.
    LogWrite(
        2, kSource,
        "Aflevering " + std::to_string(*key) + " opnieuw verwerken op verzoek van " + request.PeerAddress);
    TReplayReport report;
    // A replay of a replay is booked on the first delivery: when 130 is itself a replay of 120,
    // the original is 120, although the text and the DMS code come from 130.
    report.original = detail->delivery.replayOf.value_or(*key);
    // A fault in the call is expected back in the outcome; an exception here would skip the
    // linking below and end in the 500 of HandleBeheerRequest.
    report.outcome = services.replay(*text, detail->delivery.dmsCode);
    read = services.withRegister([&](TIntakeRegister& intakeRegister) {
        TRegisterBrowser browser(intakeRegister.Connection());
        // May find nothing; report.replay is then empty and report.duplicate keeps its default.
        report.replay = browser.LinkReplay(report.original, detail->identity, before);
        if (report.replay)
            if (const auto replay = browser.Detail(*report.replay))
                report.duplicate = replay->delivery.duplicate;
        // Read after the linking, so that the page shows the state the original has now, not the
        // one it had when the button was pressed.
        if (const auto original = browser.Detail(report.original))
            report.originalState = original->delivery.state;
    });
    // Still answered with 200: a 503 would suggest that nothing happened and invite a second
    // replay. The notice goes behind the replay's own error, with "; " between them when there is
    // one.
    if (!read) {
        // The replay ran; only what the page says about it is missing.
        report.outcome.error += (report.outcome.error.empty() ? "" : "; ") + std::string(kUnreachable) +
                                ": de herhaling is niet aan de aflevering gekoppeld";
    }
    const TViewContext context = Context(request, services);
    Show(response, json, json ? ReplayJson(report, context) : ReplayPage(report, context));
}

// The user name of basic authentication; "token" for a bearer token.
std::string UserName(const TWebRequest& request) {
    const auto header = request.Header("Authorization");
    const std::string value = header ? Trim(*header) : std::string();
    if (!StartsText("Basic ", value)) return "token";
    const auto decoded = DecodeBase64(Trim(value.substr(6)));
    // Text that cannot be decoded and text without a colon both give npos, then an empty name, and
    // so "token".
    const std::size_t colon = decoded ? decoded->find(':') : std::string::npos;
    const std::string user =
        colon == std::string::npos ? std::string() : Utf8Left(decoded->substr(0, colon), 100);
    return user.empty() ? "token" : user;
}

// Asks for the same proof as a replay, then for a note, and only then opens the register.
void MarkHandled(const TWebRequest& request, TWebResponse& response, const TBeheerServices& services,
                 const TFormFields& form, long long key, bool json) {
    const auto decision = CheckReplayRequest(request, FormValue(form, "csrf"));
    if (!decision.Allowed()) return Refuse(request, response, decision, json);
    const std::string note = Trim(FormValue(form, "notitie"));
    if (note.empty())
        return Answer(response, 400, json, "Een notitie is nodig om een aflevering af te handelen");
    // Utf8Left changes only a text that is too long, so the comparison is a length test. A long
    // note is refused, not cut, and the user can shorten it himself.
    if (Utf8Left(note, kNoteCharacters) != note)
        return Answer(response, 400, json,
                      "De notitie is langer dan " + std::to_string(kNoteCharacters) + " tekens");
    const std::string user = UserName(request);
    std::optional<std::pair<int, std::string>> refusal;
    bool found = false;
    // The state is tested and the mark is set within one register call. found and refusal carry
    // the outcome out of the lambda; they have no meaning when read is false, so that is tested
    // first.
    const bool read = services.withRegister([&](TIntakeRegister& intakeRegister) {
        TRegisterBrowser browser(intakeRegister.Connection());
        const auto detail = browser.Detail(key);
        if (!detail) return;
        found = true;
        refusal = NotAnOpenFailure(key, *detail);
        if (!refusal) browser.MarkHandled(key, note, user, TDateTime::Now());
    });
    if (!read) return Answer(response, 503, json, kUnreachable);
    if (!found)
        return Answer(response, 404, json,
                      "Aflevering " + std::to_string(key) + " staat niet in het register");
    if (refusal) return Answer(response, refusal->first, json, refusal->second);
    LogWrite(2, kSource,
             "Aflevering " + std::to_string(key) + " gemarkeerd als afgehandeld door " + user + " (" +
                 request.PeerAddress + ")");
    const TViewContext context = Context(request, services);
    Show(response, json, json ? HandledJson(key, note, user) : HandledPage(key, note, user, context));
}

}  // namespace

// Access is checked before the path is looked at, so a refused client cannot learn which paths
// exist. Each route returns by itself; what matches none of them falls through to the 404 at the
// end.
void HandleBeheerRequest(const TWebRequest& request, TWebResponse& response,
                         const TBeheerServices& services) {
    SecurityHeaders(response);
    // Only a POST has its body read; for other methods the form is empty and the csrf value with
    // it.
    const TFormFields form =
        SameText(request.Method, "POST") ? ParseFormFields(request.Content) : TFormFields{};
    const bool json = WantsJson(request, form);
    const auto settings = BeheerSettings();
    const auto decision = CheckBeheerAccess(request, *settings);
    if (!decision.Allowed()) return Refuse(request, response, decision, json);
    // min keeps substr from throwing on a path shorter than 7 characters.
    // "/beheer/120/afgehandeld" leaves "/120/afgehandeld", and without the outer slashes
    // "120/afgehandeld".
    std::string rest =
        request.PathInfo.substr(std::min<std::size_t>(request.PathInfo.size(), 7));  // "/beheer"
    rest = StripTrailing(StripLeading(rest, '/'), '/');
    const bool get = SameText(request.Method, "GET");
    try {
        if (rest.empty() && get) return ShowRegister(request, response, services, json);
        // The method is not tested here or for "afgehandeld": CheckReplayRequest answers anything
        // but a POST with a 405.
        if (SameText(rest, "replay")) return Replay(request, response, services, form, json);
        const std::size_t slash = rest.find('/');
        // Without a slash, npos as the length takes the whole rest. For "120/afgehandeld" the
        // slash is at 3, the key is 120 and the action starts at 4.
        const auto key = ParseIntegerText(rest.substr(0, slash));
        // Zero, a negative number or a text that is no number goes to the 404.
        if (key && *key > 0) {
            if (slash == std::string::npos && get)
                return ShowDelivery(request, response, services, *key, json);
            if (slash != std::string::npos && SameText(rest.substr(slash + 1), "afgehandeld"))
                return MarkHandled(request, response, services, form, *key, json);
        }
        Answer(response, 404, json, "Niet gevonden");
    } catch (const std::exception& e) {
        // Database errors can quote the values of a row, so the text is masked for the log as well
        // as for the client.
        LogWrite(1, kSource,
                 "Beheerpagina " + Utf8Left(request.PathInfo, 100) + ": " + MaskErrorValues(e.what()));
        Answer(response, 500, json,
               "De beheerpagina kon het register niet lezen: " + MaskErrorValues(e.what()));
    }
}

}  // namespace fenk
