/*
 * Looks for known sharing and proxy programs among running processes and network device
 * descriptions and reports the one found as a small number. The matching is done by pure functions
 * over lists, and the Find functions feed them lists read from the process and device roots.
 */
#include "guard/conflicts.h"

namespace tolm3 {
namespace {

// Only ASCII A-Z are folded; every other byte, GBK included, compares as it is.
char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool StartsWithIgnoringCase(std::string_view text, std::string_view key) {
  // A name shorter than the key cannot match; since only a prefix is compared, "ccproxy.exe.old"
  // still matches the second key.
  if (text.size() < key.size()) return false;
  for (std::size_t i = 0; i < key.size(); ++i) {
    if (AsciiLower(text[i]) != AsciiLower(key[i])) return false;
  }
  return true;
}

}  // namespace

int MatchProcessName(std::string_view name) {
  static constexpr std::string_view kKeys[] = {"sgserv.exe", "CCProxy.exe", "HomeShare.exe"};
  for (int i = 0; i < 3; ++i) {
    // Index plus one, so a name starting with "HomeShare.exe" gives 3.
    if (StartsWithIgnoringCase(name, kKeys[i])) return i + 1;
  }
  return 0;
}

int MatchDriverDescription(std::string_view description) {
  if (description.find("iNetShare") != std::string_view::npos) return 1;
  if (description.find("EasyShare") != std::string_view::npos) return 2;
  return 0;
}

int FirstConflictingProcess(const std::vector<ProcessEntry>& processes) {
  for (const ProcessEntry& p : processes) {
    if (const int found = MatchProcessName(p.name)) return found;
  }
  return 0;
}

int FirstConflictingDriver(const std::vector<NetDevice>& devices) {
  for (const NetDevice& d : devices) {
    // A description of 99 bytes or more is skipped even when it contains a key.
    if (d.description.size() >= kDriverDescriptionLimit) continue;
    if (const int found = MatchDriverDescription(d.description)) return found;
  }
  return 0;
}

int FindConflictingProcess(const std::string& proc_root) {
  const auto processes = ListProcesses(proc_root);
  // A failed listing gives -1, kept apart from 0 so callers can tell no list from no match.
  return processes ? FirstConflictingProcess(*processes) : -1;
}

int FindConflictingDriver(const std::string& sysfs_root) {
  return FirstConflictingDriver(ListNetDevices(sysfs_root));
}

}  // namespace tolm3
