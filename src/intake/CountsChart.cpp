/*
 * Draws the number of deliveries per day as a stacked bar chart in SVG text. The constructor adds
 * the counts up per day and outcome and fixes the top of the axis; Svg then puts the axes, a bar
 * per day and the legend together from that state without changing it. Because top_ is at least 1,
 * Axes and DayBar can divide by it even when there are no counts.
 */
#include "intake/CountsChart.h"

#include <algorithm>
#include <cstdio>

namespace fenk {

namespace {

constexpr int kWidth = 800, kHeight = 260, kLeft = 56, kBottom = 40, kTop = 14, kLegend = 140;
constexpr double kPlotHeight = kHeight - kTop - kBottom;
// The order here is the stacking order from the bottom up. kColors and kClassNames are indexed by
// the enum's numeric value, so they must stay in step with the enum.
constexpr TChartOutcome kOutcomes[] = {TChartOutcome::Processed, TChartOutcome::Duplicate,
                                       TChartOutcome::Refused, TChartOutcome::Failed};
constexpr const char* kColors[] = {"#2e7d32", "#9e9e9e", "#ef6c00", "#c62828"};
constexpr const char* kClassNames[] = {"verwerkt", "dubbel", "geweigerd", "mislukt"};

std::string Number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

}  // namespace

std::string ResultText(const std::optional<int>& result) {
    return result ? std::to_string(*result) : std::string("fout");
}

const char* OutcomeLabel(TChartOutcome outcome) { return kClassNames[static_cast<int>(outcome)]; }

// Tries 1, 2, 5, 10, 20 and so on and returns the first step of which five reach highest: for 23,
// five steps of 1 or 2 fall short and 5 * 5 = 25 is enough.
long long TCountsChart::AxisStep(long long highest) {
    for (long long power = 1;; power *= 10)
        for (long long factor : {1, 2, 5})
            if (factor * power * 5 >= highest) return factor * power;
}

TCountsChart::TCountsChart(const std::vector<TOutcomeCount>& counts, TDateTime since, int days)
    : since_(since), days_(days) {
    // Adds instead of assigning, because several rows can share a day and an outcome while their
    // result codes differ.
    for (const TOutcomeCount& c : counts) perDay_[c.day][static_cast<int>(c.outcome)] += c.count;
    long long highest = 1;
    for (const auto& [day, perOutcome] : perDay_) {
        long long total = 0;
        for (long long n : perOutcome) total += n;
        highest = std::max(highest, total);
    }
    const long long step = AxisStep(highest);
    // Rounds up to a whole number of steps: 23 with step 5 gives 27 / 5 * 5 = 25. AxisStep(25) is
    // again 5, so Axes gets the same step back from top_ alone.
    top_ = (highest + step - 1) / step * step;
}

std::string TCountsChart::Svg() const {
    std::string svg = "<svg id=\"grafiek\" xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
                      std::to_string(kWidth) + "\" height=\"" + std::to_string(kHeight) +
                      "\" role=\"img\" aria-label=\"Afleveringen per dag, gestapeld naar uitkomst\">" +
                      Axes();
    for (int i = 0; i < days_; ++i) svg += DayBar(i);
    return svg + Legend() + "</svg>";
}

std::string TCountsChart::Axes() const {
    const std::string right = std::to_string(kWidth - kLegend);
    std::string axes = "<g class=\"y-as\">";
    const long long step = AxisStep(top_);
    for (long long value = 0; value <= top_; value += step) {
        // SVG counts y downwards, so the fraction is subtracted from 1: with top_ 25 the value 0
        // lies at 220, 5 at 178.8 and 25 at 14.
        const std::string y = Number(kTop + kPlotHeight * (1.0 - static_cast<double>(value) / top_));
        axes += "<line x1=\"" + std::to_string(kLeft) + "\" y1=\"" + y + "\" x2=\"" + right + "\" y2=\"" + y +
                "\" stroke=\"" + (value == 0 ? "#888" : "#e0e0e0") + "\"/><text class=\"y-label\" x=\"" +
                std::to_string(kLeft - 6) + "\" y=\"" + Number(std::stod(y) + 4) +
                "\" font-size=\"11\" text-anchor=\"end\">" + std::to_string(value) + "</text>";
    }
    const std::string middle = Number(kTop + kPlotHeight / 2);
    return axes + "<text x=\"14\" y=\"" + middle +
           "\" font-size=\"11\" text-anchor=\"middle\" transform=\"rotate(-90 14 " + middle +
           ")\">afleveringen</text></g>";
}

// The day must have the same ten-character form as the keys of perDay_, or the lookup misses and
// the day shows its label without a bar. Svg calls this for indexes below days_, so the division
// by days_ is not reached when it is 0.
std::string TCountsChart::DayBar(int index) const {
    const std::string day = since_.AddDays(index).ToSql().substr(0, 10);
    const double slot = static_cast<double>(kWidth - kLeft - kLegend) / days_;
    const double x = kLeft + index * slot + slot * 0.15;
    double y = kHeight - kBottom;
    std::string bar;
    const auto found = perDay_.find(day);
    if (found != perDay_.end()) {
        for (TChartOutcome outcome : kOutcomes) {
            const long long count = found->second[static_cast<int>(outcome)];
            if (count == 0) continue;
            const double h = kPlotHeight * static_cast<double>(count) / static_cast<double>(top_);
            // y moves up by the height before the rectangle is written, since a rect is placed by
            // its top edge; the next outcome then starts on top of this one.
            y -= h;
            const std::string text = std::to_string(count);
            bar += "<rect class=\"staaf\" data-dag=\"" + day + "\" data-uitkomst=\"" + OutcomeLabel(outcome) +
                   "\" data-aantal=\"" + text + "\" x=\"" + Number(x) + "\" y=\"" + Number(y) +
                   "\" width=\"" + Number(slot * 0.7) + "\" height=\"" + Number(h) + "\" fill=\"" +
                   kColors[static_cast<int>(outcome)] + "\"><title>" + day + ": " + OutcomeLabel(outcome) +
                   " " + text + "</title></rect>";
        }
    }
    return bar + "<text x=\"" + Number(x + slot * 0.35) + "\" y=\"" + std::to_string(kHeight - kBottom + 14) +
           "\" font-size=\"10\" text-anchor=\"middle\">" + day.substr(8, 2) + "-" + day.substr(5, 2) +
           "</text>";
}

std::string TCountsChart::Legend() const {
    std::string legend;
    for (TChartOutcome outcome : kOutcomes) {
        const int y = kTop + 16 * static_cast<int>(outcome);
        legend += "<rect class=\"legenda\" x=\"" + std::to_string(kWidth - kLegend + 16) + "\" y=\"" +
                  std::to_string(y) + "\" width=\"10\" height=\"10\" fill=\"" +
                  kColors[static_cast<int>(outcome)] + "\"/><text x=\"" +
                  std::to_string(kWidth - kLegend + 32) + "\" y=\"" + std::to_string(y + 9) +
                  "\" font-size=\"11\">" + OutcomeLabel(outcome) + "</text>";
    }
    return legend;
}

}  // namespace fenk
