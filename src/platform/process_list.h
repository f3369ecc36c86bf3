#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tolm3 {

struct ProcessEntry {
  int pid = 0;
  std::string name;  // the program's name as the system records it (programs under Wine included)
};

// The running processes in ascending id order; processes whose name cannot be read are left
// out. Empty optional when the list itself cannot be obtained. Tests pass a fixture root.
std::optional<std::vector<ProcessEntry>> ListProcesses(const std::string& proc_root = "/proc");

}  // namespace tolm3
