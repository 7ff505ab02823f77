#pragma once
// Fields of a query string or an application/x-www-form-urlencoded body.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fenk {

using TFormFields = std::vector<std::pair<std::string, std::string>>;

TFormFields ParseFormFields(std::string_view text);
std::string FormValue(const TFormFields& fields, std::string_view name);  // "" when absent
std::string UrlEncode(std::string_view text);

}  // namespace fenk
