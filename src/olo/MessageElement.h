#pragma once
// Base of every message element object: bound to the worker's data module and
// its working dataset, through which lookups, posts and direct statements run.
#include <string>

#include "data/DataModule.h"
#include "data/DatasetHelpers.h"
#include "infrastructure/ElementTree.h"
#include "infrastructure/XmlHelpers.h"

namespace fenk {

class TMessageElement {
public:
    TMessageElement() = default;
    virtual ~TMessageElement() = default;
    TMessageElement(const TMessageElement&) = delete;
    TMessageElement& operator=(const TMessageElement&) = delete;

    virtual void Init(TDataModule& dataModule);

    // The element is present and carries StUF:verwerkingssoort="T".
    static bool IsMarkedForInsert(const TXMLItem* element);

protected:
    TDataModule& DataModule() const;
    TClientDataSet& Worker() const;  // TblTbWorker of the data module

    // Opens the working dataset with exactly these bound values, for the store steps: a statement that cannot
    // run is an error naming the step.
    void OpenOrThrow(const std::string& sql, const TDbParams& params, const std::string& step) const;
    // The worker opened with the statement's fields and no rows, to insert into.
    void OpenForInsertOrThrow(const std::string& sql, const std::string& step) const;

private:
    TDataModule* dataModule_ = nullptr;  // not owned
};

}  // namespace fenk
