#pragma once
// The process's limit of open files, which bounds how many connections the
// host can hold.
#include <cstdint>

namespace fenk::host {

// Raises the soft limit to the hard one (a service manager's default soft
// limit is often far below it); returns the soft limit in force afterwards.
std::uint64_t RaiseFileLimit();

// Connections to serve by default: the limit less a reserve of 128 files for
// the database, the log and the modules; half the limit when it is too small
// for that reserve.
int DefaultMaxConnections(std::uint64_t fileLimit);

}  // namespace fenk::host
