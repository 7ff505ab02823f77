#include "intake/BeheerView.h"

#include <algorithm>
#include <map>

#include "infrastructure/TextHelpers.h"

namespace fenk {

namespace {

constexpr const char* kStyle =
    "body{font-family:sans-serif;margin:1.5em;color:#222}table{border-collapse:collapse;font-size:90%}"
    "th,td{border:1px solid #ccc;padding:.25em .5em;text-align:left}th{background:#eee}"
    ".fout{color:#b71c1c}.dubbel{color:#555}.conflict{color:#e65100;font-weight:bold}";

std::string Html(std::string_view text) { return EscapeMarkup(text, true); }

std::string ResultText(const std::optional<int>& result) {
    return result ? std::to_string(*result) : std::string("fout");
}

std::string JsonResult(const std::optional<int>& result) {
    return result ? std::to_string(*result) : std::string("null");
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

std::string Color(const std::optional<int>& result, const std::vector<std::optional<int>>& results) {
    static constexpr const char* kPalette[] = {"#c62828", "#ef6c00", "#6a1b9a", "#1565c0",
                                               "#ad1457", "#00838f", "#4e342e", "#9e9d24"};
    if (!result) return "#757575";
    if (*result == 0) return "#2e7d32";
    const auto at = std::find(results.begin(), results.end(), result) - results.begin();
    return kPalette[at % (sizeof kPalette / sizeof kPalette[0])];
}

std::string DeliveryRowHtml(const TListedDelivery& d, const std::string& formToken,
                            const std::string& replayAction) {
    const std::string key = std::to_string(d.key);
    std::string row = "<tr id=\"levering-" + key + "\" class=\"" + Kind(d) + "\"><td>" +
                      Html(d.received.ToSql()) + "</td><td>" + Html(d.function) + "</td><td>" +
                      Html(d.applicationNumber) + "</td><td>" + Html(d.caseCode) +
                      "</td><td class=\"resultaat\">" + ResultText(d.result) + "</td><td>" +
                      std::to_string(d.durationMs) + "</td><td>" + Kind(d) + "</td><td>";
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
                         const std::vector<TDailyCount>& counts, const std::string& formToken) {
    std::string out = "{\"deliveries\":[";
    for (std::size_t i = 0; i < deliveries.size(); ++i) {
        const TListedDelivery& d = deliveries[i];
        out += (i ? "," : "") + std::string("{\"id\":") + std::to_string(d.key) +
               ",\"received\":" + JsonString(d.received.ToSql()) + ",\"function\":" + JsonString(d.function) +
               ",\"applicationNumber\":" + JsonString(d.applicationNumber) +
               ",\"caseCode\":" + JsonString(d.caseCode) + ",\"result\":" + JsonResult(d.result) +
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

std::string CountsChartSvg(const std::vector<TDailyCount>& counts, TDateTime since, int days) {
    constexpr int kWidth = 760, kHeight = 240, kLeft = 40, kBottom = 40, kTop = 10, kLegend = 140;
    std::vector<std::optional<int>> results;
    std::map<std::string, long long> totals;
    for (const TDailyCount& c : counts) {
        if (std::find(results.begin(), results.end(), c.result) == results.end()) results.push_back(c.result);
        totals[c.day] += c.count;
    }
    std::sort(results.begin(), results.end(), [](const auto& a, const auto& b) {
        return a.has_value() != b.has_value() ? a.has_value() : a.value_or(0) < b.value_or(0);
    });
    long long highest = 1;
    for (const auto& [day, total] : totals) highest = std::max(highest, total);
    const double plotHeight = kHeight - kTop - kBottom;
    const double slot = static_cast<double>(kWidth - kLeft - kLegend) / days;
    std::string svg = "<svg id=\"grafiek\" xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
                      std::to_string(kWidth) + "\" height=\"" + std::to_string(kHeight) +
                      "\" role=\"img\" aria-label=\"Afleveringen per dag en resultaat\">";
    svg += "<line x1=\"" + std::to_string(kLeft) + "\" y1=\"" + std::to_string(kHeight - kBottom) +
           "\" x2=\"" + std::to_string(kWidth - kLegend) + "\" y2=\"" + std::to_string(kHeight - kBottom) +
           "\" stroke=\"#888\"/>";
    svg += "<text x=\"" + std::to_string(kLeft - 6) + "\" y=\"" + std::to_string(kTop + 10) +
           "\" font-size=\"11\" text-anchor=\"end\">" + std::to_string(highest) + "</text>";
    for (int i = 0; i < days; ++i) {
        const std::string day = since.AddDays(i).ToSql().substr(0, 10);
        const double x = kLeft + i * slot + slot * 0.15;
        double y = kHeight - kBottom;
        for (const auto& result : results) {
            auto found = std::find_if(counts.begin(), counts.end(), [&](const TDailyCount& c) {
                return c.day == day && c.result == result;
            });
            if (found == counts.end()) continue;
            const double h = plotHeight * static_cast<double>(found->count) / static_cast<double>(highest);
            y -= h;
            svg += "<rect class=\"staaf\" data-dag=\"" + day + "\" data-resultaat=\"" + ResultText(result) +
                   "\" data-aantal=\"" + std::to_string(found->count) + "\" x=\"" + std::to_string(x) +
                   "\" y=\"" + std::to_string(y) + "\" width=\"" + std::to_string(slot * 0.7) +
                   "\" height=\"" + std::to_string(h) + "\" fill=\"" + Color(result, results) + "\"><title>" +
                   day + ": resultaat " + ResultText(result) + ", " + std::to_string(found->count) +
                   "</title></rect>";
        }
        svg += "<text x=\"" + std::to_string(x + slot * 0.35) + "\" y=\"" +
               std::to_string(kHeight - kBottom + 14) + "\" font-size=\"10\" text-anchor=\"middle\">" +
               day.substr(8, 2) + "-" + day.substr(5, 2) + "</text>";
    }
    for (std::size_t i = 0; i < results.size(); ++i) {
        const int y = kTop + 16 * static_cast<int>(i);
        svg += "<rect class=\"legenda\" x=\"" + std::to_string(kWidth - kLegend + 16) + "\" y=\"" +
               std::to_string(y) + "\" width=\"10\" height=\"10\" fill=\"" + Color(results[i], results) +
               "\"/><text x=\"" + std::to_string(kWidth - kLegend + 32) + "\" y=\"" + std::to_string(y + 9) +
               "\" font-size=\"11\">resultaat " + ResultText(results[i]) + "</text>";
    }
    return svg + "</svg>";
}

std::string RegisterPage(const std::vector<TListedDelivery>& deliveries,
                         const std::vector<TDailyCount>& counts, TDateTime since, int days,
                         const std::string& formToken, const std::string& replayAction) {
    std::string page = PageStart("Ontvangstregister");
    page += "<h2>Afleveringen per dag en resultaat, laatste " + std::to_string(days) + " dagen</h2>";
    page += CountsChartSvg(counts, since, days);
    page +=
        "<h2>Recente afleveringen</h2><table "
        "id=\"afleveringen\"><thead><tr><th>Ontvangen</th><th>Functie</th>"
        "<th>Aanvraagnummer</th><th>Zaakcode</th><th>Resultaat</th><th>Duur (ms)</th><th>Soort</th><th></th>"
        "</tr></thead><tbody>";
    for (const TListedDelivery& d : deliveries) page += DeliveryRowHtml(d, formToken, replayAction);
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
