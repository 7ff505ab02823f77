#pragma once
// The administration page's chart: per day a bar of the deliveries, stacked
// by result code, as inline SVG (the page loads nothing from elsewhere).
#include <optional>
#include <string>
#include <vector>

#include "intake/IntakeRegister.h"

namespace fenk {

class TCountsChart {
public:
    TCountsChart(const std::vector<TDailyCount>& counts, TDateTime since, int days);
    std::string Svg() const;

private:
    std::string Axes() const;
    std::string DayBar(int index) const;
    std::string Legend() const;
    std::string Color(const std::optional<int>& result) const;

    const std::vector<TDailyCount>& counts_;
    TDateTime since_;
    int days_;
    std::vector<std::optional<int>> results_;  // 0 first, faults last
    long long highest_ = 1;                    // the longest bar
};

// "0", "501"; "fout" for a SOAP fault.
std::string ResultText(const std::optional<int>& result);

}  // namespace fenk
