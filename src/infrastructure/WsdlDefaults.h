#pragma once

namespace fenk {

// The placeholder namespace of the WSDL when FENK.INI names none.
inline constexpr const char* kDefaultTargetNameSpace = "http://tempuri.org/";

}  // namespace fenk
