#pragma once

#include <string>
#include <string_view>

namespace tolm3 {

// The user's desktop directory, as `xdg-user-dir DESKTOP` would name it: XDG_DESKTOP_DIR from
// <config_home>/user-dirs.dirs when set there to "$HOME/..." or an absolute path, else
// <home>/Desktop. The directory is not created and need not exist. Empty without a home.
std::string UserDesktopDir(const std::string& config_home, const std::string& home);
// The same for the current user ($XDG_CONFIG_HOME or ~/.config, $HOME).
std::string UserDesktopDir();

// Where per-user auto-start entries live ($XDG_CONFIG_HOME/autostart); not created here.
std::string UserAutostartDir();

// Writes a launcher file atomically (temporary file beside it, then renamed over any old one),
// readable by all, executable when `executable` is set. An executable launcher is also marked
// trusted for the file managers and desktops that keep such a mark, so that a double click
// starts it instead of asking; that mark is best effort. False when the file was not written.
bool WriteLauncherFile(const std::string& path, std::string_view content, bool executable);

}  // namespace tolm3
