#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>
#include <thread>

#include "platform/process_launch.h"

extern char** environ;

namespace tolm3 {

bool LaunchDetached(const std::string& program) {
  if (program.empty()) return false;

  posix_spawnattr_t attr;
  if (posix_spawnattr_init(&attr) != 0) return false;
  // Its own session, so that it survives our exit; default signal handling and an empty mask,
  // whatever this process has set for its own threads.
  sigset_t empty, all;
  sigemptyset(&empty);
  sigfillset(&all);
  short flags = POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  bool ok = posix_spawnattr_setflags(&attr, flags) == 0 &&
            posix_spawnattr_setsigmask(&attr, &empty) == 0 &&
            posix_spawnattr_setsigdefault(&attr, &all) == 0;

  pid_t pid = -1;
  if (ok) {
    // No shell and no arguments: argv holds the program's own path only.
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    ok = posix_spawn(&pid, program.c_str(), nullptr, &attr, argv, environ) == 0;
  }
  posix_spawnattr_destroy(&attr);
  if (!ok) return false;

  // Reap it when it ends so that no zombie is left behind while we still run.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return true;
}

std::string CurrentProgramPath() {
  char buffer[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof buffer) return {};
  return std::string(buffer, static_cast<size_t>(n));
}

}  // namespace tolm3
