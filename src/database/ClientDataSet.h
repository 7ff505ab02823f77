#pragma once
// The client dataset: the cached rows of one statement with named fields, a
// current row, navigation, editing in the cache and the application of the
// pending changes to the table of its statement.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "database/DatabaseConnection.h"
#include "database/DbValue.h"

namespace fenk::platform {

class TClientDataSet;

enum class TFieldType { Integer, Float, String, FixedString, DateTime };
enum class TDataSetState { Inactive, Browse, Edit, Insert };

// A fixed field of a dataset (QryTstappen): offered whatever the statement selects.
struct TFieldDef {
    std::string name;
    TFieldType type = TFieldType::String;
    int size = 0;             // characters, for texts
    bool calculated = false;  // filled by OnCalcFields, kept with the cached row
};

// One field of the current row. Reading an absent value gives "", 0 or a zero date.
class TField {
public:
    TField(TClientDataSet& owner, int index, TFieldDef def);

    const std::string& FieldName() const { return def_.name; }
    TFieldType DataType() const { return def_.type; }
    bool Calculated() const { return def_.calculated; }

    bool IsNull() const;
    const TDbValue& Value() const;
    std::string AsString() const;  // fixed texts come back padded to their size
    int AsInteger() const;         // throws EConvertError for a text that is no number
    long long AsLargeInt() const;
    double AsFloat() const;
    TDateTime AsDateTime() const;

    // Only in Edit or Insert state (or inside OnCalcFields for calculated fields).
    void SetValue(TDbValue value);
    void SetAsString(std::string_view value);
    void SetAsInteger(long long value);
    void SetAsFloat(double value);
    void SetAsDateTime(TDateTime value);
    void Clear();

private:
    friend class TClientDataSet;
    TClientDataSet& owner_;
    int index_;
    TFieldDef def_;
};

class EConvertError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Dataset used in a state that does not allow the operation (a programming error).
class EDataSetError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TClientDataSet {
public:
    TClientDataSet(std::string name, TDatabaseConnection* connection);
    ~TClientDataSet();
    TClientDataSet(const TClientDataSet&) = delete;
    TClientDataSet& operator=(const TClientDataSet&) = delete;

    const std::string& Name() const { return name_; }

    // Statement. Parameters are ":name" in the text; values set here are bound.
    void SetCommandText(std::string_view sql);
    const std::string& CommandText() const { return commandText_; }
    void SetParam(const std::string& name, TDbValue value);
    void ClearParams();

    // Opening runs BeforeOpen (which may change the statement), reads every row,
    // computes the calculated fields and applies the filter. Errors throw EDatabaseError.
    void Open();
    // Opens with the statement's fields and no rows, for a dataset that only
    // inserts: the fields are read once per session, later opens cost no
    // round trip.
    void OpenForInsert();
    void Close();
    bool Active() const { return state_ != TDataSetState::Inactive; }
    // Runs the statement as a command without result set; returns rows affected.
    long long Execute();
    // The same where nobody waits for the count: the connection may send it
    // together with others (TDatabaseConnection::Send).
    void Send();

    // Navigation over the rows that pass the filter.
    void First();
    void Last();
    void Next();
    void Prior();
    bool Eof() const;
    bool Bof() const;
    bool IsEmpty() const;
    int RecordCount() const;
    // Moves to the first row whose field equals value (numbers compared as numbers,
    // texts exactly); false and unmoved when none.
    bool Locate(std::string_view fieldName, const TDbValue& value);

    int FieldCount() const;
    TField& Fields(int index);
    TField& FieldByName(std::string_view name);  // throws EDataSetError naming the field
    TField* FindField(std::string_view name);    // case ignored

    // Editing in the cache.
    void Insert();  // appends a new row and makes it current
    void Edit();
    void Post();  // runs AfterPost
    // In Edit: the field is written by the next apply even when its value is
    // unchanged, for a write the database must see (an update trigger, say).
    void RewriteField(std::string_view name);
    void Cancel();
    void Delete();  // runs AfterDelete
    TDataSetState State() const { return state_; }

    // Writes the pending changes to the table its statement reads (StatementTable),
    // in order; stops at the first refused row when maxErrors is 0. Returns the
    // number of refused rows. An inserted row gets the key the database gave it.
    // An update finds its row by DNKEY and by the values the changed columns had
    // when read; a change that matches no row counts as refused.
    int ApplyUpdates(int maxErrors);
    int ChangeCount() const;
    // Key the database gave the row inserted by the last ApplyUpdates; nullopt
    // when it inserted nothing, the insert was refused, or it was sent
    // without waiting for the key (InsertKeysWanted).
    std::optional<long long> LastInsertedKey() const;
    // With InsertKeysHeld: the key of the row inserted by the last
    // ApplyUpdates, to be asked of the connection (KeyOf) when it is needed.
    std::optional<THeldKey> LastHeldKey() const;
    // The last ApplyUpdates inserted a row, or sent its insert, and it was not refused.
    bool LastInsertApplied() const;
    // Message of the last row refused by ApplyUpdates (step, table, server message).
    const std::string& LastApplyError() const;

    // Fixed field set: when defined, the dataset offers exactly these fields.
    void DefineFields(std::vector<TFieldDef> defs);

    // Events.
    std::function<void(TClientDataSet&)> BeforeOpen;
    std::function<void(TClientDataSet&)> AfterPost;
    std::function<void(TClientDataSet&)> AfterDelete;
    std::function<void(TClientDataSet&)> OnCalcFields;
    std::function<bool(TClientDataSet&)> OnFilterRecord;  // true: the row is shown
    bool Filtered = false;
    // false: an inserted row's key is not needed, so its insert may be sent
    // with other statements without waiting for the answer; the cached row
    // then has no DNKEY. Where the insert runs at once the key is kept as always.
    bool InsertKeysWanted = true;
    // true: an inserted row's key is needed only later, so its insert may be
    // held with other statements (InsertHoldingKey); LastHeldKey names it
    // and the cached row has no DNKEY until the insert ran at once.
    bool InsertKeysHeld = false;

    TDatabaseConnection* Connection() const { return connection_; }

private:
    friend class TField;
    struct Row;
    struct Impl;
    void Fill(std::vector<TResultColumn> columns, std::vector<std::vector<TDbValue>> rows);
    void CheckBrowse(const char* operation) const;
    void CalculateRow(const std::shared_ptr<Row>& row);
    void RebuildVisible(const std::shared_ptr<Row>& keep);
    int KeyFieldIndex() const;
    std::string RowCondition(const Row& row, const std::vector<int>& columns, TDbParams& params) const;
    void ApplyRow(Row& row, const std::string& table);
    void WriteRow(Row& row, const std::string& table);
    std::string NonAsciiColumns(const Row& row) const;
    bool Written(const Row& row, size_t column) const;
    std::string name_;
    TDatabaseConnection* connection_;
    std::string commandText_;
    TDataSetState state_ = TDataSetState::Inactive;
    std::unique_ptr<Impl> impl_;
};

}  // namespace fenk::platform
