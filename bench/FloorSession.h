#pragma once
// One connection of the floor program: every statement prepared once, then
// one transaction per message with the rows of the plan.
#include <libpq-fe.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "FloorPlan.h"

namespace fenk::bench {

struct TPgConnectionClose {
    void operator()(PGconn* connection) const { PQfinish(connection); }
};
struct TPgResultClear {
    void operator()(PGresult* result) const { PQclear(result); }
};
using TPgConnection = std::unique_ptr<PGconn, TPgConnectionClose>;
using TPgResult = std::unique_ptr<PGresult, TPgResultClear>;

class TFloorSession {
public:
    TFloorSession(const TFloorPlan& plan, int permitKind);

    // Connects and prepares; false with *error naming what failed.
    bool Open(const std::string& conninfo, std::string* error);
    // One message as one transaction; false with *error (rolled back).
    bool RunMessage(long long number, std::string* error);

private:
    bool Prepare(const std::string& name, const std::string& sql, std::string* error);
    std::optional<TPgResult> Execute(const std::string& name, const std::vector<std::string>& values,
                                     std::string* error);
    bool Simple(const char* sql, std::string* error);
    bool Lookups(std::string* error);
    bool InsertRows(long long number, std::vector<std::string>* stepKeys, std::string* permitKey,
                    std::string* error);
    bool UpdateSteps(const std::vector<std::string>& stepKeys, std::string* error);
    bool AssignCaseCode(const std::string& permitKey, std::string* error);
    std::vector<std::string> RowValues(const std::string& table, int index, long long number,
                                       const std::string& permitKey,
                                       const std::vector<std::string>& contactKeys) const;

    const TFloorPlan& plan_;
    int permitKind_;
    std::string mask_;
    int counterDigits_ = 5;
    std::string storedMessage_;
    TPgConnection connection_;
};

}  // namespace fenk::bench
