#include "netinfo/diagnosis.h"

#include <chrono>
#include <cstdio>

#include "core/ipv4_text.h"
#include "platform/process_run.h"
#include "platform/text_codec.h"

namespace tolm3 {
namespace {

constexpr const char* kPingPrograms[] = {"/bin/ping", "/usr/bin/ping"};
// One echo request; the reply may take 500 ms. The whole run is bounded even if ping stalls
// (e.g. on a slow name service it should never use with -n).
constexpr const char* kReplyWait = "0.5";
constexpr std::chrono::milliseconds kPingTimeLimit{2000};

std::string Word(const Pinger& ping, const std::string& address) {
  if (address.empty()) return Gbk("空");
  return ping(address) == 1 ? Gbk("正常") : Gbk("不通");
}

std::tm NowLocal() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  return local;
}

}  // namespace

std::optional<std::string> CanonicalIPv4(std::string_view text) {
  const std::optional<std::uint32_t> address = ParseDottedQuad(text);
  if (!address) return std::nullopt;
  return FormatDottedQuad(*address);
}

int PingHost(const std::string& target) {
  // Only an address goes on the command line, as an argument of its own, never via a shell.
  std::optional<std::string> address = CanonicalIPv4(target);
  if (!address) return 0;
  for (const char* program : kPingPrograms) {
    ProcessResult run =
        RunProgram(program, {"ping", "-n", "-c", "1", "-W", kReplyWait, *address},
                   {"LC_ALL=C", "PATH=/usr/bin:/bin"}, kPingTimeLimit, 4096);
    if (!run.started) continue;
    return run.exit_code == 0 && run.output.find(" bytes from ") != std::string::npos ? 1 : 0;
  }
  return 0;
}

std::string RunNetworkDiagnosis(bool session_open, const std::string& server,
                                const std::string& ip, const std::string& gateway,
                                const std::string& dns1, const std::string& dns2,
                                const Pinger& ping) {
  const std::string& session = session_open ? Gbk("已登录") : Gbk("未登录");
  std::string server_word;
  if (!server.empty()) server_word = ping(server) == 1 ? Gbk("正常") : Gbk("不通");
  std::string gateway_word = Word(ping, gateway);
  std::string dns1_word = Word(ping, dns1);
  std::string dns2_word = Word(ping, dns2);

  std::string report = Gbk("网络故障检测>>");
  report += "\r\n\t" + session;
  report += "\r\n\t" + Gbk("认证服务器：") + server_word;
  report += "\r\n\t" + Gbk("本机IP:") + ip;
  report += "\r\n\t" + Gbk("网关:") + gateway + "  " + gateway_word;
  report += "\r\n\tDNS1:" + dns1 + "  " + dns1_word;
  report += "\r\n\tDNS2:" + dns2 + "  " + dns2_word;
  report += "\r\n";
  return report;
}

std::string ReportFilePath(const std::string& directory, const std::tm& local) {
  char name[64];
  std::snprintf(name, sizeof name, "%d-%02d-%02d.txt", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday);
  return directory + name;
}

std::string ReportRecord(const std::tm& local, const std::string& report) {
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%d:%d:%d ", local.tm_hour, local.tm_min, local.tm_sec);
  return stamp + report;
}

int AppendDiagnosisReport(const std::string& report, std::string& path, const ReportPlace& place) {
  const std::tm local = place.local_time ? place.local_time() : NowLocal();
  path = ReportFilePath(place.directory.empty() ? ProgramDirectory() : place.directory, local);
  // The file is for people to read on this system, so it is UTF-8 like every text file here.
  const std::string line = GbkToUtf8(ReportRecord(local, report));
  std::FILE* file = std::fopen(path.c_str(), "ae");
  if (!file) return -1;
  bool written = std::fwrite(line.data(), 1, line.size(), file) == line.size();
  written = std::fclose(file) == 0 && written;
  return written ? 1 : 0;
}

}  // namespace tolm3
