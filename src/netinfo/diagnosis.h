#pragma once

#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tolm3 {

// The address in canonical dotted decimal form ("10.0.0.1"), or nullopt when the text is not
// exactly four decimal numbers 0..255 separated by dots.
std::optional<std::string> CanonicalIPv4(std::string_view text);

// 1 when the host answered one echo request within about 500 ms, 0 otherwise. Only a dotted
// IPv4 address is pinged; any other text counts as unreachable without running anything.
int PingHost(const std::string& target);

using Pinger = std::function<int(const std::string& target)>;

// The report text (GBK): the session state and whether the server, the gateway and the two
// DNS servers answer. An empty address is not pinged. Pings run one after the other.
std::string RunNetworkDiagnosis(bool session_open, const std::string& server,
                                const std::string& ip, const std::string& gateway,
                                const std::string& dns1, const std::string& dns2,
                                const Pinger& ping = PingHost);

// Where and when a report is filed; tests set both.
struct ReportPlace {
  std::string directory;                 // with a trailing '/'; empty: the program's directory
  std::function<std::tm()> local_time;   // empty: the current local time
};

// "<directory>YYYY-MM-DD.txt" for the given local date.
std::string ReportFilePath(const std::string& directory, const std::tm& local);
// "H:M:S " (no leading zeros) followed by the report.
std::string ReportRecord(const std::tm& local, const std::string& report);

// Appends the dated record to the day's file, as UTF-8. `path` receives the file's path in
// every case. 1 written, 0 the write failed, -1 the file cannot be opened.
int AppendDiagnosisReport(const std::string& report, std::string& path,
                          const ReportPlace& place = {});

}  // namespace tolm3
