/*
 * Runs SQL on an ODBC connection handle and turns what the driver returns into typed rows or an
 * affected-row count. Values are bound by position into buffers that the driver reads at
 * execution; text crosses as UTF-16 and becomes UTF-8 again on the way out. One-off calls and
 * prepared statements share the same binding, reading and counting helpers, but a prepared one
 * keeps its handle and buffers between runs. The result columns are described before the first
 * fetch, then every row is read from left to right into memory. A checked call that fails throws
 * EOdbcError with the SQLSTATE and message of the first diagnostic record.
 */
#include "database/OdbcStatement.h"

#include <sql.h>
#include <sqlext.h>

#include <cstring>

#include "database/DbStatementText.h"
#include "infrastructure/TextHelpers.h"

namespace fenk::platform::odbc {

namespace {

// The code below reinterprets SQLWCHAR buffers as char16_t and back, so both must have the same
// size. With a 4-byte SQLWCHAR the build stops here.
static_assert(sizeof(SQLWCHAR) == sizeof(char16_t), "ODBC wide characters are UTF-16 here");

// Reads diagnostic record 1 only: the SQLSTATE goes to state, the message is returned. It has to
// run before the next ODBC call on the same handle, because that call discards the records.
std::string DiagnosticOf(SQLSMALLINT type, SQLHANDLE handle, std::string& state) {
    SQLWCHAR sqlState[6] = {};
    SQLINTEGER nativeError = 0;
    SQLWCHAR text[1024] = {};
    SQLSMALLINT length = 0;
    const SQLRETURN rc = SQLGetDiagRecW(type, handle, 1, sqlState, &nativeError, text,
                                        static_cast<SQLSMALLINT>(sizeof(text) / sizeof(text[0])), &length);
    if (!SQL_SUCCEEDED(rc)) {
        // HY000 is ODBC's general error, so the exception carries a state and a text even without
        // a record.
        state = "HY000";
        return "ODBC call failed without diagnostics";
    }
    state = Utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(sqlState), 5));
    // length is the full message length and may exceed the buffer: of a 3000-character message
    // 1023 are taken, the last element being the terminator.
    const size_t chars = std::min<size_t>(length, sizeof(text) / sizeof(text[0]) - 1);
    return Utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(text), chars));
}

// SQL_NO_DATA is let through, since an UPDATE or DELETE that matches no row may return it.
// SQL_SUCCESS_WITH_INFO passes as well, which ReadText needs for values that come in several
// chunks.
void CheckHandle(SQLRETURN rc, SQLSMALLINT type, SQLHANDLE handle) {
    if (SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA) return;
    std::string state;
    std::string message = DiagnosticOf(type, handle, state);
    throw EOdbcError(state, message);
}

// Owns one statement handle and frees it on every way out, exceptions included. Copying is deleted
// because two owners would free the same handle twice.
class TStatementHandle {
public:
    explicit TStatementHandle(void* connection) {
        auto* dbc = static_cast<SQLHDBC>(connection);
        // When the allocation fails there is no statement handle to ask, so the diagnostics are
        // read from the connection.
        CheckHandle(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &handle_), SQL_HANDLE_DBC, dbc);
    }
    ~TStatementHandle() { SQLFreeHandle(SQL_HANDLE_STMT, handle_); }
    TStatementHandle(const TStatementHandle&) = delete;
    TStatementHandle& operator=(const TStatementHandle&) = delete;
    SQLHSTMT get() const { return handle_; }
    void Check(SQLRETURN rc) const { CheckHandle(rc, SQL_HANDLE_STMT, handle_); }

private:
    SQLHSTMT handle_ = SQL_NULL_HSTMT;
};

// Buffers of the bound parameters; they must live until the statement ran.
struct TParamBuffer {
    std::u16string text;
    long long integer = 0;
    double number = 0;
    SQL_TIMESTAMP_STRUCT timestamp{};
    // Byte length of text, or SQL_NULL_DATA. The driver reads it through a pointer at execution,
    // so it lives here and not in a local variable.
    SQLLEN indicator = 0;
};

void BindParams(const TStatementHandle& st, const std::vector<TDbValue>& values,
                std::vector<TParamBuffer>& buffers) {
    // Sized once before the first bind: the driver keeps the addresses of these elements, and a
    // vector growing later would move them.
    buffers.resize(values.size());
    for (size_t i = 0; i < values.size(); ++i) {
        TParamBuffer& b = buffers[i];
        // ODBC counts markers from 1, so values[0] belongs to the first "?".
        const auto number = static_cast<SQLUSMALLINT>(i + 1);
        const TDbValue& v = values[i];
        SQLRETURN rc;
        if (const auto* i64 = std::get_if<long long>(&v)) {
            b.integer = *i64;
            rc = SQLBindParameter(st.get(), number, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0,
                                  &b.integer, 0, nullptr);
        } else if (const auto* d = std::get_if<double>(&v)) {
            b.number = *d;
            rc = SQLBindParameter(st.get(), number, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 0, 0,
                                  &b.number, 0, nullptr);
        } else if (const auto* dt = std::get_if<TDateTime>(&v)) {
            int y, m, day;
            dt->Decode(y, m, day);
            b.timestamp.year = static_cast<SQLSMALLINT>(y);
            b.timestamp.month = static_cast<SQLUSMALLINT>(m);
            b.timestamp.day = static_cast<SQLUSMALLINT>(day);
            b.timestamp.hour = static_cast<SQLUSMALLINT>(dt->Hour());
            b.timestamp.minute = static_cast<SQLUSMALLINT>(dt->Minute());
            b.timestamp.second = static_cast<SQLUSMALLINT>(dt->Second());
            // 19 is the length of "yyyy-mm-dd hh:mm:ss"; the scale 0 goes with the fraction, which
            // stays zero.
            rc = SQLBindParameter(st.get(), number, SQL_PARAM_INPUT, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP,
                                  19, 0, &b.timestamp, sizeof(b.timestamp), nullptr);
        } else {
            // TNull ends up here too: s is null, the text stays empty and the indicator
            // SQL_NULL_DATA makes the parameter NULL.
            const auto* s = std::get_if<std::string>(&v);
            if (s) b.text = Utf8ToUtf16(*s);
            b.indicator = s ? static_cast<SQLLEN>(b.text.size() * sizeof(char16_t)) : SQL_NULL_DATA;
            // Counted in UTF-16 units and at least 1, because a column size of 0 can be refused as
            // invalid. An empty string gives chars 1 and indicator 0, so it still arrives as an
            // empty text and not as NULL.
            const SQLULEN chars = std::max<SQLULEN>(1, b.text.size());
            // A text of 4000 units still goes as SQL_WVARCHAR, one of 4001 as the long type.
            const SQLSMALLINT sqlType = chars > 4000 ? SQL_WLONGVARCHAR : SQL_WVARCHAR;
            rc = SQLBindParameter(st.get(), number, SQL_PARAM_INPUT, SQL_C_WCHAR, sqlType, chars, 0,
                                  const_cast<char16_t*>(b.text.data()), b.indicator < 0 ? 0 : b.indicator,
                                  &b.indicator);
        }
        st.Check(rc);
    }
}

struct TColumnReader {
    TResultColumn column;
    SQLSMALLINT sqlType = 0;
    bool trimRight = false;  // fixed-width character columns come back padded
};

// index counts from 1. The type chosen here decides which C type ReadValue later asks the driver
// for.
TColumnReader DescribeColumn(const TStatementHandle& st, SQLUSMALLINT index) {
    SQLWCHAR name[256] = {};
    SQLSMALLINT nameLength = 0, type = 0, digits = 0, nullable = 0;
    SQLULEN size = 0;
    st.Check(SQLDescribeColW(st.get(), index, name, 255, &nameLength, &type, &size, &digits, &nullable));
    TColumnReader reader;
    reader.column.name = Utf16ToUtf8(
        std::u16string_view(reinterpret_cast<const char16_t*>(name), std::min<SQLSMALLINT>(nameLength, 255)));
    reader.sqlType = type;
    switch (type) {
        case SQL_INTEGER:
        case SQL_SMALLINT:
        case SQL_TINYINT:
        case SQL_BIGINT:
        case SQL_BIT:
            reader.column.type = TResultColumn::Type::Integer;
            break;
        case SQL_NUMERIC:
        case SQL_DECIMAL:
            // NUMERIC(18,0) fits a long long, while 19 digits may not. NUMERIC(19,0) therefore
            // becomes Float, as does NUMERIC(10,2) for its decimals, and a double keeps only about
            // 15 to 17 digits.
            reader.column.type = digits == 0 && size > 0 && size <= 18 ? TResultColumn::Type::Integer
                                                                       : TResultColumn::Type::Float;
            break;
        case SQL_REAL:
        case SQL_FLOAT:
        case SQL_DOUBLE:
            reader.column.type = TResultColumn::Type::Float;
            break;
        case SQL_TYPE_DATE:
        case SQL_TYPE_TIMESTAMP:
        case SQL_DATETIME:
        case SQL_TIMESTAMP:
            reader.column.type = TResultColumn::Type::DateTime;
            break;
        case SQL_CHAR:
        case SQL_WCHAR:
            reader.column.type = TResultColumn::Type::String;
            reader.trimRight = true;
            break;
        // Types not listed, long texts among them, are fetched in the character form the driver
        // converts them to.
        default:
            reader.column.type = TResultColumn::Type::String;
            break;
    }
    return reader;
}

// Each SQLGetData call continues where the last one stopped. A text of 10000 units arrives as
// 4095, 4095 and 1810; the last call returns SQL_SUCCESS and ends the loop.
TDbValue ReadText(const TStatementHandle& st, SQLUSMALLINT index, bool trimRight) {
    std::u16string text;
    char16_t chunk[4096];
    for (;;) {
        SQLLEN indicator = 0;
        const SQLRETURN rc = SQLGetData(st.get(), index, SQL_C_WCHAR, chunk, sizeof(chunk), &indicator);
        if (rc == SQL_NO_DATA) break;
        st.Check(rc);
        // Tested before the length is worked out, because SQL_NULL_DATA is negative and is no byte
        // count.
        if (indicator == SQL_NULL_DATA) return TNull{};
        const size_t capacity = sizeof(chunk) / sizeof(char16_t) - 1;  // one for the terminator
        // The indicator holds the bytes that were left before this call: 20000 means 10000 units,
        // more than fit, so 4095 are taken. SQL_NO_TOTAL is negative and has to be tested before
        // the cast to size_t.
        const size_t got = (indicator == SQL_NO_TOTAL || static_cast<size_t>(indicator) / 2 > capacity)
                               ? capacity
                               : static_cast<size_t>(indicator) / 2;
        text.append(chunk, got);
        if (rc == SQL_SUCCESS) break;  // SUCCESS_WITH_INFO: more of the value follows
    }
    // Converted only when complete, since a surrogate pair may be split between two chunks.
    std::string out = Utf16ToUtf8(text);
    return trimRight ? StripTrailing(out, ' ') : out;
}

// The indicator is looked at after each read; without that, a NULL would come back as the initial
// 0.
TDbValue ReadValue(const TStatementHandle& st, SQLUSMALLINT index, const TColumnReader& reader) {
    SQLLEN indicator = 0;
    switch (reader.column.type) {
        case TResultColumn::Type::Integer: {
            long long v = 0;
            st.Check(SQLGetData(st.get(), index, SQL_C_SBIGINT, &v, sizeof(v), &indicator));
            if (indicator == SQL_NULL_DATA) return TNull{};
            return v;
        }
        case TResultColumn::Type::Float: {
            double v = 0;
            st.Check(SQLGetData(st.get(), index, SQL_C_DOUBLE, &v, sizeof(v), &indicator));
            if (indicator == SQL_NULL_DATA) return TNull{};
            return v;
        }
        case TResultColumn::Type::DateTime: {
            SQL_TIMESTAMP_STRUCT ts{};
            st.Check(SQLGetData(st.get(), index, SQL_C_TYPE_TIMESTAMP, &ts, sizeof(ts), &indicator));
            if (indicator == SQL_NULL_DATA) return TNull{};
            return TDateTime::FromDateTime(ts.year, ts.month, ts.day, ts.hour, ts.minute, ts.second);
        }
        case TResultColumn::Type::String:
            break;
    }
    return ReadText(st, index, reader.trimRight);
}

// Binds the values and runs the statement; the buffers must outlive the run.
SQLRETURN ExecDirect(const TStatementHandle& st, const std::string& sql, const std::vector<TDbValue>& values,
                     std::vector<TParamBuffer>& buffers) {
    BindParams(st, values, buffers);
    const std::u16string text = Utf8ToUtf16(sql);
    return SQLExecDirectW(st.get(), reinterpret_cast<SQLWCHAR*>(const_cast<char16_t*>(text.data())),
                          static_cast<SQLINTEGER>(text.size()));
}

// The rows of an executed statement; the cursor is closed afterwards.
TResultSet ReadResult(const TStatementHandle& st) {
    TResultSet result;
    SQLSMALLINT columnCount = 0;
    st.Check(SQLNumResultCols(st.get(), &columnCount));
    std::vector<TColumnReader> readers;
    for (SQLUSMALLINT c = 1; c <= columnCount; ++c) {
        readers.push_back(DescribeColumn(st, c));
        result.columns.push_back(readers.back().column);
    }
    // A statement without a result set, such as an UPDATE, has no cursor, and SQLFetch on it would
    // be an error.
    if (columnCount == 0) return result;
    for (;;) {
        const SQLRETURN rc = SQLFetch(st.get());
        if (rc == SQL_NO_DATA) break;
        st.Check(rc);
        std::vector<TDbValue> row;
        row.reserve(readers.size());
        // Columns are read in ascending order and once each, as many drivers allow SQLGetData only
        // in that order.
        for (SQLUSMALLINT c = 1; c <= columnCount; ++c) row.push_back(ReadValue(st, c, readers[c - 1]));
        result.rows.push_back(std::move(row));
    }
    return result;
}

// rc is the unchecked result of the run. SQL_NO_DATA means no row was touched, and a negative
// count, which a driver gives when it does not know the number, becomes 0.
long long AffectedRows(const TStatementHandle& st, SQLRETURN rc) {
    if (rc == SQL_NO_DATA) return 0;
    st.Check(rc);
    SQLLEN rows = 0;
    st.Check(SQLRowCount(st.get(), &rows));
    return rows < 0 ? 0 : rows;
}

}  // namespace

// All rows are copied before the handle is freed, so the result does not depend on the statement
// or the connection.
TResultSet Query(void* connectionHandle, const std::string& sql, const std::vector<TDbValue>& values) {
    TStatementHandle st(connectionHandle);
    std::vector<TParamBuffer> buffers;
    st.Check(ExecDirect(st, sql, values, buffers));
    return ReadResult(st);
}

long long Execute(void* connectionHandle, const std::string& sql, const std::vector<TDbValue>& values) {
    TStatementHandle st(connectionHandle);
    std::vector<TParamBuffer> buffers;
    // The return code goes on unchecked, because AffectedRows itself tells SQL_NO_DATA from an
    // error.
    return AffectedRows(st, ExecDirect(st, sql, values, buffers));
}

// Keeps the handle together with the buffers its parameters point to, so the bindings stay valid
// between runs.
struct TPreparedStatement::Impl {
    explicit Impl(void* connection) : st(connection) {}
    TStatementHandle st;
    std::vector<TParamBuffer> buffers;

    // Binds the new values and runs; the cursor of an earlier run is closed first.
    SQLRETURN Run(const std::vector<TDbValue>& values) {
        // SQL_CLOSE does nothing when no cursor is open. One can still be open here if reading an
        // earlier result threw.
        SQLFreeStmt(st.get(), SQL_CLOSE);
        // The old bindings are dropped before the buffers they point to are cleared.
        SQLFreeStmt(st.get(), SQL_RESET_PARAMS);
        buffers.clear();
        BindParams(st, values, buffers);
        return SQLExecute(st.get());
    }
};

// Only prepares; binding waits for the first run. If SQLPrepareW fails, the exception destroys
// impl_ and with it the handle.
TPreparedStatement::TPreparedStatement(void* connectionHandle, const std::string& sql)
    : impl_(std::make_unique<Impl>(connectionHandle)) {
    const std::u16string text = Utf8ToUtf16(sql);
    impl_->st.Check(SQLPrepareW(impl_->st.get(),
                                reinterpret_cast<SQLWCHAR*>(const_cast<char16_t*>(text.data())),
                                static_cast<SQLINTEGER>(text.size())));
}

// Defined here, where Impl is complete, because unique_ptr cannot delete an incomplete type.
TPreparedStatement::~TPreparedStatement() = default;

TResultSet TPreparedStatement::Query(const std::vector<TDbValue>& values) {
    impl_->st.Check(impl_->Run(values));
    TResultSet result = ReadResult(impl_->st);
    // Frees the cursor at once instead of at the next run; the statement stays prepared.
    SQLFreeStmt(impl_->st.get(), SQL_CLOSE);
    return result;
}

long long TPreparedStatement::Execute(const std::vector<TDbValue>& values) {
    // The row count is read before the statement is closed below.
    const long long rows = AffectedRows(impl_->st, impl_->Run(values));
    SQLFreeStmt(impl_->st.get(), SQL_CLOSE);
    return rows;
}

}  // namespace fenk::platform::odbc
