#pragma once
// The administration page's chart: per day a bar of the deliveries, stacked
// by outcome (processed, duplicate, refused, failed), with a y-axis of
// counts, as inline SVG (the page loads nothing from elsewhere).
#include <array>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "intake/RegisterBrowser.h"

namespace fenk {

class TCountsChart {
public:
    TCountsChart(const std::vector<TOutcomeCount>& counts, TDateTime since, int days);
    std::string Svg() const;

    // The step between the y-axis's labels: 1, 2 or 5 times a power of ten,
    // so that the axis up to highest has at most five steps.
    static long long AxisStep(long long highest);

private:
    std::string Axes() const;
    std::string DayBar(int index) const;
    std::string Legend() const;

    TDateTime since_;
    int days_;
    std::map<std::string, std::array<long long, 4>> perDay_;  // by TChartOutcome
    long long top_ = 1;                                       // the axis's top
};

// "0", "501"; "fout" for a SOAP fault.
std::string ResultText(const std::optional<int>& result);
// Dutch names of the outcomes as the page shows them.
const char* OutcomeLabel(TChartOutcome outcome);

}  // namespace fenk
