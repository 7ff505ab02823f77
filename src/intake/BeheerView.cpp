#include "intake/BeheerView.h"

#include <algorithm>

#include "infrastructure/BoundedText.h"
#include "infrastructure/TextHelpers.h"
#include "intake/CountsChart.h"

namespace fenk {

namespace {

constexpr const char* kStyle =
    "body{font-family:sans-serif;margin:1.5em;color:#222}table{border-collapse:collapse;font-size:90%}"
    "th,td{border:1px solid #ccc;padding:.25em .5em;text-align:left}th{background:#eee}"
    ".fout{color:#b71c1c}.dubbel{color:#555}.conflict{color:#e65100;font-weight:bold}";

std::string Html(std::string_view text) { return EscapeMarkup(text, true); }

// What a row shows of a register text: rows written before the register cut
// its texts may hold a value whole, and one row must not make the page huge.
constexpr std::size_t kShownCharacters = 200;
std::string Shown(std::string_view text) { return CutWithMark(text, kShownCharacters); }

std::string JsonResult(const std::optional<int>& result) {
    return result ? std::to_string(*result) : std::string("null");
}

std::string Meaning(const std::optional<int>& result, const TDescribeResult& describe) {
    return result && describe ? describe(*result) : std::string();
}

std::string Kind(const TListedDelivery& d) {
    if (d.conflict) return "conflict";
    if (d.duplicate) return "dubbel";
    if (d.claim) return "verwerkt";
    return "mislukt";
}

std::string PageStart(std::string_view title) {
    return "<!DOCTYPE html><html lang=\"nl\"><head><meta charset=\"utf-8\"><title>" + Html(title) +
           "</title><style>" + kStyle + "</style></head><body><h1>" + Html(title) + "</h1>";
}

std::string DeliveryRowHtml(const TListedDelivery& d, const std::string& formToken,
                            const std::string& replayAction, const TDescribeResult& describe) {
    const std::string key = std::to_string(d.key);
    std::string row = "<tr id=\"levering-" + key + "\" class=\"" + Kind(d) + "\"><td>" +
                      Html(d.received.ToSql()) + "</td><td>" + Html(Shown(d.function)) + "</td><td>" +
                      Html(Shown(d.applicationNumber)) + "</td><td>" + Html(Shown(d.caseCode)) +
                      "</td><td class=\"resultaat\" title=\"" + Html(Meaning(d.result, describe)) + "\">" +
                      ResultText(d.result) + "</td><td>" + std::to_string(d.durationMs) + "</td><td>" +
                      Kind(d) + "</td><td>";
    if (Replayable(d)) {
        row += "<form method=\"post\" action=\"" + Html(replayAction) +
               "\"><input type=\"hidden\" name=\"id\" value=\"" + key +
               "\"><input type=\"hidden\" name=\"csrf\" value=\"" + Html(formToken) +
               "\"><button type=\"submit\" id=\"opnieuw-" + key + "\">Opnieuw verwerken</button></form>";
    }
    return row + "</td></tr>";
}

}  // namespace

bool Replayable(const TListedDelivery& d) {
    return d.kept && !d.claim && !d.duplicate && (!d.result || *d.result != 0);
}

std::string JsonString(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7F) {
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

std::string RegisterJson(const std::vector<TListedDelivery>& deliveries,
                         const std::vector<TDailyCount>& counts, const std::string& formToken,
                         const TDescribeResult& describe) {
    std::string out = "{\"deliveries\":[";
    for (std::size_t i = 0; i < deliveries.size(); ++i) {
        const TListedDelivery& d = deliveries[i];
        out += (i ? "," : "") + std::string("{\"id\":") + std::to_string(d.key) +
               ",\"received\":" + JsonString(d.received.ToSql()) +
               ",\"function\":" + JsonString(Shown(d.function)) +
               ",\"applicationNumber\":" + JsonString(Shown(d.applicationNumber)) +
               ",\"caseCode\":" + JsonString(Shown(d.caseCode)) + ",\"result\":" + JsonResult(d.result) +
               ",\"meaning\":" + JsonString(Meaning(d.result, describe)) +
               ",\"durationMs\":" + std::to_string(d.durationMs) +
               ",\"duplicate\":" + (d.duplicate ? "true" : "false") +
               ",\"conflict\":" + (d.conflict ? "true" : "false") +
               ",\"replayable\":" + (Replayable(d) ? "true" : "false") + "}";
    }
    out += "],\"countsPerDay\":[";
    for (std::size_t i = 0; i < counts.size(); ++i) {
        out += (i ? "," : "") + std::string("{\"day\":") + JsonString(counts[i].day) +
               ",\"result\":" + JsonResult(counts[i].result) +
               ",\"count\":" + std::to_string(counts[i].count) + "}";
    }
    return out + "],\"formToken\":" + JsonString(formToken) + "}";
}

std::string RegisterPage(const std::vector<TListedDelivery>& deliveries,
                         const std::vector<TDailyCount>& counts, TDateTime since, int days,
                         const std::string& formToken, const std::string& replayAction,
                         const TDescribeResult& describe) {
    std::string page = PageStart("Ontvangstregister");
    page += "<h2>Afleveringen per dag en resultaat, laatste " + std::to_string(days) + " dagen</h2>";
    page += TCountsChart(counts, since, days).Svg();
    page +=
        "<h2>Recente afleveringen</h2><table "
        "id=\"afleveringen\"><thead><tr><th>Ontvangen</th><th>Functie</th>"
        "<th>Aanvraagnummer</th><th>Zaakcode</th><th>Resultaat</th><th>Duur (ms)</th><th>Soort</th><th></th>"
        "</tr></thead><tbody>";
    for (const TListedDelivery& d : deliveries) page += DeliveryRowHtml(d, formToken, replayAction, describe);
    return page + "</tbody></table></body></html>";
}

std::string ReplayJson(long long key, const TReplayOutcome& outcome) {
    std::string out = "{\"id\":" + std::to_string(key) + ",\"result\":" + JsonResult(outcome.result);
    if (!outcome.error.empty()) out += ",\"error\":" + JsonString(outcome.error);
    return out + "}";
}

std::string ReplayPage(long long key, const TReplayOutcome& outcome, const std::string& backLink) {
    std::string page = PageStart("Opnieuw verwerkt");
    page += "<p>Aflevering " + std::to_string(key) +
            " is opnieuw verwerkt als nieuwe aflevering: resultaat <span id=\"resultaat\">" +
            ResultText(outcome.result) + "</span>.</p>";
    if (!outcome.error.empty()) page += "<p class=\"fout\">" + Html(outcome.error) + "</p>";
    return page + "<p><a id=\"terug\" href=\"" + Html(backLink) +
           "\">Terug naar het register</a></p></body></html>";
}

}  // namespace fenk
