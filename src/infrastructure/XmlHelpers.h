#pragma once
#include <string>
#include <string_view>

#include "infrastructure/DateTime.h"
#include "infrastructure/UKelParser.h"

namespace fenk {

std::string GetItemText(const TXMLItem* item, std::string_view name);
std::string GetEnvelopePrefix(const TXMLItem* item);
TDateTime XmlDateToDate(std::string_view text);  // zero when empty or not a date
double XmlTextToFloat(std::string_view text);    // 0 when not a number

}  // namespace fenk
