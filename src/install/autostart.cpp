/*
 * Keeps one per-user auto-start entry. AutoStartEntryPath gives the entry's path, and SetAutoStart
 * either deletes that file or writes a Desktop Entry for the program with the autostart key set.
 */
#include "install/autostart.h"

#include <filesystem>
#include <system_error>

#include "install/desktop_entry.h"
#include "install/self_install.h"
#include "platform/desktop.h"
#include "platform/executable.h"
#include "platform/paths.h"
#include "platform/text_codec.h"

namespace tolm3 {

AutoStartPlaces DefaultAutoStartPlaces() {
  return AutoStartPlaces{ExecutablePath(), UserAutostartDir()};
}

std::string AutoStartEntryPath(const AutoStartPlaces& places) {
  if (places.autostart_dir.empty()) return {};
  return places.autostart_dir + "/" + kAutoStartName + ".desktop";
}

void SetAutoStart(bool enable, const AutoStartPlaces& places) {
  const std::string path = AutoStartEntryPath(places);
  // An empty autostart directory gives an empty path, so enabling and disabling both do nothing.
  if (path.empty()) return;
  if (!enable) {
    std::error_code ignored;
    // A missing entry is not an error, because the error code is dropped, so disabling twice stays
    // quiet.
    std::filesystem::remove(path, ignored);
    return;
  }
  if (places.program.empty() || !MakeDirs(places.autostart_dir, 0755)) return;
  DesktopEntry entry;
  entry.name = GbkToUtf8(ShortcutName());
  entry.program = places.program;
  entry.autostart = true;
  WriteLauncherFile(path, DesktopEntryText(entry), /*executable=*/false);
}

void SetAutoStart(bool enable) { SetAutoStart(enable, DefaultAutoStartPlaces()); }

}  // namespace tolm3
