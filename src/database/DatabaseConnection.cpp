#include "database/DatabaseConnection.h"

#include <libpq-fe.h>
#include <poll.h>
#include <soci/odbc/soci-odbc.h>
#include <soci/postgresql/soci-postgresql.h>
#include <soci/soci.h>
#include <soci/sqlite3/soci-sqlite3.h>
#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <limits>
#include <optional>
#include <unordered_map>

#include "database/DbDialect.h"
#include "database/DbStatementText.h"
#include "database/OdbcStatement.h"
#include "database/PgCopy.h"
#include "database/PgPipeline.h"
#include "infrastructure/TextHelpers.h"

namespace fenk::platform {

namespace {

using Kind = EDatabaseError::Kind;

// 22021 invalid byte sequence, 22P05 no equivalent in the database's encoding.
bool IsEncodingState(std::string_view state) { return state == "22021" || state == "22P05"; }

Kind KindFromSqlState(std::string_view state) {
    if (state.size() < 2) return Kind::Other;
    if (IsEncodingState(state)) return Kind::Other;  // not a refused row: the call ends
    const std::string_view cls = state.substr(0, 2);
    // A trigger or rule that rejects the row (RAISE, a view's check option)
    // refuses it like a constraint does.
    if (cls == "23" || cls == "P0" || cls == "44" || state == "40002") return Kind::Constraint;
    if (cls == "22") return Kind::Data;
    if (cls == "08") return Kind::Connection;
    if (state == "40003") return Kind::Connection;  // completion unknown: the connection went
    if (cls == "40") return Kind::Deadlock;         // 40001 serialisation, 40P01 deadlock
    // 57P01-57P03: the server shut the session down or is starting or stopping;
    // 53xxx: the server is out of connections (53300), memory or disk.
    if (state.substr(0, 4) == "57P0" || cls == "53") return Kind::Connection;
    if (state == "57014" || state == "HYT00" || state == "HYT01") return Kind::Timeout;
    return Kind::Other;
}

Kind KindFromSqliteResult(int result) {
    switch (result & 0xFF) {
        case SQLITE_CONSTRAINT:
            return Kind::Constraint;
        case SQLITE_MISMATCH:
        case SQLITE_TOOBIG:
        case SQLITE_RANGE:
            return Kind::Data;
        case SQLITE_BUSY:  // still busy after the busy time-out
        case SQLITE_LOCKED:
            return Kind::Deadlock;
        case SQLITE_IOERR:
        case SQLITE_CORRUPT:
        case SQLITE_CANTOPEN:
        case SQLITE_NOTADB:
        case SQLITE_FULL:
        case SQLITE_NOMEM:
        case SQLITE_READONLY:
            return Kind::Connection;
        case SQLITE_INTERRUPT:
            return Kind::Timeout;
        default:
            return Kind::Other;
    }
}

// SOCI's what() carries the statement and every bound value; only the
// server's own message is kept, without SOCI's prefixes and suffixes.
std::string SqliteMessage(std::string message) {
    if (message.rfind("sqlite3_", 0) == 0) {
        const size_t colon = message.find(": ");
        if (colon != std::string::npos) message.erase(0, colon + 2);
    }
    const size_t forSql = message.find(" for SQL:");
    if (forSql != std::string::npos) message.erase(forSql);
    return message;
}

// SOCI's PostgreSQL backend puts its own words before the server's message.
std::string PostgreSqlMessage(std::string message) {
    for (const char* prefix : {"Cannot execute query. ", "Cannot prepare statement. ", "Fatal error. "}) {
        if (message.rfind(prefix, 0) == 0) message.erase(0, std::string_view(prefix).size());
    }
    return message;
}

// A data exception quotes the value it could not take ('invalid input syntax
// for type integer: "..."', 'value "..." is out of range'), unescaped: all
// from the first to the last double quote is blanked. Other messages quote
// only names, which stay.
std::string WithoutQuotedValues(std::string message, std::string_view state) {
    if (state.substr(0, 2) != "22" || IsEncodingState(state)) return message;
    const size_t first = message.find('"');
    const size_t last = message.rfind('"');
    if (first == std::string::npos) return message;
    if (last == first) return message.substr(0, first + 1) + "...";
    return message.replace(first + 1, last - first - 1, "...");
}

// connectionLost: the session's connection is known to be gone (libpq's
// status), whatever the error says.
EDatabaseError Translate(const soci::soci_error& e, const std::string& context, bool connectionLost) {
    Kind kind = Kind::Other;
    bool encoding = false;
    std::string message = e.get_error_message();
    if (const auto* pg = dynamic_cast<const soci::postgresql_soci_error*>(&e)) {
        kind = KindFromSqlState(pg->sqlstate());
        encoding = IsEncodingState(pg->sqlstate());
        message = WithoutQuotedValues(PostgreSqlMessage(message), pg->sqlstate());
    } else if (const auto* lite = dynamic_cast<const soci::sqlite3_soci_error*>(&e)) {
        kind = KindFromSqliteResult(lite->result());
        message = SqliteMessage(message);
    } else if (const auto* od = dynamic_cast<const soci::odbc_soci_error*>(&e)) {
        const char* state = reinterpret_cast<const char*>(od->odbc_error_code());
        kind = KindFromSqlState(state);
        encoding = IsEncodingState(state);
        message = WithoutQuotedValues(reinterpret_cast<const char*>(od->odbc_error_message()), state);
    }
    if (e.get_error_category() == soci::soci_error::connection_error || connectionLost)
        kind = Kind::Connection;
    return EDatabaseError(kind, context + ": " + ServerMessageLine(message), encoding);
}

EDatabaseError Translate(const odbc::EOdbcError& e, const std::string& context) {
    return EDatabaseError(KindFromSqlState(e.SqlState()),
                          context + ": " + ServerMessageLine(WithoutQuotedValues(e.what(), e.SqlState())),
                          IsEncodingState(e.SqlState()));
}

// A plain query, which writes nothing: only such are read ahead or kept from one.
bool IsReadingStatement(std::string_view sql) {
    const std::size_t start = sql.find_first_not_of(" \t\r\n(");
    if (start == std::string_view::npos || sql.size() - start < 7) return false;
    std::string word;
    for (char c : sql.substr(start, 7))
        word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return word == "select " || word == "select\n" || word == "select\t";
}

std::string Context(const std::string& step, const std::string& table) {
    return table.empty() ? step : step + " (table " + table + ")";
}

// The values bound to a statement's markers, in marker order: they point
// into the caller's parameters, which outlive the run.
using TBoundValues = std::vector<const TDbValue*>;

// Values bound to the statement, looked up by marker name.
TBoundValues ValuesForMarkers(const TRewrittenStatement& rw, const TDbParams& params,
                              const std::string& context) {
    TBoundValues values;
    values.reserve(rw.names.size());
    // Parameters given in marker order, one per marker (an insert's columns,
    // a dataset's parameters set in the order of its statement), are taken
    // as they stand.
    bool inOrder = rw.distinctNames && params.size() == rw.names.size();
    for (std::size_t i = 0; i < params.size() && inOrder; ++i)
        inOrder = SameText(params[i].name, rw.names[i]);
    // A statement of many rows binds many values: looked up by name through
    // an index then, not by a search per marker. The first of a name counts.
    constexpr std::size_t kIndexedParams = 16;
    const bool indexed = !inOrder && params.size() > kIndexedParams;
    std::unordered_map<std::string, const TDbParam*> byName;
    if (indexed) {
        byName.reserve(params.size());
        for (const TDbParam& p : params) byName.emplace(LowerCase(p.name), &p);
    }
    for (std::size_t i = 0; i < rw.names.size(); ++i) {
        const std::string& name = rw.names[i];
        const TDbParam* found = nullptr;
        if (inOrder) {
            found = &params[i];
        } else if (indexed) {
            const auto entry = byName.find(name);
            if (entry != byName.end()) found = entry->second;
        } else {
            const auto searched = std::find_if(params.begin(), params.end(),
                                               [&](const TDbParam& p) { return SameText(p.name, name); });
            if (searched != params.end()) found = &*searched;
        }
        if (!found) throw EDatabaseError(Kind::Other, context + ": parameter :" + name + " has no value");
        if (const auto* s = std::get_if<std::string>(&found->value)) {
            const std::string reason = UnstorableTextReason(*s);
            if (!reason.empty())
                throw EDatabaseError(Kind::Other, context + ": parameter :" + name + ": " + reason, true);
        }
        values.push_back(&found->value);
    }
    return values;
}

// The bound values as copies, for the ODBC transport's interface.
std::vector<TDbValue> CopiedValues(const TBoundValues& values) {
    std::vector<TDbValue> copies;
    copies.reserve(values.size());
    for (const TDbValue* v : values) copies.push_back(*v);
    return copies;
}

// Lvalue buffers for SOCI's use(): they live as long as the statement.
struct TSociBinding {
    soci::indicator indicator = soci::i_ok;
    long long integer = 0;
    double number = 0;
    std::string text;
};

// The kind of buffer a value travels in; part of a cached statement's key.
char BindingKind(const TDbValue& v) {
    if (std::holds_alternative<long long>(v)) return 'i';
    if (std::holds_alternative<double>(v)) return 'd';
    return 's';  // texts, dates (as text) and NULL
}

// Tells SOCI where each value will be; done once when the statement is prepared.
void ExchangeSoci(soci::statement& st, const TBoundValues& values, std::vector<TSociBinding>& buffers) {
    buffers.resize(values.size());
    for (size_t i = 0; i < values.size(); ++i) {
        TSociBinding& b = buffers[i];
        const std::string name = "p" + std::to_string(i + 1);
        switch (BindingKind(*values[i])) {
            case 'i':
                st.exchange(soci::use(b.integer, b.indicator, name));
                break;
            case 'd':
                st.exchange(soci::use(b.number, b.indicator, name));
                break;
            default:
                st.exchange(soci::use(b.text, b.indicator, name));
                break;
        }
    }
}

// Puts this run's values into the buffers SOCI reads.
void AssignSoci(const TBoundValues& values, std::vector<TSociBinding>& buffers) {
    for (size_t i = 0; i < values.size(); ++i) {
        TSociBinding& b = buffers[i];
        const TDbValue& v = *values[i];
        b.indicator = soci::i_ok;
        if (const auto* i64 = std::get_if<long long>(&v)) {
            b.integer = *i64;
        } else if (const auto* d = std::get_if<double>(&v)) {
            b.number = *d;
        } else if (const auto* text = std::get_if<std::string>(&v)) {
            b.text = *text;
        } else if (const auto* dt = std::get_if<TDateTime>(&v)) {
            b.text = dt->ToSql();  // dates travel as 'YYYY-MM-DD HH:MM:SS' text
        } else {
            b.text.clear();
            b.indicator = soci::i_null;
        }
    }
}

TResultColumn::Type ColumnType(soci::data_type type) {
    switch (type) {
        case soci::dt_integer:
        case soci::dt_long_long:
        case soci::dt_unsigned_long_long:
            return TResultColumn::Type::Integer;
        case soci::dt_double:
            return TResultColumn::Type::Float;
        case soci::dt_date:
            return TResultColumn::Type::DateTime;
        default:
            return TResultColumn::Type::String;
    }
}

TDateTime FromTm(const std::tm& tm) {
    return TDateTime::FromDateTime(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                                   tm.tm_sec);
}

// The one accessor that turns a dynamic row's column into a value.
TDbValue ValueOf(const soci::row& r, std::size_t i) {
    if (r.get_indicator(i) == soci::i_null) return TNull{};
    switch (r.get_properties(i).get_data_type()) {
        case soci::dt_integer:
            return static_cast<long long>(r.get<int>(i));
        case soci::dt_long_long:
            return r.get<long long>(i);
        case soci::dt_unsigned_long_long:
            return static_cast<long long>(r.get<unsigned long long>(i));
        case soci::dt_double:
            return r.get<double>(i);
        case soci::dt_date:
            return FromTm(r.get<std::tm>(i));
        case soci::dt_string:
            return r.get<std::string>(i);
        default:
            return TNull{};
    }
}

bool LooksLikeDateTimeText(const std::string& s) {
    // 'YYYY-MM-DD HH:MM:SS' exactly: the form this layer writes.
    if (s.size() != 19) return false;
    static constexpr const char* kPattern = "dddd-dd-dd dd:dd:dd";
    for (size_t i = 0; i < 19; ++i) {
        if (kPattern[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(s[i])) : s[i] != kPattern[i])
            return false;
    }
    return TDateTime::Parse(s).has_value();
}

// SQLite reports some date columns as text (declared TIMESTAMP, expressions,
// views over them): such a column whose every value is a date-time text
// becomes a date-time column.
void PromoteSqliteDateTexts(TResultSet& rs, const std::vector<std::string>& declaredTypes) {
    for (size_t c = 0; c < rs.columns.size(); ++c) {
        if (rs.columns[c].type != TResultColumn::Type::String) continue;
        const std::string decl = c < declaredTypes.size() ? UpperCase(declaredTypes[c]) : std::string();
        if (!decl.empty() && decl.find("DATE") == std::string::npos && decl.find("TIME") == std::string::npos)
            continue;
        bool any = false, all = true;
        for (const auto& row : rs.rows) {
            const auto* s = std::get_if<std::string>(&row[c]);
            if (!s) continue;
            any = true;
            if (!LooksLikeDateTimeText(*s)) {
                all = false;
                break;
            }
        }
        if (!any || !all) continue;
        rs.columns[c].type = TResultColumn::Type::DateTime;
        for (auto& row : rs.rows) {
            if (const auto* s = std::get_if<std::string>(&row[c])) row[c] = *TDateTime::Parse(*s);
        }
    }
}

constexpr Oid kBpcharOid = 1042;

// The key an INSERT ... RETURNING / OUTPUT read through ODBC gave back.
std::optional<long long> KeyOfFirstRow(const TResultSet& rs) {
    if (rs.rows.empty() || rs.rows[0].empty()) return std::nullopt;
    const TDbValue& v = rs.rows[0][0];
    if (const auto* i64 = std::get_if<long long>(&v)) return *i64;
    if (const auto* d = std::get_if<double>(&v)) return static_cast<long long>(*d);
    if (const auto* s = std::get_if<std::string>(&v)) return std::stoll(*s);
    return std::nullopt;
}

// Oracle: CURRVAL, in this session, of the identity sequence of the table's DNKEY.
std::optional<long long> OracleInsertedKey(TDatabaseConnection& connection, const std::string& table,
                                           const std::string& step, const std::string& context) {
    const TResultSet seq =
        connection.Query(OracleIdentitySequenceQuery(), {{"tabel", table}}, step + " (key sequence)");
    const std::string* name = seq.rows.empty() ? nullptr : std::get_if<std::string>(&seq.rows[0][0]);
    if (!name || !IsPlainIdentifier(*name)) {
        throw EDatabaseError(Kind::Other, context + ": DNKEY of the table has no identity sequence");
    }
    const TResultSet cur = connection.Query(OracleCurrvalQuery(*name), {}, step + " (key read-back)");
    if (cur.rows.empty()) return std::nullopt;
    const TDbValue& v = cur.rows[0][0];
    if (const auto* i64 = std::get_if<long long>(&v)) return *i64;
    if (const auto* d = std::get_if<double>(&v)) return static_cast<long long>(*d);
    return std::nullopt;
}

// PostgreSQL refuses a kept plan once a table it reads changed its columns.
bool IsStalePlan(const soci::soci_error& e) {
    const auto* pg = dynamic_cast<const soci::postgresql_soci_error*>(&e);
    return pg && pg->sqlstate() == "0A000" &&
           e.get_error_message().find("cached plan must not change result type") != std::string::npos;
}

// SQLite prepares a kept statement again by itself after a schema change, but
// the row SOCI described at the first run keeps the old columns: the run is
// then repeated on a statement prepared anew.
struct TColumnsChanged {};

bool SqliteColumnsChanged(sqlite_api::sqlite3_stmt* stmt, const soci::row& r) {
    if (!stmt || static_cast<std::size_t>(sqlite3_column_count(stmt)) != r.size()) return stmt != nullptr;
    for (std::size_t i = 0; i < r.size(); ++i) {
        const char* name = sqlite3_column_name(stmt, static_cast<int>(i));
        if (!name || r.get_properties(i).get_name() != name) return true;
    }
    return false;
}

// One statement prepared on the session and kept for the session's life, with
// the buffers it was bound to.
struct TSociStatement {
    enum class Use { Rows, Count, Key };
    explicit TSociStatement(soci::session& s) : st(s) {}
    soci::statement st;
    std::vector<TSociBinding> buffers;
    soci::row row;
    long long key = 0;
    soci::indicator keyIndicator = soci::i_ok;
    std::size_t fetchedTextBytes = 0;  // of the last run's rows
};

// A run that bound or read texts of this many bytes or more leaves copies of
// them in the statement (our buffers, SOCI's, the driver's bindings, the last
// row, PostgreSQL's last result): such a statement is not kept but prepared
// anew on its next use, so a large message's values do not stay in the
// session for its life.
constexpr std::size_t kLargeStatementValueBytes = 64 * 1024;
// The step of a BEGIN, in its error text also when it was sent with other statements.
constexpr const char* kBeginContext = "begin transaction";

std::size_t TextBytes(const TBoundValues& values) {
    std::size_t bytes = 0;
    for (const TDbValue* v : values)
        if (const auto* text = std::get_if<std::string>(v)) bytes += text->size();
    return bytes;
}

// A value as libpq takes it in text form, written as SOCI writes it.
std::optional<std::string> PipelineText(const TDbValue& value) {
    if (const auto* i64 = std::get_if<long long>(&value)) return std::to_string(*i64);
    if (const auto* d = std::get_if<double>(&value)) {
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%.20g", *d);
        return std::string(buffer);
    }
    if (const auto* text = std::get_if<std::string>(&value)) return *text;
    if (const auto* dt = std::get_if<TDateTime>(&value)) return dt->ToSql();
    return std::nullopt;
}

std::optional<std::string> PipelineText(TDbValue&& value) {
    if (auto* text = std::get_if<std::string>(&value)) return std::move(*text);
    return PipelineText(static_cast<const TDbValue&>(value));
}

// The rows of a statement answered in a pipeline, typed as the SOCI backend
// types them: integers (int2, int4, int8, oid, bool), floating point
// (float4, float8, numeric), dates (date, timestamp, timestamptz, to the
// second) and texts (all else; bpchar without its trailing spaces).
TResultColumn::Type PgColumnType(Oid type) {
    switch (type) {
        case 16:  // bool
        case 20:  // int8
        case 21:  // int2
        case 23:  // int4
        case 26:  // oid
            return TResultColumn::Type::Integer;
        case 700:   // float4
        case 701:   // float8
        case 1700:  // numeric
            return TResultColumn::Type::Float;
        case 1082:  // date
        case 1114:  // timestamp
        case 1184:  // timestamptz
            return TResultColumn::Type::DateTime;
        default:
            return TResultColumn::Type::String;
    }
}

// One "%d" as scanf reads it: white space, a sign, digits; false (p unmoved) without digits.
bool ScanNumber(const char*& p, int& out) {
    const char* s = p;
    while (std::isspace(static_cast<unsigned char>(*s))) ++s;
    const bool negative = *s == '-';
    if (*s == '+' || *s == '-') ++s;
    if (!std::isdigit(static_cast<unsigned char>(*s))) return false;
    long long value = 0;
    for (; std::isdigit(static_cast<unsigned char>(*s)); ++s) {
        if (value < 1'000'000'000'000LL) value = value * 10 + (*s - '0');
    }
    out = static_cast<int>(negative ? -value : value);
    p = s;
    return true;
}

// A date or timestamp as PostgreSQL writes it ("2024-03-01 10:20:30", a
// date alone, with fractions or a zone after it), to the second, read as
// sscanf("%d-%d-%d %d:%d:%d") reads it: the fields up to the first that
// does not fit, the others zero.
TDateTime PgDateTime(const char* text) {
    int field[6] = {0, 0, 0, 0, 0, 0};
    static constexpr char kAfter[6] = {'-', '-', ' ', ':', ':', '\0'};
    const char* p = text;
    for (int i = 0; i < 6; ++i) {
        if (!ScanNumber(p, field[i])) break;
        if (kAfter[i] == ' ') {
            while (std::isspace(static_cast<unsigned char>(*p))) ++p;
        } else if (kAfter[i] != '\0') {
            if (*p != kAfter[i]) break;
            ++p;
        }
    }
    return TDateTime::FromDateTime(field[0], field[1], field[2], field[3], field[4], field[5]);
}

long long PgInteger(const char* text, std::size_t length) {
    long long value = 0;
    const auto result = std::from_chars(text, text + length, value);
    if (result.ec == std::errc() && result.ptr == text + length) return value;
    return std::strtoll(text, nullptr, 10);
}

// Appends the value of a field to a row, made in place.
void AppendPgValue(std::vector<TDbValue>& values, const PGresult* result, int row, int column,
                   TResultColumn::Type type, Oid oid, std::size_t& textBytes) {
    // Only a value of no characters may be NULL.
    std::size_t length = static_cast<std::size_t>(PQgetlength(result, row, column));
    if (length == 0 && PQgetisnull(result, row, column)) {
        values.emplace_back(TNull{});
        return;
    }
    const char* text = PQgetvalue(result, row, column);
    switch (type) {
        case TResultColumn::Type::Integer:
            values.emplace_back(oid == 16 ? static_cast<long long>(text[0] == 't' ? 1 : 0)
                                          : PgInteger(text, length));
            return;
        case TResultColumn::Type::Float:
            values.emplace_back(std::strtod(text, nullptr));
            return;
        case TResultColumn::Type::DateTime:
            values.emplace_back(PgDateTime(text));
            return;
        case TResultColumn::Type::String:
            break;
    }
    if (oid == kBpcharOid) {
        while (length > 0 && text[length - 1] == ' ') --length;
    }
    values.emplace_back(std::in_place_type<std::string>, text, length);
    textBytes += length;
}

TResultSet PgResultSet(const PGresult* result, std::size_t& textBytes) {
    TResultSet rs;
    const int columns = PQnfields(result);
    std::vector<Oid> oids;
    oids.reserve(static_cast<std::size_t>(columns));
    rs.columns.reserve(static_cast<std::size_t>(columns));
    for (int c = 0; c < columns; ++c) {
        oids.push_back(PQftype(result, c));
        rs.columns.push_back({PQfname(result, c), PgColumnType(oids.back())});
    }
    const int rows = PQntuples(result);
    rs.rows.resize(static_cast<std::size_t>(rows));
    for (int r = 0; r < rows; ++r) {
        std::vector<TDbValue>& row = rs.rows[static_cast<std::size_t>(r)];
        row.reserve(static_cast<std::size_t>(columns));
        for (int c = 0; c < columns; ++c)
            AppendPgValue(row, result, r, c, rs.columns[static_cast<std::size_t>(c)].type, oids[c],
                          textBytes);
    }
    return rs;
}

long long PgRowCount(const PGresult* result) {
    const char* rows = PQcmdTuples(const_cast<PGresult*>(result));
    return rows && *rows ? std::atoll(rows) : 0;
}

std::optional<long long> PgFirstKey(const PGresult* result) {
    if (PQntuples(result) < 1 || PQnfields(result) < 1 || PQgetisnull(result, 0, 0)) return std::nullopt;
    return std::strtoll(PQgetvalue(result, 0, 0), nullptr, 10);
}

}  // namespace

struct TDatabaseConnection::Impl {
    std::unique_ptr<soci::session> session;
    TConnectionSettings settings;
    bool inTransaction = false;
    bool failed = false;  // a statement failed in the transaction and no savepoint caught it
    bool broken = false;  // the session was lost: it must not be used again
    // The first failure of the connection or server in the transaction, also
    // when a caller tolerated it: the commit is refused for it.
    std::optional<EDatabaseError> failure;
    int guardDepth = 0;
    // PostgreSQL's fast path runs guarded statements without savepoints; a
    // failure among them asks for the message to be processed again with them.
    bool savepointsOnEveryGuard = true;
    bool processAgain = false;
    std::string processAgainReason;  // the failure that asked for it
    TProcessAgainCause processAgainCause = TProcessAgainCause::FailedWithoutSavepoint;
    // Statements of the fast path whose answers nobody waits for, and the
    // caller's step each was sent in.
    TPgPipeline pipeline;
    std::shared_ptr<const std::string> callerStep;
    unsigned long long keyTickets = 0;  // given to held inserts whose key is asked for later
    // The fast path's BEGIN is held and goes out with the next statements:
    // held, not yet sent; or sent and refused (the transaction never began).
    bool beginHeld = false;
    bool beginFailed = false;
    // Rows read ahead, by statement text and values, for the query that wants them.
    struct TReadRows {
        bool reference = false;
        TPgResult result;
    };
    std::unordered_map<std::string, TReadRows> readRows;
    // What is worked out once per statement text: its table, for error texts
    // (StatementTable), and the text with its markers as the transport takes
    // them ($N for libpq, ":pN" for SOCI, "?" for ODBC). A statement asks for
    // two of these in turn, so the entry asked for last is kept at hand.
    struct TStatementText {
        std::optional<std::string> table;
        // The error context "step (table X)" for the step it was last made for.
        std::string contextStep;
        std::shared_ptr<const std::string> context;
        std::optional<TRewrittenStatement> numbered;
        std::optional<TRewrittenStatement> rewritten;
    };
    std::unordered_map<std::string, TStatementText> texts;
    const std::string* lastText = nullptr;  // key and value of the entry asked for last
    TStatementText* lastTextEntry = nullptr;
    TStatementText& TextEntry(const std::string& sql) {
        if (lastTextEntry && *lastText == sql) return *lastTextEntry;
        const auto entry = texts.try_emplace(sql).first;
        lastText = &entry->first;
        lastTextEntry = &entry->second;
        return entry->second;
    }

    // Prepared once per session, keyed by the statement text and the kinds of its values.
    std::unordered_map<std::string, std::unique_ptr<TSociStatement>> sociStatements;
    std::unordered_map<std::string, std::unique_ptr<odbc::TPreparedStatement>> odbcStatements;
    // The columns of queries opened only to insert into, by statement text.
    std::unordered_map<std::string, std::vector<TResultColumn>> resultColumns;
    // The texts of the inserts held from names, by table: the columns in
    // their order, already found plain identifiers, and the statement with
    // numbered markers. A table keeps a bounded number of them.
    struct THeldInsertText {
        std::vector<std::string> columns;
        std::string text;
    };
    static constexpr std::size_t kHeldInsertTextsPerTable = 64;
    std::unordered_map<std::string, std::vector<THeldInsertText>> heldInsertTexts;
    const std::string* KnownHeldInsert(const std::string& table, const TDbParams& columnValues) const {
        const auto found = heldInsertTexts.find(table);
        if (found == heldInsertTexts.end()) return nullptr;
        for (const THeldInsertText& known : found->second) {
            if (known.columns.size() != columnValues.size()) continue;
            bool same = true;
            for (std::size_t i = 0; same && i < columnValues.size(); ++i)
                same = known.columns[i] == columnValues[i].name;
            if (same) return &known.text;
        }
        return nullptr;
    }
    void KeepHeldInsert(const std::string& table, const TDbParams& columnValues, const std::string& text) {
        std::vector<THeldInsertText>& known = heldInsertTexts[table];
        if (known.size() >= kHeldInsertTextsPerTable) return;
        THeldInsertText entry;
        entry.columns.reserve(columnValues.size());
        for (const TDbParam& column : columnValues) entry.columns.push_back(column.name);
        entry.text = text;
        known.push_back(std::move(entry));
    }
    // A run carried large values: libpq then keeps its send and receive
    // buffers at the size of the largest message for the connection's life,
    // SQLite its page cache full of the large rows' pages.
    bool buffersGrown = false;
    // PostgreSQL: the column types of the copies run, by table and columns;
    // forgotten for a copy that fails.
    std::unordered_map<std::string, std::vector<unsigned>> copyColumnTypes;
    // SQLite: the declared text widths of a table's columns (upper-case names).
    std::unordered_map<std::string, std::unordered_map<std::string, std::size_t>> textWidths;
    // Statements taken out of the cache while a transaction may be aborted: freed
    // once it has ended, when freeing one cannot fail.
    std::vector<std::unique_ptr<TSociStatement>> retired;

    bool NativePostgreSql() const { return settings.transport == TTransport::PostgreSQL; }
    bool UsesSavepoints() const { return NativePostgreSql() && savepointsOnEveryGuard; }
    // Statements are held and sent together: the fast path of a native
    // PostgreSQL transaction. The attempt with savepoints runs them one by one.
    bool Pipelining() const {
        return NativePostgreSql() && inTransaction && !savepointsOnEveryGuard && session;
    }
    // Queries may be read ahead: on the fast path, and on a native PostgreSQL
    // session outside a transaction (the reads before a message's transaction).
    bool ReadAheadSession() const {
        return NativePostgreSql() && session && (!inTransaction || !savepointsOnEveryGuard);
    }
    // A pipeline went out: the BEGIN it carried began the transaction unless it failed itself.
    void NoteSent(const std::optional<TPipelineFailure>& failed) {
        if (!beginHeld) return;
        beginHeld = false;
        beginFailed = failed && failed->context == kBeginContext;
    }
    PGconn* PgConnection() const {
        if (!NativePostgreSql() || !session) return nullptr;
        auto* backend = static_cast<soci::postgresql_session_backend*>(session->get_backend());
        return backend ? backend->conn_ : nullptr;
    }
    // Held by the caller for the run: a statement text's entry may be made
    // anew meanwhile (another step, a session made anew).
    std::shared_ptr<const std::string> ContextOf(const std::string& sql, const std::string& step) {
        TStatementText& entry = TextEntry(sql);
        if (!entry.table) entry.table = StatementTable(sql);
        if (!entry.context || entry.contextStep != step) {
            entry.context = std::make_shared<const std::string>(Context(step, *entry.table));
            entry.contextStep = step;
        }
        return entry.context;
    }
    const TRewrittenStatement& Numbered(const std::string& sql) {
        TStatementText& entry = TextEntry(sql);
        if (!entry.numbered) entry.numbered = RewriteParamMarkers(sql, TMarkerStyle::Numbered);
        return *entry.numbered;
    }
    // Sends the held statements; the first that failed is raised as its own
    // error. On the fast path any failure but one of the connection or a
    // slow server asks for the message to be processed again.
    void FlushPipeline() {
        if (pipeline.Empty()) return;
        if (pipeline.LargestValue() >= kLargeStatementValueBytes) buffersGrown = true;
        const std::optional<TPipelineFailure> failed = pipeline.Flush(PgConnection());
        NoteSent(failed);
        if (failed) RaiseHeldFailure(*failed);
    }
    // The statement that needs its answer, sent last in the pipeline of the
    // held ones: one round trip for all. Its own failure is raised as when it
    // runs alone; one of a held statement before it as that statement's.
    TPgResult AnswerWithHeld(const std::string& text, const TBoundValues& values,
                             const std::string& context) {
        TQueuedStatement last;
        last.text = text;
        last.values.reserve(values.size());
        for (const TDbValue* v : values) last.values.push_back(PipelineText(*v));
        last.context = context;
        last.callerStep = callerStep;
        if (pipeline.LargestValue() >= kLargeStatementValueBytes ||
            TextBytes(values) >= kLargeStatementValueBytes)
            buffersGrown = true;
        TPgResult answer;
        const std::optional<TPipelineFailure> failed =
            pipeline.FlushWith(PgConnection(), std::move(last), answer, true);
        NoteSent(failed);
        for (TReadAheadAnswer& read : pipeline.TakeReadAheadAnswers())
            readRows[read.key] = TReadRows{read.reference, std::move(read.result)};
        if (!failed && pipeline.ReadAheadFailure() && inTransaction) {
            const std::string& reason = *pipeline.ReadAheadFailure();
            if (pipeline.ReadAheadPlanChanged()) {
                RetireAllStatements();
                pipeline.ForgetPrepared();
                AskToProcessAgain(reason, TProcessAgainCause::PlanChanged);
            } else {
                AskToProcessAgain(reason);
            }
        }
        if (failed && !failed->answered) RaiseHeldFailure(*failed);
        if (failed) {
            const Kind kind = failed->connectionLost ? Kind::Connection : KindFromSqlState(failed->sqlState);
            if (inTransaction && failed->sqlState == "0A000" &&
                failed->message.find("cached plan must not change result type") != std::string::npos) {
                // The changed table is likely read by kept statements of the
                // other paths too: the run again prepares every one anew.
                RetireAllStatements();
                pipeline.ForgetPrepared();
                AskToProcessAgain(context + ": " + TPgPipeline::kPlanChangedText,
                                  TProcessAgainCause::PlanChanged);
            }
            throw EDatabaseError(
                kind,
                context + ": " + ServerMessageLine(WithoutQuotedValues(failed->message, failed->sqlState)),
                IsEncodingState(failed->sqlState));
        }
        if (!answer) throw EDatabaseError(Kind::Other, context + ": the server gave no answer");
        return answer;
    }
    [[noreturn]] void RaiseHeldFailure(const TPipelineFailure& f) {
        Kind kind = Kind::Connection;
        bool encoding = false;
        std::string text;
        if (f.noRowError) {
            kind = Kind::Data;
            text = *f.noRowError;
        } else if (f.connectionLost) {
            text = f.context + ": " + ServerMessageLine(f.message);
        } else {
            kind = KindFromSqlState(f.sqlState);
            encoding = IsEncodingState(f.sqlState);
            text = f.context + ": " + ServerMessageLine(WithoutQuotedValues(f.message, f.sqlState));
        }
        EDatabaseError error(kind, text, encoding, f.callerStep);
        if (kind == Kind::Connection) broken = true;
        if (inTransaction) {
            if (error.IsDatabaseFailure() && !failure) failure = error;
            failed = true;
            if (kind != Kind::Connection && kind != Kind::Timeout) AskToProcessAgain(error.what());
        }
        throw error;
    }

    soci::session& Session(const std::string& context) {
        if (!session) throw EDatabaseError(Kind::Connection, context + ": the database is not connected");
        return *session;
    }
    void* OdbcHandle(const std::string& context) {
        auto* backend = static_cast<soci::odbc_session_backend*>(Session(context).get_backend());
        return backend->hdbc_;
    }
    bool PostgreSqlConnectionLost() const {
        if (!NativePostgreSql() || !session) return false;
        auto* backend = static_cast<soci::postgresql_session_backend*>(session->get_backend());
        return backend && backend->conn_ && PQstatus(backend->conn_) == CONNECTION_BAD;
    }
    void NoteFailure(const EDatabaseError& e) {
        if (e.kind() == Kind::Connection) broken = true;
        if (!inTransaction) return;
        if (e.IsDatabaseFailure() && !failure) failure = e;
        if (guardDepth == 0 || e.IsDatabaseFailure()) failed = true;
        // Without a savepoint PostgreSQL has aborted the whole transaction.
        if (guardDepth > 0 && NativePostgreSql() && !UsesSavepoints()) {
            failed = true;
            // Processing again mends a refused row, not a lost connection or a slow server.
            if (e.kind() != Kind::Connection && e.kind() != Kind::Timeout) AskToProcessAgain(e.what());
        }
    }
    void AskToProcessAgain(const std::string& reason,
                           TProcessAgainCause cause = TProcessAgainCause::FailedWithoutSavepoint) {
        if (!processAgain) {
            processAgainReason = reason;
            processAgainCause = cause;
        }
        processAgain = true;
        failed = true;
    }
    void RetireAllStatements() {
        for (auto& entry : sociStatements) retired.push_back(std::move(entry.second));
        sociStatements.clear();
        resultColumns.clear();
    }
    void ClearStatements() {
        sociStatements.clear();
        odbcStatements.clear();
        retired.clear();
        texts.clear();
        lastText = nullptr;
        lastTextEntry = nullptr;
        resultColumns.clear();
        textWidths.clear();
    }
    const TRewrittenStatement& Rewritten(const std::string& sql) {
        TStatementText& entry = TextEntry(sql);
        if (!entry.rewritten) {
            const bool odbc = settings.transport == TTransport::Odbc;
            entry.rewritten = RewriteParamMarkers(sql, odbc ? TMarkerStyle::Positional : TMarkerStyle::Named);
        }
        return *entry.rewritten;
    }

    TSociStatement& SociStatement(const std::string& sql, const TBoundValues& values, TSociStatement::Use use,
                                  const std::string& context);
    // Runs a cached statement. A plan that went stale outside a transaction is
    // prepared anew here, at once: such reads (settings, look-ups, the
    // register) have nothing to run again. Inside one the transaction is
    // lost; the connection reports it (PlanChanged) and its caller decides.
    template <class Fn>
    auto RunCached(const std::string& sql, const TBoundValues& values, TSociStatement::Use use,
                   const std::string& context, Fn fn) -> decltype(fn(std::declval<TSociStatement&>())) {
        const bool largeValues = TextBytes(values) >= kLargeStatementValueBytes;
        for (int attempt = 0;; ++attempt) {
            TSociStatement& statement = SociStatement(sql, values, use, context);
            try {
                AssignSoci(values, statement.buffers);
                statement.fetchedTextBytes = 0;
                TDropWhenLarge drop{*this, sql, values, use, statement, largeValues};
                return fn(statement);
            } catch (const TColumnsChanged&) {
                Forget(sql, values, use);
                if (attempt > 0) throw EDatabaseError(Kind::Other, context + ": the columns keep changing");
                continue;
            } catch (const soci::soci_error& e) {
                Forget(sql, values, use);
                if (!IsStalePlan(e)) throw;
                // The changed table is likely read by more of the kept statements.
                RetireAllStatements();
                if (inTransaction) {
                    AskToProcessAgain(context + ": the table changed under a prepared statement",
                                      TProcessAgainCause::PlanChanged);
                    throw;
                }
                if (attempt > 0) throw;
            }
        }
    }
    void Forget(const std::string& sql, const TBoundValues& values, TSociStatement::Use use);
    // At the end of a run, succeeded or failed: a statement that held large
    // values leaves the cache (freed at once outside a transaction).
    struct TDropWhenLarge {
        Impl& impl;
        const std::string& sql;
        const TBoundValues& values;
        TSociStatement::Use use;
        TSociStatement& statement;
        bool largeValues;
        ~TDropWhenLarge() {
            if (!largeValues && statement.fetchedTextBytes < kLargeStatementValueBytes) return;
            impl.buffersGrown = true;
            try {
                impl.Release(statement);
                impl.Forget(sql, values, use);
                if (!impl.inTransaction) impl.retired.clear();
            } catch (...) {
                // Kept for now; freed with the others when the transaction ends.
            }
        }
    };
    std::string CacheKey(const std::string& sql, const TBoundValues& values, TSociStatement::Use use) const {
        std::string key(1, static_cast<char>('0' + static_cast<int>(use)));
        for (const TDbValue* v : values) key.push_back(BindingKind(*v));
        return key + '\n' + sql;
    }
    // SQLite keeps a stepped statement (and with it the write lock) until it is reset.
    void Release(TSociStatement& statement) {
        if (settings.transport != TTransport::SQLite) return;
        auto* backend = static_cast<soci::sqlite3_statement_backend*>(statement.st.get_backend());
        if (backend->stmt_) sqlite3_reset(backend->stmt_);
    }
    // Prepared before it is kept: a statement that cannot be prepared leaves no entry.
    odbc::TPreparedStatement& OdbcStatement(const std::string& sql, const std::string& context) {
        if (auto found = odbcStatements.find(sql); found != odbcStatements.end() && found->second)
            return *found->second;
        auto statement = std::make_unique<odbc::TPreparedStatement>(OdbcHandle(context), sql);
        auto& entry = odbcStatements[sql];
        entry = std::move(statement);
        return *entry;
    }
    template <class Fn>
    auto RunOdbc(const std::string& sql, const std::string& context, Fn fn) {
        odbc::TPreparedStatement& statement = OdbcStatement(sql, context);
        // A statement whose run failed is forgotten, and prepared again on its next use.
        struct TForgetUnlessRun {
            Impl& impl;
            const std::string& sql;
            bool run = false;
            ~TForgetUnlessRun() {
                if (!run) impl.odbcStatements.erase(sql);
            }
        } forget{*this, sql};
        auto result = fn(statement);
        forget.run = true;
        return result;
    }

    TResultSet SociQuery(const std::string& sql, const TBoundValues& values, const std::string& context);
    long long SociExecute(const std::string& sql, const TBoundValues& values, const std::string& context);
    std::optional<long long> SociKeyQuery(const std::string& sql, const TBoundValues& values,
                                          const std::string& context);
    // Runs one statement on the transport; errors become EDatabaseError.
    template <class Fn>
    auto Run(const std::string& context, Fn fn) -> decltype(fn()) {
        try {
            return fn();
        } catch (const soci::soci_error& e) {
            EDatabaseError error = Translate(e, context, PostgreSqlConnectionLost());
            NoteFailure(error);
            throw error;
        } catch (const odbc::EOdbcError& e) {
            EDatabaseError error = Translate(e, context);
            NoteFailure(error);
            throw error;
        } catch (const EDatabaseError& e) {
            NoteFailure(e);
            throw;
        }
    }
    // Once the message is to be processed again nothing more of this attempt
    // reaches the database: its transaction is lost anyway.
    void CheckNotAbandoned(const std::string& context) const {
        if (inTransaction && processAgain) {
            throw EDatabaseError(
                Kind::Other,
                context + ": not run, the transaction failed and the message is processed again");
        }
    }
    // A statement with ":name" markers as the pipeline holds it: numbered
    // markers, its values as text, with the step it came from.
    TQueuedStatement Held(const std::string& sql, const TDbParams& params, std::string context) {
        TQueuedStatement statement;
        Run(context, [&] {
            const TRewrittenStatement& rw = Numbered(sql);
            const TBoundValues values = ValuesForMarkers(rw, params, context);
            statement.text = rw.text;
            statement.values.reserve(values.size());
            for (const TDbValue* v : values) statement.values.push_back(PipelineText(*v));
            return 0;
        });
        statement.context = std::move(context);
        statement.callerStep = callerStep;
        return statement;
    }
    // Holds statement; a full pipeline is sent at once.
    void Hold(TQueuedStatement statement) {
        pipeline.Add(std::move(statement));
        if (pipeline.Full()) FlushPipeline();
    }
    // Runs a statement with ":name" markers: rewritten and bound the way the
    // transport takes them ("?" for ODBC, ":pN" for SOCI).
    // With statements held on the fast path, the statement goes last into
    // their pipeline and onPipeline reads its answer.
    template <class OdbcFn, class SociFn, class PipelineFn>
    auto RunStatement(const std::string& sql, const TDbParams& params, const std::string& context,
                      OdbcFn onOdbc, SociFn onSoci, PipelineFn onPipeline) {
        if (!Pipelining() || (pipeline.Empty() && !pipeline.HoldsReadAheads()))
            return RunStatement(sql, params, context, onOdbc, onSoci);
        CheckNotAbandoned(context);
        return Run(context, [&] {
            const TRewrittenStatement& rw = Numbered(sql);
            const TBoundValues values = ValuesForMarkers(rw, params, context);
            const TPgResult answer = AnswerWithHeld(rw.text, values, context);
            return onPipeline(answer.get());
        });
    }
    template <class OdbcFn, class SociFn>
    auto RunStatement(const std::string& sql, const TDbParams& params, const std::string& context,
                      OdbcFn onOdbc, SociFn onSoci) {
        FlushPipeline();
        CheckNotAbandoned(context);
        return Run(context, [&] {
            const TRewrittenStatement& rw = Rewritten(sql);
            const TBoundValues values = ValuesForMarkers(rw, params, context);
            if (settings.transport == TTransport::Odbc) {
                return RunOdbc(rw.text, context, [&](odbc::TPreparedStatement& st) {
                    return onOdbc(st, CopiedValues(values));
                });
            }
            return onSoci(rw.text, values);
        });
    }
    // The key of a statement read ahead: its text and its values as sent.
    std::string ReadKey(const std::string& sql, const TDbParams& params, const std::string& context) {
        const TRewrittenStatement& rw = Numbered(sql);
        std::string key = rw.text;
        for (const TDbValue* v : ValuesForMarkers(rw, params, context)) AppendKeyValue(key, PipelineText(*v));
        return key;
    }
    // The key of a statement already written out for the pipeline.
    static std::string ReadKey(const TQueuedStatement& statement) {
        std::string key = statement.text;
        for (const auto& value : statement.values) AppendKeyValue(key, value);
        return key;
    }
    static void AppendKeyValue(std::string& key, const std::optional<std::string>& value) {
        if (value) {
            key += '\x01';
            key += *value;
        } else {
            key += '\x02';
        }
    }
    // A statement that may write: rows read ahead of what it changes are no longer the rows.
    void ForgetReadRows() {
        if (readRows.empty() && !pipeline.HoldsReadAheads()) return;
        std::erase_if(readRows, [](const auto& entry) { return !entry.second.reference; });
        pipeline.DropReadAheads(true);
    }
    void ForgetAllReadRows() {
        readRows.clear();
        pipeline.DropReadAheads(false);
    }
    // Outside a transaction a query sent with reads ahead behind it: its rows,
    // or nullopt when the pipeline failed it, so that it runs alone and meets
    // (and reports) what it met as it always has. Reads outside a transaction
    // change nothing, so running one again is no harm.
    std::optional<TResultSet> QueryWithReadAheads(const std::string& sql, const TDbParams& params,
                                                  const std::string& context) {
        TPgResult answer;
        try {
            const TRewrittenStatement& rw = Numbered(sql);
            const TBoundValues values = ValuesForMarkers(rw, params, context);
            answer = AnswerWithHeld(rw.text, values, context);
        } catch (const EDatabaseError&) {
            return std::nullopt;
        }
        std::size_t textBytes = 0;
        TResultSet rs = PgResultSet(answer.get(), textBytes);
        if (textBytes >= kLargeStatementValueBytes) buffersGrown = true;
        return rs;
    }
    void Control(const std::string& sql, const std::string& context) {
        ForgetAllReadRows();
        FlushPipeline();
        Run(context, [&] {
            if (settings.transport == TTransport::Odbc) {
                odbc::Execute(OdbcHandle(context), sql, {});
            } else {
                Session(context) << sql;
            }
            return 0;
        });
    }
};

TSociStatement& TDatabaseConnection::Impl::SociStatement(const std::string& sql, const TBoundValues& values,
                                                         TSociStatement::Use use,
                                                         const std::string& context) {
    auto& entry = sociStatements[CacheKey(sql, values, use)];
    if (entry) return *entry;
    auto statement = std::make_unique<TSociStatement>(Session(context));
    if (use == TSociStatement::Use::Rows) statement->st.exchange(soci::into(statement->row));
    if (use == TSociStatement::Use::Key)
        statement->st.exchange(soci::into(statement->key, statement->keyIndicator));
    ExchangeSoci(statement->st, values, statement->buffers);
    try {
        statement->st.alloc();
        statement->st.prepare(sql);
        statement->st.define_and_bind();
    } catch (const std::exception&) {
        // soci's error, or memory: the half-made statement is retired, not destroyed under the session.
        sociStatements.erase(CacheKey(sql, values, use));
        retired.push_back(std::move(statement));
        throw;
    }
    entry = std::move(statement);
    return *entry;
}

void TDatabaseConnection::Impl::Forget(const std::string& sql, const TBoundValues& values,
                                       TSociStatement::Use use) {
    const auto found = sociStatements.find(CacheKey(sql, values, use));
    if (found == sociStatements.end()) return;
    retired.push_back(std::move(found->second));
    sociStatements.erase(found);
}

TResultSet TDatabaseConnection::Impl::SociQuery(const std::string& sql, const TBoundValues& values,
                                                const std::string& context) {
    return RunCached(sql, values, TSociStatement::Use::Rows, context, [&](TSociStatement& statement) {
        soci::statement& st = statement.st;
        const soci::row& r = statement.row;
        bool got = st.execute(true);
        TResultSet rs;
        std::vector<std::string> declared;
        if (settings.transport == TTransport::PostgreSQL) {
            auto* backend = static_cast<soci::postgresql_statement_backend*>(st.get_backend());
            // The backend holds every row of the answer: they are taken from
            // it as the pipeline takes its answers (typed as SOCI types them),
            // not fetched row by row through SOCI's row.
            if (const PGresult* res = backend->result_.get_result())
                return PgResultSet(res, statement.fetchedTextBytes);
        } else {
            auto* backend = static_cast<soci::sqlite3_statement_backend*>(st.get_backend());
            if (SqliteColumnsChanged(backend->stmt_, r)) {
                Release(statement);
                throw TColumnsChanged{};
            }
            for (std::size_t i = 0; i < r.size(); ++i) {
                const char* decl =
                    backend->stmt_ ? sqlite3_column_decltype(backend->stmt_, static_cast<int>(i)) : nullptr;
                declared.push_back(decl ? decl : "");
            }
        }
        for (std::size_t i = 0; i < r.size(); ++i) {
            const soci::column_properties& p = r.get_properties(i);
            rs.columns.push_back({p.get_name(), ColumnType(p.get_data_type())});
        }
        while (got) {
            std::vector<TDbValue> row;
            row.reserve(r.size());
            for (std::size_t i = 0; i < r.size(); ++i) {
                row.push_back(ValueOf(r, i));
                if (const auto* text = std::get_if<std::string>(&row.back()))
                    statement.fetchedTextBytes += text->size();
            }
            rs.rows.push_back(std::move(row));
            got = st.fetch();
        }
        Release(statement);
        if (settings.transport == TTransport::SQLite) PromoteSqliteDateTexts(rs, declared);
        return rs;
    });
}

long long TDatabaseConnection::Impl::SociExecute(const std::string& sql, const TBoundValues& values,
                                                 const std::string& context) {
    return RunCached(sql, values, TSociStatement::Use::Count, context, [&](TSociStatement& statement) {
        statement.st.execute(true);
        const long long rows = statement.st.get_affected_rows();
        Release(statement);
        return rows;
    });
}

std::optional<long long> TDatabaseConnection::Impl::SociKeyQuery(const std::string& sql,
                                                                 const TBoundValues& values,
                                                                 const std::string& context) {
    // A static into(): on SQLite a RETURNING read through a dynamic row would
    // run the insert twice. Reset after the run, or SQLite keeps the write
    // transaction open and refuses the commit.
    return RunCached(sql, values, TSociStatement::Use::Key, context,
                     [&](TSociStatement& statement) -> std::optional<long long> {
                         statement.keyIndicator = soci::i_ok;
                         const bool got = statement.st.execute(true);
                         Release(statement);
                         if (!got || statement.keyIndicator == soci::i_null) return std::nullopt;
                         return statement.key;
                     });
}

TDatabaseConnection::TDatabaseConnection() : impl_(std::make_unique<Impl>()) {}
TDatabaseConnection::~TDatabaseConnection() { Close(); }

void TDatabaseConnection::Open(const TConnectionSettings& settings) {
    Close();
    impl_->settings = settings;
    impl_->pipeline.Discard();
    impl_->pipeline.ForgetPrepared();
    try {
        switch (settings.transport) {
            case TTransport::PostgreSQL:
                impl_->session = std::make_unique<soci::session>(soci::postgresql, settings.connectString);
                break;
            case TTransport::SQLite:
                impl_->session = std::make_unique<soci::session>(soci::sqlite3, settings.connectString);
                *impl_->session << "PRAGMA busy_timeout = " +
                                       std::to_string(settings.busyTimeoutSeconds * 1000);
                break;
            case TTransport::Odbc:
                impl_->session = std::make_unique<soci::session>(soci::odbc, settings.connectString);
                break;
        }
    } catch (const soci::soci_error& e) {
        impl_->session.reset();
        // Never the connect string: it holds the password.
        throw EDatabaseError(Kind::Connection, "connect: " + ServerMessageLine(e.get_error_message()));
    }
    if (settings.transport == TTransport::PostgreSQL) {
        try {
            *impl_->session << "SET client_encoding TO 'UTF8'";
        } catch (const soci::soci_error& e) {
            impl_->session.reset();
            throw EDatabaseError(Kind::Connection, "connect: " + ServerMessageLine(e.get_error_message()));
        }
    }
}

void TDatabaseConnection::Close() {
    if (!impl_ || !impl_->session) return;
    if (impl_->inTransaction) {
        try {
            Rollback();
        } catch (...) {
        }
    }
    impl_->ClearStatements();
    impl_->pipeline.Discard();
    impl_->pipeline.ForgetPrepared();
    impl_->readRows.clear();
    try {
        impl_->session->close();
    } catch (...) {
    }
    impl_->session.reset();
    impl_->broken = false;
    impl_->buffersGrown = false;
}

bool TDatabaseConnection::Connected() const { return impl_->session != nullptr; }
bool TDatabaseConnection::BuffersGrown() const { return impl_->buffersGrown; }
bool TDatabaseConnection::Usable() const { return impl_->session != nullptr && !impl_->broken; }

bool TDatabaseConnection::Ping() {
    if (!Usable() || impl_->inTransaction) return false;
    try {
        Query("SELECT 1", {}, "check connection");
        return true;
    } catch (const EDatabaseError&) {
        impl_->broken = true;
        return false;
    }
}

bool TDatabaseConnection::QuietSinceLastUse() const {
    if (!Usable() || impl_->inTransaction || !impl_->NativePostgreSql()) return false;
    auto* backend = static_cast<soci::postgresql_session_backend*>(impl_->session->get_backend());
    PGconn* conn = backend ? backend->conn_ : nullptr;
    if (!conn || PQstatus(conn) != CONNECTION_OK || PQtransactionStatus(conn) != PQTRANS_IDLE) return false;
    pollfd descriptor{PQsocket(conn), POLLIN, 0};
    return descriptor.fd >= 0 && poll(&descriptor, 1, 0) == 0;
}

std::string TDatabaseConnection::ServerAddress() const {
    if (!Usable() || !impl_->NativePostgreSql()) return {};
    auto* backend = static_cast<soci::postgresql_session_backend*>(impl_->session->get_backend());
    PGconn* conn = backend ? backend->conn_ : nullptr;
    if (!conn) return {};
    const char* host = PQhost(conn);
    const char* port = PQport(conn);
    return std::string(host ? host : "") + ":" + (port ? port : "");
}

void TDatabaseConnection::Swap(TDatabaseConnection& other) noexcept { impl_.swap(other.impl_); }

std::size_t TDatabaseConnection::PreparedStatementCount() const {
    return impl_->sociStatements.size() + impl_->odbcStatements.size();
}

void TDatabaseConnection::SetSavepointsOnEveryGuard(bool on) { impl_->savepointsOnEveryGuard = on; }
bool TDatabaseConnection::ProcessAgainRequested() const { return impl_->processAgain; }
const std::string& TDatabaseConnection::ProcessAgainReason() const { return impl_->processAgainReason; }
std::optional<TProcessAgainCause> TDatabaseConnection::ProcessAgainCause() const {
    if (!impl_->processAgain) return std::nullopt;
    return impl_->processAgainCause;
}

TResultSet TDatabaseConnection::Query(const std::string& sql, const TDbParams& params,
                                      const std::string& step) {
    const auto contextText = impl_->ContextOf(sql, step);
    const std::string& context = *contextText;
    if (!IsReadingStatement(sql)) {
        impl_->ForgetReadRows();
    } else if (impl_->ReadAheadSession() && (!impl_->readRows.empty() || impl_->pipeline.HoldsReadAheads())) {
        const std::string key = impl_->ReadKey(sql, params, context);
        const auto found = impl_->readRows.find(key);
        if (found != impl_->readRows.end()) {
            impl_->CheckNotAbandoned(context);
            // Rows of tables the transaction never writes stay the rows; others are given once.
            TPgResult once;
            const PGresult* rows = found->second.result.get();
            if (!found->second.reference) {
                once = std::move(found->second.result);
                impl_->readRows.erase(found);
            }
            std::size_t textBytes = 0;
            TResultSet rs = PgResultSet(rows, textBytes);
            if (textBytes >= kLargeStatementValueBytes) impl_->buffersGrown = true;
            return rs;
        }
        impl_->pipeline.DropReadAhead(key);
        if (!impl_->inTransaction && impl_->pipeline.HoldsReadAheads()) {
            if (auto rs = impl_->QueryWithReadAheads(sql, params, context)) return std::move(*rs);
        }
    }
    return impl_->RunStatement(
        sql, params, context,
        [](odbc::TPreparedStatement& st, const std::vector<TDbValue>& values) { return st.Query(values); },
        [&](const auto& text, const auto& values) { return impl_->SociQuery(text, values, context); },
        [&](const PGresult* answer) {
            std::size_t textBytes = 0;
            TResultSet rs = PgResultSet(answer, textBytes);
            if (textBytes >= kLargeStatementValueBytes) impl_->buffersGrown = true;
            return rs;
        });
}

std::vector<TResultColumn> TDatabaseConnection::ResultColumns(const std::string& sql, const TDbParams& params,
                                                              const std::string& step) {
    const auto found = impl_->resultColumns.find(sql);
    if (found != impl_->resultColumns.end()) return found->second;
    std::vector<TResultColumn> columns = Query(sql, params, step).columns;
    impl_->resultColumns.emplace(sql, columns);
    return columns;
}

long long TDatabaseConnection::Execute(const std::string& sql, const TDbParams& params,
                                       const std::string& step) {
    const auto contextText = impl_->ContextOf(sql, step);
    const std::string& context = *contextText;
    impl_->ForgetReadRows();
    return impl_->RunStatement(
        sql, params, context,
        [](odbc::TPreparedStatement& st, const std::vector<TDbValue>& values) { return st.Execute(values); },
        [&](const auto& text, const auto& values) { return impl_->SociExecute(text, values, context); },
        [](const PGresult* answer) { return PgRowCount(answer); });
}

void TDatabaseConnection::Send(const std::string& sql, const TDbParams& params, const std::string& step,
                               const std::optional<std::string>& noRowError) {
    if (!impl_->Pipelining()) {
        const long long rows = Execute(sql, params, step);
        if (noRowError && rows == 0) throw EDatabaseError(Kind::Data, *noRowError);
        return;
    }
    const auto contextText = impl_->ContextOf(sql, step);
    const std::string& context = *contextText;
    impl_->CheckNotAbandoned(context);
    impl_->ForgetReadRows();
    TQueuedStatement statement = impl_->Held(sql, params, context);
    statement.noRowError = noRowError;
    impl_->Hold(std::move(statement));
}

namespace {

// A value of an insert: a text the database can store.
void CheckInsertText(const TDbParam& column, const std::string& context) {
    if (const auto* text = std::get_if<std::string>(&column.value)) {
        const std::string reason = UnstorableTextReason(*text);
        if (!reason.empty()) {
            throw EDatabaseError(EDatabaseError::Kind::Other,
                                 context + ": column " + column.name + ": " + reason, true);
        }
    }
}

// A column of an insert built from names: a plain identifier, and a text the database can store.
void CheckInsertColumn(const TDbParam& column, const std::string& context) {
    if (!IsPlainIdentifier(column.name)) {
        throw EDatabaseError(EDatabaseError::Kind::Other, context + ": not a column name: " + column.name);
    }
    CheckInsertText(column, context);
}

// The statement of an insert built from names, its columns checked and
// their values moved into params as :c1, :c2 ... in column order.
TInsertStatement CheckedInsert(TDatabaseConnection& connection, const std::string& table,
                               TDbParams& columnValues, const std::string& context, TDbParams& params) {
    if (!IsPlainIdentifier(table))
        throw EDatabaseError(EDatabaseError::Kind::Other, context + ": not a table name");
    std::vector<std::string> columns;
    for (size_t i = 0; i < columnValues.size(); ++i) {
        CheckInsertColumn(columnValues[i], context);
        connection.CheckTextWidth(table, columnValues[i].name, columnValues[i].value, context);
        columns.push_back(columnValues[i].name);
        params.push_back({"c" + std::to_string(i + 1), std::move(columnValues[i].value)});
    }
    return InsertStatement(connection.Dialect(), table, columns);
}

}  // namespace

std::optional<long long> TDatabaseConnection::InsertOrSend(const std::string& table, TDbParams columnValues,
                                                           const std::string& step) {
    if (!impl_->Pipelining()) return InsertReturningKey(table, std::move(columnValues), step);
    std::string context = step + " (table " + table + ")";
    // A known text's table and column names were found plain when it was
    // written; the values are checked every time.
    const std::string* known = impl_->KnownHeldInsert(table, columnValues);
    if (known) {
        for (const TDbParam& column : columnValues) CheckInsertText(column, context);
    } else {
        if (!IsPlainIdentifier(table)) throw EDatabaseError(Kind::Other, context + ": not a table name");
        for (const TDbParam& column : columnValues) CheckInsertColumn(column, context);
    }
    impl_->CheckNotAbandoned(context);
    impl_->ForgetReadRows();
    TQueuedStatement statement;
    if (known) {
        statement.text = *known;
    } else {
        // Written with numbered markers at once, its values taken in column order.
        statement.text = "INSERT INTO " + table;
        if (columnValues.empty()) {
            statement.text += " DEFAULT VALUES";
        } else {
            std::string markers;
            for (std::size_t i = 0; i < columnValues.size(); ++i) {
                statement.text += (i == 0 ? " (" : ", ");
                statement.text += columnValues[i].name;
                markers += (i == 0 ? "$" : ", $");
                markers += std::to_string(i + 1);
            }
            statement.text += ") VALUES (" + markers + ")";
        }
        impl_->KeepHeldInsert(table, columnValues, statement.text);
    }
    statement.values.reserve(columnValues.size());
    for (TDbParam& column : columnValues) statement.values.push_back(PipelineText(std::move(column.value)));
    statement.context = std::move(context);
    statement.callerStep = impl_->callerStep;
    impl_->Hold(std::move(statement));
    return std::nullopt;
}

void TDatabaseConnection::ReadAhead(const std::string& sql, const TDbParams& params, const std::string& step,
                                    bool reference) {
    if (!ReadsAhead() || !IsReadingStatement(sql)) return;
    const auto contextText = impl_->ContextOf(sql, step);
    const std::string& context = *contextText;
    TQueuedStatement statement;
    try {
        const TRewrittenStatement& rw = impl_->Numbered(sql);
        for (const TDbValue* v : ValuesForMarkers(rw, params, context))
            statement.values.push_back(PipelineText(*v));
        statement.text = rw.text;
    } catch (const EDatabaseError&) {
        return;  // the query itself will say what is wrong with it
    }
    statement.readAheadKey = Impl::ReadKey(statement);
    // Outside a transaction nothing ends a kept read: every row is given once.
    statement.reference = reference && impl_->inTransaction;
    statement.context = context;
    statement.callerStep = impl_->callerStep;
    impl_->readRows.erase(*statement.readAheadKey);
    impl_->pipeline.AddReadAhead(std::move(statement));
}

bool TDatabaseConnection::ReadsAhead() const {
    return impl_->ReadAheadSession() && !(impl_->inTransaction && impl_->processAgain);
}

void TDatabaseConnection::ForgetReadAheads() { impl_->ForgetAllReadRows(); }

bool TDatabaseConnection::CopiesRows() const { return impl_->Pipelining(); }

namespace {

// How a value goes into a column in COPY's binary form.
enum class TBinaryField { None, Int2, Int4, Int8, Text, Timestamp };

TBinaryField BinaryFieldOf(unsigned type) {
    switch (type) {
        case 21:  // int2
            return TBinaryField::Int2;
        case 23:  // int4
            return TBinaryField::Int4;
        case 20:  // int8
            return TBinaryField::Int8;
        case 25:    // text
        case 1042:  // bpchar
        case 1043:  // varchar
            return TBinaryField::Text;
        case 1114:  // timestamp (without time zone)
            return TBinaryField::Timestamp;
        default:
            return TBinaryField::None;
    }
}

// The moment ToSql writes, as PostgreSQL's binary timestamp counts it:
// microseconds since 2000-01-01 00:00:00.
long long TimestampMicroseconds(const TDateTime& moment) {
    int year = 0, month = 0, day = 0;
    moment.Decode(year, month, day);
    static const TDateTime kEpoch = TDateTime::FromDate(2000, 1, 1);
    const long long days = kEpoch.WholeDaysUntil(TDateTime::FromDate(year, month, day));
    const long long seconds = days * 86400 + moment.Hour() * 3600 + moment.Minute() * 60 + moment.Second();
    return seconds * 1000000;
}

// The microseconds of the moment last written in one column: dates mostly
// repeat down a column and are worked out once.
struct TLastMoment {
    std::optional<TDateTime> moment;
    long long microseconds = 0;
};

// Writes value into copy in the binary form of its column; false when the
// value has no such form there (a kind or a number the column does not take).
bool AddBinaryValue(TPgCopy& copy, const TDbValue& value, TBinaryField field, TLastMoment& last) {
    if (IsNull(value)) {
        copy.AddNull();
        return true;
    }
    if (const auto* text = std::get_if<std::string>(&value)) {
        if (field != TBinaryField::Text) return false;
        copy.AddText(*text);
        return true;
    }
    if (const auto* number = std::get_if<long long>(&value)) {
        const int bytes = field == TBinaryField::Int2 ? 2 : field == TBinaryField::Int4 ? 4 : 8;
        if (field != TBinaryField::Int2 && field != TBinaryField::Int4 && field != TBinaryField::Int8)
            return false;
        const long long most =
            bytes == 8 ? std::numeric_limits<long long>::max() : (1LL << (bytes * 8 - 1)) - 1;
        if (*number > most || *number < -most - 1) return false;
        copy.AddInteger(*number, bytes);
        return true;
    }
    if (const auto* moment = std::get_if<TDateTime>(&value)) {
        if (field != TBinaryField::Timestamp) return false;
        if (!last.moment || last.moment->Value() != moment->Value()) {
            last.moment = *moment;
            last.microseconds = TimestampMicroseconds(*moment);
        }
        copy.AddTimestamp(last.microseconds);
        return true;
    }
    return false;
}

}  // namespace

void TDatabaseConnection::CopyRows(const std::string& table, const std::vector<std::string>& columns,
                                   const TRowSource& next, const std::string& step) {
    const std::string context = step + " (table " + table + ")";
    if (!impl_->Pipelining())
        throw EDatabaseError(Kind::Other, context + ": rows are copied only in a PostgreSQL transaction");
    if (!IsPlainIdentifier(table)) throw EDatabaseError(Kind::Other, context + ": not a table name");
    std::string statement = "COPY " + table + " (";
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (!IsPlainIdentifier(columns[i]))
            throw EDatabaseError(Kind::Other, context + ": not a column name: " + columns[i]);
        statement += (i == 0 ? "" : ", ") + columns[i];
    }
    statement += ") FROM STDIN";
    impl_->CheckNotAbandoned(context);
    impl_->ForgetReadRows();
    // In order: what is held was sent before the rows.
    impl_->FlushPipeline();
    const auto raise = [&](const TPgCopyFailure& f) {
        impl_->RaiseHeldFailure(TPipelineFailure{context, CallerStepText(impl_->callerStep), f.sqlState,
                                                 f.message, f.connectionLost, std::nullopt, false});
    };
    // In COPY's binary form when every column takes one: the server then
    // reads no value from its text. The types are asked once per session.
    std::string typesKey = table;
    for (const std::string& column : columns) typesKey += "," + column;
    auto types = impl_->copyColumnTypes.find(typesKey);
    if (types == impl_->copyColumnTypes.end()) {
        std::vector<unsigned> found;
        if (const auto failed = TPgCopy::ColumnTypes(impl_->PgConnection(), table, columns, found))
            raise(*failed);
        types = impl_->copyColumnTypes.emplace(typesKey, std::move(found)).first;
    }
    std::vector<TBinaryField> fields;
    for (const unsigned type : types->second) fields.push_back(BinaryFieldOf(type));
    const bool binary =
        std::none_of(fields.begin(), fields.end(), [](TBinaryField f) { return f == TBinaryField::None; });
    if (binary) statement += " WITH (FORMAT binary)";
    const auto forgetTypes = [&] { impl_->copyColumnTypes.erase(typesKey); };
    TPgCopy copy;
    if (const auto failed =
            copy.Start(impl_->PgConnection(), statement,
                       binary ? std::optional<int>(static_cast<int>(columns.size())) : std::nullopt)) {
        forgetTypes();
        raise(*failed);
    }
    // A value the binary form of its column cannot carry ends the copy; the
    // message is then processed again with INSERTs, where the server judges it.
    std::optional<std::string> noBinaryForm;
    std::vector<TLastMoment> lastMoments(columns.size());
    // A text the database cannot store ends the copy, as it ends a statement before it is sent.
    std::optional<EDatabaseError> unstorable;
    std::vector<TDbValue> values;
    std::vector<TDbValue> lastValues(columns.size());
    std::vector<std::string> lastTexts(columns.size());
    // Whatever leaves the loop early leaves the copy ended as failed, and
    // the transaction with it.
    const auto nextRow = [&] {
        try {
            return next(values);
        } catch (...) {
            impl_->failed = true;
            throw;
        }
    };
    while (!unstorable && !noBinaryForm && nextRow()) {
        if (values.size() != columns.size()) {
            unstorable.emplace(Kind::Other, context + ": a row of " + std::to_string(values.size()) +
                                                " values for " + std::to_string(columns.size()) + " columns");
            break;
        }
        for (std::size_t i = 0; i < values.size() && !unstorable && !noBinaryForm; ++i) {
            if (const auto* text = std::get_if<std::string>(&values[i])) {
                const std::string reason = UnstorableTextReason(*text);
                if (!reason.empty()) {
                    unstorable.emplace(Kind::Other, context + ": column " + columns[i] + ": " + reason, true);
                } else if (binary && !AddBinaryValue(copy, values[i], fields[i], lastMoments[i])) {
                    noBinaryForm = columns[i];
                } else if (!binary) {
                    copy.AddText(*text);
                }
            } else if (binary) {
                if (!AddBinaryValue(copy, values[i], fields[i], lastMoments[i])) noBinaryForm = columns[i];
            } else if (IsNull(values[i])) {
                copy.AddNull();
            } else {
                // Numbers and dates mostly repeat down a column: written once.
                if (!(lastValues[i] == values[i])) {
                    lastValues[i] = values[i];
                    lastTexts[i] = PipelineText(values[i]).value_or(std::string());
                }
                copy.AddText(lastTexts[i]);
            }
        }
        copy.EndRow();
    }
    if (noBinaryForm) {
        forgetTypes();
        const std::string reason = "a value of column " + *noBinaryForm + " has no binary form there";
        const std::optional<TPgCopyFailure> ended = copy.End(reason);
        if (ended && ended->connectionLost) raise(*ended);
        raise(TPgCopyFailure{"22P03", reason, false});
    }
    const std::optional<TPgCopyFailure> ended =
        copy.End(unstorable ? std::optional<std::string>(unstorable->what()) : std::nullopt);
    if (ended) forgetTypes();
    if (ended && (ended->connectionLost || !unstorable)) raise(*ended);
    if (unstorable) {
        impl_->NoteFailure(*unstorable);
        throw *unstorable;
    }
}

void TDatabaseConnection::Flush() { impl_->FlushPipeline(); }
std::size_t TDatabaseConnection::HeldStatementCount() const { return impl_->pipeline.Size(); }
void TDatabaseConnection::SetCallerStep(std::string step) {
    impl_->callerStep = std::make_shared<const std::string>(std::move(step));
}

void TDatabaseConnection::CheckTextWidth(const std::string& table, const std::string& column,
                                         const TDbValue& value, const std::string& context) {
    const auto* text = std::get_if<std::string>(&value);
    if (!text || impl_->settings.transport != TTransport::SQLite) return;
    const std::string tableKey = UpperCase(table);
    auto found = impl_->textWidths.find(tableKey);
    if (found == impl_->textWidths.end()) {
        if (!IsPlainIdentifier(table)) return;
        std::unordered_map<std::string, std::size_t> widths;
        const TResultSet info = Query("PRAGMA table_info(" + table + ")", {}, context + " (column widths)");
        for (const auto& row : info.rows) {
            const auto* name = row.size() > 2 ? std::get_if<std::string>(&row[1]) : nullptr;
            const auto* type = name ? std::get_if<std::string>(&row[2]) : nullptr;
            if (!type) continue;
            if (const auto width = DeclaredTextWidth(*type)) widths.emplace(UpperCase(*name), *width);
        }
        found = impl_->textWidths.emplace(tableKey, std::move(widths)).first;
    }
    const auto width = found->second.find(UpperCase(column));
    if (width == found->second.end() || text->size() <= width->second) return;
    const std::size_t length = Utf8Length(*text);
    if (length <= width->second) return;
    // As PostgreSQL words it (22001), without the value.
    EDatabaseError error(Kind::Data,
                         context + ": column " + column + ": value too long for type character varying(" +
                             std::to_string(width->second) + ") (" + std::to_string(length) + " characters)");
    impl_->NoteFailure(error);
    throw error;
}

long long TDatabaseConnection::InsertReturningKey(const std::string& table, TDbParams columnValues,
                                                  const std::string& step) {
    const std::string context = step + " (table " + table + ")";
    impl_->ForgetReadRows();
    TDbParams params;
    const TInsertStatement insert = CheckedInsert(*this, table, columnValues, context, params);
    std::optional<long long> key;
    if (insert.keyInResult) {
        key = impl_->RunStatement(
            insert.text, params, context,
            [](odbc::TPreparedStatement& st, const std::vector<TDbValue>& values) {
                return KeyOfFirstRow(st.Query(values));
            },
            [&](const auto& text, const auto& values) { return impl_->SociKeyQuery(text, values, context); },
            [](const PGresult* answer) { return PgFirstKey(answer); });
    } else {
        Execute(insert.text, params, step);
        key = OracleInsertedKey(*this, table, step, context);
    }
    if (!key) {
        EDatabaseError error(Kind::Other, context + ": the insert did not return the new DNKEY");
        impl_->NoteFailure(error);
        throw error;
    }
    return *key;
}

THeldKey TDatabaseConnection::InsertHoldingKey(const std::string& table, TDbParams columnValues,
                                               const std::string& step) {
    const std::string context = step + " (table " + table + ")";
    if (!impl_->Pipelining() || impl_->settings.dialect != TDialect::PostgreSQL)
        return THeldKey{InsertReturningKey(table, std::move(columnValues), step), 0, context};
    impl_->ForgetReadRows();
    TDbParams params;
    const TInsertStatement insert = CheckedInsert(*this, table, columnValues, context, params);
    impl_->CheckNotAbandoned(context);
    TQueuedStatement statement = impl_->Held(insert.text, params, context);
    const unsigned long long ticket = ++impl_->keyTickets;
    statement.keyTicket = ticket;
    impl_->Hold(std::move(statement));
    return THeldKey{std::nullopt, ticket, context};
}

long long TDatabaseConnection::KeyOf(THeldKey& key) {
    if (key.value) return *key.value;
    if (impl_->pipeline.HoldsKeyTicket(key.ticket)) impl_->FlushPipeline();
    const TPgResult rows = impl_->pipeline.TakeKeyAnswer(key.ticket);
    if (!rows) {
        // Sent, but never answered: the transaction failed before or at the
        // insert, and that failure was raised where it was met.
        impl_->CheckNotAbandoned(key.context);
        if (impl_->failure) {
            throw EDatabaseError(
                *impl_->failure,
                key.context + ": the insert gave no key, the transaction failed: " + impl_->failure->what());
        }
        EDatabaseError error(Kind::Other, key.context + ": the insert gave no key, it did not run");
        impl_->NoteFailure(error);
        throw error;
    }
    const std::optional<long long> value = PgFirstKey(rows.get());
    if (!value) {
        EDatabaseError error(Kind::Other, key.context + ": the insert did not return the new DNKEY");
        impl_->NoteFailure(error);
        throw error;
    }
    key.value = value;
    return *value;
}

void TDatabaseConnection::BeginTransaction() {
    if (impl_->inTransaction)
        throw EDatabaseError(Kind::Other, "begin transaction: a transaction is already open");
    const std::string begin = BeginTransactionSql(impl_->settings.dialect);
    impl_->beginHeld = false;
    impl_->beginFailed = false;
    if (impl_->NativePostgreSql() && !impl_->savepointsOnEveryGuard && impl_->session) {
        // The fast path: BEGIN goes out with the statements after it, in one round trip.
        impl_->ForgetAllReadRows();
        impl_->FlushPipeline();
        TQueuedStatement statement;
        statement.text = begin.empty() ? std::string("BEGIN") : begin;
        statement.context = kBeginContext;
        statement.callerStep = impl_->callerStep;
        statement.unprepared = true;
        impl_->pipeline.Discard();
        impl_->pipeline.Add(std::move(statement));
        impl_->beginHeld = true;
    } else if (impl_->settings.transport == TTransport::Odbc) {
        impl_->Run("begin transaction", [&] {
            impl_->Session("begin transaction").begin();
            return 0;
        });
    } else {
        impl_->Control(begin.empty() ? std::string("BEGIN") : begin, "begin transaction");
    }
    impl_->inTransaction = true;
    impl_->failed = false;
    impl_->failure.reset();
    impl_->processAgain = false;
    if (!impl_->beginHeld) impl_->pipeline.Discard();
    impl_->readRows.clear();
    impl_->guardDepth = 0;
}

bool TDatabaseConnection::TransactionBegun() const { return !impl_->beginHeld && !impl_->beginFailed; }

void TDatabaseConnection::Commit() {
    if (!impl_->inTransaction) throw EDatabaseError(Kind::Other, "commit: no transaction is open");
    impl_->ForgetAllReadRows();
    if (!impl_->failed && impl_->Pipelining() && !impl_->pipeline.Empty() &&
        !impl_->pipeline.HoldsCountChecks()) {
        // The commit goes last into the pipeline of the held statements: the
        // server runs it only when every statement before it succeeded.
        TQueuedStatement commit;
        commit.text = "COMMIT";
        commit.context = "commit";
        commit.unprepared = true;
        TPgResult answer;
        const std::optional<TPipelineFailure> failed =
            impl_->pipeline.FlushWith(impl_->PgConnection(), std::move(commit), answer);
        impl_->NoteSent(failed);
        if (!failed) {
            impl_->inTransaction = false;
            impl_->retired.clear();
            return;
        }
        if (failed->connectionLost || failed->answered) {
            // Lost while the commit was on its way, or refused by the commit
            // itself: as when the commit is cut or refused alone.
            impl_->inTransaction = false;
            impl_->retired.clear();
            const Kind kind = failed->connectionLost ? Kind::Connection : KindFromSqlState(failed->sqlState);
            if (kind == Kind::Connection) impl_->broken = true;
            throw EDatabaseError(kind, "commit: " + ServerMessageLine(failed->message));
        }
        try {
            impl_->RaiseHeldFailure(*failed);
        } catch (const EDatabaseError&) {
            // Noted: the commit did not run, the transaction is refused below.
        }
    }
    try {
        impl_->FlushPipeline();
    } catch (const EDatabaseError&) {
        // Noted: the transaction has failed and is refused below.
    }
    if (impl_->failed) {
        const std::optional<EDatabaseError> cause = impl_->failure;
        try {
            Rollback();
        } catch (const EDatabaseError&) {
            if (!cause) throw;  // else the cause says more than the failed rollback
        }
        if (cause) {
            throw EDatabaseError(*cause,
                                 "commit refused, everything was rolled back: " + std::string(cause->what()));
        }
        throw EDatabaseError(
            Kind::Other, "commit refused: a statement of the transaction failed; everything was rolled back");
    }
    impl_->inTransaction = false;
    impl_->Run("commit", [&] {
        if (impl_->settings.transport == TTransport::Odbc) {
            impl_->Session("commit").commit();
        } else {
            *impl_->session << "COMMIT";
        }
        return 0;
    });
    impl_->retired.clear();
}

void TDatabaseConnection::Rollback() {
    impl_->pipeline.Discard();
    impl_->readRows.clear();
    if (!impl_->inTransaction) return;
    impl_->inTransaction = false;
    impl_->failed = false;
    impl_->failure.reset();
    impl_->guardDepth = 0;
    // A BEGIN that never went out, or that failed, began nothing to roll back.
    if (!impl_->session || !TransactionBegun()) return;
    impl_->Run("rollback", [&] {
        if (impl_->settings.transport == TTransport::Odbc) {
            impl_->session->rollback();
        } else {
            *impl_->session << "ROLLBACK";
        }
        return 0;
    });
    impl_->retired.clear();
}

bool TDatabaseConnection::InTransaction() const { return impl_->inTransaction; }

TDialect TDatabaseConnection::Dialect() const { return impl_->settings.dialect; }

const std::optional<EDatabaseError>& TDatabaseConnection::TransactionDatabaseFailure() const {
    return impl_->failure;
}

void TDatabaseConnection::Guarded(const std::function<void()>& fn) {
    if (!impl_->inTransaction) {
        fn();
        return;
    }
    // SQLite, SQL Server, Oracle and psqlODBC (its own statement rollback)
    // undo just the failed statement; native PostgreSQL loses the whole
    // transaction, so only there (and only when asked) a savepoint is set.
    // The depth counts the guarded statements running, however they end.
    struct TDepth {
        int& depth;
        explicit TDepth(int& d) : depth(d) { ++depth; }
        ~TDepth() { --depth; }
    };
    if (!impl_->UsesSavepoints()) {
        TDepth depth(impl_->guardDepth);
        fn();
        return;
    }
    const TDialect dialect = impl_->settings.dialect;
    const std::string name = "fenk_sp" + std::to_string(impl_->guardDepth + 1);
    impl_->Control(SavepointSql(dialect, name), "savepoint");
    std::optional<TDepth> depth(std::in_place, impl_->guardDepth);
    try {
        fn();
    } catch (const std::exception&) {
        depth.reset();
        try {
            impl_->Control(RollbackToSavepointSql(dialect, name), "rollback to savepoint");
            const std::string release = ReleaseSavepointSql(dialect, name);
            if (!release.empty()) impl_->Control(release, "release savepoint");
        } catch (const EDatabaseError&) {
            impl_->failed = true;  // the savepoint is gone with the session
        }
        throw;
    }
    depth.reset();
    const std::string release = ReleaseSavepointSql(dialect, name);
    if (!release.empty()) impl_->Control(release, "release savepoint");
}

void TDatabaseConnection::LockCaseCodes(const std::string& forMask) {
    const std::string step = "case-code lock (one for all masks), taken for mask '" + forMask + "'";
    if (!impl_->inTransaction)
        throw EDatabaseError(Kind::Other, step + ": the lock needs an open transaction");
    const std::string sql = CaseCodeLockSql(impl_->settings.dialect);
    if (sql.empty()) return;
    if (impl_->settings.dialect == TDialect::Oracle) {
        Query(sql, {}, step);
    } else {
        Send(sql, {}, step);
    }
}

}  // namespace fenk::platform
