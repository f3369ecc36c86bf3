#pragma once

#include <string>
#include <string_view>

#include "core/session.h"

namespace tolm3 {

// The launcher's name, "校园网宽带认证客户端" (GBK).
const std::string& ShortcutName();
// "已在桌面创建“校园网宽带认证客户端”快捷方式" (GBK), shown once a launcher was saved.
const std::string& ShortcutConfirmation();

// Where the self-install reads and writes; every member is injectable for tests.
struct InstallPlaces {
  std::string program;        // path of the running program; its file name names the copy
  std::string program_image;  // where the program's bytes are read; empty means `program`
  std::string install_dir;    // created when missing
  std::string desktop_dir;    // the user's desktop; not created
};
// The running program (/proc/self/exe), ~/.local/share/tolm3, the XDG desktop directory.
InstallPlaces DefaultInstallPlaces();

// Saves a launcher "<name>.desktop" in `desktop_dir` that starts `target` in target's
// directory, replacing an older one of that name. `name` is GBK. 1 when the file was saved,
// 0 otherwise (no desktop directory, a name that is no file name, a write failure).
int CreateDesktopShortcut(std::string_view name, const std::string& target,
                          const std::string& desktop_dir);
// The same on the user's desktop directory.
int CreateDesktopShortcut(std::string_view name, const std::string& target);

struct SelfInstallOutcome {
  std::string installed_path;  // the copy's path, whether or not this run made it
  bool copied = false;         // false also when a copy was there already
  int shortcut = 0;            // CreateDesktopShortcut's result
};

// Copies the program into the install directory (never replacing a copy that is there),
// then makes the desktop launcher for the copy whether or not the copy worked, and on success
// shows the confirmation through `delivery` (OK button, the application's name as caption).
// Failures are silent. Runs on the UI thread; the caller may ignore the outcome.
SelfInstallOutcome SelfInstall(SessionDelivery& delivery, const InstallPlaces& places);
SelfInstallOutcome SelfInstall(SessionDelivery& delivery);

}  // namespace tolm3
