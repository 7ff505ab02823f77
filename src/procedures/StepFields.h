#pragma once
// Reading and writing the step columns: empty values as std::nullopt, flags
// compared with the whole value.
#include <optional>
#include <string>
#include <string_view>

#include "data/DatasetHelpers.h"
#include "database/ClientDataSet.h"

namespace fenk::steps {

using platform::TClientDataSet;
using platform::TDbParams;
using platform::TDbValue;

// Steps that take part in the chains: ordinary steps and steps that depend on a condition.
inline constexpr const char* kChainCondition = "(DVVOORWAARDEJN = 'N' or DNVOORWAARDE is not null)";

inline std::optional<long long> Int(TClientDataSet& ds, std::string_view field) {
    auto& f = ds.FieldByName(field);
    if (f.IsNull()) return std::nullopt;
    return f.AsLargeInt();
}

inline long long IntOr0(TClientDataSet& ds, std::string_view field) { return Int(ds, field).value_or(0); }

inline std::optional<TDateTime> Date(TClientDataSet& ds, std::string_view field) {
    auto& f = ds.FieldByName(field);
    if (f.IsNull()) return std::nullopt;
    const TDateTime value = f.AsDateTime();
    if (value.IsZero()) return std::nullopt;
    return value;
}

inline std::string Text(TClientDataSet& ds, std::string_view field) {
    auto& f = ds.FieldByName(field);
    return f.IsNull() ? std::string() : f.AsString();
}

inline bool Is(TClientDataSet& ds, std::string_view field, std::string_view flag) {
    return Text(ds, field) == flag;
}

inline void SetDate(TClientDataSet& ds, std::string_view field, std::optional<TDateTime> value) {
    if (value) {
        ds.FieldByName(field).SetAsDateTime(*value);
    } else {
        ds.FieldByName(field).Clear();
    }
}

// Opens on a statement with bound values; database errors reach the caller.
inline void OpenOrRaise(TClientDataSet& ds, const std::string& sql, const TDbParams& params) {
    BindStatement(ds, sql, params);
    ds.Open();
}

// From the last row backwards to the last one that qualifies; the first row
// when none does. Never goes before the first row.
template <typename Predicate>
void SeekBackward(TClientDataSet& ds, Predicate qualifies) {
    ds.Last();
    for (int index = ds.RecordCount() - 1; index > 0 && !qualifies(ds); --index) ds.Prior();
}

}  // namespace fenk::steps
