/*
 * Turns views of the delivery register into HTML pages and JSON answers, built up by appending to
 * strings. The page and JSON builders share small helpers: DeliveryRowHtml and DeliveryJsonFields
 * render one delivery, while TViewContext supplies the base address, the form token and the
 * meaning of result codes. Plain text is escaped by Html or JsonString at the point where it
 * enters the output; DeliveryLink, ResultHtml and StateHtml return finished markup that must not
 * be escaped again. PageStart leaves the body open, so the function that calls it also appends the
 * closing tags.
 */
#include "intake/BeheerView.h"

#include <algorithm>

#include "infrastructure/BoundedText.h"
#include "infrastructure/PersonalDataMask.h"
#include "infrastructure/TextHelpers.h"
#include "intake/CountsChart.h"

namespace fenk {

namespace {

// Readable at 1280 px, printable without the forms; open failures stand out
// before conflicts and duplicates.
constexpr const char* kStyle =
    "body{font-family:sans-serif;margin:1.5em;color:#222;max-width:1400px}"
    "table{border-collapse:collapse;font-size:90%;width:100%}"
    "th,td{border:1px solid #ccc;padding:.25em .5em;text-align:left;vertical-align:top}th{background:#eee}"
    "tr.open td{background:#ffebee}tr.open td.staat{color:#b71c1c;font-weight:bold}"
    "tr.conflict td{color:#e65100}tr.dubbel td{color:#666}tr.opgelost td,tr.afgehandeld td{color:#555}"
    ".betekenis{color:#555;font-size:90%}.fout{color:#b71c1c}"
    ".overzicht{display:flex;gap:2em;align-items:center}"
    ".teller{font-size:120%}.teller a{font-size:250%;font-weight:bold;color:#b71c1c;text-decoration:none}"
    ".filters{margin:1em 0}.filters label{margin-right:1em}"
    "dl{display:grid;grid-template-columns:14em 1fr;gap:.2em 1em}dt{font-weight:bold}dd{margin:0}"
    "pre{white-space:pre-wrap;word-break:break-all;background:#f7f7f7;padding:.5em;border:1px solid #ddd;"
    "max-height:40em;overflow:auto}"
    "@media print{form,.paginas,button{display:none}body{margin:0}pre{max-height:none}}";

std::string Html(std::string_view text) { return EscapeMarkup(text, true); }

// What a row shows of a register text: rows written before the register cut
// its texts may hold a value whole, and one row must not make the page huge.
constexpr std::size_t kShownCharacters = 200;
// Callers cut first and escape afterwards, as in Html(Shown(x)), so the cut cannot fall inside an
// escape sequence.
std::string Shown(std::string_view text) { return CutWithMark(text, kShownCharacters); }
// A kept text on the detail page: whole up to this, then cut with a mark.
constexpr std::size_t kShownTextCharacters = 500000;

std::string JsonNumber(const std::optional<long long>& n) { return n ? std::to_string(*n) : "null"; }
// Null means that the call ended in a SOAP fault without a code; 0 is a real result and means
// success.
std::string JsonResult(const std::optional<int>& result) {
    return result ? std::to_string(*result) : std::string("null");
}
std::string JsonDate(TDateTime date) { return date.IsZero() ? "null" : JsonString(date.ToSql()); }
std::string JsonBool(bool value) { return value ? "true" : "false"; }

// The title is escaped here for both places it appears in, so callers pass it as plain text.
std::string PageStart(std::string_view title) {
    return "<!DOCTYPE html><html lang=\"nl\"><head><meta charset=\"utf-8\"><meta name=\"viewport\" "
           "content=\"width=device-width\"><title>" +
           Html(title) + "</title><style>" + kStyle + "</style></head><body><h1>" + Html(title) + "</h1>";
}

// The key is glued straight onto context.base, so the base must already end in its separator: with
// a base ending in "/", key 12 gives an address ending in "/12". The id goes out unescaped, which
// is why callers pass fixed words, or a fixed word with a key.
std::string DeliveryLink(const TViewContext& context, long long key, std::string_view id = "") {
    const std::string text = std::to_string(key);
    return "<a " + (id.empty() ? std::string() : "id=\"" + std::string(id) + "\" ") + "href=\"" +
           Html(context.base + text) + "\">" + text + "</a>";
}

std::string ResultHtml(const std::optional<int>& result, const TViewContext& context) {
    return "<span class=\"resultaat\">" + ResultText(result) + "</span> <span class=\"betekenis\">" +
           Html(context.Meaning(result)) + "</span>";
}

std::string StateHtml(const TBrowsedDelivery& d, const TViewContext& context) {
    std::string html = StateLabel(d.state);
    // The state alone does not guarantee a known resolver, so resolvedBy is tested before it is
    // dereferenced. The delivery's own key in the id keeps ids distinct when the list shows
    // several resolved rows.
    if (d.state == TDeliveryState::Resolved && d.resolvedBy)
        html += " door " + DeliveryLink(context, *d.resolvedBy, "opgelost-door-" + std::to_string(d.key));
    if (d.replayOf) html += "<br>herhaling van " + DeliveryLink(context, *d.replayOf);
    return html;
}

// Processing again changes the register, so it goes by POST with the context's form token in the
// csrf field, not by a link. The key is in the button's id because the list can hold many of these
// forms on one page.
std::string ReplayForm(long long key, const TViewContext& context) {
    const std::string text = std::to_string(key);
    return "<form method=\"post\" action=\"" + Html(context.base + "replay") +
           "\"><input type=\"hidden\" name=\"id\" value=\"" + text +
           "\"><input type=\"hidden\" name=\"csrf\" value=\"" + Html(context.formToken) +
           "\"><button type=\"submit\" id=\"opnieuw-" + text + "\">Opnieuw verwerken</button></form>";
}

// The labels double as CSS class names and must match the selectors in kStyle, such as tr.open and
// tr.dubbel; a renamed label silently loses its colour. The state is added for failures alone, so
// the red of tr.open does not reach a delivery that did not fail.
std::string RowClass(const TBrowsedDelivery& d) {
    std::string kind = KindLabel(d.Kind());
    if (d.Failure()) kind += std::string(" ") + StateLabel(d.state);
    return kind;
}

// Writes eleven cells in the order of the table head in ListPage; a column added here must also be
// added there, including in the colspan of its empty row.
std::string DeliveryRowHtml(const TBrowsedDelivery& d, const TViewContext& context) {
    const std::string key = std::to_string(d.key);
    std::string row = "<tr id=\"levering-" + key + "\" class=\"" + RowClass(d) + "\"><td>" +
                      DeliveryLink(context, d.key) + "</td><td>" + Html(d.received.ToSql()) + "</td><td>" +
                      Html(Shown(d.function)) + "</td><td>" + Html(Shown(d.applicationNumber)) + "</td><td>" +
                      Html(Shown(d.dmsCode)) + "</td><td>" + Html(Shown(d.caseCode)) + "</td><td>" +
                      ResultHtml(d.result, context) + "</td><td class=\"soort\">" + KindLabel(d.Kind()) +
                      "</td><td class=\"staat\">" + StateHtml(d, context) + "</td><td>" +
                      std::to_string(d.durationMs) + "</td><td>";
    if (d.Replayable()) row += ReplayForm(d.key, context);
    return row + "</td></tr>";
}

// Returns the fields without the surrounding braces, so that ListJson can close the object at once
// and DetailJson can append more fields to the same object. State and kind come from StateName and
// KindName, where the HTML uses the labels, so new wording on the page leaves scripts alone.
std::string DeliveryJsonFields(const TBrowsedDelivery& d, const TViewContext& context) {
    return "\"id\":" + std::to_string(d.key) + ",\"received\":" + JsonString(d.received.ToSql()) +
           ",\"function\":" + JsonString(Shown(d.function)) +
           ",\"applicationNumber\":" + JsonString(Shown(d.applicationNumber)) +
           ",\"dmsCode\":" + JsonString(Shown(d.dmsCode)) + ",\"caseCode\":" + JsonString(Shown(d.caseCode)) +
           ",\"result\":" + JsonResult(d.result) + ",\"meaning\":" + JsonString(context.Meaning(d.result)) +
           ",\"error\":" + JsonString(context.Error(d)) + ",\"kind\":" + JsonString(KindName(d.Kind())) +
           ",\"state\":" + JsonString(StateName(d.state)) + ",\"resolvedBy\":" + JsonNumber(d.resolvedBy) +
           ",\"replayOf\":" + JsonNumber(d.replayOf) + ",\"durationMs\":" + std::to_string(d.durationMs) +
           ",\"duplicate\":" + JsonBool(d.duplicate) + ",\"conflict\":" + JsonBool(d.conflict) +
           ",\"replayable\":" + JsonBool(d.Replayable());
}

std::string Selected(bool selected) { return selected ? " selected" : ""; }

// Shows the current filter again in its own fields, so that the user can refine the present list.
// Being a GET form, it puts the filter in the address under the names that FilterQuery uses too.
// It has no page field, so a new filter starts at the first page.
std::string FilterForm(const TDeliveryFilter& filter, const TViewContext& context) {
    std::string form = "<form class=\"filters\" method=\"get\" action=\"" + Html(context.base) +
                       "\"><label>Staat <select name=\"state\"><option value=\"all\"" +
                       Selected(!filter.state) + ">alle</option>";
    for (auto state :
         {TDeliveryState::Open, TDeliveryState::Resolved, TDeliveryState::Handled, TDeliveryState::Ok})
        form += std::string("<option value=\"") + StateName(state) + "\"" + Selected(filter.state == state) +
                ">" + StateLabel(state) + "</option>";
    // A date field accepts yyyy-mm-dd, so the first ten characters of the SQL form are taken and
    // the time is dropped; an unset date gives an empty value.
    return form + "</select></label><label>Resultaat <input name=\"result\" size=\"4\" value=\"" +
           (filter.result ? std::to_string(*filter.result) : std::string()) +
           "\"></label><label>Functie <input name=\"function\" size=\"18\" value=\"" + Html(filter.function) +
           "\"></label><label>Van <input type=\"date\" name=\"from\" value=\"" +
           (filter.from.IsZero() ? std::string() : filter.from.ToSql().substr(0, 10)) +
           "\"></label><label>Tot en met <input type=\"date\" name=\"to\" value=\"" +
           (filter.to.IsZero() ? std::string() : filter.to.ToSql().substr(0, 10)) +
           "\"></label><label>Zoeken <input name=\"q\" size=\"24\" placeholder=\"aanvraagnummer, zaakcode, "
           "DMS-code\" value=\"" +
           Html(filter.search) +
           "\"></label><button type=\"submit\" id=\"filteren\">Filteren</button></form>";
}

// The links to the neighbouring pages repeat the whole filter through FilterQuery; without it,
// paging would fall back to the unfiltered list.
std::string Paging(const TListView& view, const TViewContext& context) {
    // Rounds up: with a page size of 50, a total of 101 gives (101 + 49) / 50 = 3 pages. A total
    // of 0 gives 0, which max raises to 1 so that the text reads page 1 of 1.
    const long long pages = std::max<long long>(
        1, (view.page.total + TRegisterBrowser::kPageSize - 1) / TRegisterBrowser::kPageSize);
    const int page = std::max(view.filter.page, 1);
    std::string html = "<p class=\"paginas\"><span id=\"aantal\">" + std::to_string(view.page.total) +
                       "</span> afleveringen, pagina " + std::to_string(page) + " van " +
                       std::to_string(pages);
    if (page > 1)
        html += " <a id=\"vorige\" href=\"" + Html(context.base + "?" + FilterQuery(view.filter, page - 1)) +
                "\">vorige</a>";
    if (page < pages)
        html += " <a id=\"volgende\" href=\"" +
                Html(context.base + "?" + FilterQuery(view.filter, page + 1)) + "\">volgende</a>";
    return html + "</p>";
}

// Why the page has no text to show, in the words of the settings.
std::string NotKeptReason(const TBrowsedDelivery& d) {
    // Both callers come here when there is no text. For a failure the text can be missing through
    // the setting or because the retention period has passed; the two cannot be told apart here,
    // so the second message names both.
    if (!d.Failure())
        return "Het bericht is niet bewaard: een geslaagde aflevering wordt alleen bewaard met "
               "BewaarBerichten=alle.";
    return "Het bericht is niet bewaard: BewaarBerichten staat op geen, of de bewaartermijn (BewaarDagen) is "
           "verstreken.";
}

// The name is escaped here but html is inserted as it stands, so a caller with plain text must
// pass it through Html first. An empty id leaves the attribute out.
std::string Field(std::string_view name, const std::string& html, std::string_view id = "") {
    return "<dt>" + Html(name) + "</dt><dd" +
           (id.empty() ? std::string() : " id=\"" + std::string(id) + "\"") + ">" + html + "</dd>";
}

}  // namespace

// Gives a non-empty text in each case: no result means a SOAP fault, and a code without a
// description, or a context without a describe function, gives the text for an unknown code.
std::string TViewContext::Meaning(const std::optional<int>& result) const {
    if (!result) return "de aanroep eindigde met een SOAP-fout, zonder resultaatcode";
    const std::string meaning = describe ? describe(*result) : std::string();
    return meaning.empty() ? "onbekende resultaatcode" : meaning;
}

// A recorded error text comes first, with personal data masked. A failure without one falls back
// to the meaning of its result, so it still shows a reason; a success without one gives an empty
// string, on which DetailPage leaves the row out.
std::string TViewContext::Error(const TBrowsedDelivery& delivery) const {
    if (!delivery.error.empty()) return MaskPersonalData(delivery.error);
    return delivery.Failure() ? Meaning(delivery.result) : std::string();
}

// Returns the text with its surrounding quotes, so callers must not add their own. Bytes from 0x80
// up pass through unchanged, which keeps UTF-8 text as it is.
std::string JsonString(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "\"";
    // Reading the bytes as unsigned matters: as a signed char, a byte of a multi-byte UTF-8
    // character would be negative, pass the test for control characters and index kHex out of
    // range.
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7F) {
            // JSON forbids bare control characters in a string. A newline, 0x0A, has high half 0
            // and low half 10, so it becomes a backslash followed by u000a.
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string MessagePage(std::string_view text) {
    return PageStart("Beheer") + "<p id=\"melding\">" + Html(text) + "</p></body></html>";
}

// Builds the query without the leading question mark, which callers add. Unset parts are left out:
// result 501 on page 2 gives result=501&page=2.
std::string FilterQuery(const TDeliveryFilter& filter, int page) {
    std::string query;
    // The separator depends on what is already in query, so it stays right whichever parts are
    // skipped. Names are fixed words and go in as they are; values are URL-encoded, since the
    // search text may hold & or =.
    const auto add = [&](std::string_view name, const std::string& value) {
        if (value.empty()) return;
        query += (query.empty() ? "" : "&") + std::string(name) + "=" + UrlEncode(value);
    };
    add("state", filter.state ? StateName(*filter.state) : "");
    add("result", filter.result ? std::to_string(*filter.result) : "");
    add("function", filter.function);
    add("from", filter.from.IsZero() ? "" : filter.from.ToSql().substr(0, 10));
    add("to", filter.to.IsZero() ? "" : filter.to.ToSql().substr(0, 10));
    add("q", filter.search);
    add("page", page > 1 ? std::to_string(page) : "");
    return query;
}

std::string ListJson(const TListView& view, const TViewContext& context) {
    std::string out = "{\"deliveries\":[";
    // The comma goes before each element but the first, so no trailing comma has to be removed and
    // an empty list comes out as [].
    for (std::size_t i = 0; i < view.page.deliveries.size(); ++i)
        out += (i ? ",{" : "{") + DeliveryJsonFields(view.page.deliveries[i], context) + "}";
    out += "],\"total\":" + std::to_string(view.page.total) +
           ",\"page\":" + std::to_string(std::max(view.filter.page, 1)) +
           ",\"pageSize\":" + std::to_string(TRegisterBrowser::kPageSize) +
           ",\"openFailures\":" + std::to_string(view.openFailures) + ",\"countsPerDay\":[";
    for (std::size_t i = 0; i < view.counts.size(); ++i) {
        const TOutcomeCount& c = view.counts[i];
        out += (i ? "," : "") + std::string("{\"day\":") + JsonString(c.day) +
               ",\"result\":" + JsonResult(c.result) + ",\"outcome\":" + JsonString(OutcomeName(c.outcome)) +
               ",\"count\":" + std::to_string(c.count) + "}";
    }
    return out + "],\"formToken\":" + JsonString(context.formToken) + "}";
}

std::string ListPage(const TListView& view, const TViewContext& context) {
    std::string page = PageStart("Ontvangstregister");
    // The counter links to the list with state=open, so that word must remain the filter value for
    // open deliveries.
    page += "<h2>Afleveringen per dag, laatste " + std::to_string(view.days) +
            " dagen</h2><div class=\"overzicht\">" + TCountsChart(view.counts, view.since, view.days).Svg() +
            "<p class=\"teller\"><a id=\"open-mislukt\" href=\"" + Html(context.base + "?state=open") +
            "\">" + std::to_string(view.openFailures) + "</a><br>open mislukte afleveringen</p></div>";
    page += "<h2>Afleveringen</h2>" + FilterForm(view.filter, context) + Paging(view, context) +
            "<table id=\"afleveringen\"><thead><tr><th>Nr</th><th>Ontvangen</th><th>Functie</th>"
            "<th>Aanvraagnummer</th><th>DMS-code</th><th>Zaakcode</th><th>Resultaat</th><th>Soort</th>"
            "<th>Staat</th><th>Duur (ms)</th><th></th></tr></thead><tbody>";
    for (const TBrowsedDelivery& d : view.page.deliveries) page += DeliveryRowHtml(d, context);
    // The row spans the eleven columns, so an empty result reads as an answer instead of a bare
    // table head.
    if (view.page.deliveries.empty()) page += "<tr><td colspan=\"11\">Geen afleveringen.</td></tr>";
    return page + "</tbody></table></body></html>";
}

std::string DetailJson(const TDetailView& view, const TViewContext& context) {
    const TDeliveryDetail& detail = view.detail;
    std::string out = "{" + DeliveryJsonFields(detail.delivery, context) +
                      ",\"identity\":" + JsonString(MaskPersonalData(Shown(detail.identity))) +
                      ",\"sender\":" + JsonString(view.sender) + ",\"host\":" + JsonString(detail.host) +
                      ",\"finished\":" + JsonDate(detail.finished) +
                      ",\"caseHyperlink\":" + JsonString(view.caseHyperlink) +
                      ",\"original\":" + JsonNumber(detail.original) + ",\"replays\":[";
    for (std::size_t i = 0; i < detail.replays.size(); ++i) {
        const TBrowsedDelivery& r = detail.replays[i];
        out += (i ? ",{" : "{") + std::string("\"id\":") + std::to_string(r.key) +
               ",\"received\":" + JsonString(r.received.ToSql()) + ",\"result\":" + JsonResult(r.result) +
               ",\"meaning\":" + JsonString(context.Meaning(r.result)) +
               ",\"kind\":" + JsonString(KindName(r.Kind())) + "}";
    }
    out +=
        "],\"note\":" + (detail.note.empty() ? std::string("null") : JsonString(detail.note)) +
        ",\"handledBy\":" + (detail.handledBy.empty() ? std::string("null") : JsonString(detail.handledBy)) +
        ",\"handledAt\":" + JsonDate(detail.handledAt) +
        ",\"textMasked\":" + (view.maskedText ? JsonString(*view.maskedText) : std::string("null"));
    // textNotKept appears only beside a null textMasked, so a script can show why there is no
    // text.
    if (!view.maskedText) out += ",\"textNotKept\":" + JsonString(NotKeptReason(detail.delivery));
    return out + ",\"formToken\":" + JsonString(context.formToken) + "}";
}

std::string DetailPage(const TDetailView& view, const TViewContext& context) {
    const TDeliveryDetail& detail = view.detail;
    const TBrowsedDelivery& d = detail.delivery;
    std::string page = PageStart("Aflevering " + std::to_string(d.key));
    page += "<p><a id=\"terug\" href=\"" + Html(context.base) + "\">Terug naar het register</a></p><dl>";
    page += Field("Identiteit", Html(MaskPersonalData(Shown(detail.identity))));
    // An empty sender has two causes, told apart by whether a text was kept: the message names no
    // sender, or there is no message left to read it from.
    page += Field("Afzender",
                  !view.sender.empty() ? Html(Shown(view.sender))
                  : view.maskedText    ? std::string("(het bericht noemt geen StUF:zender)")
                                       : std::string("(niet bekend: het bericht is niet bewaard)"),
                  "afzender");
    page += Field("Functie", Html(Shown(d.function)));
    page += Field("Aanvraagnummer", Html(Shown(d.applicationNumber)));
    page += Field("DMS-code", Html(Shown(d.dmsCode)));
    page += Field("Ontvangen", Html(d.received.ToSql()));
    page += Field("Afgerond", detail.finished.IsZero() ? "" : Html(detail.finished.ToSql()));
    page += Field("Duur", std::to_string(d.durationMs) + " ms");
    page += Field("Host", Html(detail.host));
    page += Field("Resultaat", ResultHtml(d.result, context), "resultaat");
    page += Field("Soort", KindLabel(d.Kind()), "soort");
    page += Field("Staat", StateHtml(d, context), "staat");
    const std::string error = context.Error(d);
    if (!error.empty()) page += Field("Fout", "<span class=\"fout\">" + Html(error) + "</span>", "fout");
    // The code and the hyperlink can exist without each other, so either one is enough to show the
    // row.
    if (!d.caseCode.empty() || !view.caseHyperlink.empty())
        page += Field(
            "Zaak",
            Html(Shown(d.caseCode)) +
                (view.caseHyperlink.empty() ? std::string() : " &mdash; " + Html(Shown(view.caseHyperlink))),
            "zaak");
    if (detail.original)
        page += Field("Origineel", "beantwoord met het resultaat van aflevering " +
                                       DeliveryLink(context, *detail.original, "origineel"));
    // The note is tested as well as the state, so that a note stays visible when the delivery is
    // in another state.
    if (d.state == TDeliveryState::Handled || !detail.note.empty())
        page += Field(
            "Afgehandeld",
            Html(detail.handledAt.ToSql()) + " door " + Html(detail.handledBy) + ": " + Html(detail.note),
            "notitie");
    page += "</dl>";
    if (d.Replayable()) page += ReplayForm(d.key, context);
    // A replay gets no form for marking it as handled; the link in its state leads to the delivery
    // it repeats.
    if (d.state == TDeliveryState::Open && !d.replayOf) {
        page +=
            "<form method=\"post\" action=\"" + Html(context.base + std::to_string(d.key) + "/afgehandeld") +
            "\"><input type=\"hidden\" name=\"csrf\" value=\"" + Html(context.formToken) +
            "\"><label>Notitie <input name=\"notitie\" id=\"notitie\" size=\"60\" maxlength=\"500\" "
            "required></label> <button type=\"submit\" id=\"afhandelen\">Markeren als afgehandeld</button>"
            "</form>";
    }
    if (!detail.replays.empty()) {
        page +=
            "<h2>Herhalingen</h2><table id=\"herhalingen\"><thead><tr><th>Nr</th><th>Ontvangen</th>"
            "<th>Resultaat</th><th>Soort</th></tr></thead><tbody>";
        for (const TBrowsedDelivery& r : detail.replays)
            page += "<tr><td>" + DeliveryLink(context, r.key) + "</td><td>" + Html(r.received.ToSql()) +
                    "</td><td>" + ResultHtml(r.result, context) + "</td><td>" + KindLabel(r.Kind()) +
                    "</td></tr>";
        page += "</tbody></table>";
    }
    page += "<h2>Bericht</h2>";
    // maskedText is tested for presence, not for content: a kept but empty message shows an empty
    // block, not the reason for a missing one.
    if (view.maskedText) {
        page +=
            "<p>Persoonsgegevens zijn vervangen door *** zoals in het logbestand; deze pagina toont het "
            "bericht nooit onverkort.</p><pre id=\"bericht\">" +
            Html(CutWithMark(*view.maskedText, kShownTextCharacters)) + "</pre>";
    } else {
        page += "<p id=\"bericht-niet-bewaard\">" + Html(NotKeptReason(d)) + "</p>";
    }
    return page + "</body></html>";
}

// id and state describe the original delivery, whereas result, meaning and replay describe the new
// attempt. The error is left out when empty, not sent as null.
std::string ReplayJson(const TReplayReport& report, const TViewContext& context) {
    std::string out =
        "{\"id\":" + std::to_string(report.original) + ",\"result\":" + JsonResult(report.outcome.result) +
        ",\"meaning\":" + JsonString(context.Meaning(report.outcome.result)) +
        ",\"replay\":" + JsonNumber(report.replay) + ",\"duplicate\":" + JsonBool(report.duplicate) +
        ",\"state\":" + JsonString(StateName(report.originalState));
    if (!report.outcome.error.empty()) out += ",\"error\":" + JsonString(report.outcome.error);
    return out + "}";
}

std::string ReplayPage(const TReplayReport& report, const TViewContext& context) {
    std::string page = PageStart("Opnieuw verwerkt");
    const std::string original = "aflevering " + DeliveryLink(context, report.original, "origineel");
    // The report may hold no key for the new delivery, and then the sentence continues with plain
    // words instead of a link.
    const std::string replay = report.replay
                                   ? "aflevering " + DeliveryLink(context, *report.replay, "herhaling")
                                   : "een nieuwe aflevering";
    const std::string result = "resultaat <span id=\"resultaat\">" + ResultText(report.outcome.result) +
                               "</span> (" + Html(context.Meaning(report.outcome.result)) + ")";
    page += "<p id=\"uitkomst\">";
    // Tested before the result, because a duplicate repeats an earlier result that may well be 0;
    // the other order would report it as processed again.
    if (report.duplicate) {
        page += "Het bericht van " + original + " was al verwerkt: " + replay +
                " is beantwoord met het eerdere " + result + ", zonder het bericht opnieuw te verwerken.";
    } else if (report.outcome.result == 0) {
        page += "Het bericht van " + original + " is opnieuw verwerkt als " + replay + ": " + result + ".";
    } else {
        // Also reached without a result: an empty optional does not equal 0, so a SOAP fault
        // counts as failed again.
        page += "Het bericht van " + original + " is opnieuw verwerkt als " + replay +
                " en is weer mislukt: " + result + ".";
    }
    // This sentence follows the original's state and not the result above; a state other than
    // resolved is named with its StateLabel.
    page += "</p><p id=\"staat\">" +
            std::string(report.originalState == TDeliveryState::Resolved
                            ? "Aflevering " + std::to_string(report.original) + " is daarmee opgelost."
                            : "Aflevering " + std::to_string(report.original) + " blijft " +
                                  StateLabel(report.originalState) + ".") +
            "</p>";
    if (!report.outcome.error.empty()) page += "<p class=\"fout\">" + Html(report.outcome.error) + "</p>";
    return page + "<p><a id=\"terug\" href=\"" + Html(context.base) +
           "\">Terug naar het register</a></p></body></html>";
}

std::string HandledJson(long long key, const std::string& note, const std::string& user) {
    return "{\"id\":" + std::to_string(key) + ",\"state\":\"handled\",\"note\":" + JsonString(note) +
           ",\"handledBy\":" + JsonString(user) + "}";
}

// User and note are plain text and are escaped here, while DeliveryLink already returns markup.
std::string HandledPage(long long key, const std::string& note, const std::string& user,
                        const TViewContext& context) {
    return PageStart("Afgehandeld") + "<p id=\"uitkomst\">" + "Aflevering " +
           DeliveryLink(context, key, "aflevering") + " is gemarkeerd als afgehandeld door " + Html(user) +
           ": " + Html(note) + "</p><p><a id=\"terug\" href=\"" + Html(context.base) +
           "\">Terug naar het register</a></p></body></html>";
}

}  // namespace fenk
