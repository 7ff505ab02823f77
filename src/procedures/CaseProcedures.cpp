/*
 * Builds the steps and checklists of a case from procedure templates. For each automatic procedure
 * of the permit kind that has not expired, the template's items become steps in a number range of
 * their own, the tail of the previous procedure is linked to them, the steps on the path are
 * marked, the deadlines are walked and the checklist is copied. AttachDataModule has to come
 * first: the methods work on datasets of the data module and share their cursors, so the row one
 * method leaves current is often the input of the next. The read-ahead methods only announce
 * statements that are opened later.
 */
#include "procedures/CaseProcedures.h"

#include <algorithm>
#include <vector>

#include "data/ApplicationContext.h"
#include "procedures/StepFields.h"
#include "procedures/StepRules.h"

namespace fenk {

using namespace steps;

namespace {

constexpr const char* kStepTable = "TBTERMIJNBEWSTAPPEN";

constexpr const char* kProcedureList =
    "select DNKEY, DNVOLGNR, DDVERVALDATUM from VWPROCEDURES_SOORTVERG where DLAUTO = 'T' "
    "and DVVANTOEPOP = :letter and DNKEYSOORTOMGVERG = :kind order by DNVOLGNR";
constexpr const char* kChecklistOfProcedure =
    "select TBKOPPROCCHECK.DNKEYCHECKLISTNAAM, TBCHECKLISTNAAM.DDVERVALDATUM from TBKOPPROCCHECK "
    "join TBCHECKLISTNAAM on TBCHECKLISTNAAM.DNKEY = TBKOPPROCCHECK.DNKEYCHECKLISTNAAM "
    "where TBKOPPROCCHECK.DNKEYPROCEDURE = :proc order by TBKOPPROCCHECK.DNKEY";
constexpr const char* kChecklistItems =
    "select * from TBCHKITBEHEER where DNKEYCHECKLISTNAAM = :list order by DNKEY";

// Shared by the read-ahead and the real opening of the list, so that both bind the same values.
TDbParams ProcedureListParams(int permitKindKey) {
    return {{"letter", TApplicationContext::Instance().ModuleLetter()},
            {"kind", static_cast<long long>(permitKindKey)}};
}

// Moves a template's own step number into the procedure's range: with base 2000, 30 becomes 2030.
// An empty number stays empty, so "no next step" does not turn into a link to the base.
TDbValue Shifted(TClientDataSet& item, std::string_view field, long long base) {
    const auto value = Int(item, field);
    return value ? TDbValue{base + *value} : TDbValue{};
}

// The item's flag; "F" where the item has none.
TDbValue FlagOrF(TClientDataSet& item, std::string_view field) {
    // A value of nothing but spaces counts as none; any other value is passed on unchanged, its
    // spaces included.
    const std::string value = Text(item, field);
    return value.find_first_not_of(' ') == std::string::npos ? TDbValue{std::string("F")} : TDbValue{value};
}

void CopyValue(TClientDataSet& to, TClientDataSet& from, std::string_view field) {
    to.FieldByName(field).SetValue(from.FieldByName(field).Value());
}

// A template item's terms onto a step: empty counts as 0, empty
// start-from-deadline flags as "F".
void CopyItemTerms(TClientDataSet& step, TClientDataSet& item) {
    step.FieldByName("DNTERMIJNJA").SetAsInteger(IntOr0(item, "DNTERMIJNJA"));
    step.FieldByName("DNTERMIJNNEE").SetAsInteger(IntOr0(item, "DNTERMIJNNEE"));
    CopyValue(step, item, "DVEENHEIDJA");
    CopyValue(step, item, "DVEENHEIDNEE");
    CopyValue(step, item, "DLTERMAANPASBAAR");
    step.FieldByName("DLVANAFDEADLJA").SetValue(FlagOrF(item, "DLVANAFDEADLJA"));
    step.FieldByName("DLVANAFDEADLNEE").SetValue(FlagOrF(item, "DLVANAFDEADLNEE"));
}

// Items numbered 0 or without a number are not copied as steps, so a template with only those has
// nothing to copy. The search moves the cursor, and the caller has to go back to the first item
// itself.
bool HasItemToCopy(TClientDataSet& items) {
    for (items.First(); !items.Eof(); items.Next()) {
        if (IntOr0(items, "DNVOLGNR") != 0) return true;
    }
    return false;
}

}  // namespace

// Only borrows the datasets, so the data module has to outlive the use of this object. Marking,
// walking and the chain selection each have a dataset of their own, while scratch_ is shared by
// the short lookups and holds no result for long. The hook captures the module pointer and the
// shared outcomes but not this object.
void TCaseProcedures::AttachDataModule(TDataModule& dataModule) {
    dm_ = &dataModule;
    procedureList_ = &dataModule.TblProcedures;
    scratch_ = &dataModule.TblTbWorker;
    caseProcedures_ = &dataModule.QryDistProcedures;
    chainSelection_ = &dataModule.QryTermijnSt;
    templateItems_ = &dataModule.TblProcItems;
    caseSteps_ = &dataModule.QryTst;
    markingView_ = &dataModule.QryTstappen;
    walkView_ = &dataModule.StepWalkDataset;
    checklistTemplates_ = &dataModule.TblCheckItemsBeheer;
    caseChecklist_ = &dataModule.TblCheckItemsWerk;
    TDataModule* dm = &dataModule;
    // Shared with the hook, which may outlive this object on the data module.
    std::shared_ptr<TConditionOutcomes> conditions = conditions_;
    dataModule.QryTermijnStCalcFields = [dm, conditions](TClientDataSet& step) {
        CalcNextStepNumber(*dm, *conditions, step);
    };
    dataModule.TblCheckItemsBeheerFilterRecord = CheckItemNotExpired;
}

std::string TCaseProcedures::KeyColumn() const { return TApplicationContext::Instance().ModuleKeyColumn(); }

// The one place where this statement is composed, so that what CreateCaseProcedures reads ahead is
// what OpenCaseSteps opens. No procedure key means all steps of the case, but a key of 0 is still
// a filter.
void TCaseProcedures::CaseStepsQuery(int permitKey, std::optional<int> procedureKey, std::string& sql,
                                     TDbParams& params) const {
    sql = "select * from " + std::string(kStepTable) + " where " + KeyColumn() + " = :permit";
    params = {{"permit", static_cast<long long>(permitKey)}};
    if (procedureKey) {
        sql += " and DNKEYORGPROCEDURE = :proc";
        params.push_back({"proc", static_cast<long long>(*procedureKey)});
    }
    sql += " order by DNVOLGNR";
}

void TCaseProcedures::OpenCaseSteps(TClientDataSet& dataset, int permitKey, std::optional<int> procedureKey) {
    std::string sql;
    TDbParams params;
    CaseStepsQuery(permitKey, procedureKey, sql, params);
    OpenOrRaise(dataset, sql, params);
}

// Works on its argument alone, so it does not need AttachDataModule to have run.
void TCaseProcedures::ReadProcedureListAhead(TDataModule& dataModule, int permitKindKey) {
    dataModule.ReadAhead(kProcedureList, ProcedureListParams(permitKindKey), "open TblProcedures", true);
}

// The templates of the procedures to copy, which the case never writes: their
// items and checklists, read with the next statement that waits for an answer.
void TCaseProcedures::ReadTemplatesAhead(const std::vector<int>& procedureKeys) {
    auto& connection = *dm_;
    if (!dm_->Connection.ReadsAhead()) return;
    for (const int key : procedureKeys) {
        // The parameter has to be the one InstantiateProcedure sets before it opens the template
        // items.
        connection.ReadAhead(templateItems_->CommandText(), {{"nKeyProc", static_cast<long long>(key)}},
                             "open " + templateItems_->Name(), true);
        connection.ReadAhead(kChecklistOfProcedure, {{"proc", static_cast<long long>(key)}},
                             "open " + scratch_->Name(), true);
    }
}

// The checklists' items, once the checklists are known (read ahead with the templates).
void TCaseProcedures::ReadChecklistItemsAhead(const std::vector<int>& procedureKeys) {
    auto& connection = *dm_;
    if (!dm_->Connection.ReadsAhead()) return;
    for (const int key : procedureKeys) {
        if (const auto list = ChecklistOf(key))
            connection.ReadAhead(kChecklistItems, {{"list", *list}}, "open " + checklistTemplates_->Name(),
                                 true);
    }
}

// Takes the checklist only while today is before its expiry date: with expiry on 10 March it is
// still copied on 9 March and no longer on the 10th. No row and an expired checklist both end as
// nullopt, which value_or folds into one.
std::optional<long long> TCaseProcedures::ChecklistOf(int procedureKey) {
    const TDateTime today = TDateTime::Today();
    return FirstRow(*scratch_, kChecklistOfProcedure, {{"proc", static_cast<long long>(procedureKey)}},
                    [today](TClientDataSet& ds) {
                        const auto expiry = Date(ds, "DDVERVALDATUM");
                        return !expiry || today < expiry->DateOnly() ? Int(ds, "DNKEYCHECKLISTNAAM")
                                                                     : std::nullopt;
                    })
        .value_or(std::nullopt);
}

// Expiry is measured against the application date, not today, and a procedure that expires on that
// very date is left out. The list is passed twice: first to collect the keys for reading ahead,
// then to create the procedures, so both passes must apply the same expiry test.
void TCaseProcedures::CreateCaseProcedures(int permitKey, int permitKindKey, int fatalPeriod,
                                           TDateTime applicationDate) {
    permitKey_ = permitKey;
    fatalPeriod_ = fatalPeriod;
    lastWithSteps_ = 0;
    // CalcNextStepNumber asks for condition outcomes under this key, so it has to be set before
    // any step's next number is calculated.
    dm_->CurrentCaseKey = permitKey;
    auto& list = *procedureList_;
    // A list that cannot be read creates no procedure.
    const bool listed = OpenLookup(list, kProcedureList, ProcedureListParams(permitKindKey));
    std::vector<int> copied;
    if (listed) {
        for (list.First(); !list.Eof(); list.Next()) {
            const auto expiry = Date(list, "DDVERVALDATUM");
            if (!expiry || expiry->DateOnly() > applicationDate.DateOnly())
                copied.push_back(static_cast<int>(IntOr0(list, "DNKEY")));
        }
    }
    ReadTemplatesAhead(copied);
    bool checklistsAhead = false;
    if (listed) list.First();
    // The flag may still be set from an earlier case, whose procedures would then be taken for
    // this one's.
    caseProceduresCurrent_ = false;
    for (; listed && !list.Eof(); list.Next()) {
        const auto expiry = Date(list, "DDVERVALDATUM");
        if (expiry && expiry->DateOnly() <= applicationDate.DateOnly()) continue;
        // Read once per procedure, before it is added: only adding one changes them.
        if (!caseProceduresCurrent_) {
            // The steps the link to the previous procedure reads, of the procedure
            // that will be found there: the one copied last that gave steps (none
            // before the first). Another key found there is simply read then.
            if (dm_->Connection.ReadsAhead()) {
                std::string sql;
                TDbParams params;
                CaseStepsQuery(permitKey_, lastWithSteps_, sql, params);
                dm_->ReadAhead(sql, params, "open " + caseSteps_->Name());
            }
            LoadCaseProcedures();
        }
        // Done once for all procedures together, on the first one that is really created; if all
        // have expired it is not done at all.
        if (!checklistsAhead) ReadChecklistItemsAhead(copied);
        checklistsAhead = true;
        procedureKey_ = static_cast<int>(IntOr0(list, "DNKEY"));
        // A thousand numbers per procedure: list number 3 gives base 3000, and its item 20 becomes
        // step 3020. An item numbered 1000 or higher would land in the range of the next list
        // number.
        numberingBase_ = static_cast<int>(IntOr0(list, "DNVOLGNR") * 1000);
        previousProcedureKey_ = 0;
        auto& present = *caseProcedures_;
        // The list is ordered by DNVOLGNR and searched from the back, so the nearest number below
        // the base is met first. The cursor must stay on the row found, because
        // InstantiateProcedure reads the key from it again for the chain selection.
        if (!present.IsEmpty()) {
            const long long base = numberingBase_;
            SeekBackward(present, [base](TClientDataSet& ds) { return IntOr0(ds, "DNVOLGNR") < base; });
            previousProcedureKey_ = static_cast<int>(IntOr0(present, "DNKEY"));
        }
        InstantiateProcedure(permitKey_, procedureKey_, numberingBase_, applicationDate);
        // Also runs when the template had no step to copy, so a procedure can bring a checklist
        // without steps.
        CopyChecklist(procedureKey_, permitKey_, "");
    }
    list.Close();
}

// The case's procedures: those its steps came from, in one statement.
void TCaseProcedures::LoadCaseProcedures() {
    OpenLookup(*caseProcedures_,
               "select * from VWPROCEDURESTAPPEN where DVVANTOEPOP = :letter and DNKEY in (select "
               "DNKEYORGPROCEDURE from " +
                   std::string(kStepTable) + " where " + KeyColumn() + " = :permit) order by DNVOLGNR, DNKEY",
               {{"letter", TApplicationContext::Instance().ModuleLetter()},
                {"permit", static_cast<long long>(permitKey_)}});
    // Stays set until steps are added, so a procedure that adds none leaves the list usable for
    // the next one.
    caseProceduresCurrent_ = true;
}

// The order of the calls matters. LinkPreviousProcedure saves what the old tail pointed to before
// overwriting it and works out the date carried into the new steps; CopyTemplateItems needs that
// date; CloseTail needs the copied steps to hang the saved values on. Marking and walking come
// last, when the chain is whole.
void TCaseProcedures::InstantiateProcedure(int permitKey, int procedureKey, int numberingBase,
                                           TDateTime startDate) {
    procedureKey_ = procedureKey;
    numberingBase_ = numberingBase;
    auto& items = *templateItems_;
    items.Close();
    items.SetParam("nKeyProc", static_cast<long long>(procedureKey));
    items.Open();
    // A template without a step to copy would link the chain onto a step that does not exist.
    if (!HasItemToCopy(items)) {
        items.Close();
        return;
    }
    lastWithSteps_ = procedureKey;
    items.First();
    const long long firstNumber = IntOr0(items, "DNVOLGNR");
    long long entryNumber = numberingBase + firstNumber;
    // An item numbered 0 is no step, so the entry is the item after it: base 2000 with items 0, 10
    // and 20 gives 2010. The cursor then returns to item 0, because LinkPreviousProcedure takes
    // the condition number and the terms from the current item.
    if (firstNumber == 0) {
        items.Next();
        entryNumber = numberingBase + (items.Eof() ? 0 : IntOr0(items, "DNVOLGNR"));
        items.First();
    }
    std::optional<TDateTime> carried;
    const auto oldTail = LinkPreviousProcedure(permitKey, entryNumber, carried);
    CopyTemplateItems(permitKey, !oldTail, carried, startDate);
    // Without a next step on the old tail there is nothing to continue with, and the new last step
    // keeps the template's own values.
    if (oldTail && (oldTail->nextYes > 0 || oldTail->nextNo > 0)) CloseTail(permitKey, *oldTail);
    items.Close();

    // The chain selection: on later procedures the previous procedure's steps,
    // from which the walk runs on through the link into the new ones.
    chainSql_ = "select * from " + std::string(kStepTable) + " where " + KeyColumn() + " = :permit and " +
                kChainCondition + " and DNKEYACTIVITEITEN is null";
    chainParams_ = {{"permit", static_cast<long long>(permitKey)}};
    auto& present = *caseProcedures_;
    // This is still the list as loaded before the new steps, on the row of the previous procedure.
    // For a case's first procedure it is empty, and the selection then covers the chain without a
    // procedure filter.
    if (!present.IsEmpty()) {
        chainSql_ += " and DNKEYORGPROCEDURE = :proc";
        chainParams_.push_back({"proc", IntOr0(present, "DNKEY")});
    }
    chainSql_ += " order by DNVOLGNR";
    // Marking changes no step number: the walk starts where the chain did.
    // Neither writes a condition's outcome, so those are read once for both.
    conditions_->Begin(permitKey);
    // The outcomes read are the chain's only: forgotten however the walk ends.
    struct TConditionsRead {
        TConditionOutcomes& conditions;
        ~TConditionsRead() { conditions.End(); }
    } conditionsRead{*conditions_};
    // The outcomes go behind the chain's selection: nothing is written between.
    conditions_->ReadAhead(*dm_);
    // Marking has to precede the walk, which reads DLINGEBRUIK to see whether an admissibility
    // step is off the path.
    const long long startNumber = MarkChainSteps();
    WalkDeadlines(permitKey, startNumber);
    // The new steps may have added a procedure to the case, so the list has to be read again
    // before the next one.
    caseProceduresCurrent_ = false;
}

// Depends on InstantiateProcedure having composed the selection; it repeats the last one composed.
void TCaseProcedures::OpenChainSelection(TClientDataSet& dataset) {
    OpenOrRaise(dataset, chainSql_, chainParams_);
}

// Splices the new procedure in as into a linked list. The tail is sought from the back among the
// steps in use with "N"; its next numbers are turned to the new entry step, and its former values
// are returned for CloseTail to put at the new end. Thus 1030 to 1040 becomes 1030 to 2010 and,
// from the last new step, on to 1040. Nullopt means there was no previous step, so the new
// procedure starts the case.
std::optional<TCaseProcedures::TTailValues> TCaseProcedures::LinkPreviousProcedure(
    int permitKey, long long entryNumber, std::optional<TDateTime>& carried) {
    auto& steps = *caseSteps_;
    auto& item = *templateItems_;
    OpenCaseSteps(steps, permitKey, previousProcedureKey_);
    carried.reset();
    if (steps.IsEmpty()) return std::nullopt;
    SeekBackward(steps, [](TClientDataSet& ds) {
        return Is(ds, "DVVOORWAARDEJN", "N") && Is(ds, "DLINGEBRUIK", "T");
    });
    TTailValues old;
    old.termYes = IntOr0(steps, "DNTERMIJNJA");
    old.termNo = IntOr0(steps, "DNTERMIJNNEE");
    old.unitYes = steps.FieldByName("DVEENHEIDJA").Value();
    old.unitNo = steps.FieldByName("DVEENHEIDNEE").Value();
    old.nextYes = IntOr0(steps, "DNVOLGNRJA");
    old.nextNo = IntOr0(steps, "DNVOLGNRNEE");

    steps.Edit();
    // With base 2000, a first item 0 and an entry item 10, the condition number becomes 2000 and
    // both next numbers 2010, so the chain goes on to the entry step whatever the outcome.
    steps.FieldByName("DNVOORWAARDE").SetAsInteger(numberingBase_ + IntOr0(item, "DNVOLGNR"));
    steps.FieldByName("DNVOLGNRJA").SetAsInteger(entryNumber);
    steps.FieldByName("DNVOLGNRNEE").SetAsInteger(entryNumber);
    CopyItemTerms(steps, item);
    steps.Post();

    if (const auto deadline = Date(steps, "DDDEADLINE")) {
        const auto completed = Date(steps, "DDAFGEHANDELD");
        // The flag read here is the one CopyItemTerms has just taken from the new template. With a
        // deadline of 10 May and completion on 6 May, "F" counts from 6 May and "T" from 10 May; a
        // step not completed counts from its deadline.
        const TDateTime base = Is(steps, "DLVANAFDEADLNEE", "F") && completed ? *completed : *deadline;
        // AddStepTerm takes the yes term only for "T", so "?" selects the no term and its unit.
        carried = AddStepTerm(steps, "?", base);
    }
    return old;
}

// At the start of a case the first step without a condition flag or with "N" gets the start date
// as deadline and as completion. The carried date goes to one step only, the first that is not
// that start step; the deadlines of later steps are left to the walk.
void TCaseProcedures::CopyTemplateItems(int permitKey, bool startOfCase, std::optional<TDateTime> carried,
                                        TDateTime startDate) {
    auto& steps = *caseSteps_;
    auto& items = *templateItems_;
    // Only inserted into: no row of the case is read here.
    BindStatement(
        steps,
        "select * from " + std::string(kStepTable) + " where " + KeyColumn() + " = :permit order by DNVOLGNR",
        {{"permit", static_cast<long long>(permitKey)}});
    steps.OpenForInsert();
    bool useCarried = true;
    for (items.First(); !items.Eof(); items.Next()) {
        // Leaves out the items that are no step, and rows of another procedure should the dataset
        // hold them.
        if (IntOr0(items, "DNVOLGNR") == 0 || IntOr0(items, "DNKEYPROCEDURES") != procedureKey_) continue;
        steps.Insert();
        AppendStep(permitKey);
        const std::string condition = Text(items, "DVVOORWAARDEJN");
        if (startOfCase && (condition == "N" || condition.empty())) {
            SetDate(steps, "DDDEADLINE", startDate);
            SetDate(steps, "DDAFGEHANDELD", startDate);
            startOfCase = false;
        } else if (useCarried) {
            SetDate(steps, "DDDEADLINE", carried);
            useCarried = false;
        }
        steps.Post();
        // The inserted row stays current; only a refused insert makes the
        // steps read again, which drops its row.
        const bool inserted = steps.LastInsertApplied();
        if (!inserted) dm_->RefreshDataSet(steps, -1.0);
        const auto deadline = inserted ? Date(steps, "DDDEADLINE") : std::nullopt;
        // After the start step this is the start date plus its no term, which becomes the deadline
        // of the step that follows. A refused row or one without a deadline carries nothing.
        carried = deadline ? std::optional<TDateTime>(AddStepTerm(steps, "?", *deadline)) : std::nullopt;
    }
}

// Only fills the row the caller has inserted; dates and posting are left to CopyTemplateItems. The
// numbers that refer to other steps are shifted by the same base as the step's own, so the links
// inside the template stay intact.
void TCaseProcedures::AppendStep(int permitKey) {
    auto& step = *caseSteps_;
    auto& item = *templateItems_;
    const long long base = numberingBase_;
    // An item with "T" becomes a step with "F" and no condition number; any other becomes "N" and
    // keeps its condition number, shifted. LinkPreviousProcedure looks for that "N" when it seeks
    // a tail.
    const bool conditionItem = Is(item, "DVVOORWAARDEJN", "T");
    step.FieldByName("DNVOLGNR").SetAsInteger(base + IntOr0(item, "DNVOLGNR"));
    step.FieldByName("DNKEYORGPROCEDURE").SetAsInteger(procedureKey_);
    step.FieldByName("DNKEYOMGVERGUNNINGEN").SetAsInteger(permitKey);
    step.FieldByName("DNVOORWAARDE")
        .SetValue(conditionItem ? TDbValue{} : Shifted(item, "DNVOORWAARDE", base));
    step.FieldByName("DVVOORWAARDEJN").SetAsString(conditionItem ? "F" : "N");
    step.FieldByName("DVTERMIJNOMSCHRIJVING").SetValue(item.FieldByName("DVOMSCHRIJVING").Value());
    CopyValue(step, item, "DVVOORWAARDEOMSCHR");
    CopyItemTerms(step, item);
    step.FieldByName("DNVOLGNRJA").SetValue(Shifted(item, "DNVOLGNRJA", base));
    step.FieldByName("DNVOLGNRNEE").SetValue(Shifted(item, "DNVOLGNRNEE", base));
    for (const char* field : {"DVTABELNAAM", "DVKOLOMNAAM", "DVOMSCHRIJVINGVV", "DLFATAAL",
                              "DLONTVANKELIJKHEID", "DLDEADLAANPASBAAR"}) {
        CopyValue(step, item, field);
    }
    step.FieldByName("DLDEADLINEVAST").SetAsString(Is(item, "DLDEADLVAST", "T") ? "T" : "F");
    // Provisional: MarkChainSteps sets the mark again once the path through the chain is known.
    step.FieldByName("DLINGEBRUIK").SetAsString("T");
}

// Gives the end of the new procedure the next numbers, terms and units the old tail had, so the
// chain goes on where it went before the link. It looks under procedureKey_, which must still be
// the procedure just copied.
void TCaseProcedures::CloseTail(int permitKey, const TTailValues& old) {
    auto& steps = *caseSteps_;
    OpenCaseSteps(steps, permitKey, procedureKey_);
    if (steps.IsEmpty()) return;
    SeekBackward(steps, [](TClientDataSet& ds) {
        return Is(ds, "DVVOORWAARDEJN", "N") || Int(ds, "DNVOORWAARDE").has_value();
    });
    const long long own = IntOr0(steps, "DNVOLGNR");
    steps.Edit();
    // An old next number equal to this step's own would make the step follow itself, so that
    // number is not taken over.
    if (old.nextYes != own) steps.FieldByName("DNVOLGNRJA").SetAsInteger(old.nextYes);
    if (old.nextNo != own) steps.FieldByName("DNVOLGNRNEE").SetAsInteger(old.nextNo);
    steps.FieldByName("DNTERMIJNNEE").SetAsInteger(old.termNo);
    steps.FieldByName("DNTERMIJNJA").SetAsInteger(old.termYes);
    steps.FieldByName("DVEENHEIDNEE").SetValue(old.unitNo);
    steps.FieldByName("DVEENHEIDJA").SetValue(old.unitYes);
    steps.Post();
}

// Reopening the selection loses its position, so the current step's key is noted first and sought
// again afterwards.
void TCaseProcedures::MarkStepsInUse() {
    auto& chain = *chainSelection_;
    const auto notedKey = chain.IsEmpty() ? std::nullopt : Int(chain, "DNKEY");
    MarkChainSteps();
    OpenChainSelection(chain);
    if (notedKey) chain.Locate("DNKEY", TDbValue{*notedKey});
}

// Collects the links of the whole selection before writing anything, because whether a step is
// reached depends on the steps before it. Returns the number of the first step, where the walk
// starts, or 0 for an empty selection.
long long TCaseProcedures::MarkChainSteps() {
    auto& marking = *markingView_;
    OpenChainSelection(marking);
    const long long firstNumber = marking.IsEmpty() ? 0 : IntOr0(marking, "DNVOLGNR");
    std::vector<TStepLink> links;
    for (marking.First(); !marking.Eof(); marking.Next()) {
        links.push_back({IntOr0(marking, "DNVOLGNR"), IntOr0(marking, "Volgende")});
    }
    const auto reached = ReachableStepNumbers(links);
    // The first row is the start of the chain and is passed over, so its mark, completion and
    // employee stay as they are.
    marking.First();
    if (!marking.Eof()) marking.Next();
    for (; !marking.Eof(); marking.Next()) {
        const long long number = IntOr0(marking, "DNVOLGNR");
        // If 10 and 30 are reached and 20 is not, 30 gets "T" and 20 gets "F". A step off the path
        // also loses its completion date and employee, but its deadline is not touched here.
        const bool inUse = std::find(reached.begin(), reached.end(), number) != reached.end();
        marking.Edit();
        marking.FieldByName("DLINGEBRUIK").SetAsString(inUse ? "T" : "F");
        if (!inUse) {
            marking.FieldByName("DDAFGEHANDELD").Clear();
            marking.FieldByName("DVCODEMEDEWERKERS").Clear();
        }
        // Every row of the chain is written, its mark changed or not.
        marking.RewriteField("DLINGEBRUIK");
        marking.Post();
    }
    marking.Close();
    return firstNumber;
}

// Copies nothing when the procedure has no valid checklist. Each item is applied on its own as a
// new row with status "N" and today as its last change; an empty employee code is stored as null,
// not as an empty text.
void TCaseProcedures::CopyChecklist(int procedureKey, int permitKey, const std::string& employeeCode) {
    const TDateTime today = TDateTime::Today();
    const auto checklistKey = ChecklistOf(procedureKey);
    if (!checklistKey) return;

    auto& templates = *checklistTemplates_;
    auto& work = *caseChecklist_;
    OpenOrRaise(templates, kChecklistItems, {{"list", *checklistKey}});
    // Its own statement from the data module only gives an open dataset to insert into.
    work.Close();
    work.OpenForInsert();
    for (templates.First(); !templates.Eof(); templates.Next()) {
        work.Insert();
        work.FieldByName("DNKEYPROCEDURE").SetAsInteger(procedureKey);
        work.FieldByName("DNKEYCHECKLISTNAAM").SetAsInteger(*checklistKey);
        work.FieldByName("DNKEYOMGVERGUNNINGEN").SetAsInteger(permitKey);
        CopyValue(work, templates, "DVGROEPITEM");
        CopyValue(work, templates, "DVITEM");
        CopyValue(work, templates, "DNVOLGNRITEM");
        work.FieldByName("DVCODEMEDEWERKERS")
            .SetValue(employeeCode.empty() ? TDbValue{} : TDbValue{employeeCode});
        work.FieldByName("DDLAATSTEMUTATIE").SetAsDateTime(today);
        work.FieldByName("DLSTATUS").SetAsString("N");
        work.Post();
        // A refused row is not reported; the next item is copied all the same.
        work.ApplyUpdates(0);
    }
    work.Close();
    templates.Close();
}

// Starts with an empty set of outcomes on each call, so nothing is remembered from one step to the
// next.
void CalcNextStepNumber(TDataModule& dataModule, TClientDataSet& step) {
    TConditionOutcomes none;
    CalcNextStepNumber(dataModule, none, step);
}

// A step without a condition follows its no number. With one, only the outcome "T" leads to the
// yes number; "F", another outcome or none at all leads to the no number. A missing number counts
// as 0.
void CalcNextStepNumber(TDataModule& dataModule, TConditionOutcomes& conditions, TClientDataSet& step) {
    auto& next = step.FieldByName("Volgende");
    const auto condition = Int(step, "DNVOORWAARDE");
    const long long no = IntOr0(step, "DNVOLGNRNEE");
    if (!condition) {
        next.SetAsInteger(no);
        return;
    }
    const auto outcome = conditions.Outcome(dataModule, dataModule.CurrentCaseKey, *condition,
                                            Int(step, "DNKEYORGPROCEDURE"), false);
    next.SetAsInteger(outcome == "T" ? IntOr0(step, "DNVOLGNRJA") : no);
}

// Here the expiry day itself still counts as valid, unlike the test in ChecklistOf: an item that
// expires on 10 March passes on the 10th and drops out on the 11th.
bool CheckItemNotExpired(TClientDataSet& item) {
    const auto expiry = Date(item, "DDVERVALDATUM");
    return !expiry || TDateTime::Today() <= expiry->DateOnly();
}

}  // namespace fenk
