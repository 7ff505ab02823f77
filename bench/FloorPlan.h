#pragma once
// What the floor program writes per message: the rows per table and the
// step updates that the service was counted writing for the bench message.
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace fenk::bench {

struct TFloorTable {
    std::string name;  // upper case, as in db/schema
    int rows = 0;      // inserted per message
};

struct TFloorPlan {
    std::vector<TFloorTable> tables;  // in insert order: parents first
    int stepUpdates = 0;
    std::size_t messageBytes = 0;  // stored text per message record

    // "TBOMGVERGUNNING=1,TBTOESTEMMINGEN=4,..."; nullopt with *error for a
    // table the floor does not know or a malformed count.
    static std::optional<TFloorPlan> Parse(const std::string& rows, int stepUpdates, std::size_t messageBytes,
                                           std::string* error);
    int RowsPerMessage() const;
};

// The INSERT for one row of a table, its parameters as $1.. and RETURNING
// the key: $1 is always the permit's key (the contact table: the bsn text).
struct TFloorInsert {
    std::string sql;
    int parameters = 0;
};
std::optional<TFloorInsert> FloorInsertFor(const std::string& table);

}  // namespace fenk::bench
