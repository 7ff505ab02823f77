#pragma once
// Procedure steps of a new case: templates copied into TbTermijnBewStappen,
// numbered, linked, marked on the active path, with deadlines and checklists.
#include "data/FDatamodule.h"
#include "infrastructure/DateTime.h"

namespace fenk {

class TObjProcedures {
public:
    void AttachDataModule(TFrmDataModule& dataModule);
    void CreateCaseProcedures(int permitKey, int permitKindKey, int fatalPeriod, TDateTime applicationDate);
    // (the rest of the unit's operations are declared by its implementation)

private:
    TFrmDataModule* dm_ = nullptr;  // not owned
};

}  // namespace fenk
