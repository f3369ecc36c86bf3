#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace tolm3 {

struct ProcessResult {
  bool started = false;
  bool timed_out = false;  // killed because it ran longer than allowed
  int exit_code = -1;      // exit status when it exited normally, else -1
  std::string output;      // standard output and standard error together, up to the limit
};

// Runs `program` (a full path) with the argument vector `args` (args[0] is the program's
// name), never through a shell; standard input is /dev/null, the environment is `env`
// ("NAME=value" entries). A program still running after `timeout` is killed. Output past
// `max_output` bytes is read and dropped so that the program never blocks on a full pipe.
ProcessResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                         const std::vector<std::string>& env, std::chrono::milliseconds timeout,
                         std::size_t max_output = 64 * 1024);

// The directory that holds the running program, with a trailing separator; empty when unknown.
std::string ProgramDirectory();

}  // namespace tolm3
