#pragma once
// Personal data kept out of the log: what a logged text shows of a person.
#include <string>
#include <string_view>

namespace fenk {

// The text with every personal value replaced by "***":
// - the contents of the StUF-BG elements that carry a citizen service number,
//   names, a date of birth, address parts, telephone and fax numbers, e-mail
//   and gender (BG:bsn, BG:inp.bsn, BG:geslachtsnaam, BG:straatnaam, ...), as
//   markup and as the escaped markup of a SOAP parameter (&lt;BG:bsn&gt;);
// - the values a database error quotes: the bound values of a statement
//   ('with :name="value"') and the parenthesised values of DETAIL lines.
// Element names are matched by their local name, whatever the prefix; an
// element whose end tag is missing (a cut-off text) is hidden to the end.
std::string MaskPersonalData(std::string_view text);

}  // namespace fenk
