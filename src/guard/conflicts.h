#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/net_devices.h"
#include "platform/process_list.h"

namespace tolm3 {

// Process scan results: -1 list not obtained, 0 none, 1 "sgserv.exe", 2 "CCProxy.exe",
// 3 "HomeShare.exe". Driver scan results: 0 none, 1 "iNetShare" (told as HomeShare),
// 2 "EasyShare".

// Keys in order; the name must begin with a key, ASCII letter case ignored.
int MatchProcessName(std::string_view name);
// "iNetShare" before "EasyShare", anywhere in the text, letter case exact.
int MatchDriverDescription(std::string_view description);

// Descriptions this long or longer were never readable where the scan comes from (99 bytes
// with the terminator); they count as no match.
inline constexpr std::size_t kDriverDescriptionLimit = 99;

// The first process in list order that matches decides.
int FirstConflictingProcess(const std::vector<ProcessEntry>& processes);
// The first device in list order whose readable description matches decides.
int FirstConflictingDriver(const std::vector<NetDevice>& devices);

// The scans over the running system (fixture roots in tests).
int FindConflictingProcess(const std::string& proc_root = "/proc");
int FindConflictingDriver(const std::string& sysfs_root = "/sys");

}  // namespace tolm3
