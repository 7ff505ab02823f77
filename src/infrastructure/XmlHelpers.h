#pragma once
#include <initializer_list>
#include <string>
#include <string_view>

#include "infrastructure/DateTime.h"
#include "infrastructure/ElementTree.h"

namespace fenk {

std::string GetItemText(const TXMLItem* item, std::string_view name);
std::string GetEnvelopePrefix(const TXMLItem* item);
TDateTime XmlDateToDate(std::string_view text);  // zero when empty or not a date
double XmlTextToFloat(std::string_view text);    // 0 when not a number

// The first direct child named name (case ignored), or nullptr; tolerates a null parent.
const TXMLItem* Child(const TXMLItem* parent, std::string_view name);
// Child by a path of names, one look-up per step.
const TXMLItem* ChildPath(const TXMLItem* parent, std::initializer_list<std::string_view> names);

}  // namespace fenk
