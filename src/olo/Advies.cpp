/*
 * Works out when an institution is to be chased and writes the requests to TBADVIEZEN.
 * AssignAdvice fills a request, MergeRappel may lengthen its period, and the inserts turn count
 * and unit into a date. InsertAll is tried for several requests at once, with InsertAdvice as the
 * fallback for each.
 */
#include "olo/Advies.h"

#include "infrastructure/TextHelpers.h"

namespace fenk {

int TAdvies::RappelDays(int count, char unit) {
    switch (unit) {
        case 'A':
            // Whole working weeks become calendar weeks and the rest is added as is: 12 gives 2 *
            // 7 + 2 = 16 days.
            return (count / 5) * 7 + (count % 5);
        case 'W':
            return count * 7;
        case 'M':
            return count * 30;
        default:
            return count;  // "D" and anything else
    }
}

void TAdvies::AssignAdvice(int rappelCount, const std::string& rappelUnit, TDateTime requestDate,
                           const std::string& institutionCode) {
    institutionCode_ = institutionCode;
    rappelCount_ = rappelCount;
    requestDate_ = requestDate;
    rappelUnit_ = Trim(rappelUnit).empty() ? 'D' : rappelUnit.front();
}

// Periods are compared in days, so units may differ: 1 M (30) replaces 4 W (28). A tie keeps the
// held values, and a row without a unit never replaces them.
bool TAdvies::MergeRappel(int rappelCount, const std::string& rappelUnit) {
    if (Trim(rappelUnit).empty()) return false;
    const char unit = rappelUnit.front();
    if (RappelDays(rappelCount_, rappelUnit_) >= RappelDays(rappelCount, unit)) return false;
    rappelCount_ = rappelCount;
    rappelUnit_ = unit;
    return true;
}

// ExecuteSql runs on ExecuteSqlDataset in a savepoint, so a refused request leaves
// the message's transaction usable for the next one.
void TAdvies::InsertAdvice(int permitKey) {
    DataModule().ExecuteSql(
        "insert into TBADVIEZEN (DNKEYOMGVERGUNNINGEN, DVCODEADVIESINSTANTIES, DDAANVRAAGDATUM, "
        "DDRAPPELDATUM)"
        " values (:permit, :institution, :requestdate, :rappeldate)",
        {{"permit", Key(permitKey)},
         {"institution", institutionCode_},
         {"requestdate", requestDate_},
         {"rappeldate", RappelDate()}});
}

bool TAdvies::InsertAll(TDataModule& dataModule, const std::vector<std::unique_ptr<TAdvies>>& requests,
                        int permitKey) {
    std::vector<std::vector<TDbValue>> rows;
    for (const auto& request : requests) {
        rows.push_back(
            {Key(permitKey), request->institutionCode_, request->requestDate_, request->RappelDate()});
    }
    try {
        dataModule.InsertRows(
            "TBADVIEZEN",
            {"DNKEYOMGVERGUNNINGEN", "DVCODEADVIESINSTANTIES", "DDAANVRAAGDATUM", "DDRAPPELDATUM"}, rows);
        return true;
    } catch (const platform::EDatabaseError& e) {
        // Inserting one by one would be pointless without a connection, so this error is not
        // turned into false.
        if (e.IsDatabaseFailure()) throw;
        return false;
    } catch (const std::exception&) {
        // One by one then, which logs every request left out, as before.
        return false;
    }
}

}  // namespace fenk
