#pragma once
// One advice request of a new case to an advising institution, with the date
// on which the institution is to be chased for its advice.
#include <memory>
#include <string>
#include <vector>

#include "infrastructure/DateTime.h"
#include "olo/MessageElement.h"

namespace fenk {

class TAdvies : public TMessageElement {
public:
    void AssignAdvice(int rappelCount, const std::string& rappelUnit, TDateTime requestDate,
                      const std::string& institutionCode);
    // True when the request took the new values (a longer rappel period).
    bool MergeRappel(int rappelCount, const std::string& rappelUnit);
    // Runs in a savepoint; a refused insert is rethrown for the caller to pass over.
    void InsertAdvice(int permitKey);
    // All requests in one statement; false when it failed and stored nothing
    // (each is then inserted on its own).
    static bool InsertAll(TDataModule& dataModule, const std::vector<std::unique_ptr<TAdvies>>& requests,
                          int permitKey);

    // A count of rappel units in days: A working days (five to a week), D days,
    // W weeks, M months of 30 days; any other unit counts days.
    static int RappelDays(int count, char unit);

    const std::string& InstitutionCode() const { return institutionCode_; }
    int RappelCount() const { return rappelCount_; }
    char RappelUnit() const { return rappelUnit_; }
    TDateTime RappelDate() const { return requestDate_.AddDays(RappelDays(rappelCount_, rappelUnit_)); }

private:
    std::string institutionCode_;
    int rappelCount_ = 0;
    char rappelUnit_ = 'D';
    TDateTime requestDate_;
};

}  // namespace fenk
