#pragma once

#include <string>

namespace tolm3 {

// The user's home directory ($HOME, else the password database); empty when unknown.
std::string HomeDir();
// Per-user directory for the settings file, downloads and hand-over files, created mode 0700.
// Never a fixed name in a shared directory. Empty when it cannot be created.
std::string UserCacheDir();
// Where the client installs itself (e.g. ~/.local/share/tolm3), not created here.
std::string UserDataDir();
// Per-user configuration root (e.g. ~/.config), not created here.
std::string UserConfigRoot();
// Creates dir and its parents; the last component gets `mode`. Returns false on failure.
bool MakeDirs(const std::string& dir, unsigned mode);

}  // namespace tolm3
