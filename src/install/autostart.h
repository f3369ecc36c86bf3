#pragma once

#include <string>

namespace tolm3 {

// Name of the auto-start entry: <autostart dir>/tolm3000.desktop.
inline constexpr const char* kAutoStartName = "tolm3000";

// Where the auto-start entry goes and what it starts; injectable for tests.
struct AutoStartPlaces {
  std::string program;        // the running program, not necessarily the installed copy
  std::string autostart_dir;  // created when missing
};
// The running program and $XDG_CONFIG_HOME/autostart of the current user.
AutoStartPlaces DefaultAutoStartPlaces();

// The path of the entry in `places`.
std::string AutoStartEntryPath(const AutoStartPlaces& places);

// enable: writes the per-user auto-start entry that starts `program` when the user's desktop
// session starts (replacing an older entry); otherwise removes it. Failures are silent, as the
// settings page shows none; the record's start_with_system flag is not touched here.
void SetAutoStart(bool enable, const AutoStartPlaces& places);
void SetAutoStart(bool enable);

}  // namespace tolm3
