#pragma once

#include <string>

namespace tolm3 {

// Full path of the running program file, as the system resolved it when the program started.
// Empty when it cannot be found out.
std::string ExecutablePath();

// A path from which the bytes of the running program can be read even when its file has been
// replaced or removed since the start (on Linux /proc/self/exe).
std::string ExecutableImagePath();

// Copies `from` to `to` without ever replacing an existing `to`: the bytes go into a temporary
// file beside `to`, which gets the permission bits of `from` and is then linked into place,
// so nobody sees a half-written program. False when `to` already exists or on any failure;
// no temporary file is left behind.
bool CopyFileNoReplace(const std::string& from, const std::string& to);

}  // namespace tolm3
