#pragma once
// The one object through which a worker reads and writes the database.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "data/ConnectionSetup.h"
#include "data/SessionPool.h"
#include "database/ClientDataSet.h"
#include "database/DatabaseConnection.h"
#include "infrastructure/Configuration.h"
#include "infrastructure/DateTime.h"

namespace fenk {

using platform::TClientDataSet;
using platform::TDbParams;
using platform::TDbValue;

// Value of ReadSetting: text, number or date by type code.
struct TSettingValue {
    std::string text;
    double number = 0.0;
    TDateTime date;
    int AsInteger() const;  // number truncated toward zero
};

class TDataModule {
public:
    TDataModule();   // DataModuleCreate
    ~TDataModule();  // DataModuleDestroy: gives the session back, logs "Destroy datamodule"
    TDataModule(const TDataModule&) = delete;
    TDataModule& operator=(const TDataModule&) = delete;

    // Takes a session of the entry's pool for this data module's life (a new
    // one logs the lines of opening a connection); false when none could be
    // had: the connect failed, or every session stayed in use PoolWaitSeconds.
    bool ConnectDatabase(const TWebService& service);

    void AlgemeenAfterPost(TClientDataSet& dataset);
    bool ApplyDataSet(TClientDataSet& dataset);
    long long MaxKey(const std::string& table);
    // Runs a command; values reach the database only as bound parameters.
    void ExecuteSql(const std::string& sql, const TDbParams& params = {});
    // A query a dataset of this module will open later, read ahead as the
    // connection can (TDatabaseConnection::ReadAhead), in the text the
    // dataset's before-open step gives it.
    void ReadAhead(const std::string& sql, const TDbParams& params, const std::string& step,
                   bool reference = false);
    // Inserts the rows (values in the order of columns) in one statement where
    // the database takes a list of rows (Oracle: one per row), through ExecuteSql.
    void InsertRows(const std::string& table, const std::vector<std::string>& columns,
                    const std::vector<std::vector<TDbValue>>& rows);
    void RefreshDataSet(TClientDataSet& dataset, double key);
    // type code "S", "L", "N1", "N2", "D" (case ignored); result as the table of the settings says.
    TSettingValue ReadSetting(const std::string& section, const std::string& item,
                              const std::string& typeCode, TSettingValue passed = {});
    // Settings are read once per message: a new message forgets those read before.
    void ForgetSettings();
    // The rows of a section, read ahead for the first ReadSetting of it after
    // the next ForgetSettings (where the connection reads ahead).
    void ReadSettingsAhead(const std::string& section);
    static long long VersionNumber(const std::string& version);
    bool IsDatabaseVersionAtLeast(const std::string& required);

    // One message, one transaction.
    void BeginTransaction();
    void Commit();
    void Rollback();
    bool InTransaction() const;
    // Serialises deriving every case code (one lock for all masks) across
    // processes until the transaction ends; conflicts with none of the
    // transaction's row locks. forMask only names the derivation in an error.
    void LockCaseCodes(const std::string& forMask);

    int CurrentCaseKey = -1;

    platform::TDatabaseConnection Connection;
    // The connection component's parameter list (design-time list until connected).
    TConnectionParams ConnectionParams = DesignTimeParams();
    // The datasets of the module, in component order.
    TClientDataSet TblTbWorker;
    TClientDataSet SchemaCheckDataset;
    TClientDataSet MaxKeyDataset;
    TClientDataSet QryInitialisatie;
    TClientDataSet ExecuteSqlDataset;
    TClientDataSet TblProcedures;
    TClientDataSet QryDistProcedures;
    TClientDataSet QryTermijnSt;
    TClientDataSet TblProcItems;
    TClientDataSet QryTst;
    TClientDataSet ConditionLookupDataset;
    TClientDataSet StepWalkDataset;
    TClientDataSet QryTstappen;
    TClientDataSet TblCheckItemsBeheer;
    TClientDataSet TblCheckItemsWerk;
    TClientDataSet QryVrijeVelden;
    TClientDataSet DatabaseInfoDataset;

    // Hooks the procedures unit installs (calculated field Volgende, checklist filter).
    std::function<void(TClientDataSet&)> QryTermijnStCalcFields;
    std::function<bool(TClientDataSet&)> TblCheckItemsBeheerFilterRecord;

private:
    void AttachProviders();
    void GiveBackSession() noexcept;
    // QryInitialisatie on the row of the item (Eof when the section has none);
    // false when the item must be read from the database instead.
    bool LocateCachedSetting(const std::string& section, const std::string& item);

    TSessionPool* pool_ = nullptr;  // the pool Connection's session was lent by
    TSessionLease lease_;
    std::optional<std::string> settingsSection_;  // the section QryInitialisatie holds, upper-cased
    bool settingsAscii_ = true;                   // its items can be matched here
};

// PostgreSQL rule: the table name after the first "from" in lower case.
std::string ApplyPostgreSqlRule(const std::string& sql);

// Keeps a transaction open for its lifetime; rolls back unless committed.
class TMessageTransaction {
public:
    explicit TMessageTransaction(TDataModule& dm) : dm_(dm) { dm_.BeginTransaction(); }
    ~TMessageTransaction() {
        if (!done_) {
            try {
                dm_.Rollback();
            } catch (...) {
            }
        }
    }
    void Commit() {
        dm_.Commit();
        done_ = true;
    }
    void Rollback() {
        dm_.Rollback();
        done_ = true;
    }

private:
    TDataModule& dm_;
    bool done_ = false;
};

}  // namespace fenk
