/*
 * Replays the database work of a message through libpq, in the amounts the plan gives. Open
 * connects, prepares the statements under fixed names and reads the case code mask and counter
 * width; RunMessage relies on all of that, so Open must have returned true first. InsertRows
 * collects the new keys that UpdateSteps and AssignCaseCode then use. Failures travel up as false
 * or nullopt with the text in *error, and RunMessage answers them with a rollback.
 */
#include "FloorSession.h"

#include <cstdio>
#include <set>

namespace fenk::bench {
namespace {

// The ten look-ups by primary key: settings, permit kind, parcel address,
// employee, part kinds and procedures, as (table, key).
const std::vector<std::pair<std::string, int>> kLookups = {
    {"TBINITIALISATIE", 1},   {"TBINITIALISATIE", 4}, {"TBINITIALISATIE", 5},  {"TBSOORTOMGVERG", 3},
    {"TBPERCEELADRESSEN", 2}, {"TBMEDEWERKERS", 1},   {"TBSRTTOESTEMMING", 2}, {"TBSRTTOESTEMMING", 3},
    {"TBPROCEDURES", 1},      {"TBPROCEDURES", 2}};

// The prefixes keep a look-up and an insert of the same table apart. Open also spells out
// get_TBSOORTOMGVERG, so a changed prefix has to reach that call too.
std::string LookupName(const std::string& table) { return "get_" + table; }
std::string InsertName(const std::string& table) { return "ins_" + table; }

// Stored message records hold packed text, which does not compress again: a
// fixed pseudo-random base64 text of the service's stored size.
std::string IncompressibleText(std::size_t bytes) {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text(bytes, 'A');
    // A xorshift generator: the state must start non-zero, as zero would stay zero and give
    // nothing but 'A'. The fixed seed repeats the same text in every session.
    unsigned state = 2463534242u;
    for (auto& c : text) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        c = kAlphabet[state % 64];
    }
    return text;
}

}  // namespace

// Keeps a reference to the plan, which must outlive the session. The message text is built once
// here, outside the time RunMessage takes.
TFloorSession::TFloorSession(const TFloorPlan& plan, int permitKind)
    : plan_(plan), permitKind_(permitKind), storedMessage_(IncompressibleText(plan.messageBytes)) {}

bool TFloorSession::Open(const std::string& conninfo, std::string* error) {
    connection_.reset(PQconnectdb(conninfo.c_str()));
    if (PQstatus(connection_.get()) != CONNECTION_OK) {
        *error = "floor connect (" + conninfo + "): " + PQerrorMessage(connection_.get());
        return false;
    }
    // The set reduces the ten look-ups to six tables, since preparing a name twice on one
    // connection fails.
    std::set<std::string> lookupTables;
    for (const auto& entry : kLookups) lookupTables.insert(entry.first);
    for (const auto& table : lookupTables) {
        if (!Prepare(LookupName(table), "select * from " + table + " where DNKEY = $1", error)) return false;
    }
    for (const auto& table : plan_.tables) {
        // The insert is dereferenced unchecked, so every table in the plan must be one
        // FloorInsertFor knows.
        if (!Prepare(InsertName(table.name), FloorInsertFor(table.name)->sql, error)) return false;
    }
    if (!Prepare("upd_step",
                 "update TBTERMIJNBEWSTAPPEN set DDDEADLINE = $1, DLINGEBRUIK = 'T' where DNKEY = $2",
                 error) ||
        !Prepare("lock_codes", "select pg_advisory_xact_lock(7201, 0)", error) ||
        !Prepare("max_code", "select max(DVZAAKCODE) from TBOMGVERGUNNING where DVZAAKCODE like $1", error) ||
        !Prepare("set_code", "update TBOMGVERGUNNING set DVZAAKCODE = $1 where DNKEY = $2", error)) {
        return false;
    }
    // Works because kLookups contains TBSOORTOMGVERG, so its statement was prepared above.
    const auto kind = Execute("get_TBSOORTOMGVERG", {std::to_string(permitKind_)}, error);
    if (!kind) return false;
    if (PQntuples(kind->get()) != 1) {
        *error = "floor: no permit kind with key " + std::to_string(permitKind_);
        return false;
    }
    const PGresult* row = kind->get();
    mask_ = PQgetvalue(row, 0, PQfnumber(row, "dvmasker"));
    counterDigits_ = std::atoi(PQgetvalue(row, 0, PQfnumber(row, "dnlenophoger")));
    return true;
}

// No parameter types are passed: the server infers them, which lets Execute send numbers and dates
// as text.
bool TFloorSession::Prepare(const std::string& name, const std::string& sql, std::string* error) {
    TPgResult result(PQprepare(connection_.get(), name.c_str(), sql.c_str(), 0, nullptr));
    if (PQresultStatus(result.get()) != PGRES_COMMAND_OK) {
        *error = "floor prepare " + name + ": " + PQresultErrorMessage(result.get());
        return false;
    }
    return true;
}

std::optional<TPgResult> TFloorSession::Execute(const std::string& name,
                                                const std::vector<std::string>& values, std::string* error) {
    std::vector<const char*> texts;
    // An empty string goes out as SQL NULL, as in the fifth value of the permit row. The pointers
    // refer into values.
    for (const auto& value : values) texts.push_back(value.empty() ? nullptr : value.c_str());
    TPgResult result(PQexecPrepared(connection_.get(), name.c_str(), static_cast<int>(texts.size()),
                                    texts.data(), nullptr, nullptr, 0));
    const auto status = PQresultStatus(result.get());
    if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
        *error = "floor " + name + ": " + PQresultErrorMessage(result.get());
        return std::nullopt;
    }
    return result;
}

bool TFloorSession::Simple(const char* sql, std::string* error) {
    TPgResult result(PQexec(connection_.get(), sql));
    if (PQresultStatus(result.get()) != PGRES_COMMAND_OK) {
        *error = std::string("floor ") + sql + ": " + PQresultErrorMessage(result.get());
        return false;
    }
    return true;
}

bool TFloorSession::RunMessage(long long number, std::string* error) {
    std::vector<std::string> stepKeys;
    std::string permitKey;
    const bool done = Simple("begin", error) && Lookups(error) &&
                      InsertRows(number, &stepKeys, &permitKey, error) && UpdateSteps(stepKeys, error) &&
                      AssignCaseCode(permitKey, error) && Simple("commit", error);
    if (!done) {
        // The rollback reports into its own string, so *error keeps the cause of the failure.
        std::string ignored;
        Simple("rollback", &ignored);
    }
    return done;
}

bool TFloorSession::Lookups(std::string* error) {
    for (const auto& [table, key] : kLookups) {
        if (!Execute(LookupName(table), {std::to_string(key)}, error)) return false;
    }
    return true;
}

// Plan order matters: until the TBOMGVERGUNNING row is in, *permitKey is empty and child rows
// would carry NULL for it. Contact keys likewise have to exist before the rows that link them.
bool TFloorSession::InsertRows(long long number, std::vector<std::string>* stepKeys, std::string* permitKey,
                               std::string* error) {
    std::vector<std::string> contactKeys;
    for (const auto& table : plan_.tables) {
        for (int i = 0; i < table.rows; ++i) {
            const auto result = Execute(InsertName(table.name),
                                        RowValues(table.name, i, number, *permitKey, contactKeys), error);
            if (!result) return false;
            const std::string key = PQgetvalue(result->get(), 0, 0);
            if (table.name == "TBOMGVERGUNNING") *permitKey = key;
            if (table.name == "TBCONTACTADRESSEN") contactKeys.push_back(key);
            if (table.name == "TBTERMIJNBEWSTAPPEN") stepKeys->push_back(key);
        }
    }
    return true;
}

bool TFloorSession::UpdateSteps(const std::vector<std::string>& stepKeys, std::string* error) {
    // Without a key the modulo below would divide by zero.
    if (plan_.stepUpdates > 0 && stepKeys.empty()) {
        *error = "floor: step updates planned but no TBTERMIJNBEWSTAPPEN rows";
        return false;
    }
    // The updates go round the step rows: five updates over three keys touch rows 0, 1, 2, 0 and
    // 1.
    for (int i = 0; i < plan_.stepUpdates; ++i) {
        if (!Execute("upd_step",
                     {"2024-04-02 00:00:00", stepKeys[static_cast<std::size_t>(i) % stepKeys.size()]},
                     error)) {
            return false;
        }
    }
    return true;
}

// Gapless per mask: under the one lock of all case codes, the highest code of
// the mask plus one, written into the permit row inserted above.
bool TFloorSession::AssignCaseCode(const std::string& permitKey, std::string* error) {
    // The lock comes before the maximum is read, or two sessions could see the same highest code
    // and both write its successor. It lasts until RunMessage ends the transaction.
    if (!Execute("lock_codes", {}, error)) return false;
    const auto highest = Execute("max_code", {mask_ + "%"}, error);
    if (!highest) return false;
    long long counter = 0;
    // Without a matching code max yields NULL, the counter stays 0 and the first code gets 1.
    // Otherwise the mask is skipped: with mask "Z-" and highest code "Z-00041", atoll reads 41 and
    // five digits give "Z-00042".
    if (!PQgetisnull(highest->get(), 0, 0))
        counter = std::atoll(PQgetvalue(highest->get(), 0, 0) + mask_.size());
    char code[64];
    // Zero padding makes text order equal number order, which max relies on, while the counter
    // fits in counterDigits_.
    std::snprintf(code, sizeof code, "%s%0*lld", mask_.c_str(), counterDigits_, counter + 1);
    return Execute("set_code", {code, permitKey}, error).has_value();
}

// The values follow the order of $1, $2 and so on in the table's insert, so both have to change
// together. index counts from 0, the text i from 1.
std::vector<std::string> TFloorSession::RowValues(const std::string& table, int index, long long number,
                                                  const std::string& permitKey,
                                                  const std::vector<std::string>& contactKeys) const {
    const std::string n = std::to_string(number);
    const std::string i = std::to_string(index + 1);
    const std::string date = "2024-03-05 00:00:00";
    if (table == "TBOMGVERGUNNING") {
        return {"Verbouwing woonhuis en kap van twee bomen",
                "Uitbreiding van de woning aan de achterzijde met een serre",
                date,
                n,
                "",
                "3",
                "2"};
    }
    if (table == "TBCONTACTADRESSEN") {
        return {i + n, "Achternaam " + i, "J.P.",          "Kerkstraat",
                "12",  "2511AB",          "'s-Gravenhage", "a@example.nl"};
    }
    // With more links than contacts the contacts are reused in turn; with none the column becomes
    // NULL.
    if (table == "TBOMGVERGCONTACTENNN") {
        const std::string contact =
            contactKeys.empty() ? "" : contactKeys[static_cast<std::size_t>(index) % contactKeys.size()];
        return {permitKey, contact, index == 0 ? "AVR" : "GEM"};
    }
    if (table == "TBINBEHANDELINGBIJ") return {permitKey, "T", "JBO"};
    if (table == "TBTOESTEMMINGEN") return {permitKey, "Bouwen", "2", "Bouwen en kappen"};
    if (table == "TBADVIEZEN") return {permitKey, "WLS", date, "2024-03-19 00:00:00"};
    if (table == "TBVRIJEVELDEN") return {permitKey, "Vrij veld " + i, i, "TEKST"};
    if (table == "TBOMGOLOBERICHTEN") {
        return {permitKey,      "bijlage_" + i + ".pdf", "AanbiedenAanvraag",
                "Bouwtekening", storedMessage_,          date};
    }
    if (table == "TBTERMIJNBEWSTAPPEN") return {permitKey, i, "Stap " + i, date, "1", "T", "W", "14", "W"};
    // Message and row number both enter the identifier: message 17 starts with
    // "uuid:bench-floor-17-1".
    if (table == "TBOLOONTVANGST") {  // the delivery's claim in the intake register
        return {permitKey, "uuid:bench-floor-" + n + "-" + i, "T", "AanbiedenAanvraag", n, date, "bench"};
    }
    // A table without a branch above ends up here, so a new one needs its own.
    return {permitKey, "1", "1", "Groep", "Checklistitem " + i, i, "F"};  // TBCHKITWERK
}

}  // namespace fenk::bench
