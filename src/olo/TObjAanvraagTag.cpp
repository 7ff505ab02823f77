/*
 * Gives the message element objects their access to the database and a few null-tolerant ways to
 * read XML. Init must come before any use of the data module. The statements opened here go
 * through one working dataset, so the rows of one must be read before the next is bound.
 */
#include "olo/TObjAanvraagTag.h"

#include <stdexcept>

#include "data/DatasetHelpers.h"
#include "infrastructure/TextHelpers.h"
#include "infrastructure/XmlHelpers.h"

namespace fenk {

void TObjAanvraagTag::Init(TFrmDataModule& dataModule) { dataModule_ = &dataModule; }

bool TObjAanvraagTag::IsMarkedForInsert(const TXMLItem* element) {
    if (element == nullptr) return false;
    // Params holds each attribute as one "name=value" line, so name and value are compared
    // together, ignoring case.
    for (const std::string& line : element->Params()) {
        if (SameText(line, "StUF:verwerkingssoort=T")) return true;
    }
    return false;
}

TFrmDataModule& TObjAanvraagTag::DataModule() const {
    // Turns a forgotten Init into a clear error instead of a null dereference.
    if (dataModule_ == nullptr) throw std::logic_error("TObjAanvraagTag used before Init");
    return *dataModule_;
}

TClientDataSet& TObjAanvraagTag::Worker() const { return DataModule().TblTbWorker; }

void TObjAanvraagTag::OpenOrThrow(const std::string& sql, const TDbParams& params,
                                  const std::string& step) const {
    TClientDataSet& dataset = Worker();
    BindStatement(dataset, sql, params);
    try {
        dataset.Open();
    } catch (const platform::EDatabaseError& e) {
        // The kind is passed on, so a caller can still tell database errors apart after the step
        // name is added.
        throw platform::EDatabaseError(e.kind(), step + ": " + e.what());
    }
}

// Takes no parameters: the statement is bound with an empty list and serves for its fields.
void TObjAanvraagTag::OpenForInsertOrThrow(const std::string& sql, const std::string& step) const {
    TClientDataSet& dataset = Worker();
    BindStatement(dataset, sql, {});
    try {
        dataset.OpenForInsert();
    } catch (const platform::EDatabaseError& e) {
        throw platform::EDatabaseError(e.kind(), step + ": " + e.what());
    }
}

std::optional<int> FirstInteger(TClientDataSet& dataset, const std::string& sql, const TDbParams& params,
                                const char* column) {
    return FirstRow(dataset, sql, params,
                    [column](TClientDataSet& d) { return d.FieldByName(column).AsInteger(); });
}

// An empty result can mean no row as well as an empty column; FirstInteger keeps the two apart by
// its nullopt.
std::string FirstText(TClientDataSet& dataset, const std::string& sql, const TDbParams& params,
                      const char* column) {
    return FirstRow(dataset, sql, params,
                    [column](TClientDataSet& d) { return d.FieldByName(column).AsString(); })
        .value_or(std::string());
}

bool ReadStreetHouseNumber(const TXMLItem* group, TStreetHouseNumber& into) {
    if (group == nullptr) return false;
    into.street = GetItemText(group, "BG:straatnaam");
    into.houseNumber = GetItemText(group, "BG:huisnummer");
    into.houseLetter = GetItemText(group, "BG:huisletter");
    into.addition = GetItemText(group, "BG:huisnummertoevoeging");
    return true;
}

const TXMLItem* Child(const TXMLItem* parent, std::string_view name) {
    return parent == nullptr ? nullptr : parent->ItemOfName(name, 0);
}

const TXMLItem* ChildPath(const TXMLItem* parent, std::initializer_list<std::string_view> names) {
    const TXMLItem* item = parent;
    // A missing step makes item null and Child passes that null on, so the path needs no check in
    // between. An empty path gives parent itself.
    for (std::string_view name : names) item = Child(item, name);
    return item;
}

}  // namespace fenk
