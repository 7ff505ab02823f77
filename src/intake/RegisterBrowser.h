#pragma once
// The intake register as the administration page reads it: deliveries with
// their kind and state, filtered and paged; one delivery in full; counts per
// day by outcome; and the page's own writes (a failure marked handled, a
// replay linked to the failure it replays, in TBOLOONTVANGSTBEHEER).
//
// A failure (a delivery that is no claim, no duplicate and did not answer 0)
// is open until a delivery of the same identity succeeds (resolved: that
// delivery's claim names it) or a manager marks it handled. A failed replay
// shares the state of the failure it replays and is listed under it.
#include <optional>
#include <string>
#include <vector>

#include "database/DatabaseConnection.h"
#include "infrastructure/DateTime.h"

namespace fenk {

enum class TDeliveryKind { Processed, Duplicate, Conflict, Refused };
enum class TDeliveryState { Ok, Open, Resolved, Handled };
enum class TChartOutcome { Processed, Duplicate, Refused, Failed };

// The codes the intake answers before it processes a message: empty, not
// well-formed, unknown function, no usable entry.
bool RefusedBeforeProcessing(const std::optional<int>& result);
// Refused for the text itself (empty, not well-formed, an unknown function):
// processing the same text again gives the same answer, so it is never replayed.
bool RefusedForItsText(const std::optional<int>& result);

// "ok", "open", "resolved", "handled"; nullopt for any other text.
std::optional<TDeliveryState> ParseDeliveryState(std::string_view text);
const char* StateName(TDeliveryState state);
const char* StateLabel(
    TDeliveryState state);                  // the page's word: "in orde", "open", "opgelost", "afgehandeld"
const char* KindName(TDeliveryKind kind);   // "processed", "duplicate", "conflict", "refused"
const char* KindLabel(TDeliveryKind kind);  // the page's word: "verwerkt", "dubbel", "conflict", "geweigerd"
const char* OutcomeName(TChartOutcome outcome);  // "processed", "duplicate", "refused", "failed"

struct TDeliveryFilter {
    std::optional<TDeliveryState> state;  // nullopt: every state
    std::optional<int> result;
    std::string function;
    TDateTime from;      // first day; zero: no bound
    TDateTime to;        // last day, itself included; zero: no bound
    std::string search;  // part of the application number, case code or DMS code
    int page = 1;        // 1-based
};

struct TBrowsedDelivery {
    long long key = 0;
    TDateTime received;
    std::string function;
    std::string applicationNumber;
    std::string dmsCode;
    std::string caseCode;
    std::optional<int> result;  // nullopt: the call ended with a SOAP fault
    long long durationMs = 0;
    bool duplicate = false;
    bool conflict = false;
    bool claim = false;
    bool kept = false;
    std::string error;  // masked when written
    TDeliveryState state = TDeliveryState::Ok;
    std::optional<long long> resolvedBy;  // the delivery that answered 0
    std::optional<long long> replayOf;    // the failure this delivery replays

    TDeliveryKind Kind() const;
    bool Failure() const { return state != TDeliveryState::Ok; }
    // Kept, still open or handled, and not itself a replay's duplicate.
    bool Replayable() const;
};

struct TDeliveryPage {
    std::vector<TBrowsedDelivery> deliveries;
    long long total = 0;  // of the filter, over every page
};

struct TDeliveryDetail {
    TBrowsedDelivery delivery;
    std::string identity;
    std::string host;
    TDateTime finished;
    std::optional<long long> permitKey;
    std::optional<long long> original;      // the claim a duplicate or conflict was answered from
    std::vector<TBrowsedDelivery> replays;  // of this failure, oldest first
    std::string note;
    std::string handledBy;
    TDateTime handledAt;
    std::string packedText;  // "" when not kept
};

struct TOutcomeCount {
    std::string day;  // YYYY-MM-DD
    std::optional<int> result;
    TChartOutcome outcome = TChartOutcome::Processed;
    long long count = 0;
};

class TRegisterBrowser {
public:
    static constexpr int kPageSize = 50;

    explicit TRegisterBrowser(platform::TDatabaseConnection& connection) : connection_(connection) {}

    // Open failures first, then newest first.
    TDeliveryPage List(const TDeliveryFilter& filter);
    std::optional<TDeliveryDetail> Detail(long long key);
    long long OpenFailures();
    std::vector<TOutcomeCount> CountsPerDay(TDateTime since);

    long long HighestKey();
    // Marks the failure (the one a replay replays, for a replay) handled.
    void MarkHandled(long long key, const std::string& note, const std::string& user, TDateTime at);
    // The first delivery of identity after afterKey is a replay of failure
    // original; its key, nullopt when there is none (no identity, no row).
    std::optional<long long> LinkReplay(long long original, const std::string& identity, long long afterKey);

private:
    std::vector<TBrowsedDelivery> Select(const std::string& where, const platform::TDbParams& params,
                                         const std::string& tail, const std::string& step);

    platform::TDatabaseConnection& connection_;
};

}  // namespace fenk
