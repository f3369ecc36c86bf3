/*
 * Finds per-user cache, data and config locations from the XDG variables, falling back to folders
 * under the home directory. XdgDir supplies the root, callers append the program's folder, and
 * only the cache path is created and limited to its owner.
 */
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/paths.h"

namespace tolm3 {
namespace {

std::string XdgDir(const char* var, const char* fallback_below_home) {
  // Only an absolute value counts. An unset, empty or relative value falls back to the path below
  // home.
  if (const char* v = std::getenv(var); v && *v == '/') return v;
  std::string home = HomeDir();
  if (home.empty()) return {};
  return home + "/" + fallback_below_home;
}

}  // namespace

std::string HomeDir() {
  if (const char* h = std::getenv("HOME"); h && *h) return h;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return {};
}

bool MakeDirs(const std::string& dir, unsigned mode) {
  if (dir.empty()) return false;
  // The search starts past index 0 so a leading slash is skipped. For "/a/b" this makes "/a" at
  // 0755, then "/a/b" at mode, and a level that already exists is accepted.
  for (size_t pos = 1; pos != std::string::npos;) {
    pos = dir.find('/', pos);
    std::string part = dir.substr(0, pos);
    if (pos != std::string::npos) ++pos;
    bool last = pos == std::string::npos || pos >= dir.size();
    if (mkdir(part.c_str(), last ? mode : 0755) != 0 && errno != EEXIST) return false;
    if (last) break;
  }
  struct stat st {};
  return stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string UserCacheDir() {
  std::string root = XdgDir("XDG_CACHE_HOME", ".cache");
  if (root.empty()) return {};
  std::string dir = root + "/tolm3";
  if (!MakeDirs(dir, 0700)) return {};
  // An existing directory from an older run may be wider; the password file lives here.
  chmod(dir.c_str(), 0700);
  return dir;
}

std::string UserDataDir() {
  std::string root = XdgDir("XDG_DATA_HOME", ".local/share");
  return root.empty() ? root : root + "/tolm3";
}

std::string UserConfigRoot() { return XdgDir("XDG_CONFIG_HOME", ".config"); }

}  // namespace tolm3
