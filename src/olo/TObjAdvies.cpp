/*
 * Holds one institution's advice request with its rappel term and inserts it as a TBADVIEZEN row.
 * AssignAdvice sets the values, MergeRappel can only lengthen the term, and InsertAdvice writes
 * what is held at that moment, so merging comes before it.
 */
#include "olo/TObjAdvies.h"

#include "infrastructure/TextHelpers.h"

namespace fenk {

int TObjAdvies::RappelDays(int count, char unit) {
    switch (unit) {
        case 'A':
            // Every full five count as a week and the rest is added as it is: 12 gives 2 * 7 + 2 =
            // 16 days.
            return (count / 5) * 7 + (count % 5);
        case 'W':
            return count * 7;
        case 'M':
            return count * 30;
        default:
            return count;  // "D" and anything else
    }
}

void TObjAdvies::AssignAdvice(int rappelCount, const std::string& rappelUnit, TDateTime requestDate,
                              const std::string& institutionCode) {
    institutionCode_ = institutionCode;
    rappelCount_ = rappelCount;
    requestDate_ = requestDate;
    rappelUnit_ = Trim(rappelUnit).empty() ? 'D' : rappelUnit.front();
}

bool TObjAdvies::MergeRappel(int rappelCount, const std::string& rappelUnit) {
    if (Trim(rappelUnit).empty()) return false;
    const char unit = rappelUnit.front();
    // Compared in days because the units may differ: a held 2 W (14) stays when 10 A (also 14)
    // arrives.
    if (RappelDays(rappelCount_, rappelUnit_) >= RappelDays(rappelCount, unit)) return false;
    rappelCount_ = rappelCount;
    rappelUnit_ = unit;
    return true;
}

void TObjAdvies::InsertAdvice(int permitKey) {
    TClientDataSet& command = DataModule().Qry10Temp;
    command.Close();
    command.ClearParams();
    command.SetCommandText(
        "insert into TBADVIEZEN (DNKEYOMGVERGUNNINGEN, DVCODEADVIESINSTANTIES, DDAANVRAAGDATUM, "
        "DDRAPPELDATUM)"
        " values (:permit, :institution, :requestdate, :rappeldate)");
    command.SetParam("permit", Key(permitKey));
    command.SetParam("institution", institutionCode_);
    command.SetParam("requestdate", requestDate_);
    command.SetParam("rappeldate", RappelDate());
    try {
        DataModule().ConNubo.Guarded([&] { command.Execute(); });
    } catch (...) {
        // Closed on failure as well, since the data module owns this query.
        command.Close();
        throw;
    }
    command.Close();
}

}  // namespace fenk
