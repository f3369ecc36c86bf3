/*
 * Finds the user's desktop and autostart directories and writes launcher files into them.
 * UserDesktopDir reads user-dirs.dirs under the config root line by line through DesktopDirOfLine
 * and keeps the last valid XDG_DESKTOP_DIR entry; without one it falls back to the home directory
 * plus "/Desktop". WriteLauncherFile writes the content to a hidden temporary file beside the
 * target, then sets its mode, syncs it and renames it over the target. For executable launchers it
 * then records GVfs metadata so that desktop icon views will start them.
 */
#include <fcntl.h>
#include <gio/gio.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "platform/desktop.h"
#include "platform/paths.h"

namespace tolm3 {
namespace {

// Keeps a lone "/" so the root stays a path, while "/home/u//" becomes "/home/u".
std::string WithoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// One line of user-dirs.dirs read the way GLib and xdg-user-dirs read it:
//   XDG_DESKTOP_DIR="$HOME/Schreibtisch"   or   XDG_DESKTOP_DIR="/abs/path"
// with backslash escapes inside the quotes. Other forms (relative paths) are ignored.
std::optional<std::string> DesktopDirOfLine(std::string_view line, const std::string& home) {
  constexpr std::string_view kKey = "XDG_DESKTOP_DIR";
  size_t i = line.find_first_not_of(" \t");
  if (i == std::string_view::npos || line.substr(i, kKey.size()) != kKey) return std::nullopt;
  i = line.find_first_not_of(" \t", i + kKey.size());
  if (i == std::string_view::npos || line[i] != '=') return std::nullopt;
  i = line.find_first_not_of(" \t", i + 1);
  if (i == std::string_view::npos || line[i] != '"') return std::nullopt;
  ++i;
  bool below_home = false;
  // "$HOME" must be followed by '/', the closing quote or the end of the line, so "$HOMEDIR/x" is
  // rejected rather than read as $HOME.
  if (line.substr(i, 5) == "$HOME") {
    if (i + 5 < line.size() && line[i + 5] != '/' && line[i + 5] != '"') return std::nullopt;
    below_home = true;
    i += 5;
  } else if (i >= line.size() || line[i] != '/') {
    return std::nullopt;
  }
  std::string value;
  for (; i < line.size() && line[i] != '"'; ++i) {
    // A backslash makes the next character literal, so \" adds a quote without ending the value; a
    // backslash as the line's last character is kept as is.
    if (line[i] == '\\' && i + 1 < line.size()) ++i;
    value += line[i];
  }
  if (i >= line.size()) return std::nullopt;  // no closing quote
  if (below_home) {
    // Example: XDG_DESKTOP_DIR="$HOME/Schreibtisch/" with home "/home/u" gives
    // "/home/u/Schreibtisch"; with no known home the line is ignored.
    if (home.empty()) return std::nullopt;
    value = home + value;
  }
  return WithoutTrailingSlashes(value);
}

}  // namespace

std::string UserDesktopDir(const std::string& config_home, const std::string& home) {
  std::optional<std::string> found;
  if (!config_home.empty()) {
    std::ifstream in(config_home + "/user-dirs.dirs");
    std::string line;
    while (std::getline(in, line)) {
      if (auto dir = DesktopDirOfLine(line, home)) found = std::move(dir);  // the last one counts
    }
  }
  if (found) return *found;
  // An empty result means the directory is unknown; home "/home/u/" gives "/home/u/Desktop".
  return home.empty() ? std::string() : WithoutTrailingSlashes(home) + "/Desktop";
}

std::string UserDesktopDir() { return UserDesktopDir(UserConfigRoot(), HomeDir()); }

std::string UserAutostartDir() {
  const std::string root = UserConfigRoot();
  // An unknown config root stays empty instead of becoming the relative path "/autostart".
  return root.empty() ? root : root + "/autostart";
}

bool WriteLauncherFile(const std::string& path, std::string_view content, bool executable) {
  const auto slash = path.rfind('/');
  // The temporary name is built from the base name in the same directory, so the path needs a
  // slash and must not end in one.
  if (slash == std::string::npos || slash + 1 == path.size()) return false;
  // Staying in the target's directory keeps the rename on one file system. For example,
  // "/d/app.desktop" gives "/d/.app.desktop.XXXXXX", and mkostemp fills in the X's.
  std::string temp = path.substr(0, slash + 1) + "." + path.substr(slash + 1) + ".XXXXXX";
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return false;

  bool ok = true;
  // Short writes continue from where they stopped and EINTR retries; a write of zero or an error
  // ends the loop as a failure.
  for (size_t done = 0; ok && done < content.size();) {
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<size_t>(n);
  }
  // mkostemp creates the file with mode 0600, so the mode is set here. The sync comes before the
  // rename, so the final name never refers to unwritten data.
  ok = ok && ::fchmod(fd, executable ? 0755 : 0644) == 0 && ::fsync(fd) == 0;
  // Close runs even after an earlier failure, so the descriptor is always released; a close error
  // also fails the write.
  ok = ::close(fd) == 0 && ok;
  // On any failure the temporary file is removed and the existing target is left as it was.
  if (!ok || ::rename(temp.c_str(), path.c_str()) != 0) {
    ::unlink(temp.c_str());
    return false;
  }

  if (executable) {
    // GNOME's desktop icons start an executable launcher only with metadata::trusted; Xfce
    // compares a checksum of the file kept in its metadata. Both live in GVfs metadata, which
    // may be missing (then nothing happens).
    GFile* file = g_file_new_for_path(path.c_str());
    g_file_set_attribute_string(file, "metadata::trusted", "true", G_FILE_QUERY_INFO_NONE,
                                nullptr, nullptr);
    gchar* sum = g_compute_checksum_for_data(G_CHECKSUM_SHA256,
                                             reinterpret_cast<const guchar*>(content.data()),
                                             content.size());
    g_file_set_attribute_string(file, "metadata::xfce-exe-checksum", sum, G_FILE_QUERY_INFO_NONE,
                                nullptr, nullptr);
    g_free(sum);
    g_object_unref(file);
  }
  return true;
}

}  // namespace tolm3
