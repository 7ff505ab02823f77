#include "olo/TObjAanvraagTag.h"

#include <stdexcept>

#include "data/DatasetHelpers.h"
#include "infrastructure/TextHelpers.h"

namespace fenk {

void TObjAanvraagTag::Init(TFrmDataModule& dataModule) { dataModule_ = &dataModule; }

bool TObjAanvraagTag::IsMarkedForInsert(const TXMLItem* element) {
    if (element == nullptr) return false;
    for (const std::string& line : element->Params()) {
        if (SameText(line, "StUF:verwerkingssoort=T")) return true;
    }
    return false;
}

TFrmDataModule& TObjAanvraagTag::DataModule() const {
    if (dataModule_ == nullptr) throw std::logic_error("TObjAanvraagTag used before Init");
    return *dataModule_;
}

TClientDataSet& TObjAanvraagTag::Worker() const { return DataModule().TblTbWorker; }

bool TObjAanvraagTag::Lookup(const std::string& sql, const TDbParams& params) const {
    return OpenLookup(Worker(), sql, params);
}

void TObjAanvraagTag::OpenOrThrow(const std::string& sql, const TDbParams& params,
                                  const std::string& step) const {
    TClientDataSet& dataset = Worker();
    dataset.Close();
    dataset.ClearParams();
    for (const auto& param : params) dataset.SetParam(param.name, param.value);
    dataset.SetCommandText(sql);
    try {
        dataset.Open();
    } catch (const platform::EDatabaseError& e) {
        throw platform::EDatabaseError(e.kind(), step + ": " + e.what());
    }
}

bool OpenLookup(TClientDataSet& dataset, const std::string& sql, const TDbParams& params) {
    dataset.Close();
    dataset.ClearParams();
    for (const auto& param : params) dataset.SetParam(param.name, param.value);
    return OpenQuery(dataset, sql);
}

const TXMLItem* Child(const TXMLItem* parent, std::string_view name) {
    return parent == nullptr ? nullptr : parent->ItemOfName(name, 0);
}

const TXMLItem* ChildPath(const TXMLItem* parent, std::initializer_list<std::string_view> names) {
    const TXMLItem* item = parent;
    for (std::string_view name : names) item = Child(item, name);
    return item;
}

}  // namespace fenk
