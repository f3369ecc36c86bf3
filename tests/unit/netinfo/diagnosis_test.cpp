/*
 * Tests the address checker, the process runner, the ping wrapper, and the network diagnosis
 * report with its daily log file. The RunProgram cases start real /bin/echo and /bin/sh children
 * to check argument passing, exit status, timeouts and output limits. The PingHost cases check
 * that text which is not a canonical IPv4 address never leads to a ping. RunNetworkDiagnosis is
 * driven by FakePinger, and its GBK-encoded report is compared after GbkToUtf8.
 * AppendDiagnosisReport gets a ReportPlace with a fixed clock, so the daily file name and the time
 * prefix are known in advance.
 */
#include "netinfo/diagnosis.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "platform/process_run.h"
#include "platform/text_codec.h"
#include "support/temp_dir.h"

namespace tolm3 {
namespace {

using namespace std::chrono_literals;

// Reads the whole file in binary mode, so CRLF line endings are compared exactly.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Each of the four parts must be one to three decimal digits with a value no greater than 255, and
// nothing else may appear. Spaces, a trailing newline, hex, an empty part or a host name all fail,
// and leading zeros are dropped from the result.
TEST(CanonicalIPv4Test, OnlyFourDecimalNumbersPass) {
  const std::map<std::string, std::optional<std::string>> cases = {
      {"10.0.0.1", "10.0.0.1"},
      {"255.255.255.255", "255.255.255.255"},
      {"010.001.0.00", "10.1.0.0"},  // decimal, never octal as inet_aton would read it
      {"1.2.3.4 & rm -rf ~", std::nullopt},
      {"1.2.3.4;reboot", std::nullopt},
      {"-c 9 1.2.3.4", std::nullopt},
      {"1.2.3", std::nullopt},
      {"1.2.3.4.5", std::nullopt},
      {"256.1.1.1", std::nullopt},
      {"1.2.3.0004", std::nullopt},
      {" 1.2.3.4", std::nullopt},
      {"1.2.3.4\n", std::nullopt},
      {"1..3.4", std::nullopt},
      {"0x7f.0.0.1", std::nullopt},
      {"localhost", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(CanonicalIPv4(text), expected) << text;
}

// The arguments contain shell syntax; echo printing them unchanged and the marker file staying
// absent show that no shell interpreted them.
TEST(RunProgramTest, ArgumentsReachTheProgramAsTheyAre) {
  test::TempDir dir;
  const std::string marker = dir / "pwned";
  ProcessResult r = RunProgram("/bin/echo", {"echo", "a b", "; touch " + marker, "$(id)"}, {},
                               5s);
  ASSERT_TRUE(r.started);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.output, "a b ; touch " + marker + " $(id)\n");
  EXPECT_FALSE(std::filesystem::exists(marker));
}

// Standard error is captured into output as well, and environment entries are given as NAME=value
// strings.
TEST(RunProgramTest, ExitStatusStandardErrorAndEnvironment) {
  ProcessResult r = RunProgram("/bin/sh", {"sh", "-c", "echo \"$GREETING\" >&2; exit 3"},
                               {"GREETING=hello"}, 5s);
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.output, "hello\n");
}

TEST(RunProgramTest, MissingProgramIsNotStarted) {
  ProcessResult r = RunProgram("/nonexistent/program", {"program"}, {}, 5s);
  EXPECT_FALSE(r.started);
}

// The second script closes stdout and stderr before sleeping, so the time limit must end the run
// even after the child's output has closed. A killed run reports timed_out and exit code -1.
TEST(RunProgramTest, OverlongRunIsKilledInTime) {
  for (auto args : {std::vector<std::string>{"sh", "-c", "sleep 30"},
                    // closes its output first, then lingers
                    std::vector<std::string>{"sh", "-c", "exec >&- 2>&-; sleep 30"}}) {
    auto start = std::chrono::steady_clock::now();
    ProcessResult r = RunProgram("/bin/sh", args, {}, 300ms);
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(r.timed_out);
    EXPECT_EQ(r.exit_code, -1);
    EXPECT_LT(took, 3s);
  }
}

// The fifth argument caps captured output at 1000 bytes. The child still exits with status 0, so
// output past the cap is dropped without stalling the child.
TEST(RunProgramTest, OutputBeyondTheLimitIsDroppedWithoutBlocking) {
  ProcessResult r = RunProgram("/bin/sh", {"sh", "-c", "head -c 1000000 /dev/zero; echo done >&2"},
                               {}, 10s, 1000);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.output.size(), 1000u);
}

// PingHost returns 1 when the host answers.
TEST(PingHostTest, LoopbackAnswers) { EXPECT_EQ(PingHost("127.0.0.1"), 1); }

// Each target must give 0 within 50 ms, a bound that stands for no ping having been run, and the
// marker file must not appear.
TEST(PingHostTest, TextThatIsNotAnAddressNeverRuns) {
  test::TempDir dir;
  const std::string marker = dir / "pwned";
  for (const std::string& target : std::vector<std::string>{"127.0.0.1 & touch " + marker, "127.0.0.1; touch " + marker,
                             "$(touch " + marker + ")", "localhost", ""}) {
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(PingHost(target), 0) << target;
    EXPECT_LT(std::chrono::steady_clock::now() - start, 50ms) << "no ping was run for " << target;
  }
  EXPECT_FALSE(std::filesystem::exists(marker));
}

// A pinger that answers for a fixed set of hosts and records what it was asked.
struct FakePinger {
  std::set<std::string> up;
  std::vector<std::string> asked;
  // The returned pinger captures this, so the FakePinger must outlive it. Each call is recorded in
  // order and answers 1 only for hosts in up.
  Pinger Fn() {
    return [this](const std::string& host) {
      asked.push_back(host);
      return up.count(host) ? 1 : 0;
    };
  }
};

// The arguments are the login state, the authentication server, the local IP, the gateway, DNS1
// and DNS2. The local IP is printed but never pinged; the other four are pinged in that order.
// Every line after the header is tab-indented and ends in CRLF.
TEST(RunNetworkDiagnosisTest, FullReportText) {
  FakePinger ping{{"10.0.0.1", "10.0.0.53"}, {}};
  std::string report = RunNetworkDiagnosis(true, "10.0.0.9", "10.0.0.20", "10.0.0.1", "10.0.0.53",
                                           "10.0.0.54", ping.Fn());
  EXPECT_EQ(GbkToUtf8(report),
            "网络故障检测>>\r\n\t已登录\r\n\t认证服务器：不通\r\n\t本机IP:10.0.0.20\r\n"
            "\t网关:10.0.0.1  正常\r\n\tDNS1:10.0.0.53  正常\r\n\tDNS2:10.0.0.54  不通\r\n");
  EXPECT_EQ(ping.asked,
            (std::vector<std::string>{"10.0.0.9", "10.0.0.1", "10.0.0.53", "10.0.0.54"}));
}

TEST(RunNetworkDiagnosisTest, EachLineReflectsItsOwnHost) {
  FakePinger ping{{"10.0.0.9", "10.0.0.54"}, {}};
  std::string report =
      GbkToUtf8(RunNetworkDiagnosis(false, "10.0.0.9", "", "10.0.0.1", "10.0.0.53", "10.0.0.54",
                                    ping.Fn()));
  EXPECT_NE(report.find("\t未登录\r\n"), std::string::npos);
  EXPECT_NE(report.find("认证服务器：正常\r\n"), std::string::npos);
  EXPECT_NE(report.find("本机IP:\r\n"), std::string::npos);
  EXPECT_NE(report.find("网关:10.0.0.1  不通\r\n"), std::string::npos);
  EXPECT_NE(report.find("DNS1:10.0.0.53  不通\r\n"), std::string::npos);
  EXPECT_NE(report.find("DNS2:10.0.0.54  正常\r\n"), std::string::npos);
}

// Empty addresses are never pinged and get their own status word in place of a ping result, while
// the authentication-server line stays blank after its label.
TEST(RunNetworkDiagnosisTest, EmptyAddressesAreNotPinged) {
  FakePinger ping;
  std::string report = GbkToUtf8(RunNetworkDiagnosis(false, "", "", "", "", "", ping.Fn()));
  EXPECT_TRUE(ping.asked.empty());
  EXPECT_EQ(report,
            "网络故障检测>>\r\n\t未登录\r\n\t认证服务器：\r\n\t本机IP:\r\n"
            "\t网关:  空\r\n\tDNS1:  空\r\n\tDNS2:  空\r\n");
}

// Builds a broken-down local time; tm_year counts from 1900, tm_mon counts from 0, and all other
// fields stay zero.
std::tm LocalTime(int year, int month, int day, int hour, int minute, int second) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return t;
}

// The clock lambda captures now by reference, so assigning now moves the clock between calls. Each
// record is appended as an unpadded hour:minute:second, a space and the UTF-8 report; for example,
// 9, 5 and 3 give "9:5:3 ". A new day starts a new file.
TEST(AppendDiagnosisReportTest, RecordsOfADayGoToOneDatedFileInUtf8) {
  test::TempDir dir;
  std::tm now = LocalTime(2011, 3, 9, 9, 5, 3);
  ReportPlace place{dir.path() + "/", [&] { return now; }};
  // With every address empty nothing is pinged, so a null pinger is acceptable here.
  const std::string report = RunNetworkDiagnosis(false, "", "", "", "", "", nullptr);

  std::string path;
  EXPECT_EQ(AppendDiagnosisReport(report, path, place), 1);
  EXPECT_EQ(path, dir / "2011-03-09.txt");
  now = LocalTime(2011, 3, 9, 23, 59, 59);
  EXPECT_EQ(AppendDiagnosisReport(report, path, place), 1);
  EXPECT_EQ(path, dir / "2011-03-09.txt");

  const std::string text = GbkToUtf8(report);
  EXPECT_EQ(ReadAll(path), "9:5:3 " + text + "23:59:59 " + text);

  now = LocalTime(2011, 3, 10, 0, 0, 1);
  EXPECT_EQ(AppendDiagnosisReport(report, path, place), 1);
  EXPECT_EQ(path, dir / "2011-03-10.txt");
  EXPECT_EQ(ReadAll(path), "0:0:1 " + text);
}

// When the directory does not exist the append returns -1, but path is still filled in.
TEST(AppendDiagnosisReportTest, UnopenableFileGivesMinusOneAndStillThePath) {
  test::TempDir dir;
  ReportPlace place{dir / "missing/", [] { return LocalTime(2024, 12, 31, 1, 2, 3); }};
  std::string path;
  EXPECT_EQ(AppendDiagnosisReport("x", path, place), -1);
  EXPECT_EQ(path, dir / "missing/2024-12-31.txt");
}

// ProgramDirectory ends in '/' and contains unit_netinfo. ReportFilePath pads the month and the
// day to two digits.
TEST(AppendDiagnosisReportTest, DefaultPlaceIsTheProgramDirectory) {
  std::string directory = ProgramDirectory();
  ASSERT_FALSE(directory.empty());
  EXPECT_EQ(directory.back(), '/');
  EXPECT_TRUE(std::filesystem::exists(directory + "unit_netinfo"));
  EXPECT_EQ(ReportFilePath(directory, LocalTime(2024, 1, 2, 0, 0, 0)), directory + "2024-01-02.txt");
}

}  // namespace
}  // namespace tolm3
