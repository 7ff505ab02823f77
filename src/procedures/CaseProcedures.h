#pragma once
// Procedure steps of a new case: templates copied into TbTermijnBewStappen,
// numbered, linked, marked on the active path, with deadlines and checklists.
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "data/DataModule.h"
#include "infrastructure/DateTime.h"
#include "procedures/ConditionOutcomes.h"

namespace fenk {

class TCaseProcedures {
public:
    void AttachDataModule(TDataModule& dataModule);
    void CreateCaseProcedures(int permitKey, int permitKindKey, int fatalPeriod, TDateTime applicationDate);
    // The list CreateCaseProcedures reads first, read ahead with the statement before it.
    static void ReadProcedureListAhead(TDataModule& dataModule, int permitKindKey);

    // Procedure steps.
    void LoadCaseProcedures();
    void InstantiateProcedure(int permitKey, int procedureKey, int numberingBase, TDateTime startDate);
    void MarkStepsInUse();
    void CopyChecklist(int procedureKey, int permitKey, const std::string& employeeCode);

    // Deadlines.
    // The base date plus the step's yes-term for outcome "T", its no-term otherwise.
    static TDateTime AddStepTerm(TClientDataSet& step, std::string_view outcome, TDateTime baseDate);
    void RecalculateDeadlines(int permitKey, long long startNumber);
    std::string StepConditionOutcome();  // of the current row of the walk view
    void StoreSuspensionDays(bool adjusted, int permitKey, long long suspensionCount);
    void UpdateFatalDate(int permitKey);

    // The fatal period used by UpdateFatalDate (set by CreateCaseProcedures).
    void SetFatalPeriod(int days) { fatalPeriod_ = days; }

private:
    struct TWalkState {
        long long suspensionCount = 0;
        long long storedSuspension = 0;
        bool adjusted = false;
        std::set<long long> visitedKeys;  // a chain that leads back ends the walk
    };
    // Old link and terms of the previous procedure's tail step.
    struct TTailValues {
        long long termYes = 0, termNo = 0, nextYes = 0, nextNo = 0;
        TDbValue unitYes, unitNo;
    };

    // Marks the steps of the chain on the active path (DLINGEBRUIK).
    // The first step number of the chain (0 when it has none).
    long long MarkChainSteps();
    void WalkDeadlines(int permitKey, long long startNumber);
    void StoreSuspensionDays(bool adjusted, int permitKey, long long suspensionCount,
                             std::optional<bool> offPathAdmissibility);
    bool WalkOneStep(TWalkState& state);
    void WriteNextStep(TWalkState& state, std::optional<TDateTime> computed);
    long long ReadStoredSuspension(int permitKey);
    std::optional<TDateTime> PreviousRowCompletion();
    std::optional<TTailValues> LinkPreviousProcedure(int permitKey, long long entryNumber,
                                                     std::optional<TDateTime>& carried);
    void CopyTemplateItems(int permitKey, bool startOfCase, std::optional<TDateTime> carried,
                           TDateTime startDate);
    void AppendStep(int permitKey);
    void CloseTail(int permitKey, const TTailValues& old);
    void OpenChainSelection(TClientDataSet& dataset);
    void ReadTemplatesAhead(const std::vector<int>& procedureKeys);
    void ReadChecklistItemsAhead(const std::vector<int>& procedureKeys);
    // The checklist copied for a procedure, when it has one that has not expired.
    std::optional<long long> ChecklistOf(int procedureKey);
    void OpenCaseSteps(TClientDataSet& dataset, int permitKey, std::optional<int> procedureKey);
    void CaseStepsQuery(int permitKey, std::optional<int> procedureKey, std::string& sql,
                        TDbParams& params) const;
    std::string KeyColumn() const;

    TDataModule* dm_ = nullptr;  // not owned
    // Borrowed from the data module.
    TClientDataSet* procedureList_ = nullptr;       // TblProcedures
    TClientDataSet* scratch_ = nullptr;             // TblTbWorker
    TClientDataSet* caseProcedures_ = nullptr;      // QryDistProcedures
    TClientDataSet* chainSelection_ = nullptr;      // QryTermijnSt
    TClientDataSet* templateItems_ = nullptr;       // TblProcItems
    TClientDataSet* caseSteps_ = nullptr;           // QryTst
    TClientDataSet* markingView_ = nullptr;         // QryTstappen
    TClientDataSet* walkView_ = nullptr;            // StepWalkDataset
    TClientDataSet* checklistTemplates_ = nullptr;  // TblCheckItemsBeheer
    TClientDataSet* caseChecklist_ = nullptr;       // TblCheckItemsWerk

    int permitKey_ = 0;
    int procedureKey_ = 0;
    int numberingBase_ = 0;
    int previousProcedureKey_ = 0;
    int lastWithSteps_ = 0;  // the procedure copied last that gave the case steps; 0 before one did
    int fatalPeriod_ = 0;
    int walkPermitKey_ = 0;
    bool permitRowRead_ = false;          // the walk left the permit row of walkPermitKey_ open on scratch_
    bool caseProceduresCurrent_ = false;  // caseProcedures_ holds the case's procedures as they are
    std::shared_ptr<TConditionOutcomes> conditions_ = std::make_shared<TConditionOutcomes>();
    std::string chainSql_;
    TDbParams chainParams_;
};

// Handlers the procedures install on the data module.
// Volgende of a step row: its next step along the condition it depends on.
void CalcNextStepNumber(TDataModule& dataModule, TClientDataSet& step);
void CalcNextStepNumber(TDataModule& dataModule, TConditionOutcomes& conditions, TClientDataSet& step);
// A checklist template item is copied until the day after its expiry date.
bool CheckItemNotExpired(TClientDataSet& item);

}  // namespace fenk
