#pragma once
// The administration page's texts: HTML (the chart as inline SVG, no
// scripts) and JSON for scripts. Hand-written: the few shapes here need only
// string escaping, which no library of ours offers for JSON.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "intake/BeheerPage.h"
#include "intake/FormFields.h"
#include "intake/RegisterBrowser.h"

namespace fenk {

std::string JsonString(std::string_view text);
std::string MessagePage(std::string_view text);

// What the views need besides the rows.
struct TViewContext {
    std::string base;       // the page's own address, ".../beheer/"
    std::string formToken;  // for the forms that change something
    std::function<std::string(int code)> describe;

    // What a result means; the SOAP fault's words when there is none.
    std::string Meaning(const std::optional<int>& result) const;
    // The error a row shows: its own text, else (a code without one) the code's meaning.
    std::string Error(const TBrowsedDelivery& delivery) const;
};

struct TListView {
    TDeliveryFilter filter;
    TDeliveryPage page;
    long long openFailures = 0;
    std::vector<TOutcomeCount> counts;
    TDateTime since;
    int days = 14;
};

std::string ListJson(const TListView& view, const TViewContext& context);
std::string ListPage(const TListView& view, const TViewContext& context);

struct TDetailView {
    TDeliveryDetail detail;
    std::string caseHyperlink;              // of the case the delivery made or was answered with
    std::optional<std::string> maskedText;  // nullopt: not kept
    std::string sender;                     // of the kept text, "organisatie/applicatie"
};

std::string DetailJson(const TDetailView& view, const TViewContext& context);
std::string DetailPage(const TDetailView& view, const TViewContext& context);

// What a replay came to, for its answer page.
struct TReplayReport {
    long long original = 0;
    std::optional<long long> replay;  // the delivery the replay became
    TReplayOutcome outcome;
    bool duplicate = false;                               // answered from an earlier success of the identity
    TDeliveryState originalState = TDeliveryState::Open;  // after the replay
};

std::string ReplayJson(const TReplayReport& report, const TViewContext& context);
std::string ReplayPage(const TReplayReport& report, const TViewContext& context);

std::string HandledJson(long long key, const std::string& note, const std::string& user);
std::string HandledPage(long long key, const std::string& note, const std::string& user,
                        const TViewContext& context);

// The query string of a filter (without "?"), for links to other pages of it.
std::string FilterQuery(const TDeliveryFilter& filter, int page);

}  // namespace fenk
