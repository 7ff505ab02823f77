/*
 * Holds the result of a statement in memory, lets the program move through, filter and edit it,
 * and writes the edits back as INSERT, UPDATE and DELETE statements. Open passes the result to
 * Fill, which makes the fields, converts the values and builds the list of visible rows. Edit or
 * Insert selects a row for editing, TField writes into it, Post enters it in the change log, and
 * ApplyUpdates sends that log row by row. Fields hold no values themselves: they read whichever
 * row Impl::Current names, so cursor, editing and calcRow decide what a field shows. Close
 * discards changes that were not applied.
 */
#include "database/ClientDataSet.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <exception>
#include <limits>

#include "database/DbStatementText.h"
#include "infrastructure/TextHelpers.h"

namespace fenk::platform {

namespace {

// The whole text, spaces around it and a leading '+' allowed, as a number.
template <class T>
std::optional<T> NumberOfText(std::string_view text) {
    const std::string trimmed = TrimSpaces(text);
    std::string_view digits = trimmed;
    // The parser from_chars does not accept a leading plus sign, so it is taken off first.
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    T v{};
    const auto result = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    // The parser must have used up the whole text: " 42 " gives 42, but "12abc" stops at the
    // letter and gives nothing, as do empty text and a number too large for the type.
    if (digits.empty() || result.ec != std::errc() || result.ptr != digits.data() + digits.size())
        return std::nullopt;
    return v;
}

std::optional<long long> IntegerOfText(std::string_view text) { return NumberOfText<long long>(text); }
std::optional<double> FloatOfText(std::string_view text) { return NumberOfText<double>(text); }

// Writes the shortest text that reads back as the same double, with a point whatever the locale:
// 0.1 becomes "0.1". That form of a double fits easily in 64 characters.
std::string FloatText(double v) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof(buffer), v);
    return std::string(buffer, result.ptr);
}

// Gives neither FixedString nor a calculated field; those come from DefineFields.
TFieldType FieldTypeOf(TResultColumn::Type type) {
    switch (type) {
        case TResultColumn::Type::Integer:
            return TFieldType::Integer;
        case TResultColumn::Type::Float:
            return TFieldType::Float;
        case TResultColumn::Type::DateTime:
            return TFieldType::DateTime;
        case TResultColumn::Type::String:
            break;
    }
    return TFieldType::String;
}

// A value in the representation of its field's type; a value that cannot be
// converted stays as it is (the accessors report it). Taken by value: a value
// moved in that needs no conversion is handed on without a copy.
TDbValue Coerce(TDbValue value, TFieldType type) {
    if (IsNull(value)) return value;
    switch (type) {
        case TFieldType::Integer:
            // Rounds to the nearest whole number, with halves going to the even one in the default
            // rounding mode: 2.5 becomes 2 and 3.5 becomes 4.
            if (const auto* d = std::get_if<double>(&value))
                return static_cast<long long>(std::nearbyint(*d));
            if (const auto* s = std::get_if<std::string>(&value)) {
                // Empty text in a number or date field means null. Text that cannot be converted
                // falls through and is returned unchanged, which SetValue later recognises as an
                // error.
                if (s->empty()) return TNull{};
                if (auto v = IntegerOfText(*s)) return *v;
            }
            return value;
        case TFieldType::Float:
            if (const auto* i = std::get_if<long long>(&value)) return static_cast<double>(*i);
            if (const auto* s = std::get_if<std::string>(&value)) {
                if (s->empty()) return TNull{};
                if (auto v = FloatOfText(*s)) return *v;
            }
            return value;
        case TFieldType::DateTime:
            if (const auto* s = std::get_if<std::string>(&value)) {
                if (s->empty()) return TNull{};
                if (auto v = TDateTime::Parse(*s)) return *v;
            }
            if (const auto* d = std::get_if<double>(&value)) return TDateTime(*d);
            return value;
        case TFieldType::String:
        case TFieldType::FixedString:
            if (const auto* i = std::get_if<long long>(&value)) return std::to_string(*i);
            if (const auto* d = std::get_if<double>(&value)) return FloatText(*d);
            if (const auto* t = std::get_if<TDateTime>(&value)) return t->ToSql();
            // Fixed-length text is held without its trailing spaces, so values compare equal
            // whether or not the database padded them; AsString puts the padding back.
            if (const auto* s = std::get_if<std::string>(&value); s && type == TFieldType::FixedString)
                return StripTrailing(*s, ' ');
            return value;
    }
    return value;
}

// The same as value = Coerce(std::move(value), type), without moving a
// value that is already in the representation of its field's type.
inline void CoerceInPlace(TDbValue& value, TFieldType type) {
    switch (type) {
        case TFieldType::Integer:
            if (std::holds_alternative<long long>(value)) return;
            break;
        case TFieldType::Float:
            if (std::holds_alternative<double>(value)) return;
            break;
        case TFieldType::DateTime:
            if (std::holds_alternative<TDateTime>(value)) return;
            break;
        case TFieldType::String:
            if (std::holds_alternative<std::string>(value)) return;
            break;
        case TFieldType::FixedString:
            if (auto* s = std::get_if<std::string>(&value)) {
                // For "ab  " the last other character is at 1, so the text is cut from 2 on. Text
                // of spaces alone has no such character and becomes empty.
                const std::size_t last = s->find_last_not_of(' ');
                s->erase(last == std::string::npos ? 0 : last + 1);
                return;
            }
            break;
    }
    // Null matches none of the types tested above and must stay null, so it leaves here without a
    // conversion.
    if (IsNull(value)) return;
    value = Coerce(std::move(value), type);
}

// Field names equal but for the case of ASCII letters, as SameText compares
// them: a few instructions a character and none for a name of another length.
bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const char x = a[i];
        const char y = b[i];
        if (x == y) continue;
        // Setting this bit turns an upper-case letter into its lower-case form, but it also makes
        // pairs such as '@' and '`' equal. The range test after it therefore accepts the match for
        // letters only.
        const char folded = static_cast<char>(x | 0x20);
        if (folded != static_cast<char>(y | 0x20) || folded < 'a' || folded > 'z') return false;
    }
    return true;
}

// A hash of a field name that names equal by SameName share: its length
// and four characters (the first, the middle one and the last two), each
// folded as a letter would be. Column names of one table differ mostly in
// their length or at their end.
std::size_t NameHash(std::string_view name) {
    const std::size_t n = name.size();
    if (n == 0) return 0;
    // Characters that are not letters may fold together here. That costs an extra comparison at
    // most, as a name found through the hash is still compared in full.
    const auto folded = [&](std::size_t i) { return static_cast<std::size_t>(name[i] | 0x20); };
    std::size_t h = (n << 16) ^ (folded(n - 1) << 8) ^ folded(0);
    if (n > 2) h = h * 31 + folded(n - 2);
    h = h * 31 + folded(n / 2);
    // A small table picks its slot by the lowest bits, while the last character was placed from
    // bit 8 up. The shift brings it down, so names that differ at their end tend to get different
    // slots.
    return h ^ (h >> 7);
}

// Two nulls are equal here, unlike in SQL, and null differs from empty text. Whole numbers and
// floating point numbers are compared by value, so 1 equals 1.0; other values of different types
// are unequal.
bool ValuesEqual(const TDbValue& a, const TDbValue& b) {
    if (IsNull(a) || IsNull(b)) return IsNull(a) && IsNull(b);
    const auto number = [](const TDbValue& v) -> std::optional<double> {
        if (const auto* i = std::get_if<long long>(&v)) return static_cast<double>(*i);
        if (const auto* d = std::get_if<double>(&v)) return *d;
        return std::nullopt;
    };
    const auto na = number(a), nb = number(b);
    if (na && nb) return *na == *nb;
    return a == b;
}

}  // namespace

// One cached row: the values as they are now and as they were read. Most
// rows are only read: the values as read are copied aside only when the row
// is first edited or deleted, until then they are the values themselves.
struct TClientDataSet::Row {
    // The status decides which statement WriteRow makes. An inserted row that is edited again
    // before it is applied stays Inserted, so it still becomes a single INSERT with its latest
    // values.
    enum class Status { Unchanged, Inserted, Modified, Deleted };
    std::vector<TDbValue> values;
    std::vector<bool> rewrite;  // columns written by the next apply even when unchanged
    Status status = Status::Unchanged;

    // Until a copy exists this refers to the current values themselves, so a comparison with them
    // finds no change. KeepOriginal must run before the first value is altered.
    const std::vector<TDbValue>& Original() const { return keptOriginal ? original : values; }
    // true when the values were copied aside now, so that they equal the values.
    bool KeepOriginal() {
        // A second edit keeps the first copy: the original must stay what the database holds until
        // the change has been applied.
        if (keptOriginal) return false;
        original = values;
        keptOriginal = true;
        return true;
    }
    // The values are now what the database holds.
    void Stored() {
        // Drops the copy, which makes the current values the basis for the next comparison.
        original.clear();
        keptOriginal = false;
    }

private:
    std::vector<TDbValue> original;
    bool keptOriginal = false;
};

struct TClientDataSet::Impl {
    // These outlive Close. When the list is empty, the fields follow the columns of each result.
    std::vector<TFieldDef> fixedDefs;  // DefineFields
    // The steps of this dataset's statements, as errors name them: composed
    // at the first statement of each kind.
    std::string openStep;
    std::string executeStep;
    std::string applyStep;
    static const std::string& Step(std::string& step, const char* verb, const std::string& name) {
        if (step.empty()) step = verb + name;
        return step;
    }
    std::vector<std::unique_ptr<TField>> fields;
    // The fields by name, made at the first look-up after the fields changed:
    // open addressing over NameHash, each slot a field index or -1; of fields
    // with equal names only the first is entered.
    std::vector<int> fieldIndex;
    bool fieldsIndexed = false;
    // The field names in upper case, one after the other: databases that
    // fold names give them in lower case, the program writes them in upper case.
    std::string upperText;
    // These are views into upperText, so changing that text without rebuilding them would leave
    // them pointing at wrong or freed characters. IndexFields rebuilds both together.
    std::vector<std::string_view> upperNames;

    // Must be called whenever the fields are replaced, since the index holds their positions and
    // would otherwise lead to the wrong field or past the end.
    void FieldsChanged() { fieldsIndexed = false; }
    void IndexFields() {
        std::size_t length = 0;
        for (const auto& field : fields) length += field->FieldName().size();
        upperText.clear();
        upperText.reserve(length);
        for (const auto& field : fields) {
            for (char c : field->FieldName())
                upperText.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
        }
        upperNames.clear();
        std::size_t start = 0;
        for (const auto& field : fields) {
            upperNames.emplace_back(upperText.data() + start, field->FieldName().size());
            start += field->FieldName().size();
        }
        // The size is a power of two, so that a mask can replace a division, and at least twice
        // the number of fields: 9 fields give 32 slots. The empty slots this leaves are what ends
        // a search for an unknown name.
        std::size_t size = 8;
        while (size < fields.size() * 2) size *= 2;
        fieldIndex.assign(size, -1);
        for (std::size_t f = 0; f < fields.size(); ++f) {
            const std::string_view name = upperNames[f];
            for (std::size_t slot = NameHash(name) & (size - 1);; slot = (slot + 1) & (size - 1)) {
                if (fieldIndex[slot] < 0) {
                    fieldIndex[slot] = static_cast<int>(f);
                    break;
                }
                // A later field of the same name is left out, so the index finds the first one, as
                // the comparison in turn does for a narrow result.
                if (upperNames[fieldIndex[slot]] == name) break;
            }
        }
        fieldsIndexed = true;
    }
    // Fields of a narrow result are found by comparing their names in turn,
    // which costs less than making their index.
    static constexpr std::size_t kIndexedFields = 8;
    // Returns null for an unknown name. The pointer is good until Fill makes the fields anew,
    // which happens when the columns or the defined fields change.
    TField* FindField(std::string_view name) {
        if (fields.size() <= kIndexedFields) {
            for (const auto& field : fields) {
                if (field->FieldName() == name || SameName(field->FieldName(), name)) return field.get();
            }
            return nullptr;
        }
        if (!fieldsIndexed) IndexFields();
        const std::size_t mask = fieldIndex.size() - 1;
        for (std::size_t slot = NameHash(name) & mask;; slot = (slot + 1) & mask) {
            const int f = fieldIndex[slot];
            if (f < 0) return nullptr;
            // Names written as the field's or in upper case need no folding.
            if (upperNames[f] == name || fields[f]->FieldName() == name || SameName(upperNames[f], name))
                return fields[f].get();
        }
    }
    std::pair<std::string, std::string> tableOfStatement;  // a statement text and StatementTable of it
    // What the fields were made from: kept for the next open while it holds.
    enum class TFieldSource { None, FixedDefs, Columns } fieldSource = TFieldSource::None;
    // Fixed fields: the result columns they were last matched with, and for
    // each field its column (-1 when absent).
    std::vector<std::string> matchedColumns;
    std::vector<int> source;
    std::vector<std::shared_ptr<Row>> rows;     // the cache, in statement order
    std::vector<std::shared_ptr<Row>> visible;  // rows passing the filter
    // Rows with a change not yet applied, in the order in which they entered the log. It shares
    // ownership, so a deleted row lives on here after it has left rows and visible.
    std::vector<std::shared_ptr<Row>> changeLog;
    size_t cursor = 0;
    bool bof = true;
    // Both ends are flags set by the moves and not worked out from cursor: at the end, cursor
    // still stands on the last row.
    bool eof = true;
    TDbParams params;
    std::optional<long long> lastInsertedKey;
    std::optional<THeldKey> lastHeldKey;
    bool lastInsertApplied = false;
    std::string lastApplyError;
    std::shared_ptr<Row> editing;      // row in Edit or Insert state
    std::vector<TDbValue> editBackup;  // its values before Edit, unless restoreFromOriginal
    bool restoreFromOriginal = false;  // the original values were copied at this Edit: they are the backup
    std::shared_ptr<Row> calcRow;      // row whose calculated fields are being computed

    // The row that fields read. A row being calculated or filtered comes first, so that event
    // handlers see it and not the cursor's row; then the row being edited, which for a new row is
    // in no list yet; then the row at the cursor. Null means there is no row.
    Row* Current() {
        if (calcRow) return calcRow.get();
        if (editing) return editing.get();
        if (visible.empty() || cursor >= visible.size()) return nullptr;
        return visible[cursor].get();
    }
};

// ---------------------------------------------------------------- TField

TField::TField(TClientDataSet& owner, int index, TFieldDef def)
    : owner_(owner), index_(index), def_(std::move(def)) {}

// Without a current row this gives null instead of an error, so fields of a closed or empty
// dataset read as empty text or 0. The result refers into the row and should not be held across a
// move, an edit or a close.
const TDbValue& TField::Value() const {
    static const TDbValue kNull = TNull{};
    const auto* row = owner_.impl_->Current();
    if (!row || index_ >= static_cast<int>(row->values.size())) return kNull;
    return row->values[index_];
}

bool TField::IsNull() const { return platform::IsNull(Value()); }

std::string TField::AsString() const {
    const TDbValue& v = Value();
    std::string text;
    if (const auto* s = std::get_if<std::string>(&v)) {
        text = *s;
    } else if (const auto* i = std::get_if<long long>(&v)) {
        text = std::to_string(*i);
    } else if (const auto* d = std::get_if<double>(&v)) {
        text = FloatText(*d);
    } else if (const auto* t = std::get_if<TDateTime>(&v)) {
        // A zero date is shown as empty text.
        text = t->IsZero() ? std::string() : t->ToSql();
    }
    // Pads to the defined length: "ab" in a field of size 5 is returned with three spaces after
    // it. Null stays empty, and a longer text is not cut.
    if (def_.type == TFieldType::FixedString && def_.size > 0 && !platform::IsNull(v)) {
        const auto length = static_cast<int>(text.size());
        if (length < def_.size) text.append(def_.size - length, ' ');
    }
    return text;
}

// Null and empty text give 0, while text that is not a whole number raises an error. A floating
// point value is rounded, but a date loses its fraction, so the time of day does not carry it to
// the next day.
long long TField::AsLargeInt() const {
    const TDbValue& v = Value();
    if (const auto* i = std::get_if<long long>(&v)) return *i;
    if (const auto* d = std::get_if<double>(&v)) return static_cast<long long>(std::nearbyint(*d));
    if (const auto* s = std::get_if<std::string>(&v)) {
        if (s->empty()) return 0;
        if (auto i = IntegerOfText(*s)) return *i;
        throw EConvertError("'" + *s + "' is not a valid integer value (field " + def_.name + ")");
    }
    if (const auto* t = std::get_if<TDateTime>(&v)) return static_cast<long long>(t->Value());
    return 0;
}

int TField::AsInteger() const {
    const long long v = AsLargeInt();
    // A value such as 3000000000 raises an error here; the cast below would otherwise turn it into
    // a different number.
    if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max()) {
        throw EConvertError(std::to_string(v) + " is out of range for a 32-bit integer (field " + def_.name +
                            ")");
    }
    return static_cast<int>(v);
}

double TField::AsFloat() const {
    const TDbValue& v = Value();
    if (const auto* d = std::get_if<double>(&v)) return *d;
    if (const auto* i = std::get_if<long long>(&v)) return static_cast<double>(*i);
    if (const auto* s = std::get_if<std::string>(&v)) {
        if (s->empty()) return 0;
        if (auto d = FloatOfText(*s)) return *d;
        throw EConvertError("'" + *s + "' is not a valid floating point value (field " + def_.name + ")");
    }
    if (const auto* t = std::get_if<TDateTime>(&v)) return t->Value();
    return 0;
}

// Null and empty text give a default TDateTime. Numbers are taken as the numeric value of a date,
// the counterpart of what AsFloat returns for one.
TDateTime TField::AsDateTime() const {
    const TDbValue& v = Value();
    if (const auto* t = std::get_if<TDateTime>(&v)) return *t;
    if (const auto* s = std::get_if<std::string>(&v)) {
        if (s->empty()) return {};
        if (auto t = TDateTime::Parse(*s)) return *t;
        throw EConvertError("'" + *s + "' is not a valid date and time (field " + def_.name + ")");
    }
    if (const auto* d = std::get_if<double>(&v)) return TDateTime(*d);
    if (const auto* i = std::get_if<long long>(&v)) return TDateTime(static_cast<double>(*i));
    return {};
}

// Changes the value in the row without marking the row as changed; Post finds the changes by
// comparison. All setters and Clear pass through here, so they share its checks and conversions.
// The new value is stored last, which leaves the old one in place when a check fails.
void TField::SetValue(TDbValue value) {
    auto& impl = *owner_.impl_;
    TClientDataSet::Row* row = nullptr;
    // While a row is being calculated or filtered, the dataset need not be in edit mode, but the
    // stored columns are closed to handlers, so that a calculation cannot alter data unnoticed.
    if (impl.calcRow) {
        if (!def_.calculated)
            throw EDataSetError(owner_.Name() + ": only calculated fields can be set while calculating");
        row = impl.calcRow.get();
    } else {
        if (owner_.state_ != TDataSetState::Edit && owner_.state_ != TDataSetState::Insert) {
            throw EDataSetError(owner_.Name() + ": dataset not in edit or insert mode (field " + def_.name +
                                ")");
        }
        row = impl.editing.get();
    }
    TDbValue coerced = Coerce(std::move(value), def_.type);
    // Empty text stays as it is in an ordinary text field and becomes null in the other types.
    // Fixed-length text of spaces alone has been stripped to empty by now and so also becomes
    // null.
    if (const auto* s = std::get_if<std::string>(&coerced);
        s && s->empty() && def_.type != TFieldType::String) {
        coerced = TNull{};
    }
    // Text that is still text after Coerce could not be converted to the field's number or date
    // type.
    if (def_.type != TFieldType::String && def_.type != TFieldType::FixedString &&
        std::holds_alternative<std::string>(coerced)) {
        throw EConvertError("'" + std::get<std::string>(coerced) + "' is not a valid value for field " +
                            def_.name);
    }
    row->values[index_] = std::move(coerced);
}

void TField::SetAsString(std::string_view value) { SetValue(std::string(value)); }
void TField::SetAsInteger(long long value) { SetValue(value); }
void TField::SetAsFloat(double value) { SetValue(value); }
void TField::SetAsDateTime(TDateTime value) { SetValue(value); }
void TField::Clear() { SetValue(TNull{}); }

// ---------------------------------------------------------------- TClientDataSet

TClientDataSet::TClientDataSet(std::string name, TDatabaseConnection* connection)
    : name_(std::move(name)), connection_(connection), impl_(std::make_unique<Impl>()) {}

// Defined here because destroying the owned Impl needs its complete type, which is known only in
// this source file.
TClientDataSet::~TClientDataSet() = default;

// Rows already open are not affected, but ApplyUpdates takes its table from the text as it stands
// then. A new text set between Open and ApplyUpdates can therefore send the changes to another
// table.
void TClientDataSet::SetCommandText(std::string_view sql) { commandText_.assign(sql); }

// A name already present, in whatever case, gets the new value instead of a second entry.
// Parameters survive Close, so a statement with other parameters needs ClearParams first.
void TClientDataSet::SetParam(const std::string& name, TDbValue value) {
    for (TDbParam& p : impl_->params) {
        if (SameText(p.name, name)) {
            p.value = std::move(value);
            return;
        }
    }
    impl_->params.push_back({name, std::move(value)});
}

void TClientDataSet::ClearParams() { impl_->params.clear(); }

// Takes effect at the next open: resetting the source makes Fill build the fields again from these
// definitions.
void TClientDataSet::DefineFields(std::vector<TFieldDef> defs) {
    impl_->fixedDefs = std::move(defs);
    impl_->fieldSource = Impl::TFieldSource::None;
}

// Does nothing on an open dataset, so a new statement needs Close first. BeforeOpen runs before
// the text and parameters are read and can still change them. Since Fill sets the state, a query
// that fails leaves the dataset closed.
void TClientDataSet::Open() {
    if (Active()) return;
    if (!connection_) throw EDataSetError(name_ + ": no connection");
    if (BeforeOpen) BeforeOpen(*this);
    TResultSet rs =
        connection_->Query(commandText_, impl_->params, Impl::Step(impl_->openStep, "open ", name_));
    Fill(std::move(rs.columns), std::move(rs.rows));
}

// Opens with the statement's columns but no rows, so that rows can be inserted and applied without
// reading the table's contents.
void TClientDataSet::OpenForInsert() {
    if (Active()) return;
    if (!connection_) throw EDataSetError(name_ + ": no connection");
    if (BeforeOpen) BeforeOpen(*this);
    Fill(connection_->ResultColumns(commandText_, impl_->params, Impl::Step(impl_->openStep, "open ", name_)),
         {});
}

// Turns a result into fields and cached rows in three steps: keep or make the fields, work out
// which column feeds which field, then move the values in. The existing TField objects are kept
// where possible, so that pointers to them still work after the same statement is opened again.
void TClientDataSet::Fill(std::vector<TResultColumn> columns, std::vector<std::vector<TDbValue>> rows) {
    Impl& impl = *impl_;
    impl.rows.clear();
    impl.changeLog.clear();
    impl.editing.reset();
    bool fieldsMade = false;
    if (!impl.fixedDefs.empty()) {
        // The fixed fields stay from one open to the next; where they come
        // from is looked up again when the statement's columns changed.
        if (impl.fieldSource != Impl::TFieldSource::FixedDefs) {
            impl.fields.clear();
            for (const TFieldDef& def : impl.fixedDefs)
                impl.fields.push_back(
                    std::make_unique<TField>(*this, static_cast<int>(impl.fields.size()), def));
            impl.fieldSource = Impl::TFieldSource::FixedDefs;
            impl.FieldsChanged();
            fieldsMade = true;
        }
        // Fields just made have no column mapping yet, so the names are compared only when the
        // fields were kept.
        bool sameColumns = !fieldsMade && impl.matchedColumns.size() == columns.size();
        for (size_t c = 0; c < columns.size() && sameColumns; ++c)
            sameColumns = impl.matchedColumns[c] == columns[c].name;
        if (!sameColumns) {
            impl.source.clear();
            for (const TFieldDef& def : impl.fixedDefs) {
                // A calculated field, or one whose name the result lacks, keeps -1 and starts as
                // null in each row. With repeated column names the first match is used.
                int column = -1;
                for (size_t c = 0; c < columns.size() && !def.calculated; ++c) {
                    if (SameText(columns[c].name, def.name)) {
                        column = static_cast<int>(c);
                        break;
                    }
                }
                impl.source.push_back(column);
            }
            impl.matchedColumns.clear();
            for (const TResultColumn& column : columns) impl.matchedColumns.push_back(column.name);
        }
    } else {
        // A statement opened again gives the same columns: its fields are kept.
        bool same = impl.fieldSource == Impl::TFieldSource::Columns && impl.fields.size() == columns.size();
        for (size_t c = 0; c < columns.size() && same; ++c) {
            const TField& f = *impl.fields[c];
            same = f.FieldName() == columns[c].name && f.DataType() == FieldTypeOf(columns[c].type);
        }
        if (!same) {
            impl.fields.clear();
            for (size_t c = 0; c < columns.size(); ++c) {
                // The name is moved out of the column here; from this point on only the number of
                // columns is used.
                TFieldDef def{std::move(columns[c].name), FieldTypeOf(columns[c].type), 0, false};
                impl.fields.push_back(std::make_unique<TField>(*this, static_cast<int>(c), std::move(def)));
            }
            impl.fieldSource = Impl::TFieldSource::Columns;
            impl.FieldsChanged();
            impl.source.clear();
            for (size_t c = 0; c < columns.size(); ++c) impl.source.push_back(static_cast<int>(c));
            impl.matchedColumns.clear();
        }
    }
    const std::vector<int>& source = impl.source;
    const size_t fieldCount = impl.fields.size();
    std::vector<TFieldType> types(fieldCount);
    for (size_t f = 0; f < fieldCount; ++f) types[f] = impl.fields[f]->DataType();
    // Fields in the order of the result columns take each row's values as
    // they are, converted where they must be.
    bool inColumnOrder = fieldCount == columns.size();
    for (size_t f = 0; f < fieldCount && inColumnOrder; ++f) inColumnOrder = source[f] == static_cast<int>(f);
    // Otherwise a result column that feeds one field is moved into it, one
    // that feeds several is copied.
    std::vector<int> uses(columns.size(), 0);
    // When two defined fields name the same column, its count is 2 and both get a copy. Moving the
    // value for the first would leave nothing for the second.
    for (int c : source) {
        if (c >= 0) ++uses[static_cast<size_t>(c)];
    }
    impl.rows.reserve(rows.size());
    for (auto& values : rows) {
        auto row = std::make_shared<Row>();
        if (inColumnOrder && values.size() == fieldCount) {
            row->values = std::move(values);
            for (size_t f = 0; f < fieldCount; ++f) CoerceInPlace(row->values[f], types[f]);
        } else {
            row->values.reserve(fieldCount);
            for (size_t f = 0; f < fieldCount; ++f) {
                const int c = source[f];
                if (c < 0) {
                    row->values.emplace_back(TNull{});
                } else if (uses[static_cast<size_t>(c)] == 1) {
                    row->values.push_back(std::move(values[c]));
                    CoerceInPlace(row->values.back(), types[f]);
                } else {
                    row->values.push_back(Coerce(values[c], types[f]));
                }
            }
        }
        impl.rows.push_back(std::move(row));
    }
    // The state must be set before the handlers run and before First, which refuses a closed
    // dataset.
    state_ = TDataSetState::Browse;
    // Calculated values are filled in before the filter runs, so that OnFilterRecord can use them.
    if (OnCalcFields &&
        std::any_of(impl.fields.begin(), impl.fields.end(), [](auto& f) { return f->Calculated(); })) {
        for (auto& row : impl.rows) CalculateRow(row);
    }
    RebuildVisible(nullptr);
    First();
}

// Drops the rows along with any edit or logged change that was not applied. The fields, the
// parameters and the statement text stay for the next open.
void TClientDataSet::Close() {
    state_ = TDataSetState::Inactive;
    impl_->rows.clear();
    impl_->visible.clear();
    impl_->changeLog.clear();
    impl_->editing.reset();
    impl_->calcRow.reset();
    impl_->cursor = 0;
    impl_->bof = impl_->eof = true;
}

long long TClientDataSet::Execute() {
    if (!connection_) throw EDataSetError(name_ + ": no connection");
    return connection_->Execute(commandText_, impl_->params,
                                Impl::Step(impl_->executeStep, "execute ", name_));
}

void TClientDataSet::Send() {
    if (!connection_) throw EDataSetError(name_ + ": no connection");
    connection_->Send(commandText_, impl_->params, Impl::Step(impl_->executeStep, "execute ", name_));
}

void TClientDataSet::CalculateRow(const std::shared_ptr<Row>& row) {
    if (!OnCalcFields) return;
    bool any = false;
    for (auto& f : impl_->fields) any = any || f->Calculated();
    if (!any) return;
    // Makes field reads and writes in the handler go to this row. It must be cleared on an error
    // too, or later reads would keep showing this row whatever the cursor does.
    impl_->calcRow = row;
    try {
        OnCalcFields(*this);
    } catch (const std::exception&) {
        impl_->calcRow.reset();
        throw;
    }
    impl_->calcRow.reset();
}

// Tests each row against the filter again and puts the cursor on keep if that row is still shown,
// otherwise on the first visible row. The filter handler reads its fields through calcRow, in the
// same way as a calculation.
void TClientDataSet::RebuildVisible(const std::shared_ptr<Row>& keep) {
    Impl& impl = *impl_;
    impl.visible.clear();
    for (auto& row : impl.rows) {
        if (Filtered && OnFilterRecord) {
            impl.calcRow = row;
            bool shown = false;
            try {
                shown = OnFilterRecord(*this);
            } catch (const std::exception&) {
                impl.calcRow.reset();
                throw;
            }
            impl.calcRow.reset();
            if (!shown) continue;
        }
        impl.visible.push_back(row);
    }
    impl.cursor = 0;
    if (keep) {
        auto it = std::find(impl.visible.begin(), impl.visible.end(), keep);
        if (it != impl.visible.end()) impl.cursor = static_cast<size_t>(it - impl.visible.begin());
    }
    impl.bof = impl.visible.empty();
    impl.eof = impl.visible.empty();
}

void TClientDataSet::First() {
    CheckBrowse("First");
    impl_->cursor = 0;
    impl_->bof = true;
    impl_->eof = impl_->visible.empty();
}

void TClientDataSet::Last() {
    CheckBrowse("Last");
    impl_->cursor = impl_->visible.empty() ? 0 : impl_->visible.size() - 1;
    impl_->bof = impl_->visible.empty();
    impl_->eof = true;
}

// A move off the first (last) row leaves the beginning (end) even when it
// runs into the other end, so only a dataset without rows is at both.
void TClientDataSet::Next() {
    CheckBrowse("Next");
    if (impl_->eof) return;
    impl_->bof = false;
    // With a single row, Next leaves the cursor where it is and sets only eof, so the fields still
    // show that row at the end.
    if (impl_->cursor + 1 < impl_->visible.size()) {
        ++impl_->cursor;
    } else {
        impl_->eof = true;
    }
}

void TClientDataSet::Prior() {
    CheckBrowse("Prior");
    if (impl_->bof) return;
    impl_->eof = false;
    if (impl_->cursor > 0) {
        --impl_->cursor;
    } else {
        impl_->bof = true;
    }
}

// A closed dataset reports both ends, so a loop that runs until Eof stops at once instead of
// failing.
bool TClientDataSet::Eof() const { return !Active() || impl_->eof; }
bool TClientDataSet::Bof() const { return !Active() || impl_->bof; }
bool TClientDataSet::IsEmpty() const { return !Active() || impl_->visible.empty(); }
int TClientDataSet::RecordCount() const { return Active() ? static_cast<int>(impl_->visible.size()) : 0; }

// Searches the visible rows from the first one, whatever the cursor's position, and leaves the
// cursor alone when nothing matches. An unknown field name raises an error.
bool TClientDataSet::Locate(std::string_view fieldName, const TDbValue& value) {
    CheckBrowse("Locate");
    TField* field = FindField(fieldName);
    if (!field) throw EDataSetError(name_ + ": field '" + std::string(fieldName) + "' not found");
    const int index = static_cast<int>(
        std::find_if(impl_->fields.begin(), impl_->fields.end(), [&](auto& f) { return f.get() == field; }) -
        impl_->fields.begin());
    // Converted once to the field's type, so the text "42" finds the number 42 in an integer
    // field.
    const TDbValue wanted = Coerce(value, field->DataType());
    for (size_t i = 0; i < impl_->visible.size(); ++i) {
        if (ValuesEqual(impl_->visible[i]->values[index], wanted)) {
            impl_->cursor = i;
            impl_->bof = false;
            impl_->eof = false;
            return true;
        }
    }
    return false;
}

int TClientDataSet::FieldCount() const { return static_cast<int>(impl_->fields.size()); }

TField& TClientDataSet::Fields(int index) {
    if (index < 0 || index >= FieldCount()) throw EDataSetError(name_ + ": field index out of range");
    return *impl_->fields[index];
}

TField* TClientDataSet::FindField(std::string_view name) { return impl_->FindField(name); }

// For columns that must exist: an unknown name raises an error, where FindField returns null.
TField& TClientDataSet::FieldByName(std::string_view name) {
    TField* f = FindField(name);
    if (!f) throw EDataSetError(name_ + ": field '" + std::string(name) + "' not found");
    return *f;
}

// Checks only that the dataset is open; the Edit and Insert states pass as well.
void TClientDataSet::CheckBrowse(const char* operation) const {
    if (!Active()) throw EDataSetError(name_ + ": cannot perform " + operation + " on a closed dataset");
}

// An edit still open is posted first. The new row is held by editing alone until Post, so it is
// not yet counted or visible, and Cancel discards it by letting go of it.
void TClientDataSet::Insert() {
    CheckBrowse("Insert");
    if (state_ != TDataSetState::Browse) Post();
    auto row = std::make_shared<Row>();
    row->values.assign(impl_->fields.size(), TNull{});
    row->status = Row::Status::Inserted;
    impl_->editing = row;
    state_ = TDataSetState::Insert;
}

// Calling this during an edit or insert changes nothing, so the backup still holds the values from
// before the first call.
void TClientDataSet::Edit() {
    CheckBrowse("Edit");
    if (state_ != TDataSetState::Browse) return;
    Row* current = impl_->Current();
    if (!current) throw EDataSetError(name_ + ": cannot edit an empty dataset");
    impl_->editing = impl_->visible[impl_->cursor];
    // A row edited for the first time since it was read or stored is
    // restored by Cancel from the copy of its values taken now; another
    // keeps a copy of its values before this edit.
    impl_->restoreFromOriginal = impl_->editing->KeepOriginal();
    if (impl_->restoreFromOriginal) {
        impl_->editBackup.clear();
    } else {
        // For a row read as 1 and posted as 2, this backup holds 2 while the original stays 1.
        // Cancel must go back to 2, and the later UPDATE still has to look for 1.
        impl_->editBackup = current->values;
    }
    state_ = TDataSetState::Edit;
}

void TClientDataSet::Post() {
    if (state_ != TDataSetState::Edit && state_ != TDataSetState::Insert) return;
    std::shared_ptr<Row> row = impl_->editing;
    impl_->editing.reset();
    if (state_ == TDataSetState::Insert) {
        // A new row goes to the end of the cache, wherever the cursor stood.
        impl_->rows.push_back(row);
        impl_->changeLog.push_back(row);
    } else if (row->status == Row::Status::Unchanged) {
        bool changed = false;
        // Compared with the values as read, so a field set to the value it already had does not
        // put the row in the log. Rows already Modified or Inserted are in the log and are not
        // entered twice.
        for (size_t i = 0; i < row->values.size() && !changed; ++i) changed = Written(*row, i);
        if (changed) {
            row->status = Row::Status::Modified;
            impl_->changeLog.push_back(row);
        }
    }
    state_ = TDataSetState::Browse;
    // The calculated fields are brought up to date before the filter looks at them. The cursor
    // then follows the posted row, or goes to the first visible one if the filter now hides it.
    // AfterPost comes last and finds the dataset browsing again.
    CalculateRow(row);
    RebuildVisible(row);
    impl_->bof = impl_->eof = impl_->visible.empty();
    if (AfterPost) AfterPost(*this);
}

// Marks a column to be written even though its value is unchanged. The mark also makes Post log a
// row that has no other change.
void TClientDataSet::RewriteField(std::string_view name) {
    if (state_ != TDataSetState::Edit) throw EDataSetError(name_ + ": RewriteField outside Edit");
    const TField& field = FieldByName(name);
    auto& row = *impl_->editing;
    row.rewrite.resize(row.values.size(), false);
    for (size_t i = 0; i < impl_->fields.size(); ++i) {
        if (impl_->fields[i].get() == &field) row.rewrite[i] = true;
    }
}

// Post uses this to decide whether a row changed and WriteRow to choose the columns of the UPDATE,
// so both judge alike. Calculated fields have no column in the table and are left out even when
// marked.
bool TClientDataSet::Written(const Row& row, size_t column) const {
    if (impl_->fields[column]->Calculated()) return false;
    const bool forced = column < row.rewrite.size() && row.rewrite[column];
    return forced || !ValuesEqual(row.values[column], row.Original()[column]);
}

void TClientDataSet::Cancel() {
    if (state_ == TDataSetState::Edit && impl_->editing) {
        impl_->editing->values = impl_->restoreFromOriginal ? impl_->editing->Original() : impl_->editBackup;
        // Without a posted change, the rewrite marks can only come from the cancelled edit and go
        // with it. A Modified row keeps them, since an earlier posted edit may have set them.
        if (impl_->editing->status == Row::Status::Unchanged) impl_->editing->rewrite.clear();
    }
    impl_->editing.reset();
    if (state_ != TDataSetState::Inactive) state_ = TDataSetState::Browse;
}

void TClientDataSet::Delete() {
    CheckBrowse("Delete");
    // The new row has not been posted, so discarding it is enough and the row at the cursor stays.
    if (state_ == TDataSetState::Insert) {
        Cancel();
        return;
    }
    Cancel();
    if (impl_->visible.empty()) throw EDataSetError(name_ + ": cannot delete from an empty dataset");
    std::shared_ptr<Row> row = impl_->visible[impl_->cursor];
    const size_t position = impl_->cursor;
    auto& log = impl_->changeLog;
    // The database does not know this row yet, so removing its log entry cancels the insert and no
    // statement is sent.
    if (row->status == Row::Status::Inserted) {
        log.erase(std::remove(log.begin(), log.end(), row), log.end());
    } else {
        // A Modified row is already in the log. Its entry now counts as a delete, so the earlier
        // changes are not sent first.
        if (row->status == Row::Status::Unchanged) log.push_back(row);
        row->KeepOriginal();
        row->status = Row::Status::Deleted;
    }
    impl_->rows.erase(std::remove(impl_->rows.begin(), impl_->rows.end(), row), impl_->rows.end());
    RebuildVisible(nullptr);
    // The row after the deleted one moves into its place. After deleting the last of three rows,
    // position 2 becomes 1, the new last row.
    if (!impl_->visible.empty()) impl_->cursor = std::min(position, impl_->visible.size() - 1);
    if (AfterDelete) AfterDelete(*this);
}

int TClientDataSet::ChangeCount() const { return static_cast<int>(impl_->changeLog.size()); }

std::optional<long long> TClientDataSet::LastInsertedKey() const { return impl_->lastInsertedKey; }
std::optional<THeldKey> TClientDataSet::LastHeldKey() const { return impl_->lastHeldKey; }
bool TClientDataSet::LastInsertApplied() const { return impl_->lastInsertApplied; }
const std::string& TClientDataSet::LastApplyError() const { return impl_->lastApplyError; }

// The column DNKEY is taken as the row's key; -1 means that the result has none.
int TClientDataSet::KeyFieldIndex() const {
    const TField* key = impl_->FindField("DNKEY");
    return key ? key->index_ : -1;
}

// The condition that finds a row as it was read: by DNKEY and by the values
// the written columns had, or by all its columns when there is no DNKEY.
std::string TClientDataSet::RowCondition(const Row& row, const std::vector<int>& columns,
                                         TDbParams& params) const {
    const std::vector<TDbValue>& original = row.Original();
    std::vector<int> where;
    const int key = KeyFieldIndex();
    if (key >= 0 && !IsNull(original[key])) where.push_back(key);
    // Including the old values of the changed columns makes the UPDATE miss a row in which someone
    // else changed one of them. Changes by others to the remaining columns do not prevent it.
    for (int c : columns) {
        if (c != key) where.push_back(c);
    }
    // Without a usable key, all stored columns together must identify the row.
    if (key < 0 || IsNull(original[key])) {
        where.clear();
        for (size_t i = 0; i < impl_->fields.size(); ++i) {
            if (!impl_->fields[i]->Calculated()) where.push_back(static_cast<int>(i));
        }
    }
    std::string sql;
    for (int c : where) {
        const TField& f = *impl_->fields[c];
        if (!sql.empty()) sql += " AND ";
        // In SQL a comparison with "= NULL" is not true for any row, so null needs its own form.
        if (IsNull(original[c])) {
            sql += f.FieldName() + " IS NULL";
        } else {
            // The number continues from the parameters already present, which keeps the names
            // apart. If one column X changed in a row with a key, the statement reads SET X = :n1
            // WHERE DNKEY = :o2 AND X = :o3.
            const std::string marker = "o" + std::to_string(params.size() + 1);
            sql += f.FieldName() + " = :" + marker;
            params.push_back({marker, original[c]});
        }
    }
    return sql;
}

// The columns whose new texts are not plain ASCII: where a character the
// database cannot store must be.
std::string TClientDataSet::NonAsciiColumns(const Row& row) const {
    std::string names;
    for (size_t i = 0; i < impl_->fields.size(); ++i) {
        const auto* s = std::get_if<std::string>(&row.values[i]);
        // For an inserted row every text is new; for other rows only the changed ones can have
        // caused the error.
        if (!s || (row.status != Row::Status::Inserted && ValuesEqual(row.values[i], row.Original()[i])))
            continue;
        if (std::any_of(s->begin(), s->end(),
                        [](char c) { return static_cast<unsigned char>(c) >= 0x80 || c == 0; })) {
            names += (names.empty() ? "" : ", ") + impl_->fields[i]->FieldName();
        }
    }
    return names;
}

void TClientDataSet::ApplyRow(Row& row, const std::string& table) {
    try {
        WriteRow(row, table);
    } catch (const EDatabaseError& e) {
        // An encoding error that does not name a column is raised again with the likely columns
        // added. Other errors, and those that already contain the word, go on as they are. The
        // kind is passed along, so that ApplyUpdates can still judge the new error by it.
        if (!e.IsEncodingError() || std::string_view(e.what()).find(" column ") != std::string_view::npos)
            throw;
        const std::string columns = NonAsciiColumns(row);
        throw EDatabaseError(
            e.kind(), std::string(e.what()) + (columns.empty() ? "" : " (column " + columns + ")"), true);
    }
}

void TClientDataSet::WriteRow(Row& row, const std::string& table) {
    const std::string& step = Impl::Step(impl_->applyStep, "apply ", name_);
    const auto& fields = impl_->fields;
    if (row.status == Row::Status::Inserted) {
        TDbParams values;
        for (size_t i = 0; i < fields.size(); ++i) {
            // A null value is left out of the INSERT, so the database fills in the column's
            // default if it has one.
            if (fields[i]->Calculated() || IsNull(row.values[i])) continue;
            values.push_back({fields[i]->FieldName(), row.values[i]});
        }
        std::optional<long long> key;
        if (InsertKeysHeld) {
            impl_->lastHeldKey = connection_->InsertHoldingKey(table, std::move(values), step);
            key = impl_->lastHeldKey->value;
        } else {
            key = InsertKeysWanted ? connection_->InsertReturningKey(table, std::move(values), step)
                                   : connection_->InsertOrSend(table, std::move(values), step);
        }
        // Set before the key is looked at, because an insert can succeed without returning a key.
        impl_->lastInsertApplied = true;
        if (!key) return;
        const int keyIndex = KeyFieldIndex();
        // The new key goes into the cached row, so a later update or delete of that row can find
        // it by DNKEY.
        if (keyIndex >= 0) row.values[keyIndex] = Coerce(*key, fields[keyIndex]->DataType());
        impl_->lastInsertedKey = key;
        return;
    }
    TDbParams params;
    std::string sql;
    std::string tableStep;
    if (row.status == Row::Status::Modified) {
        std::vector<int> changed;
        std::string set;
        for (size_t i = 0; i < fields.size(); ++i) {
            if (!Written(row, i)) continue;
            if (const auto* text = std::get_if<std::string>(&row.values[i])) {
                // Checked before anything is sent, so that the error can name the exact column.
                const std::string reason = UnstorableTextReason(*text);
                if (!reason.empty()) {
                    throw EDatabaseError(
                        EDatabaseError::Kind::Other,
                        step + " (table " + table + "): column " + fields[i]->FieldName() + ": " + reason,
                        true);
                }
            }
            if (tableStep.empty()) tableStep = step + " (table " + table + ")";
            connection_->CheckTextWidth(table, fields[i]->FieldName(), row.values[i], tableStep);
            changed.push_back(static_cast<int>(i));
            const std::string marker = "n" + std::to_string(params.size() + 1);
            set += (set.empty() ? "" : ", ") + fields[i]->FieldName() + " = :" + marker;
            params.push_back({marker, row.values[i]});
        }
        // A row edited twice may be back at its original values. It is still marked Modified, but
        // there is nothing to write.
        if (changed.empty()) return;
        sql = "UPDATE " + table + " SET " + set + " WHERE " + RowCondition(row, changed, params);
    } else {
        // With no changed columns passed, a row with a key is deleted by that key alone, even if
        // its other columns have changed since it was read.
        sql = "DELETE FROM " + table + " WHERE " + RowCondition(row, {}, params);
    }
    // The count is checked where the statement runs, or when it is sent with others.
    connection_->Send(sql, params, step,
                      step + " (table " + table + "): the row was changed or deleted by another user");
}

// Sends the logged changes in order and returns how many were refused. An edit still open is
// posted first. The results of the last insert are reset on each call, but lastApplyError is not,
// so its text belongs to this call only when the return value is above 0.
int TClientDataSet::ApplyUpdates(int maxErrors) {
    if (!connection_) throw EDataSetError(name_ + ": no connection");
    if (state_ == TDataSetState::Edit || state_ == TDataSetState::Insert) Post();
    impl_->lastInsertedKey.reset();
    impl_->lastHeldKey.reset();
    impl_->lastInsertApplied = false;
    if (impl_->changeLog.empty()) return 0;
    // The table name is worked out again only when the statement text has changed.
    if (impl_->tableOfStatement.first != commandText_)
        impl_->tableOfStatement = {commandText_, StatementTable(commandText_)};
    const std::string& table = impl_->tableOfStatement.second;
    // The name becomes part of the SQL text and cannot be bound as a parameter, so anything but a
    // plain identifier is rejected.
    if (!IsPlainIdentifier(table)) throw EDataSetError(name_ + ": no table to apply the changes to");
    int errors = 0;
    // The loop works on a copy because each handled row is removed from the real log.
    auto log = impl_->changeLog;
    for (auto& row : log) {
        try {
            // Each row has its own guard, so one refused row does not undo the rows applied before
            // it.
            connection_->Guarded([&] { ApplyRow(*row, table); });
        } catch (const EDatabaseError& e) {
            // An error that is not a refusal ends the call at once. The row at hand and those
            // after it stay in the log for another attempt.
            if (!e.IsRefusal()) throw;
            impl_->lastApplyError = e.what();
            ++errors;
        }
        // Applied or refused, the change leaves the log: a refused row is
        // reported once and not sent again with the next apply.
        impl_->changeLog.erase(std::remove(impl_->changeLog.begin(), impl_->changeLog.end(), row),
                               impl_->changeLog.end());
        row->status = Row::Status::Unchanged;
        row->Stored();
        row->rewrite.clear();
        // A negative maxErrors sets no limit, 0 stops at the first refusal and 2 at the third.
        // Rows not reached stay in the log.
        if (errors > maxErrors && maxErrors >= 0) break;
    }
    return errors;
}

}  // namespace fenk::platform
