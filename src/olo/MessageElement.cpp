/*
 * Gives message elements their data module and opens its shared working dataset for their store
 * steps. Init must run before any dataset access, and every open rebinds the same dataset, so rows
 * still needed from an earlier statement have to be read first.
 */
#include "olo/MessageElement.h"

#include <stdexcept>

#include "data/DatasetHelpers.h"
#include "infrastructure/TextHelpers.h"
#include "infrastructure/XmlHelpers.h"

namespace fenk {

void TMessageElement::Init(TDataModule& dataModule) { dataModule_ = &dataModule; }

bool TMessageElement::IsMarkedForInsert(const TXMLItem* element) {
    if (element == nullptr) return false;
    // Params holds whole name=value lines, so the prefix, name and value are compared as one text;
    // another namespace prefix does not match.
    for (const std::string& line : element->Params()) {
        if (SameText(line, "StUF:verwerkingssoort=T")) return true;
    }
    return false;
}

TDataModule& TMessageElement::DataModule() const {
    if (dataModule_ == nullptr) throw std::logic_error("TMessageElement used before Init");
    return *dataModule_;
}

TClientDataSet& TMessageElement::Worker() const { return DataModule().TblTbWorker; }

void TMessageElement::OpenOrThrow(const std::string& sql, const TDbParams& params,
                                  const std::string& step) const {
    TClientDataSet& dataset = Worker();
    BindStatement(dataset, sql, params);
    try {
        dataset.Open();
    } catch (const platform::EDatabaseError& e) {
        // The caught error goes along as the first argument, and the step is put before its text.
        throw platform::EDatabaseError(e, step + ": " + e.what());
    }
}

void TMessageElement::OpenForInsertOrThrow(const std::string& sql, const std::string& step) const {
    TClientDataSet& dataset = Worker();
    BindStatement(dataset, sql, {});
    try {
        dataset.OpenForInsert();
    } catch (const platform::EDatabaseError& e) {
        throw platform::EDatabaseError(e, step + ": " + e.what());
    }
}

}  // namespace fenk
