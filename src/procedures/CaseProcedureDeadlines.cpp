// The deadline walk of TCaseProcedures: terms along the chain, suspension days
// and the fatal date.
#include "infrastructure/TextHelpers.h"
#include "procedures/CaseProcedures.h"
#include "procedures/StepFields.h"
#include "procedures/StepRules.h"

namespace fenk {

using namespace steps;

namespace {

constexpr const char* kPermitRow = "select * from TBOMGVERGUNNING where DNKEY = :permit";

}  // namespace

TDateTime TCaseProcedures::AddStepTerm(TClientDataSet& step, std::string_view outcome, TDateTime baseDate) {
    const bool yes = outcome == "T";
    return AddTerm(baseDate, IntOr0(step, yes ? "DNTERMIJNJA" : "DNTERMIJNNEE"),
                   Text(step, yes ? "DVEENHEIDJA" : "DVEENHEIDNEE"));
}

std::string TCaseProcedures::StepConditionOutcome() {
    auto& step = *walkView_;
    const auto condition = Int(step, "DNVOORWAARDE");
    if (!condition) return "F";
    return conditions_->Outcome(*dm_, walkPermitKey_, *condition, std::nullopt, true).value_or("N");
}

void TCaseProcedures::RecalculateDeadlines(int permitKey, long long startNumber) {
    WalkDeadlines(permitKey, startNumber);
}

void TCaseProcedures::WalkDeadlines(int permitKey, long long startNumber) {
    walkPermitKey_ = permitKey;
    permitRowRead_ = false;
    // The permit row the walk reads goes behind the walk's selection (forgotten at a write before it).
    dm_->ReadAhead(kPermitRow, {{"permit", static_cast<long long>(permitKey)}}, "open " + scratch_->Name());
    auto& walk = *walkView_;
    OpenOrRaise(walk,
                "select * from TBTERMIJNBEWSTAPPEN where " + KeyColumn() + " = :permit and " +
                    kChainCondition + " order by DNVOLGNR",
                {{"permit", static_cast<long long>(permitKey)}});
    bool positioned = false;
    if (startNumber == 1) {
        walk.First();
        positioned = !walk.IsEmpty();
    } else {
        positioned = walk.Locate("DNVOLGNR", TDbValue{startNumber});
    }
    TWalkState state;
    if (positioned) state.visitedKeys.insert(IntOr0(walk, "DNKEY"));
    while (positioned) positioned = WalkOneStep(state);
    // The walk's rows are the chain's: whether an admissibility step is off
    // the path needs no statement of its own (the walk writes neither mark).
    bool offPath = false;
    for (walk.First(); !walk.Eof() && !offPath; walk.Next())
        offPath = Is(walk, "DLINGEBRUIK", "F") && Is(walk, "DLONTVANKELIJKHEID", "T");
    walk.Close();
    StoreSuspensionDays(state.adjusted, permitKey, state.suspensionCount, offPath);
    UpdateFatalDate(permitKey);
    dm_->RefreshDataSet(*chainSelection_, 0);
}

// One link of the walk: from the current step S to its next step N, which
// becomes current. False when the walk ends.
bool TCaseProcedures::WalkOneStep(TWalkState& state) {
    auto& walk = *walkView_;
    const std::string outcome = StepConditionOutcome();
    const bool yes = outcome == "T";
    const auto next = Int(walk, yes ? "DNVOLGNRJA" : "DNVOLGNRNEE");
    const bool fromDeadline = Is(walk, yes ? "DLVANAFDEADLJA" : "DLVANAFDEADLNEE", "T");
    if (!next || *next <= 0) return false;

    if (Is(walk, "DLONTVANKELIJKHEID", "T")) {
        if (const auto days = SuspensionDays(PreviousRowCompletion(), Date(walk, "DDAFGEHANDELD"))) {
            state.suspensionCount = *days;
        }
        state.storedSuspension = ReadStoredSuspension(walkPermitKey_);
    }
    const auto base = StepBaseDate(fromDeadline, Date(walk, "DDDEADLINE"), Date(walk, "DDAFGEHANDELD"));
    std::optional<TDateTime> computed;
    if (base) {
        const TDateTime date = AddStepTerm(walk, outcome, *base);
        if (!date.IsZero()) computed = date;
    }

    if (!walk.Locate("DNVOLGNR", TDbValue{*next})) return false;
    if (!state.visitedKeys.insert(IntOr0(walk, "DNKEY")).second) return false;
    WriteNextStep(state, computed);
    return true;
}

void TCaseProcedures::WriteNextStep(TWalkState& state, std::optional<TDateTime> computed) {
    auto& step = *walkView_;
    // A fixed deadline is released for the write and fixed again after it.
    const bool fixed = Text(step, "DLDEADLINEVAST").starts_with("T");
    if (fixed) {
        step.Edit();
        step.FieldByName("DLDEADLINEVAST").SetAsString("F");
        step.Post();
    }
    TNextStepState current;
    current.deadline = Date(step, "DDDEADLINE");
    current.movesWithSuspension = Is(step, "DVVOORWAARDEOMSCHR", "+");
    current.neverComputed = IsNeverComputedDescription(Text(step, "DVTERMIJNOMSCHRIJVING"));
    const TNextStepDeadline result =
        NextStepDeadline(current, computed, state.suspensionCount, state.storedSuspension);
    state.adjusted = state.adjusted || result.adjusted;
    step.Edit();
    if (result.deadline != current.deadline) SetDate(step, "DDDEADLINE", result.deadline);
    // Between its release and fixing again, a fixed step's deadline is written
    // even when unchanged: the three writes are what the database sees.
    if (fixed) step.RewriteField("DDDEADLINE");
    step.Post();
    if (fixed) {
        step.Edit();
        step.FieldByName("DLDEADLINEVAST").SetAsString("T");
        step.Post();
    }
}

std::optional<TDateTime> TCaseProcedures::PreviousRowCompletion() {
    auto& walk = *walkView_;
    const long long key = IntOr0(walk, "DNKEY");
    walk.Prior();
    const long long previousKey = IntOr0(walk, "DNKEY");
    const auto completed = previousKey != key ? Date(walk, "DDAFGEHANDELD") : std::nullopt;
    walk.Locate("DNKEY", TDbValue{key});
    return completed;
}

// The permit row stays open: the fatal date at the end of the walk is
// computed from it unless the walk wrote the permit in between.
long long TCaseProcedures::ReadStoredSuspension(int permitKey) {
    auto& permit = *scratch_;
    permitRowRead_ = OpenLookup(permit, kPermitRow, {{"permit", static_cast<long long>(permitKey)}});
    if (permitRowRead_ && !permit.IsEmpty()) {
        permit.First();
        return IntOr0(permit, "DNDAGENOPSCHWERKING");
    }
    return 0;
}

void TCaseProcedures::StoreSuspensionDays(bool adjusted, int permitKey, long long suspensionCount) {
    StoreSuspensionDays(adjusted, permitKey, suspensionCount, std::nullopt);
}

void TCaseProcedures::StoreSuspensionDays(bool adjusted, int permitKey, long long suspensionCount,
                                          std::optional<bool> offPathAdmissibility) {
    long long days = suspensionCount;
    if (!adjusted) {
        const bool offPath =
            offPathAdmissibility
                ? *offPathAdmissibility
                : FirstRow(*scratch_,
                           "select DNKEY from TBTERMIJNBEWSTAPPEN where " + KeyColumn() + " = :permit and " +
                               kChainCondition + " and DLINGEBRUIK = 'F' and DLONTVANKELIJKHEID = 'T'",
                           {{"permit", static_cast<long long>(permitKey)}},
                           [](TClientDataSet&) { return true; })
                      .has_value();
        if (!offPath) return;
        days = 0;
    }
    permitRowRead_ = false;
    dm_->ExecuteSql("update TBOMGVERGUNNING set DNDAGENOPSCHWERKING = :days where DNKEY = :permit",
                    {{"days", days}, {"permit", static_cast<long long>(permitKey)}});
}

void TCaseProcedures::UpdateFatalDate(int permitKey) {
    auto& permit = *scratch_;
    const bool current = permitRowRead_ && permit.Active() && SameText(permit.CommandText(), kPermitRow);
    permitRowRead_ = false;
    if (!current) OpenOrRaise(permit, kPermitRow, {{"permit", static_cast<long long>(permitKey)}});
    if (!permit.IsEmpty()) {
        permit.First();
        TFatalDateInputs in;
        in.applicationDate = Date(permit, "DDAANVRAAG");
        in.fatalPeriod = fatalPeriod_;
        in.suspensionDays = IntOr0(permit, "DNDAGENOPSCHWERKING");
        in.suspendedFrom = Date(permit, "DDAANHOUDENVANAF");
        in.suspendedUntil = Date(permit, "DDAANHOUDENTOTMET");
        in.postponedFrom = Date(permit, "DDVERDAAGDVANAF");
        const auto fatal = FatalDate(in);
        permit.Edit();
        if (fatal != Date(permit, "DDFATALEDATUM")) SetDate(permit, "DDFATALEDATUM", fatal);
        permit.Post();
    }
    permit.Close();
    permit.ClearParams();
}

}  // namespace fenk
