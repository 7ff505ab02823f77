/*
 * Answers what outcome a condition step of a case has, either from rows held in memory or by a
 * direct query. Between Begin and End, the first Outcome for that case loads its condition steps
 * and later calls scan them. Changes written to those steps inside the window stay unseen until
 * the next Begin. Both routes share ConditionLookupDataset.
 */
#include "procedures/ConditionOutcomes.h"

#include "data/ApplicationContext.h"
#include "procedures/StepFields.h"

namespace fenk {

using namespace steps;

namespace {

// Shared by the bulk statement and the single look-up, so both select the same rows; it starts
// with "and" and must follow an existing where condition.
constexpr const char* kOutcomeCondition = " and DVVOORWAARDEJN is not null and DVVOORWAARDEJN <> 'N'";

}  // namespace

void TConditionOutcomes::Begin(int permitKey) {
    permitKey_ = permitKey;
    rows_.reset();
}

void TConditionOutcomes::End() {
    permitKey_.reset();
    rows_.reset();
}

std::optional<std::string> TConditionOutcomes::Outcome(TDataModule& dataModule, int permitKey,
                                                       long long number, std::optional<long long> procedure,
                                                       bool withoutCondition) {
    // Outside the window permitKey_ is empty and equals no key, so the query runs. After a failed
    // load rows_ stays empty, and the next call tries loading again.
    if (permitKey_ != permitKey || (!rows_ && !Load(dataModule)))
        return Ask(dataModule, permitKey, number, procedure, withoutCondition);
    for (const TRow& row : *rows_) {
        // A row with a null number or procedure never matches a given value, just as in the SQL of
        // Ask.
        if (row.number != number || (procedure && row.procedure != procedure)) continue;
        if (withoutCondition && row.hasCondition) continue;
        return row.outcome;
    }
    return std::nullopt;
}

// The rows in key order: the order a look-up by number meets them in.
std::string TConditionOutcomes::LoadSql() {
    return "select DNVOLGNR, DNKEYORGPROCEDURE, DNVOORWAARDE, DVVOORWAARDEJN from "
           "TBTERMIJNBEWSTAPPEN where " +
           TApplicationContext::Instance().ModuleKeyColumn() + " = :kcase" + kOutcomeCondition +
           " order by DNKEY";
}

void TConditionOutcomes::ReadAhead(TDataModule& dataModule) const {
    if (!permitKey_ || rows_ || !dataModule.Connection.ReadsAhead()) return;
    dataModule.ReadAhead(LoadSql(), {{"kcase", static_cast<long long>(*permitKey_)}},
                         "open " + dataModule.ConditionLookupDataset.Name());
}

bool TConditionOutcomes::Load(TDataModule& dataModule) {
    auto& dataset = dataModule.ConditionLookupDataset;
    const bool read = OpenLookup(dataset, LoadSql(), {{"kcase", static_cast<long long>(*permitKey_)}});
    if (read) {
        // Created before the loop, so a case without condition steps keeps an empty list and is
        // not queried again on every look-up.
        rows_.emplace();
        for (dataset.First(); !dataset.Eof(); dataset.Next()) {
            rows_->push_back({Int(dataset, "DNVOLGNR"), Int(dataset, "DNKEYORGPROCEDURE"),
                              Int(dataset, "DNVOORWAARDE").has_value(), Text(dataset, "DVVOORWAARDEJN")});
        }
    }
    dataset.Close();
    dataset.ClearParams();
    return read;
}

std::optional<std::string> TConditionOutcomes::Ask(TDataModule& dataModule, int permitKey, long long number,
                                                   std::optional<long long> procedure,
                                                   bool withoutCondition) {
    std::string sql = "select DVVOORWAARDEJN from TBTERMIJNBEWSTAPPEN where " +
                      TApplicationContext::Instance().ModuleKeyColumn() + " = :kcase and DNVOLGNR = :nr" +
                      kOutcomeCondition;
    TDbParams params = {{"kcase", static_cast<long long>(permitKey)}, {"nr", number}};
    if (procedure) {
        sql += " and DNKEYORGPROCEDURE = :proc";
        params.push_back({"proc", *procedure});
    }
    // Counterpart of the hasCondition test in Outcome; the two must change together.
    if (withoutCondition) sql += " and DNVOORWAARDE is null";
    return FirstRow(dataModule.ConditionLookupDataset, sql, params,
                    [](TClientDataSet& ds) { return Text(ds, "DVVOORWAARDEJN"); });
}

}  // namespace fenk
