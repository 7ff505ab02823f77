#pragma once
// The administration page's texts: HTML with the chart as inline SVG, and
// JSON for scripts. Hand-written: the few shapes here need only string
// escaping, which no library of ours offers for JSON.
#include <string>
#include <string_view>
#include <vector>

#include "intake/BeheerPage.h"
#include "intake/FormFields.h"
#include "intake/IntakeRegister.h"

namespace fenk {

std::string JsonString(std::string_view text);
std::string MessagePage(std::string_view text);

// describe gives each listed result its meaning (may be empty: no meanings shown).
std::string RegisterJson(const std::vector<TListedDelivery>& deliveries,
                         const std::vector<TDailyCount>& counts, const std::string& formToken,
                         const TDescribeResult& describe);
std::string RegisterPage(const std::vector<TListedDelivery>& deliveries,
                         const std::vector<TDailyCount>& counts, TDateTime since, int days,
                         const std::string& formToken, const std::string& replayAction,
                         const TDescribeResult& describe);

std::string ReplayJson(long long key, const TReplayOutcome& outcome);
std::string ReplayPage(long long key, const TReplayOutcome& outcome, const std::string& backLink);

// Whether the page offers to process the delivery again.
bool Replayable(const TListedDelivery& delivery);

}  // namespace fenk
