#pragma once
// A requested activity (LVO:werkzaamheid) and its permit parts (LVO:onderdeel),
// each part one TBTOESTEMMINGEN row.
#include <memory>
#include <string>
#include <vector>

#include "olo/MessageElement.h"

namespace fenk {

class TOnderdeel : public TMessageElement {
public:
    void Init(TDataModule& dataModule) override;
    bool ReadElement(const TXMLItem* element, int defaultKindKey);
    // ReadElement without the look-up of the kind (LookUpPartKinds does it).
    void ReadWithoutKind(const TXMLItem* element);
    bool StorePart(int permitKey);
    int LookupPartKind(int defaultKindKey);
    // The kinds of many parts in one statement, each as LookupPartKind finds it.
    static void LookUpPartKinds(TDataModule& dataModule, const std::vector<TOnderdeel*>& parts,
                                int defaultKindKey);
    // That statement read ahead (where the connection reads ahead).
    static void ReadPartKindsAhead(TDataModule& dataModule, const std::vector<TOnderdeel*>& parts);

    const std::string& Description() const { return description_; }
    const std::string& KindTag() const { return kindTag_; }
    int KindKey() const { return kindKey_; }

private:
    void ReadPartKind(const TXMLItem* element);
    // The statement of LookUpPartKinds: one part per distinct tag, in the parts' order.
    static void PartKindsQuery(const std::vector<TOnderdeel*>& parts, std::vector<std::string>& tags,
                               std::string& sql, TDbParams& params);

    std::string soort_;
    std::string description_;
    std::string kindTag_;
    double usableFloorArea_ = 0;
    double grossBuiltArea_ = 0;
    double estimatedCosts_ = 0;
    int kindKey_ = -1;
};

class TWerkzaamheid : public TMessageElement {
public:
    bool ReadElement(const TXMLItem* element, int defaultKindKey);
    // ReadElement without the look-up of the parts' kinds (LookUpPartKinds does it).
    bool ReadWithoutKinds(const TXMLItem* element);
    bool StoreParts(int permitKey);
    const std::vector<std::unique_ptr<TOnderdeel>>& Parts() const { return parts_; }

private:
    std::vector<std::unique_ptr<TOnderdeel>> parts_;
};

}  // namespace fenk
