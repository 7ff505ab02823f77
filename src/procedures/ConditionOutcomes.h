#pragma once
// The outcomes of a case's condition steps, read in one statement while a
// procedure's chain is marked and walked (nothing writes them then) instead
// of one look-up per step; outside that window every look-up asks the database.
#include <optional>
#include <string>
#include <vector>

#include "data/DataModule.h"

namespace fenk {

class TConditionOutcomes {
public:
    // Looked up from here between Begin and End, for the case given to Begin.
    void Begin(int permitKey);
    void End();
    // The rows the first Outcome after Begin reads, read ahead (where the connection reads ahead).
    void ReadAhead(TDataModule& dataModule) const;

    // DVVOORWAARDEJN of the first condition step (DVVOORWAARDEJN neither null
    // nor 'N') of the case with that number; of that procedure when given, and
    // without a DNVOORWAARDE when asked. nullopt when none.
    std::optional<std::string> Outcome(TDataModule& dataModule, int permitKey, long long number,
                                       std::optional<long long> procedure, bool withoutCondition);

private:
    struct TRow {
        std::optional<long long> number;
        std::optional<long long> procedure;
        bool hasCondition = false;
        std::string outcome;
    };
    bool Load(TDataModule& dataModule);
    static std::string LoadSql();
    static std::optional<std::string> Ask(TDataModule& dataModule, int permitKey, long long number,
                                          std::optional<long long> procedure, bool withoutCondition);

    std::optional<int> permitKey_;           // set between Begin and End
    std::optional<std::vector<TRow>> rows_;  // read on first use
};

}  // namespace fenk
