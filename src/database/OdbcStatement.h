#pragma once
// Statements on an ODBC connection handle, written against the raw ODBC API
// so that no text is cut: strings travel as wide characters and are read
// with SQLGetData in chunks, whatever column size the driver reports.
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "database/DatabaseConnection.h"
#include "database/DbValue.h"

namespace fenk::platform::odbc {

class EOdbcError : public std::runtime_error {
public:
    EOdbcError(std::string sqlState, const std::string& message)
        : std::runtime_error(message), sqlState_(std::move(sqlState)) {}
    const std::string& SqlState() const { return sqlState_; }

private:
    std::string sqlState_;
};

// sql uses "?" markers; values are bound in order. The handle is the
// connection handle (SQLHDBC) of an open session.
TResultSet Query(void* connectionHandle, const std::string& sql, const std::vector<TDbValue>& values);
long long Execute(void* connectionHandle, const std::string& sql, const std::vector<TDbValue>& values);

// A statement prepared once on a connection and run again with new values;
// it lives no longer than the connection it was prepared on.
class TPreparedStatement {
public:
    TPreparedStatement(void* connectionHandle, const std::string& sql);
    ~TPreparedStatement();
    TPreparedStatement(const TPreparedStatement&) = delete;
    TPreparedStatement& operator=(const TPreparedStatement&) = delete;

    TResultSet Query(const std::vector<TDbValue>& values);
    long long Execute(const std::vector<TDbValue>& values);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace fenk::platform::odbc
