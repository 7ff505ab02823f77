#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "database/ClientDataSet.h"

namespace fenk {

using platform::TClientDataSet;
using platform::TDbParams;
using platform::TDbValue;

// Close, set the statement (with the params already set on the dataset), open;
// false instead of an error, the dataset then closed. Inside a transaction the
// open runs in a savepoint so a failed read cannot spoil the rest. A failure
// of the connection or the server is no answer: it is raised
// (EDatabaseError::IsDatabaseFailure), never taken for "nothing found".
bool OpenQuery(TClientDataSet& dataset, const std::string& sql);
bool DataSetEmpty(const TClientDataSet& dataset);

// Closes dataset and gives it the statement with exactly these bound values.
void BindStatement(TClientDataSet& dataset, const std::string& sql, const TDbParams& params);
// Opens a lookup with exactly these bound values; false (dataset closed) when
// the statement is refused, which callers take as "nothing found"; a failure
// of the connection or server is raised, as by OpenQuery.
bool OpenLookup(TClientDataSet& dataset, const std::string& sql, const TDbParams& params);

// A lookup's first row, read by read(dataset); nullopt when the statement
// is refused or finds nothing (a database failure is raised). The dataset is left closed and without params.
template <typename Read>
auto FirstRow(TClientDataSet& dataset, const std::string& sql, const TDbParams& params, Read read)
    -> std::optional<decltype(read(dataset))> {
    std::optional<decltype(read(dataset))> value;
    if (OpenLookup(dataset, sql, params) && !dataset.IsEmpty()) {
        dataset.First();
        value = read(dataset);
    }
    dataset.Close();
    dataset.ClearParams();
    return value;
}
// The column of the first row of a lookup (OpenLookup), the dataset closed afterwards;
// nullopt (empty text) when the lookup finds nothing or cannot run.
std::optional<int> FirstInteger(TClientDataSet& dataset, const std::string& sql, const TDbParams& params,
                                const char* column);
std::string FirstText(TClientDataSet& dataset, const std::string& sql, const TDbParams& params,
                      const char* column);

// A key or count as a bound value.
inline TDbValue Key(long long value) { return TDbValue(value); }
bool ViewExists(TClientDataSet& dataset, std::string_view viewName);
bool ColumnExists(TClientDataSet& dataset, std::string_view columnName, const std::string& sql);
std::string DatabaseInfo(TClientDataSet& valueDataset, TClientDataSet& checkDataset,
                         std::string_view columnName);

// Notices. The service has no screen: a notice never waits; it is written to
// the service log at level 1 (source "TNotice").
enum class TNoticeKind { Warning = 0, Error = 1, Information = 2, Confirmation = 3, Custom = 4 };
enum TNoticeButton : unsigned {
    nbYes = 1u << 0,
    nbNo = 1u << 1,
    nbOk = 1u << 2,
    nbCancel = 1u << 3,
    nbAbort = 1u << 4,
    nbRetry = 1u << 5,
    nbIgnore = 1u << 6,
    nbAll = 1u << 7,
    nbNoToAll = 1u << 8,
    nbYesToAll = 1u << 9,
    nbHelp = 1u << 10
};
enum class TNoticeResult { None, Yes, No, Ok, Cancel, Abort, Retry, Ignore, All, NoToAll, YesToAll, Help };
TNoticeResult NoticeDialog(std::string_view message, TNoticeKind kind, unsigned buttons,
                           std::string_view detail, int left, int top, int helpContext);
void ShowNotice(std::string_view message);

}  // namespace fenk
