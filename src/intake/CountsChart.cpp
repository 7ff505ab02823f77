/*
 * Draws the deliveries of a run of days as one SVG string: a stacked bar per day and a legend at
 * the right. The constructor prepares what the drawing shares, the distinct results in stacking
 * order and the highest day total, which sets the vertical scale. Svg then joins axes, bars and
 * legend; bars and legend both ask Color, so a result looks the same in each. The counts are held
 * by reference, so the vector passed in must outlive the chart.
 */
#include "intake/CountsChart.h"

#include <algorithm>
#include <cstdio>
#include <map>

namespace fenk {

namespace {

constexpr int kWidth = 760, kHeight = 240, kLeft = 40, kBottom = 40, kTop = 10, kLegend = 140;
// Bars get x 40 to 620 and y 10 to 200, so 190 units of height; the 140 at the right belong to the
// legend.
constexpr double kPlotHeight = kHeight - kTop - kBottom;

std::string Number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

}  // namespace

std::string ResultText(const std::optional<int>& result) {
    // Tests whether a code is present, not its value, so code 0 gives "0".
    return result ? std::to_string(*result) : std::string("fout");
}

TCountsChart::TCountsChart(const std::vector<TDailyCount>& counts, TDateTime since, int days)
    : counts_(counts), since_(since), days_(days) {
    std::map<std::string, long long> totals;
    for (const TDailyCount& c : counts) {
        if (std::find(results_.begin(), results_.end(), c.result) == results_.end())
            results_.push_back(c.result);
        // Summed over the results, as the scale must fit a whole stack: 3 of code 0 and 2 faults
        // on one day make 5.
        totals[c.day] += c.count;
    }
    // Codes ascending, then the fault. This order is the stacking order from the bottom up and
    // also decides the colours.
    std::sort(results_.begin(), results_.end(), [](const auto& a, const auto& b) {
        return a.has_value() != b.has_value() ? a.has_value() : a.value_or(0) < b.value_or(0);
    });
    // highest_ starts at 1, so DayBar has no zero divisor when there are no counts.
    for (const auto& [day, total] : totals) highest_ = std::max(highest_, total);
}

std::string TCountsChart::Svg() const {
    std::string svg = "<svg id=\"grafiek\" xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
                      std::to_string(kWidth) + "\" height=\"" + std::to_string(kHeight) +
                      "\" role=\"img\" aria-label=\"Afleveringen per dag en resultaat\">" + Axes();
    for (int i = 0; i < days_; ++i) svg += DayBar(i);
    return svg + Legend() + "</svg>";
}

std::string TCountsChart::Axes() const {
    const std::string base = std::to_string(kHeight - kBottom);
    return "<line x1=\"" + std::to_string(kLeft) + "\" y1=\"" + base + "\" x2=\"" +
           std::to_string(kWidth - kLegend) + "\" y2=\"" + base + "\" stroke=\"#888\"/><text x=\"" +
           std::to_string(kLeft - 6) + "\" y=\"" + std::to_string(kTop + 10) +
           "\" font-size=\"11\" text-anchor=\"end\">" + std::to_string(highest_) + "</text>";
}

std::string TCountsChart::DayBar(int index) const {
    // Cut to YYYY-MM-DD, the form of TDailyCount::day, since the two are compared as text.
    const std::string day = since_.AddDays(index).ToSql().substr(0, 10);
    // With 29 days a slot is 580 / 29 = 20 wide: a margin of 3, a bar of 14 and again 3.
    const double slot = static_cast<double>(kWidth - kLeft - kLegend) / days_;
    const double x = kLeft + index * slot + slot * 0.15;
    double y = kHeight - kBottom;
    std::string bar;
    for (const auto& result : results_) {
        const auto found = std::find_if(counts_.begin(), counts_.end(), [&](const TDailyCount& c) {
            return c.day == day && c.result == result;
        });
        if (found == counts_.end()) continue;
        const double h = kPlotHeight * static_cast<double>(found->count) / static_cast<double>(highest_);
        // y grows downward in SVG, so each part first moves up by its own height: 5 of a highest
        // 10 is 95 high and runs from 200 to 105, where the next part starts.
        y -= h;
        const std::string count = std::to_string(found->count);
        bar += "<rect class=\"staaf\" data-dag=\"" + day + "\" data-resultaat=\"" + ResultText(result) +
               "\" data-aantal=\"" + count + "\" x=\"" + Number(x) + "\" y=\"" + Number(y) + "\" width=\"" +
               Number(slot * 0.7) + "\" height=\"" + Number(h) + "\" fill=\"" + Color(result) + "\"><title>" +
               day + ": resultaat " + ResultText(result) + ", " + count + "</title></rect>";
    }
    return bar + "<text x=\"" + Number(x + slot * 0.35) + "\" y=\"" + std::to_string(kHeight - kBottom + 14) +
           "\" font-size=\"10\" text-anchor=\"middle\">" + day.substr(8, 2) + "-" + day.substr(5, 2) +
           "</text>";
}

std::string TCountsChart::Legend() const {
    std::string legend;
    for (std::size_t i = 0; i < results_.size(); ++i) {
        const int y = kTop + 16 * static_cast<int>(i);
        legend += "<rect class=\"legenda\" x=\"" + std::to_string(kWidth - kLegend + 16) + "\" y=\"" +
                  std::to_string(y) + "\" width=\"10\" height=\"10\" fill=\"" + Color(results_[i]) +
                  "\"/><text x=\"" + std::to_string(kWidth - kLegend + 32) + "\" y=\"" +
                  std::to_string(y + 9) + "\" font-size=\"11\">resultaat " + ResultText(results_[i]) +
                  "</text>";
    }
    return legend;
}

// Success green, faults grey, every other code a colour of its own.
std::string TCountsChart::Color(const std::optional<int>& result) const {
    static constexpr const char* kPalette[] = {"#c62828", "#ef6c00", "#6a1b9a", "#1565c0",
                                               "#ad1457", "#00838f", "#4e342e", "#9e9d24"};
    if (!result) return "#757575";
    if (*result == 0) return "#2e7d32";
    // The colour follows the position in results_, not the code: in {0, 404, 501} 404 is at 1 and
    // gets the second colour. From position 8 the palette starts again.
    const auto at = std::find(results_.begin(), results_.end(), result) - results_.begin();
    return kPalette[at % (sizeof kPalette / sizeof kPalette[0])];
}

}  // namespace fenk
