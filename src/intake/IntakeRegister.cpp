/*
 * Reads and writes the register table through a borrowed database connection. InsertClaim puts
 * down the row that carries an identity, CompleteClaim later updates that same row, found by
 * identity and claim flag, and InsertRow adds rows that are no claim. FindClaim looks a claim up
 * again for a later delivery. Both inserts share one column list, one placeholder list and
 * RowParams, so a new column has to be added to those three together. Empty texts and zero dates
 * are bound as null.
 */
#include "intake/IntakeRegister.h"

#include <utility>

#include "infrastructure/BoundedText.h"
#include "intake/RegisterValues.h"

namespace fenk {

namespace {

using platform::TDbParams;
using platform::TDbValue;
using platform::TNull;

// Must match kValues position by position: the seventh column, DDAFGEROND, takes the seventh
// placeholder, :finished. A column added in one list only makes both inserts fail or shifts the
// values.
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
// Used by the inserts and by CompleteClaim, so a number is cut the same way whichever statement
// writes it.
TDbValue KeptNumber(const std::string& number) {
    return TextOrNull(CutWithMark(number, kApplicationNumberCharacters));
}
TDbValue KeptDmsCode(const std::string& code) { return TextOrNull(CutWithMark(code, kDmsCodeCharacters)); }
// The queries on claims compare DLCLAIM with 'T', so these letters are part of the stored format.
TDbValue Flag(bool value) { return std::string(value ? "T" : "F"); }
TDbValue DateOrNull(TDateTime date) { return date.IsZero() ? TDbValue(TNull{}) : TDbValue(date); }

// The claim argument is the only difference between the row of InsertClaim and that of InsertRow.
// An absent result is bound as null, which keeps a fault apart from a delivery that ended with
// result 0.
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

}  // namespace

// No row needs to match: an empty result also proves that the table can be read. A missing table
// shows up as a failed statement, and PostgreSQL refuses further work in a transaction after one,
// hence the call outside a transaction.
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

namespace {

// FindClaim reads these columns by position, so their order here and the indexes 0 to 4 there
// change together.
const char* const kClaimOfIdentity =
    "select DNRESULTAAT, DVHASH, DNKEYOMGVERGUNNING, DVZAAKCODE, DVAANVRAAGNR from TBOLOONTVANGST"
    " where DVIDENTITEIT = :identity and DLCLAIM = 'T'";

}  // namespace

// Passes the same statement and parameters as FindClaim; keep the two alike, so that what is read
// ahead is what FindClaim asks for.
void TIntakeRegister::ReadClaimAhead(const std::string& identity) {
    connection_.ReadAhead(kClaimOfIdentity, {{"identity", identity}}, "intake register: read the claim");
}

std::optional<TClaimedDelivery> TIntakeRegister::FindClaim(const std::string& identity) {
    const auto rows =
        connection_.Query(kClaimOfIdentity, {{"identity", identity}}, "intake register: read the claim");
    if (rows.rows.empty()) return std::nullopt;
    const auto& row = rows.rows.front();
    // A claim without a stored result is reported as 0, while a missing permit key stays absent.
    return TClaimedDelivery{RegisterResult(row[0]).value_or(0), RegisterText(row[1]), RegisterNumber(row[2]),
                            RegisterText(row[3]), RegisterText(row[4])};
}

void TIntakeRegister::InsertClaim(const TDeliveryRow& row) {
    connection_.Execute(std::string("insert into TBOLOONTVANGST (") + kColumns + ") values (" + kValues + ")",
                        RowParams(row, true), "intake register: claim");
}

// PostgreSQL takes a bare number as milliseconds, so 30 seconds is sent as 30000; the product is
// widened first so that a large value does not overflow int. The local form ends with the
// transaction, so it has to be sent inside one.
void TIntakeRegister::SetLockTimeout(int seconds) {
    connection_.Send("set local lock_timeout = " + std::to_string(static_cast<long long>(seconds) * 1000), {},
                     "intake register: wait limit");
}

void TIntakeRegister::ResetLockTimeout() {
    connection_.Send("reset lock_timeout", {}, "intake register: wait limit");
}

// The case code comes from the permit row and not from row.caseCode. Without a permit key the
// subselect compares with null, finds nothing and leaves DVZAAKCODE null. An absent result is
// written as 0 here, unlike in the inserts.
void TIntakeRegister::CompleteClaim(const TDeliveryRow& row) {
    connection_.Send(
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

// The test for null keeps rows that were already emptied out of the returned count. A delivery
// received exactly at cutoff keeps its text, and so does a row without a received time, since null
// is never smaller than cutoff.
long long TIntakeRegister::DropTextsBefore(TDateTime cutoff) {
    return connection_.Execute(
        "update TBOLOONTVANGST set DTBERICHT = null where DTBERICHT is not null and DDONTVANGEN < :cutoff",
        {{"cutoff", cutoff}}, "intake register: drop old texts");
}

}  // namespace fenk
