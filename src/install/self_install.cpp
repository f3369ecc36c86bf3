/*
 * Installs the running program for the current user. SelfInstall copies the program's bytes into
 * the install directory under its own file name. CreateDesktopShortcut then writes an executable
 * launcher on the desktop that starts that copy in its own directory. Names stay GBK inside the
 * program and are turned into UTF-8 only where a file is written.
 */
#include "install/self_install.h"

#include "install/desktop_entry.h"
#include "platform/desktop.h"
#include "platform/executable.h"
#include "platform/paths.h"
#include "platform/text_codec.h"

namespace tolm3 {
namespace {

// Used for the copy's name only when the running program's path cannot be read.
constexpr const char* kFallbackProgramName = "tolm3";

}  // namespace

const std::string& ShortcutName() { return Gbk("校园网宽带认证客户端"); }

const std::string& ShortcutConfirmation() {
  return Gbk("已在桌面创建“校园网宽带认证客户端”快捷方式");
}

InstallPlaces DefaultInstallPlaces() {
  InstallPlaces places;
  places.program = ExecutablePath();
  places.program_image = ExecutableImagePath();
  places.install_dir = UserDataDir();
  places.desktop_dir = UserDesktopDir();
  return places;
}

int CreateDesktopShortcut(std::string_view name, const std::string& target,
                          const std::string& desktop_dir) {
  // These inputs are checked before any conversion, so an empty target or desktop directory
  // returns 0 without touching the disk.
  if (desktop_dir.empty() || target.empty()) return 0;
  // Launcher files and their names are UTF-8 on a Linux desktop.
  const std::string name_utf8 = GbkToUtf8(name);
  const std::string file_name = LauncherFileName(name_utf8);
  if (file_name.empty()) return 0;

  DesktopEntry entry;
  entry.name = name_utf8;
  entry.program = target;
  entry.working_dir = DirectoryOf(target);
  // A desktop path that already ends in a slash is used as it is, so the path gets no double
  // slash.
  const std::string path =
      (desktop_dir.back() == '/' ? desktop_dir : desktop_dir + "/") + file_name;
  return WriteLauncherFile(path, DesktopEntryText(entry), /*executable=*/true) ? 1 : 0;
}

int CreateDesktopShortcut(std::string_view name, const std::string& target) {
  return CreateDesktopShortcut(name, target, UserDesktopDir());
}

SelfInstallOutcome SelfInstall(SessionDelivery& delivery, const InstallPlaces& places) {
  SelfInstallOutcome outcome;
  if (places.install_dir.empty()) return outcome;
  // The result is not checked; a directory that cannot be made shows up later as a failed copy.
  MakeDirs(places.install_dir, 0755);

  std::string name = BaseNameOf(places.program);
  // BaseNameOf gives an empty name when the program path is empty or ends with a slash.
  if (name.empty()) name = kFallbackProgramName;
  outcome.installed_path = places.install_dir + "/" + name;
  const std::string& image = places.program_image.empty() ? places.program : places.program_image;
  // With no program_image the bytes are read from the program path itself.
  if (!image.empty()) outcome.copied = CopyFileNoReplace(image, outcome.installed_path);

  // The launcher points at the install path even when this run copied nothing, since an earlier
  // copy may already be there.
  outcome.shortcut = CreateDesktopShortcut(ShortcutName(), outcome.installed_path, places.desktop_dir);
  if (outcome.shortcut == 1) {
    delivery.MessageBox(ShortcutConfirmation(), {}, MsgIcon::kNone, MsgButtons::kOk);
  }
  return outcome;
}

SelfInstallOutcome SelfInstall(SessionDelivery& delivery) {
  return SelfInstall(delivery, DefaultInstallPlaces());
}

}  // namespace tolm3
