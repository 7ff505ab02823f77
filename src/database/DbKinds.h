#pragma once
// The database kinds: the dialect of the statement text and the transport that reaches the server.

namespace fenk::platform {

enum class TDialect { PostgreSQL, SQLite, SqlServer, Oracle };
enum class TTransport { PostgreSQL, SQLite, Odbc };

}  // namespace fenk::platform
