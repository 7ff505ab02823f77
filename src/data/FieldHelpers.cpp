/*
 * Three setters for dataset fields that choose between Clear and the typed SetAs call by looking
 * at the value.
 */
#include "data/FieldHelpers.h"

namespace fenk {

void SetFieldString(platform::TField& field, std::string_view text) {
    if (text.empty()) {
        field.Clear();
    } else {
        field.SetAsString(text);
    }
}

void SetFieldFloat(platform::TField& field, double value) {
    // -0.0 compares equal to 0.0 and clears too; NaN does not and is stored.
    if (value == 0.0) {
        field.Clear();
    } else {
        field.SetAsFloat(value);
    }
}

void SetFieldInteger(platform::TField& field, long long value) {
    if (value == 0) {
        field.Clear();
    } else {
        field.SetAsInteger(value);
    }
}

}  // namespace fenk
