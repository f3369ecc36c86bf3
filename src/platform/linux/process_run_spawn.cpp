/*
 * Runs a program with explicit argument and environment lists and captures its stdout and stderr
 * together through one pipe, up to a byte limit. The child is killed if a deadline passes.
 * RunProgram spawns the child, drains the pipe with poll until end of output or time-out, then
 * reaps it. ProgramDirectory gives the running executable's folder.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <climits>

#include "platform/process_run.h"

namespace tolm3 {
namespace {

// Builds the null-terminated array posix_spawn expects. The pointers borrow from strings, which
// must outlive the spawn.
std::vector<char*> CArgv(const std::vector<std::string>& strings) {
  std::vector<char*> argv;
  argv.reserve(strings.size() + 1);
  for (const std::string& s : strings) argv.push_back(const_cast<char*>(s.c_str()));
  argv.push_back(nullptr);
  return argv;
}

}  // namespace

ProcessResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                         const std::vector<std::string>& env, std::chrono::milliseconds timeout,
                         std::size_t max_output) {
  ProcessResult result;
  // args supplies argv including argv[0], so an empty list returns the default result without
  // starting anything.
  if (args.empty()) return result;
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return result;

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDERR_FILENO);
  // The child starts with default signal handling whatever the caller has set up.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<char*> argv = CArgv(args);
  std::vector<char*> envp = CArgv(env);
  pid_t pid = -1;
  int spawned = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(pipe_fds[1]);
  if (spawned != 0) {
    ::close(pipe_fds[0]);
    return result;
  }
  result.started = true;

  const auto deadline = std::chrono::steady_clock::now() + timeout;
  char chunk[4096];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      result.timed_out = true;
      break;
    }
    pollfd pfd{pipe_fds[0], POLLIN, 0};
    int ready = ::poll(&pfd, 1, static_cast<int>(std::min<long long>(left.count(), INT_MAX)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;  // time-out is seen at the top of the loop
    ssize_t got = ::read(pipe_fds[0], chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;  // end of output: the program has closed its side
    // Output beyond max_output is read and dropped so the child never blocks on a full pipe. With
    // max_output 10 and 8 bytes kept, a 4096-byte read adds only 2.
    std::size_t room = max_output - std::min(max_output, result.output.size());
    result.output.append(chunk, std::min(room, static_cast<std::size_t>(got)));
  }
  ::close(pipe_fds[0]);

  // A program that closed its output may still run: the time limit holds for it as well.
  int status = 0;
  while (!result.timed_out) {
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      // exit_code is set only on a normal exit. A child ended by a signal leaves it at its default
      // value.
      if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
      return result;
    }
    if (done < 0 && errno != EINTR) return result;
    if (std::chrono::steady_clock::now() >= deadline) {
      result.timed_out = true;
      break;
    }
    ::usleep(2000);
  }
  ::kill(pid, SIGKILL);
  // This is reached only after a time-out. Following SIGKILL, the blocking wait reaps the child.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return result;
}

std::string ProgramDirectory() {
  char path[PATH_MAX + 1];
  ssize_t length = ::readlink("/proc/self/exe", path, PATH_MAX);
  if (length <= 0) return {};
  std::string full(path, static_cast<std::size_t>(length));
  auto slash = full.rfind('/');
  // The result keeps its trailing slash: "/opt/x/bin/prog" gives "/opt/x/bin/".
  return slash == std::string::npos ? std::string() : full.substr(0, slash + 1);
}

}  // namespace tolm3
