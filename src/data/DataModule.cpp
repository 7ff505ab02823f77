/*
 * Gives a worker its database access: one pooled session is leased into Connection, and the
 * module's datasets all run on it. ConnectDatabase takes that session and attaches the before-open
 * step that adapts query text for PostgreSQL; that step and InsertRows follow CurrentVendor, a
 * value shared by the whole process. Posts on the hooked datasets go on to the database at once
 * through ApplyDataSet, which reports errors by log and result. Setting reads share
 * QryInitialisatie, which holds either a whole section, named by settingsSection_, or a single
 * item for the length of one read.
 */
#include "data/DataModule.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "data/DatasetHelpers.h"
#include "database/DbStatementText.h"
#include "infrastructure/ServiceLog.h"
#include "infrastructure/TextHelpers.h"

namespace fenk {

using platform::TFieldDef;
using platform::TFieldType;

namespace {

// Log source names are fixed texts that readers of the log match; they never follow a class name.
constexpr const char* kSource = "TFrmDataModule";
constexpr const char* kConnectionSource = "UConnectionAlgemeen";

// ReadSetting gives this for type N2 when the item does not exist, so a missing number can be told
// from a stored 0. AsInteger still truncates it to 0.
constexpr double kMissingN2 = 1.5E-45;

// The fixed fields of QryTstappen. The last flag of a definition is set only through c, for the
// calculated fields Volgende and CalcImage; the number given to t and f is the text size.
std::vector<TFieldDef> TstappenFields() {
    const auto i = [](const char* name) { return TFieldDef{name, TFieldType::Integer, 0, false}; };
    const auto t = [](const char* name, int size) {
        return TFieldDef{name, TFieldType::String, size, false};
    };
    const auto f = [](const char* name, int size) {
        return TFieldDef{name, TFieldType::FixedString, size, false};
    };
    const auto d = [](const char* name) { return TFieldDef{name, TFieldType::DateTime, 0, false}; };
    const auto c = [](const char* name) { return TFieldDef{name, TFieldType::Integer, 0, true}; };
    return {i("DNVOLGNR"),
            t("DVTERMIJNOMSCHRIJVING", 40),
            d("DDAFGEHANDELD"),
            d("DDDEADLINE"),
            i("DNVOORWAARDE"),
            t("DVVOORWAARDEOMSCHR", 40),
            f("DVVOORWAARDEJN", 1),
            c("Volgende"),
            f("DVEENHEIDJA", 2),
            f("DVEENHEIDNEE", 2),
            f("DLDEADLINEVAST", 1),
            f("DLTERMAANPASBAAR", 1),
            f("DLINGEBRUIK", 1),
            f("DLDEADLAANPASBAAR", 1),
            f("DLVANAFDEADLJA", 1),
            f("DLVANAFDEADLNEE", 1),
            f("DLCOMPRIMEREN", 1),
            t("DVTABELNAAM", 25),
            t("DVKOLOMNAAM", 25),
            f("DLFATAAL", 1),
            t("DVOMSCHRIJVINGVV", 30),
            f("DLONTVANKELIJKHEID", 1),
            i("DNKEYHANDHAVINGEN"),
            i("DNKEYBOUWVERGUNNINGEN"),
            i("DNKEYOVVERGUNNINGEN"),
            i("DNKEYHORECAVERGUNNINGEN"),
            i("DNKEYINFOAANVRAAG"),
            i("DNKEY"),
            i("DNKEYORGPROCEDURE"),
            i("DNKEYACTIVITEITEN"),
            i("DNKEYBESTEMMINGSPLANNEN"),
            i("DNTERMIJNJA"),
            i("DNTERMIJNNEE"),
            i("DNVOLGNRJA"),
            i("DNVOLGNRNEE"),
            f("DVCODEMEDEWERKERS", 5),
            i("DNKEYMILVERGUNNINGEN"),
            f("DVAANHMODULE", 1),
            i("DNAANHKEYVERG"),
            i("DNKEYOMGVERGUNNINGEN"),
            c("CalcImage")};
}

}  // namespace

// NaN and the infinities give 0. Other values are clamped before the cast, because converting a
// double outside int's range is undefined: 2.9 gives 2, -2.9 gives -2, and 1e12 gives the largest
// int.
int TSettingValue::AsInteger() const {
    if (!std::isfinite(number)) return 0;
    const double t = std::trunc(number);
    if (t <= std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
    if (t >= std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
    return static_cast<int>(t);
}

// Line breaks become spaces, and the word after the first "from" (in any
// letter case, also inside a word) is written in lower case; done in place
// on one copy of the text, as every dataset's open runs it: the line breaks
// are found by memchr, and "from" by its first letter before the rest.
std::string ApplyPostgreSqlRule(const std::string& sql) {
    std::string text = sql;
    // This has to come before the search for the table name, which ends at a space only: a name
    // followed by a line break would otherwise run on into the next line.
    for (const char lineBreak : {'\r', '\n'}) {
        for (size_t at = text.find(lineBreak); at != std::string::npos; at = text.find(lineBreak, at + 1))
            text[at] = ' ';
    }
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    size_t from = std::string::npos;
    // The bound keeps the four-letter look inside the text; a text shorter than four characters
    // skips the loop.
    for (size_t i = 0; i + 4 <= text.size(); ++i) {
        // Setting bit 0x20 turns 'F' into 'f', and no other character becomes 'f' that way, so
        // this cheap test rejects most positions before lower is called.
        if ((text[i] | 0x20) == 'f' && lower(text[i + 1]) == 'r' && lower(text[i + 2]) == 'o' &&
            lower(text[i + 3]) == 'm') {
            from = i;
            break;
        }
    }
    // A text without "from" still comes back with its line breaks replaced.
    if (from == std::string::npos) return text;
    // In "select * from TBPROCITEMS where" the match is at 9, start moves from 13 over the space
    // to 14, and end becomes 25, so just "TBPROCITEMS" is lowered.
    size_t start = from + 4;
    while (start < text.size() && text[start] == ' ') ++start;
    // Only a space ends the word, so "from TBA,TBB" has both names lowered. Without a later space
    // the word runs to the end of the text.
    size_t end = text.find(' ', start);
    if (end == std::string::npos) end = text.size();
    std::transform(text.begin() + static_cast<std::ptrdiff_t>(start),
                   text.begin() + static_cast<std::ptrdiff_t>(end),
                   text.begin() + static_cast<std::ptrdiff_t>(start), lower);
    return text;
}

// Each dataset is given the address of Connection, which the class declares before them, so it is
// constructed earlier and destroyed later than they are. Keep that order when adding members.
// Nothing is opened here.
TDataModule::TDataModule()
    : TblTbWorker("TblTbWorker", &Connection),
      SchemaCheckDataset("TblTbTemp1", &Connection),
      MaxKeyDataset("TblTbSleutel", &Connection),
      QryInitialisatie("QryInitialisatie", &Connection),
      ExecuteSqlDataset("Qry10Temp", &Connection),
      TblProcedures("TblProcedures", &Connection),
      QryDistProcedures("QryDistProcedures", &Connection),
      QryTermijnSt("QryTermijnSt", &Connection),
      TblProcItems("TblProcItems", &Connection),
      QryTst("QryTst", &Connection),
      ConditionLookupDataset("Qry2Temp", &Connection),
      StepWalkDataset("Qrytst2", &Connection),
      QryTstappen("QryTstappen", &Connection),
      TblCheckItemsBeheer("TblCheckItemsBeheer", &Connection),
      TblCheckItemsWerk("TblCheckItemsWerk", &Connection),
      QryVrijeVelden("QryVrijeVelden", &Connection),
      DatabaseInfoDataset("CmdTemp", &Connection) {
    // DataModuleCreate: the design-time properties and events of the datasets.
    const auto afterPost = [this](TClientDataSet& ds) { AlgemeenAfterPost(ds); };
    for (TClientDataSet* ds : {&TblTbWorker, &QryTst, &StepWalkDataset, &QryTstappen, &QryVrijeVelden})
        ds->AfterPost = afterPost;
    // Of the datasets set up here, only QryTst also sends its deletions on at once, with the same
    // handler as its posts.
    QryTst.AfterDelete = afterPost;

    TblProcItems.SetCommandText(
        "select * from TBPROCITEMS where DnKeyProcedures = :nKeyProc order by DVVOORWAARDEJN ASC, DNVOLGNR "
        "ASC");
    // Gives nKeyProc a 64-bit integer value from the start, so the query has a complete parameter
    // before a caller picks a procedure.
    TblProcItems.SetParam("nKeyProc", 0LL);
    TblCheckItemsWerk.SetCommandText("select * from TbChkItWerk where dnkey = 1");
    // Steps and checklist items are read back by their case, never by the key an insert gave.
    QryTst.InsertKeysWanted = false;
    TblCheckItemsWerk.InsertKeysWanted = false;

    QryTstappen.DefineFields(TstappenFields());
    // The hook is looked up at each call, so it may be installed after construction; while it is
    // empty, the calculated fields are left alone.
    QryTstappen.OnCalcFields = [this](TClientDataSet& ds) {
        if (QryTermijnStCalcFields) QryTermijnStCalcFields(ds);
    };
    TblCheckItemsBeheer.Filtered = true;
    // As long as no filter hook is installed, every record passes.
    TblCheckItemsBeheer.OnFilterRecord = [this](TClientDataSet& ds) {
        return TblCheckItemsBeheerFilterRecord ? TblCheckItemsBeheerFilterRecord(ds) : true;
    };
}

// The session goes back to its pool before Connection is closed; the other order would hand the
// pool a connection that had just been closed.
TDataModule::~TDataModule() {
    GiveBackSession();
    Connection.Close();
    LogWrite(1, kConnectionSource, "Destroy datamodule");
}

// pool_ is set only while a session is on loan, so a call without one does nothing. That lets
// ConnectDatabase and the destructor both call this unconditionally. Being noexcept, it would end
// the process if GiveBack let an exception out.
void TDataModule::GiveBackSession() noexcept {
    if (!pool_) return;
    pool_->GiveBack(Connection, lease_);
    pool_ = nullptr;
}

void TDataModule::ReadAhead(const std::string& sql, const TDbParams& params, const std::string& step,
                            bool reference) {
    // The rule is applied here as well because the before-open step runs only when a dataset
    // opens; without it, on PostgreSQL, the text read ahead would differ from the text opened
    // later.
    if (!Connection.ReadsAhead()) return;
    Connection.ReadAhead(CurrentVendor() == DatabaseVendor::PostgreSQL ? ApplyPostgreSqlRule(sql) : sql,
                         params, step, reference);
}

void TDataModule::AttachProviders() {
    // Every client dataset gets the PostgreSQL rule as its before-open step;
    // DatabaseInfoDataset is a plain statement and stays untouched.
    for (TClientDataSet* ds :
         {&TblTbWorker, &SchemaCheckDataset, &MaxKeyDataset, &QryInitialisatie, &ExecuteSqlDataset,
          &TblProcedures, &QryDistProcedures, &QryTermijnSt, &TblProcItems, &QryTst, &ConditionLookupDataset,
          &StepWalkDataset, &QryTstappen, &TblCheckItemsBeheer, &TblCheckItemsWerk, &QryVrijeVelden}) {
        // A handler that is already there is kept, so a second ConnectDatabase does not attach the
        // step again.
        if (ds->BeforeOpen) continue;
        // The vendor is asked at each open, since this is attached before a session is leased. The
        // rewritten text is stored back in the dataset, which is harmless on a reopen: applying
        // the rule twice gives the same text as once.
        ds->BeforeOpen = [](TClientDataSet& d) {
            if (CurrentVendor() == DatabaseVendor::PostgreSQL)
                d.SetCommandText(ApplyPostgreSqlRule(d.CommandText()));
        };
    }
}

bool TDataModule::ConnectDatabase(const TWebService& service) {
    AttachProviders();
    LogWrite(1, kSource, "init datamodule");
    LogWrite(3, kSource, service.Database);
    // A session from an earlier call must go back first, because Connection and lease_ are about
    // to be filled again and can describe only one.
    GiveBackSession();
    TSessionPool& pool = SessionPoolFor(service);
    // pool_ is set for a granted lease alone, so after either failure GiveBackSession has nothing
    // to return.
    switch (pool.Lease(Connection, service, lease_)) {
        case TSessionPool::TLeaseResult::Leased:
            pool_ = &pool;
            ConnectionParams = lease_.params;
            return true;
        // ConnectionParams keeps its earlier content here, whereas a failed connect takes over the
        // list from the lease.
        case TSessionPool::TLeaseResult::Exhausted:
            LogWrite(1, kConnectionSource,
                     "geen vrije databaseverbinding voor " + service.DllFileName + " binnen " +
                         std::to_string(service.PoolWaitSeconds) + " s: alle " +
                         std::to_string(PoolSizeFor(service)) +
                         " verbindingen van de pool (PoolSize) zijn in gebruik");
            return false;
        case TSessionPool::TLeaseResult::ConnectFailed:
            ConnectionParams = lease_.params;
            break;
    }
    return false;
}

// The event returns nothing, so the result of ApplyDataSet ends here; code that must know whether
// the rows were stored calls ApplyDataSet itself.
void TDataModule::AlgemeenAfterPost(TClientDataSet& dataset) { ApplyDataSet(dataset); }

// Errors counted by ApplyUpdates are logged and returned as false, not thrown. The count is logged
// at level 1 and the cause at level 2.
bool TDataModule::ApplyDataSet(TClientDataSet& dataset) {
    const int errors = dataset.ApplyUpdates(0);
    if (errors > 0) {
        LogWrite(
            1, kConnectionSource,
            "Update van dataset '" + dataset.Name() + "' mislukt! (" + std::to_string(errors) + " fouten)");
        LogWrite(2, kConnectionSource, dataset.LastApplyError());
    }
    return errors == 0;
}

long long TDataModule::MaxKey(const std::string& table) {
    // A table name cannot be bound as a parameter and goes into the text itself, so anything but a
    // plain identifier is refused first.
    if (!platform::IsPlainIdentifier(table)) {
        throw platform::EDatabaseError(platform::EDatabaseError::Kind::Other,
                                       "MaxKey: not a table name: " + table);
    }
    MaxKeyDataset.Close();
    MaxKeyDataset.SetCommandText("select max(DnKey) Sleutel from " + table);
    MaxKeyDataset.Open();
    // An aggregate without "group by" returns one row even for an empty table, with a null value,
    // so that case passes through AsLargeInt and not through the 0. The result is the highest key
    // present, not the next one.
    const long long key = MaxKeyDataset.IsEmpty() ? 0 : MaxKeyDataset.FieldByName("Sleutel").AsLargeInt();
    MaxKeyDataset.Close();
    return key;
}

void TDataModule::ExecuteSql(const std::string& sql, const TDbParams& params) {
    // Successive commands share this one dataset. Clearing the parameters keeps values of the
    // previous command, whose names may not occur in the new text, out of this one.
    ExecuteSqlDataset.Close();
    ExecuteSqlDataset.SetCommandText(sql);
    ExecuteSqlDataset.ClearParams();
    for (const auto& p : params) ExecuteSqlDataset.SetParam(p.name, p.value);
    // In a message transaction the statement runs in a savepoint, so a caller
    // that tolerates its failure keeps a usable transaction.
    // Nobody reads its count: it may be sent with the statements around it.
    Connection.Guarded([&] { ExecuteSqlDataset.Send(); });
}

void TDataModule::InsertRows(const std::string& table, const std::vector<std::string>& columns,
                             const std::vector<std::vector<TDbValue>>& rows) {
    // The names become part of the statement text, so one that is not a plain identifier refuses
    // the whole call before any row is sent.
    bool names = platform::IsPlainIdentifier(table);
    for (const std::string& column : columns) names = names && platform::IsPlainIdentifier(column);
    if (!names) {
        throw platform::EDatabaseError(platform::EDatabaseError::Kind::Other,
                                       "InsertRows: not a table or column name: " + table);
    }
    const DatabaseVendor vendor = CurrentVendor();
    const bool oneRowEach = vendor == DatabaseVendor::OracleTns || vendor == DatabaseVendor::OracleNet;
    std::string head = "insert into " + table + " (";
    for (size_t c = 0; c < columns.size(); ++c) head += (c == 0 ? "" : ", ") + columns[c];
    head += ") values ";
    std::string values;
    TDbParams params;
    for (size_t r = 0; r < rows.size(); ++r) {
        // values is empty at the start of each statement, which decides between opening the list
        // and adding a comma.
        values += values.empty() ? "(" : ", (";
        for (size_t c = 0; c < columns.size(); ++c) {
            // Row and column number make each marker unique within the statement: two rows of two
            // columns give (:r0c0, :r0c1), (:r1c0, :r1c1).
            const std::string marker = "r" + std::to_string(r) + "c" + std::to_string(c);
            values += (c == 0 ? ":" : ", :") + marker;
            // A row shorter than columns is filled up with default values, so the markers and
            // parameters stay equal in number; surplus values in a longer row are ignored.
            params.push_back({marker, c < rows[r].size() ? rows[r][c] : TDbValue{}});
        }
        values += ")";
        // For Oracle a statement goes out after each row, otherwise once after the last. Clearing
        // both buffers starts the next statement, and an empty rows list sends nothing.
        if (oneRowEach || r + 1 == rows.size()) {
            ExecuteSql(head + values, params);
            values.clear();
            params.clear();
        }
    }
}

void TDataModule::RefreshDataSet(TClientDataSet& dataset, double key) {
    try {
        // A dataset that is closed stays closed; this never opens one for the first time.
        if (!dataset.Active()) return;
        // Key 0 asks to stay on the current row. Its DNKEY has to be read before Close, while the
        // row is still there; a dataset without that field keeps 0 and is not searched.
        if (key == 0) {
            platform::TField* field = dataset.FindField("DNKEY");
            key = field ? field->AsFloat() : 0;
        }
        dataset.Close();
        Connection.Guarded([&] { dataset.Open(); });
        // If the row has disappeared in the meantime, the first row becomes current. With a key of
        // 0 or less, the position after Open is kept.
        if (key > 0 && !dataset.Locate("DNKEY", key)) dataset.First();
    } catch (const platform::EDatabaseError& e) {
        if (e.IsDatabaseFailure()) throw;
        // Other errors are suppressed; the dataset may be left closed.
    } catch (const std::exception&) {
        // Errors of the dataset (a field, a conversion) are suppressed; the dataset may be left closed.
    }
}

namespace {

// The cast matters where char is signed: a byte of 0x80 or more would be negative there and pass
// the comparison. Empty text counts as ASCII.
bool IsAsciiText(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

// Both steps belong together: settingsSection_ may name a section only while QryInitialisatie
// holds its rows. settingsAscii_ can stay as it is, since the next section load sets it before it
// is read.
void TDataModule::ForgetSettings() {
    QryInitialisatie.Close();
    settingsSection_.reset();
}

// A message reads many items of one section: the section's rows are read once
// and kept open. Items are matched here only where the database's upper() and
// ours agree (ASCII on both sides); any other read asks the database.
namespace {

// One text for both the read-ahead and the later open, so that the two ask for the same query.
const char* const kSettingsOfSection = "select * from TBINITIALISATIE where upper(DVSECTIE) = upper(:sectie)";

}  // namespace

void TDataModule::ReadSettingsAhead(const std::string& section) {
    // A section with other characters is not read through the cache, so its rows would be fetched
    // ahead for nothing.
    if (!IsAsciiText(section)) return;
    // The section is bound as given, not in upper case, just as LocateCachedSetting binds it.
    ReadAhead(kSettingsOfSection, {{"sectie", section}}, "open " + QryInitialisatie.Name());
}

bool TDataModule::LocateCachedSetting(const std::string& section, const std::string& item) {
    if (!IsAsciiText(section) || !IsAsciiText(item)) return false;
    const std::string key = UpperCase(section);
    // Sections differing only in case share a key, so "Mail" after "MAIL" does not read again. The
    // name is reset before the open and set after it, so a failing Open does not leave a section
    // marked as loaded.
    if (settingsSection_ != key) {
        QryInitialisatie.Close();
        settingsSection_.reset();
        QryInitialisatie.SetCommandText(kSettingsOfSection);
        QryInitialisatie.ClearParams();
        QryInitialisatie.SetParam("sectie", section);
        QryInitialisatie.Open();
        settingsSection_ = key;
        settingsAscii_ = true;
        const platform::TField& items = QryInitialisatie.FieldByName("DVITEM");
        // One item name outside ASCII rules out local matching for the whole section, because the
        // database's upper() might equate it with a text that SameText would not.
        for (QryInitialisatie.First(); !QryInitialisatie.Eof(); QryInitialisatie.Next())
            settingsAscii_ = settingsAscii_ && IsAsciiText(items.AsString());
    }
    // ReadSetting then drops the loaded section and queries the single item.
    if (!settingsAscii_) return false;
    // Item and items are ASCII here: SameText compares them as upper case would.
    const platform::TField& field = QryInitialisatie.FieldByName("DVITEM");
    // The search restarts at the first row, since the previous one left the cursor elsewhere. A
    // null item is skipped, as it would not match in SQL either; of several matches the first one
    // delivered counts.
    for (QryInitialisatie.First(); !QryInitialisatie.Eof(); QryInitialisatie.Next()) {
        if (!field.IsNull() && SameText(field.AsString(), item)) return true;
    }
    // Also true without a match: the cursor is then at Eof, and ReadSetting takes the item as
    // missing without asking the database.
    return true;
}

// Fills just the member that belongs to the type code and leaves the others as passed. An unknown
// code returns passed unchanged, though the lookup is still made.
TSettingValue TDataModule::ReadSetting(const std::string& section, const std::string& item,
                                       const std::string& typeCode, TSettingValue passed) {
    bool found = false;
    if (LocateCachedSetting(section, item)) {
        found = !QryInitialisatie.Eof();
    } else {
        // QryInitialisatie is about to hold one item in place of a section, so the cached section
        // must be forgotten first or later reads would search the wrong rows.
        ForgetSettings();
        QryInitialisatie.SetCommandText(
            "select * from TBINITIALISATIE where upper(DVSECTIE) = upper(:sectie) and upper(DVITEM) = "
            "upper(:item)");
        QryInitialisatie.ClearParams();
        QryInitialisatie.SetParam("sectie", section);
        QryInitialisatie.SetParam("item", item);
        QryInitialisatie.Open();
        found = !QryInitialisatie.IsEmpty();
    }
    const std::string code = UpperCase(typeCode);
    TSettingValue result = passed;
    const auto field = [&](const char* name) -> platform::TField& {
        return QryInitialisatie.FieldByName(name);
    };
    // A missing item overwrites the passed value with a default: empty text for S and L, 0 for N1,
    // kMissingN2 for N2 and 1 January 1900 for D.
    if (code == "S") {
        result.text = found ? field("DVSTRING").AsString() : std::string();
    } else if (code == "L") {
        result.text = found ? field("D1LOGIC").AsString() : std::string();
    } else if (code == "N1") {
        result.number = found ? field("DFNUMBER1").AsInteger() : 0;
    } else if (code == "N2") {
        result.number = found ? field("DFNUMBER2").AsFloat() : kMissingN2;
    } else if (code == "D") {
        result.date = found ? field("DDDATUM").AsDateTime() : TDateTime::FromDate(1900, 1, 1);
    }
    // settingsSection_ is empty here only after the single-item query. A cached section stays open
    // for the next item.
    if (!settingsSection_) QryInitialisatie.Close();
    return result;
}

// Each dot becomes a digit 0 and the whole is read as one number: "5.12.3" turns into "501203" and
// gives 501203.
long long TDataModule::VersionNumber(const std::string& version) {
    const std::string digits = ReplaceAll(version, ".", "0");
    long long value = 0;
    const char* begin = digits.data();
    const char* end = digits.data() + digits.size();
    // std::from_chars does not accept a leading plus sign, so it is stepped over.
    if (begin != end && *begin == '+') ++begin;
    const auto result = std::from_chars(begin, end, value);
    // Empty text, overflow and leftover characters all give 0: "5.1b" becomes "501b", where
    // reading stops at the b before the end.
    if (begin == end || result.ec != std::errc() || result.ptr != end) return 0;
    return value;
}

// An installed version that cannot be read as a number counts as 0 and so falls short of any
// requirement above 0.
bool TDataModule::IsDatabaseVersionAtLeast(const std::string& required) {
    const std::string version = DatabaseInfo(DatabaseInfoDataset, SchemaCheckDataset, "DATABASEVERSIE");
    return VersionNumber(version) >= VersionNumber(required);
}

// The datasets share Connection, so a transaction covers what they all do in the meantime.
// TMessageTransaction pairs these calls and rolls back when its scope ends without a commit or
// rollback.
void TDataModule::BeginTransaction() { Connection.BeginTransaction(); }
void TDataModule::Commit() { Connection.Commit(); }
void TDataModule::Rollback() { Connection.Rollback(); }
bool TDataModule::InTransaction() const { return Connection.InTransaction(); }
void TDataModule::LockCaseCodes(const std::string& forMask) { Connection.LockCaseCodes(forMask); }

}  // namespace fenk
