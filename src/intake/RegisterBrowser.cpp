/*
 * Builds the SQL that gives each registered delivery its state, and turns the rows into the page's
 * structures. Deliveries supplies a derived table named v; Where narrows it with bound parameters,
 * Select runs the query and FromRow reads each row by position, and List, Detail and OpenFailures
 * are built on these. CountsPerDay reads the register table directly and sorts outcomes in C++, so
 * it knows nothing of resolved or handled. MarkHandled and LinkReplay write to
 * TBOLOONTVANGSTBEHEER, whose rows feed back into the state on the next read. No state is stored
 * as such: it is worked out anew by each query.
 */
#include "intake/RegisterBrowser.h"

#include <map>
#include <tuple>

#include "intake/RegisterValues.h"

namespace fenk {

namespace {

using platform::TDbParams;
using platform::TDbValue;
using platform::TNull;

// A delivery that failed: no claim, no duplicate, and no answer 0.
constexpr const char* kFailure =
    "(r.DLCLAIM <> 'T' and coalesce(r.DLDUPLICAAT, 'F') <> 'T' and coalesce(r.DNRESULTAAT, -1) <> 0)";
// The claim of the identity: the delivery of it that succeeded. A delivery
// registered without an identity is resolved by none.
constexpr const char* kClaimOfIdentity =
    "(select c.DNKEY from TBOLOONTVANGST c where c.DVIDENTITEIT = r.DVIDENTITEIT and c.DLCLAIM = 'T'"
    " and r.DVIDENTITEIT <> '')";

// Every delivery with its state; h is the page's row of the failure itself,
// or of the failure a replay replays.
std::string Deliveries() {
    const std::string failure = kFailure, claim = kClaimOfIdentity;
    // b is the row of the delivery itself and h the row that decides about handling. If delivery
    // 12 replays 7, b is row 12 and h is row 7, so marking 7 handled shows 12 as handled too. The
    // cases for STAAT are tried in order: a claim of the identity wins over a handled mark, so a
    // failure that was marked handled and later succeeds reads as resolved. A delivery that ended
    // without a result code counts as a failure, because its null becomes -1 in the test.
    return "(select r.DNKEY as K, r.DDONTVANGEN as ONTVANGEN, r.DVFUNCTIE as FUNCTIE,"
           " r.DVAANVRAAGNR as AANVRAAGNR, r.DVDMSCODE as DMSCODE, r.DVZAAKCODE as ZAAKCODE,"
           " r.DNRESULTAAT as RESULTAAT, r.DNDUUR as DUUR, r.DLDUPLICAAT as DUPLICAAT,"
           " r.DLCONFLICT as CONFLICT, r.DLCLAIM as CLAIM,"
           " case when r.DTBERICHT is null then 'F' else 'T' end as BEWAARD, r.DVFOUT as FOUT,"
           " case when " +
           failure + " then " + claim +
           " end as OPGELOSTDOOR,"
           " b.DNKEYHERHALINGVAN as HERHALINGVAN,"
           " case when not " +
           failure + " then 'ok' when " + claim +
           " is not null then 'resolved' when h.DDAFGEHANDELD is not null then 'handled' else 'open' end"
           " as STAAT"
           " from TBOLOONTVANGST r"
           " left join TBOLOONTVANGSTBEHEER b on b.DNKEYONTVANGST = r.DNKEY"
           " left join TBOLOONTVANGSTBEHEER h on h.DNKEYONTVANGST = coalesce(b.DNKEYHERHALINGVAN, r.DNKEY)) "
           "v";
}

// The order of these columns is the contract with FromRow, which reads them as row[0] to row[15].
// A column added or moved here must be added or moved there as well.
constexpr const char* kListed =
    "v.K, v.ONTVANGEN, v.FUNCTIE, v.AANVRAAGNR, v.DMSCODE, v.ZAAKCODE, v.RESULTAAT, v.DUUR, v.DUPLICAAT,"
    " v.CONFLICT, v.CLAIM, v.BEWAARD, v.FOUT, v.STAAT, v.OPGELOSTDOOR, v.HERHALINGVAN";
// Open failures of their own (not the replays listed under them).
constexpr const char* kOpenFailure = "(v.STAAT = 'open' and v.HERHALINGVAN is null)";

// Expects a row selected with kListed. A null number becomes 0 for the key and the duration, but
// stays nullopt for the result, resolvedBy and replayOf, where absence has a meaning of its own.
TBrowsedDelivery FromRow(const std::vector<TDbValue>& row) {
    TBrowsedDelivery d;
    d.key = RegisterNumber(row[0]).value_or(0);
    d.received = RegisterDate(row[1]);
    d.function = RegisterText(row[2]);
    d.applicationNumber = RegisterText(row[3]);
    d.dmsCode = RegisterText(row[4]);
    d.caseCode = RegisterText(row[5]);
    d.result = RegisterResult(row[6]);
    d.durationMs = RegisterNumber(row[7]).value_or(0);
    d.duplicate = RegisterFlag(row[8]);
    d.conflict = RegisterFlag(row[9]);
    d.claim = RegisterFlag(row[10]);
    d.kept = RegisterFlag(row[11]);
    d.error = RegisterText(row[12]);
    // The words in the STAAT case of Deliveries must equal the names in kStateWords; a word that
    // is not among them would be shown as Ok here.
    d.state = ParseDeliveryState(RegisterText(row[13])).value_or(TDeliveryState::Ok);
    d.resolvedBy = RegisterNumber(row[14]);
    d.replayOf = RegisterNumber(row[15]);
    return d;
}

// '!' escapes the pattern characters of a search text.
std::string LikePattern(const std::string& text) {
    std::string pattern = "%";
    for (char c : text) {
        // The search for 50%_a becomes %50!%!_a%, which finds that literal text anywhere in a
        // column. The escape character has to be escaped itself, and the queries must name it with
        // escape '!'.
        if (c == '%' || c == '_' || c == '!') pattern += '!';
        pattern += c;
    }
    return pattern + "%";
}

// Appends one condition for each filter field that is set and pushes its value to params under the
// same name, so text and parameters stay in step. The 1 = 1 lets each condition start with "and",
// also when the filter is empty.
std::string Where(const TDeliveryFilter& filter, TDbParams& params) {
    std::string where = " where 1 = 1";
    // Open is narrower than the other states: it leaves out replays, which are listed under their
    // failure. This keeps the filtered total equal to what OpenFailures counts. The other states
    // do include replays.
    if (filter.state == TDeliveryState::Open) {
        where += std::string(" and ") + kOpenFailure;
    } else if (filter.state) {
        where += " and v.STAAT = :state";
        params.push_back({"state", std::string(StateName(*filter.state))});
    }
    if (filter.result) {
        where += " and v.RESULTAAT = :result";
        params.push_back({"result", static_cast<long long>(*filter.result)});
    }
    if (!filter.function.empty()) {
        where += " and v.FUNCTIE = :function";
        params.push_back({"function", filter.function});
    }
    if (!filter.from.IsZero()) {
        where += " and v.ONTVANGEN >= :fromday";
        params.push_back({"fromday", filter.from});
    }
    if (!filter.to.IsZero()) {
        where += " and v.ONTVANGEN < :afterday";
        // The bound is the start of the next day and is exclusive, so that times during the last
        // day still match: a last day of 10 May gives everything before 11 May.
        params.push_back({"afterday", filter.to.AddDays(1)});
    }
    if (!filter.search.empty()) {
        where +=
            " and (v.AANVRAAGNR like :search escape '!' or v.ZAAKCODE like :search escape '!'"
            " or v.DMSCODE like :search escape '!')";
        // One parameter serves the three places where :search stands in the condition.
        params.push_back({"search", LikePattern(filter.search)});
    }
    return where;
}

}  // namespace

bool RefusedBeforeProcessing(const std::optional<int>& result) {
    return result && (*result == 300 || *result == 310 || *result == 500 || *result == 999);
}

// Code 999 is the difference from RefusedBeforeProcessing: such a delivery counts as refused, yet
// Replayable can still accept it. A delivery without a result is refused by neither function.
bool RefusedForItsText(const std::optional<int>& result) {
    return result && (*result == 300 || *result == 310 || *result == 500);
}

namespace {

// Per state and per kind: the name of the JSON and the query, and the word the page shows.
template <class E>
struct TWords {
    E value;
    const char* name;
    const char* label;
};
constexpr TWords<TDeliveryState> kStateWords[] = {
    {TDeliveryState::Ok, "ok", "in orde"},
    {TDeliveryState::Open, "open", "open"},
    {TDeliveryState::Resolved, "resolved", "opgelost"},
    {TDeliveryState::Handled, "handled", "afgehandeld"},
};
constexpr TWords<TDeliveryKind> kKindWords[] = {
    {TDeliveryKind::Processed, "processed", "verwerkt"},
    {TDeliveryKind::Duplicate, "duplicate", "dubbel"},
    {TDeliveryKind::Conflict, "conflict", "conflict"},
    {TDeliveryKind::Refused, "refused", "geweigerd"},
};

// Looks a value up in its table of words. A value without an entry gets the first one, so the
// order of the tables matters: the fallback is "ok" for a state and "processed" for a kind.
template <class E, std::size_t N>
const TWords<E>& WordsIn(const TWords<E> (&table)[N], E value) {
    for (const TWords<E>& words : table)
        if (words.value == value) return words;
    return table[0];
}
const TWords<TDeliveryState>& WordsOf(TDeliveryState state) { return WordsIn(kStateWords, state); }
const TWords<TDeliveryKind>& WordsOf(TDeliveryKind kind) { return WordsIn(kKindWords, kind); }

}  // namespace

// Compares with the name, not with the Dutch label, and is case-sensitive: "resolved" is found,
// "opgelost" gives nullopt.
std::optional<TDeliveryState> ParseDeliveryState(std::string_view text) {
    for (const auto& words : kStateWords)
        if (text == words.name) return words.value;
    return std::nullopt;
}

const char* StateName(TDeliveryState state) { return WordsOf(state).name; }
const char* StateLabel(TDeliveryState state) { return WordsOf(state).label; }
const char* KindName(TDeliveryKind kind) { return WordsOf(kind).name; }
const char* KindLabel(TDeliveryKind kind) { return WordsOf(kind).label; }

const char* OutcomeName(TChartOutcome outcome) {
    switch (outcome) {
        case TChartOutcome::Processed:
            return "processed";
        case TChartOutcome::Duplicate:
            return "duplicate";
        case TChartOutcome::Refused:
            return "refused";
        case TChartOutcome::Failed:
            return "failed";
    }
    return "processed";
}

// The order decides when more than one flag is set: a delivery flagged both conflict and duplicate
// shows as Conflict. Processed is what remains, so it also covers failures during processing;
// whether it went well is told by the state, not by the kind.
TDeliveryKind TBrowsedDelivery::Kind() const {
    if (conflict) return TDeliveryKind::Conflict;
    if (duplicate) return TDeliveryKind::Duplicate;
    if (!claim && RefusedBeforeProcessing(result)) return TDeliveryKind::Refused;
    return TDeliveryKind::Processed;
}

// The state of a replay follows the failure it replays, so a failed replay whose own text was kept
// can be replayed too while that failure is open or handled. Once the identity has a claim the
// state is Resolved and this turns false.
bool TBrowsedDelivery::Replayable() const {
    return kept && !RefusedForItsText(result) &&
           (state == TDeliveryState::Open || state == TDeliveryState::Handled);
}

// Joins where and tail to the statement as they are, so values belong in params and both texts
// need their leading space. The conditions must use the v columns of Deliveries.
std::vector<TBrowsedDelivery> TRegisterBrowser::Select(const std::string& where, const TDbParams& params,
                                                       const std::string& tail, const std::string& step) {
    const auto rows = connection_.Query(
        std::string("select ") + kListed + " from " + Deliveries() + where + tail, params, step);
    std::vector<TBrowsedDelivery> list;
    list.reserve(rows.rows.size());
    for (const auto& row : rows.rows) list.push_back(FromRow(row));
    return list;
}

// Counts and lists with the same condition, so the total belongs to the same filter as the rows.
// They are two separate queries: a delivery registered between them can be on the page without
// being in the total.
TDeliveryPage TRegisterBrowser::List(const TDeliveryFilter& filter) {
    TDbParams params;
    const std::string where = Where(filter, params);
    TDeliveryPage page;
    const auto counted = connection_.Query("select count(*) from " + Deliveries() + where, params,
                                           "intake register: count the deliveries");
    page.total = counted.rows.empty() ? 0 : RegisterNumber(counted.rows.front()[0]).value_or(0);
    // The count has no :pagesize or :skip in its text, so these go into a copy of the parameters
    // for the list alone.
    TDbParams listParams = params;
    listParams.push_back({"pagesize", static_cast<long long>(kPageSize)});
    // Page 3 skips (3 - 1) * 50 = 100 rows; page 0 or a negative page is read as page 1, which
    // keeps the offset from going below zero. The cast comes before the multiplication so that a
    // very high page number is multiplied as long long.
    listParams.push_back({"skip", static_cast<long long>(std::max(filter.page, 1) - 1) * kPageSize});
    // The first sort key is 0 for an open failure and 1 for the rest, which puts old open failures
    // ahead of newer deliveries. Replays of an open failure get 1, since kOpenFailure leaves them
    // out.
    page.deliveries = Select(where, listParams,
                             std::string(" order by case when ") + kOpenFailure +
                                 " then 0 else 1 end, v.K desc limit :pagesize offset :skip",
                             "intake register: list");
    return page;
}

// Reads in two steps: Select gives the delivery with its state as the list shows it, then a second
// query adds the columns the list does without. The note and the handling come from the row of the
// failure, so the detail of a replay shows those of the failure it replays.
std::optional<TDeliveryDetail> TRegisterBrowser::Detail(long long key) {
    auto found = Select(" where v.K = :key", {{"key", key}}, "", "intake register: read the delivery");
    if (found.empty()) return std::nullopt;
    TDeliveryDetail detail;
    detail.delivery = found.front();
    const auto rows = connection_.Query(
        "select r.DVIDENTITEIT, r.DVHOST, r.DDAFGEROND, r.DNKEYOMGVERGUNNING, r.DTBERICHT, h.DVNOTITIE,"
        " h.DVAFGEHANDELDDOOR, h.DDAFGEHANDELD,"
        " (select c.DNKEY from TBOLOONTVANGST c where c.DVIDENTITEIT = r.DVIDENTITEIT and c.DLCLAIM = 'T')"
        " from TBOLOONTVANGST r"
        " left join TBOLOONTVANGSTBEHEER b on b.DNKEYONTVANGST = r.DNKEY"
        " left join TBOLOONTVANGSTBEHEER h on h.DNKEYONTVANGST = coalesce(b.DNKEYHERHALINGVAN, r.DNKEY)"
        " where r.DNKEY = :key",
        {{"key", key}}, "intake register: read the delivery");
    if (rows.rows.empty()) return std::nullopt;
    const auto& row = rows.rows.front();
    detail.identity = RegisterText(row[0]);
    detail.host = RegisterText(row[1]);
    detail.finished = RegisterDate(row[2]);
    detail.permitKey = RegisterNumber(row[3]);
    detail.packedText = RegisterText(row[4]);
    detail.note = RegisterText(row[5]);
    detail.handledBy = RegisterText(row[6]);
    detail.handledAt = RegisterDate(row[7]);
    // The query finds the claim of the identity for other deliveries too, such as a resolved
    // failure or the claim itself; only for a duplicate is it the original.
    if (detail.delivery.duplicate) detail.original = RegisterNumber(row[8]);
    // Replays are looked up only for a delivery that is not a replay itself. If 12 replays 7, the
    // detail of 7 lists 12, while the detail of 12 has replayOf 7 and an empty list.
    const long long failure = detail.delivery.replayOf.value_or(key);
    if (failure == key)
        detail.replays = Select(" where v.HERHALINGVAN = :key", {{"key", key}}, " order by v.K",
                                "intake register: read the replays");
    return detail;
}

// A failure counts once, however many failed replays hang under it.
long long TRegisterBrowser::OpenFailures() {
    const auto rows =
        connection_.Query(std::string("select count(*) from ") + Deliveries() + " where " + kOpenFailure, {},
                          "intake register: count the open failures");
    return rows.rows.empty() ? 0 : RegisterNumber(rows.rows.front()[0]).value_or(0);
}

// Each delivery counts by its own outcome, replays included, and a failure stays Failed here after
// it has been resolved or handled. A day without deliveries gives no entry.
std::vector<TOutcomeCount> TRegisterBrowser::CountsPerDay(TDateTime since) {
    const auto rows = connection_.Query(
        "select DDONTVANGEN, DNRESULTAAT, DLCLAIM, DLDUPLICAAT from TBOLOONTVANGST where DDONTVANGEN >= "
        ":since",
        {{"since", since}}, "intake register: counts per day");
    // The ordered key sorts the result by day, then by result code with the missing result first,
    // then by outcome. A new combination starts at 0 before it is incremented.
    std::map<std::tuple<std::string, std::optional<int>, TChartOutcome>, long long> counted;
    for (const auto& row : rows.rows) {
        const auto result = RegisterResult(row[1]);
        const bool claim = RegisterFlag(row[2]), duplicate = RegisterFlag(row[3]);
        // The duplicate flag is tested first because a duplicate may carry result 0 and would
        // otherwise count as processed. A missing result is not equal to 0, so a delivery without
        // claim that ended that way falls through to Failed.
        const TChartOutcome outcome = duplicate                         ? TChartOutcome::Duplicate
                                      : claim || result == 0            ? TChartOutcome::Processed
                                      : RefusedBeforeProcessing(result) ? TChartOutcome::Refused
                                                                        : TChartOutcome::Failed;
        ++counted[{RegisterDate(row[0]).ToSql().substr(0, 10), result, outcome}];
    }
    std::vector<TOutcomeCount> counts;
    for (const auto& [key, count] : counted)
        counts.push_back({std::get<0>(key), std::get<1>(key), std::get<2>(key), count});
    return counts;
}

// On an empty table max gives one row holding null, which becomes 0, a value below which
// LinkReplay's search leaves out no positive key.
long long TRegisterBrowser::HighestKey() {
    const auto rows = connection_.Query("select max(DNKEY) from TBOLOONTVANGST", {},
                                        "intake register: the newest delivery");
    return rows.rows.empty() ? 0 : RegisterNumber(rows.rows.front()[0]).value_or(0);
}

void TRegisterBrowser::MarkHandled(long long key, const std::string& note, const std::string& user,
                                   TDateTime at) {
    const auto replayed =
        connection_.Query("select DNKEYHERHALINGVAN from TBOLOONTVANGSTBEHEER where DNKEYONTVANGST = :key",
                          {{"key", key}}, "intake register: mark handled");
    // Without a management row, or with one that links to nothing, the delivery is the failure
    // itself. Marking 12, a replay of 7, therefore writes to row 7, the row from which Deliveries
    // reads the handling.
    const long long failure =
        replayed.rows.empty() ? key : RegisterNumber(replayed.rows.front()[0]).value_or(key);
    // The row may already exist from an earlier mark, so this inserts or overwrites. The update
    // leaves DNKEYHERHALINGVAN alone; marking twice keeps only the last note, user and time.
    connection_.Execute(
        "insert into TBOLOONTVANGSTBEHEER (DNKEYONTVANGST, DVNOTITIE, DVAFGEHANDELDDOOR, DDAFGEHANDELD)"
        " values (:key, :note, :user, :at) on conflict (DNKEYONTVANGST) do update set"
        " DVNOTITIE = excluded.DVNOTITIE, DVAFGEHANDELDDOOR = excluded.DVAFGEHANDELDDOOR,"
        " DDAFGEHANDELD = excluded.DDAFGEHANDELD",
        {{"key", failure}, {"note", note}, {"user", user}, {"at", at}}, "intake register: mark handled");
}

// Links are followed one step, both in Deliveries and in MarkHandled, so original must be the
// failure itself and not one of its replays. afterKey must be a key from before the replay was
// registered; a later one would miss it.
std::optional<long long> TRegisterBrowser::LinkReplay(long long original, const std::string& identity,
                                                      long long afterKey) {
    if (identity.empty()) return std::nullopt;
    // The failure has the same identity as its replay, so the key bound is what keeps the failure
    // itself from being found. The lowest key is taken because the same identity may be delivered
    // again later.
    const auto rows = connection_.Query(
        "select min(DNKEY) from TBOLOONTVANGST where DVIDENTITEIT = :identity and DNKEY > :after",
        {{"identity", identity}, {"after", afterKey}}, "intake register: find the replay");
    // min gives a single null row when nothing matches, so the absence of a replay shows up as a
    // missing number rather than as an empty result.
    const auto replay = rows.rows.empty() ? std::nullopt : RegisterNumber(rows.rows.front()[0]);
    if (!replay) return std::nullopt;
    // Linking the same replay again replaces the failure it points to and leaves any note or
    // handling in its row as it was.
    connection_.Execute(
        "insert into TBOLOONTVANGSTBEHEER (DNKEYONTVANGST, DNKEYHERHALINGVAN) values (:replay, :original)"
        " on conflict (DNKEYONTVANGST) do update set DNKEYHERHALINGVAN = excluded.DNKEYHERHALINGVAN",
        {{"replay", *replay}, {"original", original}}, "intake register: link the replay");
    return replay;
}

}  // namespace fenk
