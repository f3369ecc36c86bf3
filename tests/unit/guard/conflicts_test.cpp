/*
 * Tests the conflict checks that map process names and network driver descriptions to numbered
 * findings: 0 for none, a key's number for a match, and -1 when the process list cannot be read.
 * The pure matchers are checked against tables, the driver scan against fixture sysfs trees, and
 * the process scan against real renamed copies of sleep.
 */
#include "guard/conflicts.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "support/temp_dir.h"

namespace tolm3 {
namespace {

TEST(MatchProcessName, KeysAreCaseInsensitivePrefixesInOrder) {
  // The keys seen here are 1 for sgserv.exe, 2 for CCProxy.exe and 3 for HomeShare.exe, matched
  // case-insensitively at the start of the name. Trailing text is allowed; leading text or a
  // shortened key is not.
  const std::pair<const char*, int> cases[] = {
      {"sgserv.exe", 1},        {"SGSERV.EXE", 1},       {"CCProxy.exe", 2},
      {"ccproxy.EXE", 2},       {"HomeShare.exe", 3},    {"HomeShare.exe.old", 3},
      {"HomeShare.ex", 0},      {"xHomeShare.exe", 0},   {"CCProxy", 0},
      {"sgserv.exeCCProxy.exe", 1}, {"", 0},             {"UnknownProcess", 0},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(MatchProcessName(name), expected) << name;
}

TEST(MatchDriverDescription, CaseSensitiveSubstringsInOrder) {
  const std::pair<const char*, int> cases[] = {
      {"The iNetShare Virtual Adapter", 1},
      {"inetshare virtual adapter", 0},
      {"EasyShare Filter", 2},
      {"EASYSHARE", 0},
      {"EasyShare and iNetShare", 1},  // key order, not position, decides
      {"e1000e 82574L Gigabit Network Connection", 0},
      {"", 0},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(MatchDriverDescription(text), expected) << text;
}

TEST(FirstConflicting, FirstEntryInListDecidesAndLongDescriptionsDoNotCount) {
  // HomeShare.exe comes before sgserv.exe in the list, so 3 wins even though sgserv's key is 1.
  EXPECT_EQ(FirstConflictingProcess({{10, "bash"}, {20, "HomeShare.exe"}, {30, "sgserv.exe"}}), 3);
  EXPECT_EQ(FirstConflictingProcess({{10, "bash"}}), 0);
  EXPECT_EQ(FirstConflictingProcess({}), 0);

  // "iNetShare" is 9 bytes. Padded to exactly kDriverDescriptionLimit it no longer counts; one
  // byte shorter, it does.
  const std::string at_limit = "iNetShare" + std::string(kDriverDescriptionLimit - 9, ' ');
  const std::string below = "iNetShare" + std::string(kDriverDescriptionLimit - 10, ' ');
  EXPECT_EQ(FirstConflictingDriver({{"a", at_limit, true}}), 0);
  EXPECT_EQ(FirstConflictingDriver({{"a", below, true}}), 1);
  EXPECT_EQ(FirstConflictingDriver({{"a", at_limit, true}, {"b", "EasyShare", false}}), 2);
  // Here the list order decides: the first entry, EasyShare, gives 2.
  EXPECT_EQ(FirstConflictingDriver({{"a", "EasyShare", true}, {"b", "iNetShare", true}}), 2);
}

TEST(FindConflictingDriver, ScansFixtureTrees) {
  const std::string data = TOLM3_TEST_DATA_DIR;
  EXPECT_EQ(FindConflictingDriver(data + "/sysfs-plain/sys"), 0);
  // is0 says iNetShare but its description is too long to count; zs0 says EasyShare.
  EXPECT_EQ(FindConflictingDriver(data + "/sysfs-shared/sys"), 2);
  EXPECT_EQ(FindConflictingDriver(data + "/no-such/sys"), 0);
}

// A real program running under a conflicting name: a copy of sleep.
class RenamedSleep final {
 public:
  RenamedSleep(const test::TempDir& dir, const std::string& name) {
    const std::string path = dir / name;
    // In the copy, exec's argv[0] and the file name both equal the conflicting name; the child
    // exits with 127 if exec fails.
    std::filesystem::copy_file("/bin/sleep", path);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::execl(path.c_str(), name.c_str(), "60", static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  ~RenamedSleep() {
    // The child is killed and reaped, so no renamed process outlives the object.
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  pid_t pid() const { return pid_; }
  // Waits until the kernel shows the new name (after exec).
  bool Running(const std::string& name) const {
    // Up to 500 polls 10 ms apart, about 5 s in all.
    for (int i = 0; i < 500; ++i) {
      const auto list = ListProcesses();
      for (const ProcessEntry& p : list.value_or(std::vector<ProcessEntry>{})) {
        if (p.pid == pid_ && p.name == name) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

 private:
  pid_t pid_ = -1;
};

// One test, so that no other test of ours runs conflicting names beside it.
TEST(FindConflictingProcess, FindsRenamedRunningProgramsFirstInListDecides) {
  // The scan must start clean, or the numbers expected below would not hold.
  ASSERT_EQ(FindConflictingProcess(), 0) << "a conflicting program already runs on this machine";
  test::TempDir dir;
  {
    RenamedSleep ccproxy(dir, "ccproxy.EXE");
    ASSERT_TRUE(ccproxy.Running("ccproxy.EXE"));
    EXPECT_EQ(FindConflictingProcess(), 2);
  }
  // Leaving the scope killed the ccproxy copy, so the scan is clean again.
  EXPECT_EQ(FindConflictingProcess(), 0);

  RenamedSleep a(dir, "HomeShare.exe");
  RenamedSleep b(dir, "sgserv.exe");
  ASSERT_TRUE(a.Running("HomeShare.exe"));
  ASSERT_TRUE(b.Running("sgserv.exe"));
  // The list is in ascending id order.
  EXPECT_EQ(FindConflictingProcess(), a.pid() < b.pid() ? 3 : 1);
}

TEST(FindConflictingProcess, UnreadableListIsMinusOne) {
  EXPECT_EQ(FindConflictingProcess("/nonexistent-proc"), -1);
}

}  // namespace
}  // namespace tolm3
