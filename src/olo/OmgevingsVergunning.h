#pragma once
// The permit application record: application data, permit kind, case code
// and the TBOMGVERGUNNING row of a new case.
#include <optional>
#include <string>
#include <vector>

#include "infrastructure/DateTime.h"
#include "olo/MessageElement.h"

namespace fenk {

class TOmgevingsVergunning : public TMessageElement {
public:
    void Init(TDataModule& dataModule) override;

    // Reads LVO:aanvraagGegevens; false only when the element is absent.
    bool ReadApplicationData(const TXMLItem* element, int defaultKindKey, int functionType);
    int LookupPermitKind(const std::string& tag, int defaultKindKey);

    // Derives the kind values and inserts the row, without its case code.
    // Runs inside the message's transaction.
    bool InsertPermit(const std::string& dmsCode, int parcelKey);
    // The end of the transaction: under the case-code lock derives the code
    // and writes it and the hyperlink that embeds it; collects the case
    // folders when configured.
    void AssignCaseCode();
    void LoadPermitKind();

    const std::string& ApplicationNumber() const { return applicationNumber_; }
    TDateTime ApplicationDate() const { return applicationDate_; }
    int PermitKindKey() const { return permitKindKey_; }
    int FatalPeriod() const { return fatalPeriod_; }
    int PermitKey() const { return permitKey_; }
    const std::string& CaseCode() const { return caseCode_; }
    void SetPermitKey(int key) { permitKey_ = key; }
    // Folders to make once the case is committed.
    const std::vector<std::string>& PendingFolders() const { return pendingFolders_; }

private:
    // The columns of a TbSoortOmgVerg row this object uses.
    struct TPermitKindRow {
        int key = -1;
        std::string mask;
        std::optional<int> counterWidth;
        std::string procedureKind;
        std::optional<int> publicationPeriod;
        int fatalPeriod = 0;
    };
    static TPermitKindRow ReadPermitKindRow(TClientDataSet& kind);
    void ApplyPermitKind(const std::optional<TPermitKindRow>& row);
    int CounterOfCode(const std::string& code) const;  // -1 when no whole number
    int HighestWholeCounter();
    // Takes the case-code lock; the counter of the first candidate code.
    long long LockFirstCounter();
    std::string CandidateCode(long long counter) const;
    // False when another case has the code already.
    bool WriteCaseCode(const std::string& code, const std::string& hyperlink);
    void InsertRow(const std::string& dmsCode, int parcelKey);

    std::string applicationName_;
    std::string projectDescription_;
    std::string procedureTag_;
    std::string applicationNumber_;
    TDateTime applicationDate_;
    int permitKindKey_ = -1;
    int publicationPeriod_ = 0;
    bool publish_ = false;
    std::string caseCodeMask_;
    int counterWidth_ = 20;
    int fatalPeriod_ = 0;
    int permitKey_ = -1;
    std::string caseCode_;
    std::vector<std::string> pendingFolders_;
    std::optional<TPermitKindRow> kindFoundByTag_;  // the row the tag look-up found
};

}  // namespace fenk
