/*
 * Lists processes by scanning the numeric directories under a proc-style root and reading each
 * one's comm file, and returns them sorted by pid. An unreadable root yields nullopt.
 */
#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "platform/process_list.h"

namespace tolm3 {

std::optional<std::vector<ProcessEntry>> ListProcesses(const std::string& proc_root) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::directory_iterator it(proc_root, ec);
  if (ec) return std::nullopt;
  std::vector<ProcessEntry> processes;
  // An iteration error ends the scan, and the entries collected so far are still returned.
  for (fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
    const std::string dir = it->path().filename().string();
    int pid = 0;
    const auto [last, err] = std::from_chars(dir.data(), dir.data() + dir.size(), pid);
    // Entries that are not wholly a positive decimal number, such as "self" or "12a", are skipped
    // as non-processes.
    if (err != std::errc{} || last != dir.data() + dir.size() || pid <= 0) continue;
    // comm holds the name the kernel keeps (at most 15 bytes); a process that ended meanwhile
    // simply has none.
    std::ifstream in(it->path() / "comm");
    std::string name;
    if (!in || !std::getline(in, name) || name.empty()) continue;
    processes.push_back({pid, std::move(name)});
  }
  std::sort(processes.begin(), processes.end(),
            [](const ProcessEntry& a, const ProcessEntry& b) { return a.pid < b.pid; });
  return processes;
}

}  // namespace tolm3
