#pragma once

#include <string>

namespace tolm3 {

// Starts `program` directly (never through a shell) with no arguments besides its own name,
// in a session of its own, and does not wait for it. False when it could not be started.
bool LaunchDetached(const std::string& program);

// Full path of the running program file; empty when it cannot be read.
std::string CurrentProgramPath();

}  // namespace tolm3
