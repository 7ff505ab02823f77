#pragma once
// The module's own file and the version information embedded in it.
#include <string>

namespace fenk {

// The version text of this release, as the version block in the module file carries it.
inline constexpr const char* kModuleFileVersion = "3.0.4.3";

// The FileVersion of a file's version block, found through its translation table
// (language and code page); "" when the path is empty, the file cannot be read or
// carries no version block.
std::string FileVersionText(const std::string& path);

// The full path of the file this code was loaded from (the module, not the host
// program); "" when it cannot be found.
std::string ModuleFilePath();
// Its file name, with extension and without directory.
std::string ModuleFileName();
// For code linked into a test program: the module file to pretend to be ("" undoes it).
void SetModuleFilePath(std::string path);

}  // namespace fenk
