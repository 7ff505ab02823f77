#include "data/DatasetHelpers.h"

#include <exception>

#include "infrastructure/ServiceLog.h"
#include "infrastructure/TextHelpers.h"

namespace fenk {

namespace {

// Log source names are fixed texts that readers of the log match; they never follow a class name.
constexpr const char* kSource = "TNotice";

// Runs fn in a savepoint of the dataset's connection while a transaction is open.
void Guarded(TClientDataSet& dataset, const std::function<void()>& fn) {
    if (dataset.Connection()) {
        dataset.Connection()->Guarded(fn);
    } else {
        fn();
    }
}

// Opens the dataset; after an error it is closed and the error goes on.
void OpenClosedOnError(TClientDataSet& dataset) {
    try {
        dataset.Open();
    } catch (const std::exception&) {
        dataset.Close();
        throw;
    }
}

}  // namespace

bool OpenQuery(TClientDataSet& dataset, const std::string& sql) {
    dataset.Close();
    dataset.SetCommandText(sql);
    try {
        Guarded(dataset, [&] { dataset.Open(); });
        return true;
    } catch (const platform::EDatabaseError& e) {
        dataset.Close();
        // A lookup that did not reach the database found nothing about the data.
        if (e.IsDatabaseFailure()) throw;
        return false;
    } catch (const std::exception&) {
        // Any other error of the look-up (a value it cannot convert): it found no row.
        dataset.Close();
        return false;
    }
}

bool DataSetEmpty(const TClientDataSet& dataset) { return dataset.Eof() && dataset.Bof(); }

void BindStatement(TClientDataSet& dataset, const std::string& sql, const TDbParams& params) {
    dataset.Close();
    dataset.ClearParams();
    for (const auto& param : params) dataset.SetParam(param.name, param.value);
    dataset.SetCommandText(sql);
}

bool OpenLookup(TClientDataSet& dataset, const std::string& sql, const TDbParams& params) {
    BindStatement(dataset, sql, params);
    return OpenQuery(dataset, sql);
}

std::optional<int> FirstInteger(TClientDataSet& dataset, const std::string& sql, const TDbParams& params,
                                const char* column) {
    return FirstRow(dataset, sql, params,
                    [column](TClientDataSet& d) { return d.FieldByName(column).AsInteger(); });
}

std::string FirstText(TClientDataSet& dataset, const std::string& sql, const TDbParams& params,
                      const char* column) {
    return FirstRow(dataset, sql, params,
                    [column](TClientDataSet& d) { return d.FieldByName(column).AsString(); })
        .value_or(std::string());
}

bool ViewExists(TClientDataSet& dataset, std::string_view viewName) {
    dataset.Close();
    dataset.SetCommandText("select DvNaam from VWADM_VIEWS where upper(DvNaam) = upper(:viewnaam)");
    dataset.SetParam("viewnaam", std::string(viewName));
    OpenClosedOnError(dataset);
    const bool found = !dataset.IsEmpty();
    dataset.Close();
    return found;
}

bool ColumnExists(TClientDataSet& dataset, std::string_view columnName, const std::string& sql) {
    dataset.Close();
    dataset.SetCommandText(sql);
    OpenClosedOnError(dataset);
    const std::string wanted = UpperCase(columnName);
    bool found = false;
    for (int i = 0; i < dataset.FieldCount() && !found; ++i)
        found = UpperCase(dataset.Fields(i).FieldName()) == wanted;
    dataset.Close();
    return found;
}

namespace {

// The view's row, only when VWADM_VIEWS lists it, in one statement; nullopt
// when that cannot run (a view missing), so that the two reads decide.
std::optional<std::string> DatabaseInfoAtOnce(TClientDataSet& dataset, std::string_view columnName) {
    if (dataset.Connection() && dataset.Connection()->InTransaction()) return std::nullopt;
    dataset.Close();
    dataset.ClearParams();
    dataset.SetCommandText(
        "select * from vwadm_database_info where exists (select DvNaam from VWADM_VIEWS where upper(DvNaam) "
        "= upper(:viewnaam))");
    dataset.SetParam("viewnaam", std::string("vwadm_database_info"));
    try {
        dataset.Open();
    } catch (const platform::EDatabaseError& e) {
        dataset.Close();
        dataset.ClearParams();
        if (e.IsDatabaseFailure()) throw;
        return std::nullopt;
    }
    std::string result;
    platform::TField* field = dataset.FindField(UpperCase(columnName));
    if (field && !dataset.IsEmpty()) result = field->AsString();
    dataset.Close();
    dataset.ClearParams();
    return result;
}

}  // namespace

std::string DatabaseInfo(TClientDataSet& valueDataset, TClientDataSet& checkDataset,
                         std::string_view columnName) {
    if (auto atOnce = DatabaseInfoAtOnce(checkDataset, columnName)) return *atOnce;
    // One read of the view answers both whether it has the column and its value.
    std::string result;
    valueDataset.Close();
    Guarded(checkDataset, [&] {
        if (!ViewExists(checkDataset, "vwadm_database_info")) return;
        checkDataset.Close();
        checkDataset.SetCommandText("select * from vwadm_database_info");
        OpenClosedOnError(checkDataset);
        platform::TField* field = checkDataset.FindField(UpperCase(columnName));
        if (field && !checkDataset.IsEmpty()) result = field->AsString();
        checkDataset.Close();
    });
    return result;
}

namespace {

// The text of a notice as one log line: line breaks become single spaces.
std::string NoticeLine(std::string_view message) {
    std::string line;
    bool pendingSpace = false;
    for (char c : message) {
        if (c == '\r' || c == '\n') {
            pendingSpace = !line.empty();
            continue;
        }
        if (pendingSpace && c != ' ') line.push_back(' ');
        pendingSpace = false;
        line.push_back(c);
    }
    return line;
}

}  // namespace

TNoticeResult NoticeDialog(std::string_view message, TNoticeKind /*kind*/, unsigned buttons,
                           std::string_view detail, int /*left*/, int /*top*/, int /*helpContext*/) {
    // No operator answers a window in the service: the notice goes to the log
    // and the call goes on with the first button of the set.
    std::string line = NoticeLine(message);
    if (!detail.empty()) line += " - " + NoticeLine(detail);
    LogWrite(1, kSource, line);
    static constexpr TNoticeResult kResults[] = {
        TNoticeResult::Yes,     TNoticeResult::No,      TNoticeResult::Ok,     TNoticeResult::Cancel,
        TNoticeResult::Abort,   TNoticeResult::Retry,   TNoticeResult::Ignore, TNoticeResult::All,
        TNoticeResult::NoToAll, TNoticeResult::YesToAll};
    for (unsigned bit = 0; bit < 10; ++bit) {
        if (buttons & (1u << bit)) return kResults[bit];
    }
    return TNoticeResult::None;
}

void ShowNotice(std::string_view message) {
    if (message.empty()) return;
    NoticeDialog(message, TNoticeKind::Information, nbOk, {}, -1, -1, 0);
}

}  // namespace fenk
