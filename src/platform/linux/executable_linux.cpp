#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "platform/executable.h"
#include "platform/linux/unique_fd.h"

namespace tolm3 {
namespace {

constexpr const char* kSelfImage = "/proc/self/exe";

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool CopyBytes(int in, int out) {
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    if (!WriteAll(out, buffer, static_cast<size_t>(n))) return false;
  }
}

// Puts `temp` in place as `to` unless `to` exists. A hard link never replaces; file systems
// without hard links get the no-replace rename instead.
bool LinkIntoPlace(const std::string& temp, const std::string& to) {
  if (::link(temp.c_str(), to.c_str()) == 0) return true;
  if (errno == EEXIST) return false;
  return ::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0;
}

}  // namespace

std::string ExecutablePath() {
  std::string path(4096, '\0');
  const ssize_t n = ::readlink(kSelfImage, path.data(), path.size());
  if (n <= 0 || static_cast<size_t>(n) >= path.size()) return {};
  path.resize(static_cast<size_t>(n));
  return path;
}

std::string ExecutableImagePath() { return kSelfImage; }

bool CopyFileNoReplace(const std::string& from, const std::string& to) {
  if (from.empty() || to.empty()) return false;
  struct stat existing {};
  if (::lstat(to.c_str(), &existing) == 0) return false;

  UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st {};
  if (in.get() < 0 || ::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;

  const auto slash = to.rfind('/');
  const std::string dir = slash == std::string::npos ? std::string(".") : to.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? to : to.substr(slash + 1);
  std::string temp = (slash == std::string::npos ? std::string() : dir) + "." + base + ".XXXXXX";
  UniqueFd out(::mkostemp(temp.data(), O_CLOEXEC));
  if (out.get() < 0) return false;

  // Permission bits only: a set-id bit on a copy the user owns would mean something else.
  const bool written = CopyBytes(in.get(), out.get()) && ::fchmod(out.get(), st.st_mode & 0777) == 0 &&
                       ::fsync(out.get()) == 0;
  const bool closed = out.Close();
  const bool placed = written && closed && LinkIntoPlace(temp, to);
  ::unlink(temp.c_str());  // after a link the temporary name is a second name; after a rename it is gone
  return placed;
}

}  // namespace tolm3
