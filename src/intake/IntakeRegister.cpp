#include "intake/IntakeRegister.h"

#include <map>
#include <utility>

#include "infrastructure/BoundedText.h"

namespace fenk {

namespace {

using platform::TDbParams;
using platform::TDbValue;
using platform::TNull;

constexpr const char* kColumns =
    "DVIDENTITEIT, DLCLAIM, DVFUNCTIE, DVAANVRAAGNR, DVDMSCODE, DDONTVANGEN, DDAFGEROND, DNDUUR,"
    " DNRESULTAAT, DNKEYOMGVERGUNNING, DVZAAKCODE, DVHOST, DVHASH, DLDUPLICAAT, DLCONFLICT, DVFOUT,"
    " DTBERICHT";
constexpr const char* kValues =
    ":identity, :claim, :function, :number, :dms, :received, :finished, :duration, :result, :permit,"
    " :casecode, :host, :hash, :duplicate, :conflict, :error, :text";

TDbValue TextOrNull(const std::string& text) { return text.empty() ? TDbValue(TNull{}) : TDbValue(text); }

// The message's own texts as the register keeps them: as long as the case's
// columns hold them (DVLVOAANVRAAGNR, DVDMSZAAKCODE), a longer one cut with a
// mark. Such a value is refused by the case anyway; the register and its page
// show which delivery it was without holding the value whole.
constexpr std::size_t kApplicationNumberCharacters = 100;
constexpr std::size_t kDmsCodeCharacters = 255;
TDbValue KeptNumber(const std::string& number) {
    return TextOrNull(CutWithMark(number, kApplicationNumberCharacters));
}
TDbValue KeptDmsCode(const std::string& code) { return TextOrNull(CutWithMark(code, kDmsCodeCharacters)); }
TDbValue Flag(bool value) { return std::string(value ? "T" : "F"); }
TDbValue DateOrNull(TDateTime date) { return date.IsZero() ? TDbValue(TNull{}) : TDbValue(date); }

TDbParams RowParams(const TDeliveryRow& row, bool claim) {
    return {{"identity", row.identity},
            {"claim", Flag(claim)},
            {"function", TextOrNull(row.function)},
            {"number", KeptNumber(row.applicationNumber)},
            {"dms", KeptDmsCode(row.dmsCode)},
            {"received", DateOrNull(row.received)},
            {"finished", DateOrNull(row.finished)},
            {"duration", row.durationMs},
            {"result", row.result ? TDbValue(static_cast<long long>(*row.result)) : TDbValue(TNull{})},
            {"permit", row.permitKey ? TDbValue(*row.permitKey) : TDbValue(TNull{})},
            {"casecode", TextOrNull(row.caseCode)},
            {"host", TextOrNull(row.host)},
            {"hash", TextOrNull(row.hash)},
            {"duplicate", Flag(row.duplicate)},
            {"conflict", Flag(row.conflict)},
            {"error", TextOrNull(row.error)},
            {"text", TextOrNull(row.packedText)}};
}

std::string Text(const TDbValue& value) {
    if (const auto* s = std::get_if<std::string>(&value)) return *s;
    if (const auto* n = std::get_if<long long>(&value)) return std::to_string(*n);
    if (const auto* d = std::get_if<double>(&value)) return std::to_string(static_cast<long long>(*d));
    if (const auto* t = std::get_if<TDateTime>(&value)) return t->ToSql();
    return std::string();
}
std::optional<long long> Number(const TDbValue& value) {
    if (const auto* n = std::get_if<long long>(&value)) return *n;
    if (const auto* d = std::get_if<double>(&value)) return static_cast<long long>(*d);
    if (const auto* s = std::get_if<std::string>(&value)) {
        try {
            return std::stoll(*s);
        } catch (...) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}
std::optional<int> Result(const TDbValue& value) {
    const auto number = Number(value);
    return number ? std::optional<int>(static_cast<int>(*number)) : std::nullopt;
}
TDateTime Date(const TDbValue& value) {
    if (const auto* t = std::get_if<TDateTime>(&value)) return *t;
    if (const auto* s = std::get_if<std::string>(&value)) return TDateTime::Parse(*s).value_or(TDateTime());
    return TDateTime();
}
bool IsFlag(const TDbValue& value) { return Text(value).starts_with("T"); }

}  // namespace

bool TIntakeRegister::TableExists() {
    try {
        connection_.Query("select DNKEY from TBOLOONTVANGST where DNKEY = -1", {}, "intake register check");
        return true;
    } catch (const platform::EDatabaseError& e) {
        // Without an answer the register is not known to be absent: going on
        // without it could store a delivery twice.
        if (e.IsDatabaseFailure()) throw;
        return false;
    }
}

std::optional<TClaimedDelivery> TIntakeRegister::FindClaim(const std::string& identity) {
    const auto rows = connection_.Query(
        "select DNRESULTAAT, DVHASH, DNKEYOMGVERGUNNING, DVZAAKCODE, DVAANVRAAGNR from TBOLOONTVANGST"
        " where DVIDENTITEIT = :identity and DLCLAIM = 'T'",
        {{"identity", identity}}, "intake register: read the claim");
    if (rows.rows.empty()) return std::nullopt;
    const auto& row = rows.rows.front();
    return TClaimedDelivery{Result(row[0]).value_or(0), Text(row[1]), Number(row[2]), Text(row[3]),
                            Text(row[4])};
}

void TIntakeRegister::InsertClaim(const TDeliveryRow& row) {
    connection_.Execute(std::string("insert into TBOLOONTVANGST (") + kColumns + ") values (" + kValues + ")",
                        RowParams(row, true), "intake register: claim");
}

void TIntakeRegister::SetLockTimeout(int seconds) {
    connection_.Execute("set local lock_timeout = " + std::to_string(static_cast<long long>(seconds) * 1000),
                        {}, "intake register: wait limit");
}

void TIntakeRegister::ResetLockTimeout() {
    connection_.Execute("reset lock_timeout", {}, "intake register: wait limit");
}

void TIntakeRegister::CompleteClaim(const TDeliveryRow& row) {
    connection_.Execute(
        "update TBOLOONTVANGST set DNRESULTAAT = :result, DDAFGEROND = :finished, DNDUUR = :duration,"
        " DNKEYOMGVERGUNNING = :permit, DVAANVRAAGNR = :number, DTBERICHT = :text,"
        " DVZAAKCODE = (select DVZAAKCODE from TBOMGVERGUNNING where DNKEY = :permitcase)"
        " where DVIDENTITEIT = :identity and DLCLAIM = 'T'",
        {{"result", static_cast<long long>(row.result.value_or(0))},
         {"finished", DateOrNull(row.finished)},
         {"duration", row.durationMs},
         {"permit", row.permitKey ? TDbValue(*row.permitKey) : TDbValue(TNull{})},
         {"number", KeptNumber(row.applicationNumber)},
         {"text", TextOrNull(row.packedText)},
         {"permitcase", row.permitKey ? TDbValue(*row.permitKey) : TDbValue(TNull{})},
         {"identity", row.identity}},
        "intake register: complete the claim");
}

void TIntakeRegister::InsertRow(const TDeliveryRow& row) {
    connection_.Execute(std::string("insert into TBOLOONTVANGST (") + kColumns + ") values (" + kValues + ")",
                        RowParams(row, false), "intake register: record the delivery");
}

std::vector<TListedDelivery> TIntakeRegister::Recent(int limit) {
    const auto rows = connection_.Query(
        "select DNKEY, DDONTVANGEN, DVFUNCTIE, DVAANVRAAGNR, DVZAAKCODE, DNRESULTAAT, DNDUUR, DLDUPLICAAT,"
        " DLCONFLICT, case when DTBERICHT is null then 'F' else 'T' end, DLCLAIM from TBOLOONTVANGST"
        " where DNKEY > (select max(DNKEY) from TBOLOONTVANGST) - :limit order by DNKEY desc",
        {{"limit", static_cast<long long>(limit)}}, "intake register: list");
    std::vector<TListedDelivery> list;
    for (const auto& row : rows.rows) {
        if (static_cast<int>(list.size()) >= limit) break;
        list.push_back({Number(row[0]).value_or(0), Date(row[1]), Text(row[2]), Text(row[3]), Text(row[4]),
                        Result(row[5]), Number(row[6]).value_or(0), IsFlag(row[7]), IsFlag(row[8]),
                        IsFlag(row[9]), IsFlag(row[10])});
    }
    return list;
}

std::vector<TDailyCount> TIntakeRegister::CountsPerDay(TDateTime since) {
    const auto rows =
        connection_.Query("select DDONTVANGEN, DNRESULTAAT from TBOLOONTVANGST where DDONTVANGEN >= :since",
                          {{"since", since}}, "intake register: counts per day");
    std::map<std::pair<std::string, std::optional<int>>, long long> counted;
    for (const auto& row : rows.rows) ++counted[{Date(row[0]).ToSql().substr(0, 10), Result(row[1])}];
    std::vector<TDailyCount> counts;
    for (const auto& [key, count] : counted) counts.push_back({key.first, key.second, count});
    return counts;
}

std::optional<TKeptDelivery> TIntakeRegister::Kept(long long key) {
    const auto rows = connection_.Query(
        "select DTBERICHT, DVDMSCODE from TBOLOONTVANGST where DNKEY = :key and DTBERICHT is not null",
        {{"key", key}}, "intake register: read the kept text");
    if (rows.rows.empty()) return std::nullopt;
    return TKeptDelivery{Text(rows.rows.front()[0]), Text(rows.rows.front()[1])};
}

long long TIntakeRegister::DropTextsBefore(TDateTime cutoff) {
    return connection_.Execute(
        "update TBOLOONTVANGST set DTBERICHT = null where DTBERICHT is not null and DDONTVANGEN < :cutoff",
        {{"cutoff", cutoff}}, "intake register: drop old texts");
}

}  // namespace fenk
