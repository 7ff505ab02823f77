#pragma once
// Base of every message element object: bound to the worker's data module and
// its working dataset, through which lookups, posts and direct statements run.
#include <optional>
#include <string>
#include <string_view>

#include "data/DatasetHelpers.h"
#include "data/FDatamodule.h"
#include "infrastructure/UKelParser.h"

namespace fenk {

class TObjAanvraagTag {
public:
    TObjAanvraagTag() = default;
    virtual ~TObjAanvraagTag() = default;
    TObjAanvraagTag(const TObjAanvraagTag&) = delete;
    TObjAanvraagTag& operator=(const TObjAanvraagTag&) = delete;

    virtual void Init(TFrmDataModule& dataModule);

    // The element is present and carries StUF:verwerkingssoort="T".
    static bool IsMarkedForInsert(const TXMLItem* element);

protected:
    TFrmDataModule& DataModule() const;
    TClientDataSet& Worker() const;  // TblTbWorker of the data module

    // Opens the working dataset with exactly these bound values, for the store steps: a statement that cannot
    // run is an error naming the step.
    void OpenOrThrow(const std::string& sql, const TDbParams& params, const std::string& step) const;
    // The worker opened with the statement's fields and no rows, to insert into.
    void OpenForInsertOrThrow(const std::string& sql, const std::string& step) const;

private:
    TFrmDataModule* dataModule_ = nullptr;  // not owned
};

// The column of the first row of a lookup (OpenLookup), the dataset closed afterwards;
// nullopt (empty text) when the lookup finds nothing or cannot run.
std::optional<int> FirstInteger(TClientDataSet& dataset, const std::string& sql, const TDbParams& params,
                                const char* column);
std::string FirstText(TClientDataSet& dataset, const std::string& sql, const TDbParams& params,
                      const char* column);

// A key or count as a bound value.
inline TDbValue Key(long long value) { return TDbValue(value); }

// A street and house number group (BG:straatHuisnummerGrp) as contacts and parcels read it.
struct TStreetHouseNumber {
    std::string street, houseNumber, houseLetter, addition;
};
// Reads street, house number, house letter and addition of group into into;
// false, into untouched, when there is no group.
bool ReadStreetHouseNumber(const TXMLItem* group, TStreetHouseNumber& into);

// The first direct child named name (case ignored), or nullptr; tolerates a null parent.
const TXMLItem* Child(const TXMLItem* parent, std::string_view name);
// Child by a path of names, one look-up per step.
const TXMLItem* ChildPath(const TXMLItem* parent, std::initializer_list<std::string_view> names);

}  // namespace fenk
