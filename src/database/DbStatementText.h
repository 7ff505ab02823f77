#pragma once
// Statement text handling shared by the transports: parameter markers,
// the table a statement works on, and error texts fit for a log line.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fenk::platform {

// ":name" markers rewritten so that every occurrence is bound on its own:
// Named gives ":p1", ":p2" ... (SOCI), Positional gives "?" (ODBC),
// Numbered gives "$1", "$2" ... (libpq).
// names[i] is the parameter (lower case, without colon) of marker i.
// Quoted texts, quoted identifiers and "::" casts are left alone.
struct TRewrittenStatement {
    std::string text;
    std::vector<std::string> names;
    bool distinctNames = true;  // no parameter has two markers
};
enum class TMarkerStyle { Named, Positional, Numbered };
TRewrittenStatement RewriteParamMarkers(std::string_view sql, TMarkerStyle style);

// The first identifier after FROM, INTO or UPDATE (as written), or "".
std::string StatementTable(std::string_view sql);

// The primary line of a server message, without details that may quote
// values, cut to a length fit for a log line.
std::string ServerMessageLine(std::string_view message);

bool IsValidUtf8(std::string_view text);
// Why a text cannot be stored ("" when it can): invalid UTF-8 or a NUL character.
std::string UnstorableTextReason(std::string_view text);
// The width in characters a declared column type gives a text
// ("VARCHAR(100)", "character varying(20)", "CHAR(1)", "NVARCHAR2(50)"), or
// nullopt for a type without one (TEXT, CLOB, INTEGER, VARCHAR(MAX)).
std::optional<std::size_t> DeclaredTextWidth(std::string_view declaredType);
// Unicode text conversion for the ODBC wide-character interface.
std::u16string Utf8ToUtf16(std::string_view text);
std::string Utf16ToUtf8(std::u16string_view text);

// An identifier that may be written into statement text: letters, digits,
// '_', '$', '.' (schema prefix), not starting with a digit.
bool IsPlainIdentifier(std::string_view name);

}  // namespace fenk::platform
