/*
 * Tests installing the running program for the current user. SelfInstall copies the program into
 * an install directory without replacing an existing copy, writes a desktop launcher for the
 * installed path and reports one message box through a RecordingDelivery. SetAutoStart writes or
 * removes a per-user autostart entry. Each fixture points every location into a private temporary
 * directory. Checks compare file contents, permission bits and the complete list of directory
 * entries, so leftover temporary files fail a test. Default locations are checked against the XDG
 * environment only when that environment is set up.
 */
#include "install/self_install.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "install/autostart.h"
#include "install/desktop_entry.h"
#include "platform/desktop.h"
#include "platform/executable.h"
#include "platform/text_codec.h"
#include "support/recording_delivery.h"
#include "support/temp_dir.h"

namespace tolm3 {
namespace {

namespace fs = std::filesystem;
using test::RecordingDelivery;

// The file name the launcher must have on the desktop.
const std::string kLauncherFile = "校园网宽带认证客户端.desktop";

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Creates missing parent directories and then sets the mode explicitly, so the result does not
// depend on the umask.
void WriteFile(const std::string& path, const std::string& bytes, unsigned mode) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
  ::chmod(path.c_str(), mode);
}

unsigned ModeOf(const std::string& path) {
  struct stat st {};
  // Permission bits including setuid, setgid and sticky. It gives 0 when stat fails, so a missing
  // file never matches an expected mode.
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Every entry of a directory, so that stray temporary files show up.
std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  // The error_code overload makes a missing directory give an empty list instead of throwing.
  for (const auto& e : fs::directory_iterator(dir, ec)) names.push_back(e.path().filename());
  // Sorted so comparisons do not depend on the order the directory returns.
  std::sort(names.begin(), names.end());
  return names;
}

// Keeps only message-box events and drops anything else the delivery recorded.
std::vector<RecordingDelivery::Event> Boxes(const RecordingDelivery& delivery) {
  std::vector<RecordingDelivery::Event> boxes;
  for (const auto& e : delivery.Events()) {
    if (e.kind == RecordingDelivery::Event::kBox) boxes.push_back(e);
  }
  return boxes;
}

// A program in a download folder, an install directory that does not exist yet and an
// existing desktop, all in a private temporary directory.
class SelfInstallTest : public ::testing::Test {
 protected:
  SelfInstallTest() {
    places_.program = tmp_ / "Downloads/tolm3";
    places_.install_dir = tmp_ / "data/tolm3";
    places_.desktop_dir = tmp_ / "Desktop";
    // Mode 0750 lets the tests see that the installed copy keeps the source's bits.
    WriteFile(places_.program, "\x7f" "ELF program bytes", 0750);
    fs::create_directories(places_.desktop_dir);
  }

  // The installed copy keeps the base name of the source program.
  std::string Installed() const { return places_.install_dir + "/tolm3"; }
  std::string Launcher() const { return places_.desktop_dir + "/" + kLauncherFile; }

  void ExpectOneConfirmation() const {
    const auto boxes = Boxes(delivery_);
    ASSERT_EQ(boxes.size(), 1u);
    // The expected text passes through Gbk, as the delivered text does. Exactly one box is
    // allowed, with OK only and no icon.
    EXPECT_EQ(boxes[0].text, Gbk("已在桌面创建“校园网宽带认证客户端”快捷方式"));
    EXPECT_EQ(boxes[0].caption, "");  // the application's name
    EXPECT_EQ(boxes[0].buttons, MsgButtons::kOk);
    EXPECT_EQ(boxes[0].icon, MsgIcon::kNone);
  }

  test::TempDir tmp_;
  InstallPlaces places_;
  RecordingDelivery delivery_;
};

TEST_F(SelfInstallTest, FirstRunCopiesTheProgramMakesTheLauncherAndConfirmsOnce) {
  const SelfInstallOutcome outcome = SelfInstall(delivery_, places_);

  EXPECT_EQ(outcome.installed_path, Installed());
  EXPECT_TRUE(outcome.copied);
  EXPECT_EQ(outcome.shortcut, 1);
  EXPECT_EQ(ReadFile(Installed()), ReadFile(places_.program));
  EXPECT_EQ(ModeOf(Installed()), 0750u);
  // Only the program remains in the install directory, with no temporary file beside it.
  EXPECT_EQ(Entries(places_.install_dir), std::vector<std::string>{"tolm3"});

  EXPECT_EQ(ReadFile(Launcher()), "[Desktop Entry]\nType=Application\nVersion=1.0\n"
                                  "Name=校园网宽带认证客户端\n"
                                  "Exec=" + Installed() + "\n"
                                  "Path=" + places_.install_dir + "\n"
                                  "Terminal=false\n");
  // The launcher is made executable, 0755, whatever the umask.
  EXPECT_EQ(ModeOf(Launcher()), 0755u);
  EXPECT_EQ(Entries(places_.desktop_dir), std::vector<std::string>{kLauncherFile});
  ExpectOneConfirmation();
}

TEST_F(SelfInstallTest, AnExistingCopyIsNeverReplacedButTheLauncherIsMadeAgain) {
  WriteFile(Installed(), "older copy", 0700);
  const SelfInstallOutcome outcome = SelfInstall(delivery_, places_);
  EXPECT_FALSE(outcome.copied);
  EXPECT_EQ(ReadFile(Installed()), "older copy");
  // Neither the contents nor the mode of the existing copy change.
  EXPECT_EQ(ModeOf(Installed()), 0700u);
  EXPECT_EQ(Entries(places_.install_dir), std::vector<std::string>{"tolm3"});
  EXPECT_EQ(outcome.shortcut, 1);
  ExpectOneConfirmation();
}

TEST_F(SelfInstallTest, RunningTheInstalledCopyItselfStillMakesTheLauncher) {
  WriteFile(Installed(), "installed", 0755);
  // Source and destination are the same file, so nothing is copied, yet the launcher is still
  // written.
  places_.program = Installed();
  const SelfInstallOutcome outcome = SelfInstall(delivery_, places_);
  EXPECT_FALSE(outcome.copied);
  EXPECT_EQ(ReadFile(Installed()), "installed");
  EXPECT_EQ(outcome.shortcut, 1);
  ExpectOneConfirmation();
}

TEST_F(SelfInstallTest, ASecondClickOverwritesTheLauncherAndConfirmsAgain) {
  SelfInstall(delivery_, places_);
  const std::string first = ReadFile(Launcher());
  // Replaces the launcher with foreign content and mode 0600; the second run must restore both the
  // text and 0755.
  WriteFile(Launcher(), "[Desktop Entry]\nExec=/somewhere/else\n", 0600);
  // Forgets the first run's box so ExpectOneConfirmation counts only the second run.
  delivery_.Clear();

  SelfInstall(delivery_, places_);
  EXPECT_EQ(ReadFile(Launcher()), first);
  EXPECT_EQ(ModeOf(Launcher()), 0755u);
  EXPECT_EQ(Entries(places_.desktop_dir), std::vector<std::string>{kLauncherFile});
  ExpectOneConfirmation();
}

TEST_F(SelfInstallTest, WithoutADesktopDirectoryTheCopyIsMadeAndNothingIsShown) {
  // With the desktop directory missing, SelfInstall must not create it, reports shortcut 0 and
  // shows no box.
  places_.desktop_dir = tmp_ / "no-such-desktop";
  const SelfInstallOutcome outcome = SelfInstall(delivery_, places_);
  EXPECT_TRUE(outcome.copied);
  EXPECT_EQ(outcome.shortcut, 0);
  EXPECT_FALSE(fs::exists(places_.desktop_dir));
  EXPECT_TRUE(Boxes(delivery_).empty());
}

TEST_F(SelfInstallTest, AFailedCopyStillLeavesALauncherToTheInstalledPath) {
  // The source is missing. The launcher still points to install_dir + "/vanished", the source's
  // base name.
  places_.program = tmp_ / "Downloads/vanished";
  const SelfInstallOutcome outcome = SelfInstall(delivery_, places_);
  EXPECT_FALSE(outcome.copied);
  EXPECT_FALSE(fs::exists(outcome.installed_path));
  EXPECT_TRUE(Entries(places_.install_dir).empty());  // no temporary file left behind
  EXPECT_NE(ReadFile(Launcher()).find("Exec=" + places_.install_dir + "/vanished\n"),
            std::string::npos);
  ExpectOneConfirmation();
}

TEST_F(SelfInstallTest, AnInstallDirectoryWithShellCharactersIsQuotedInTheLauncher) {
  places_.install_dir = tmp_ / "data/my $HOME `x` 100%";
  SelfInstall(delivery_, places_);
  const std::string launcher = ReadFile(Launcher());
  // ExecValue quotes the path because it has spaces. Inside the quotes, $ and ` get a backslash,
  // which the file's string escaping doubles to \\, and % becomes %%. The Path line keeps the raw
  // directory.
  const std::string dir_in_exec = tmp_.path() + "/data/my \\\\$HOME \\\\`x\\\\` 100%%";
  EXPECT_NE(launcher.find("Exec=\"" + dir_in_exec + "/tolm3\"\n"), std::string::npos) << launcher;
  EXPECT_NE(launcher.find("Path=" + places_.install_dir + "\n"), std::string::npos) << launcher;
  EXPECT_EQ(ReadFile(places_.install_dir + "/tolm3"), ReadFile(places_.program));
}

TEST_F(SelfInstallTest, CopiesTheRunningProgramFromItsImage) {
  InstallPlaces defaults = DefaultInstallPlaces();
  ASSERT_FALSE(defaults.program.empty());
  // The copy's contents come from program_image, while its file name and permission bits come from
  // program. The & 0777 drops the setuid, setgid and sticky bits.
  EXPECT_EQ(defaults.program_image, "/proc/self/exe");
  defaults.install_dir = places_.install_dir;
  defaults.desktop_dir = places_.desktop_dir;

  const SelfInstallOutcome outcome = SelfInstall(delivery_, defaults);
  EXPECT_EQ(outcome.installed_path,
            places_.install_dir + "/" + fs::path(defaults.program).filename().string());
  EXPECT_TRUE(outcome.copied);
  EXPECT_TRUE(ReadFile(outcome.installed_path) == ReadFile("/proc/self/exe"));
  EXPECT_EQ(ModeOf(outcome.installed_path), ModeOf(defaults.program) & 0777);
}

TEST(SelfInstallDefaults, InstallDirectoryAndDesktopFollowTheXdgDirectories) {
  const char* data = std::getenv("XDG_DATA_HOME");
  const char* home = std::getenv("HOME");
  // Runs only where XDG_DATA_HOME is absolute and HOME is set.
  if (!data || data[0] != '/' || !home) GTEST_SKIP() << "run under scripts/test-session.sh";
  const InstallPlaces places = DefaultInstallPlaces();
  EXPECT_EQ(places.install_dir, std::string(data) + "/tolm3");
  EXPECT_EQ(places.program, ExecutablePath());
  EXPECT_EQ(places.desktop_dir, UserDesktopDir());
}

TEST(CreateDesktopShortcut, RefusesWhatCannotBeALauncher) {
  test::TempDir tmp;
  // Names with a slash or "..", an empty program, or an empty desktop directory return 0 and write
  // nothing.
  EXPECT_EQ(CreateDesktopShortcut(Gbk("a/b"), "/usr/bin/true", tmp.path()), 0);
  EXPECT_EQ(CreateDesktopShortcut(Gbk(".."), "/usr/bin/true", tmp.path()), 0);
  EXPECT_EQ(CreateDesktopShortcut(ShortcutName(), "", tmp.path()), 0);
  EXPECT_EQ(CreateDesktopShortcut(ShortcutName(), "/usr/bin/true", ""), 0);
  EXPECT_TRUE(Entries(tmp.path()).empty());
  // The name is given through Gbk, and the file appears as 其它.desktop.
  EXPECT_EQ(CreateDesktopShortcut(Gbk("其它"), "/usr/bin/true", tmp.path()), 1);
  EXPECT_EQ(Entries(tmp.path()), std::vector<std::string>{"其它.desktop"});
}

TEST(CopyFileNoReplace, KeepsThePermissionBitsOfTheSource) {
  test::TempDir tmp;
  // Includes 0500, which is read-only even for the owner.
  for (const unsigned mode : {0755u, 0700u, 0644u, 0500u}) {
    const std::string from = tmp / ("src" + std::to_string(mode));
    const std::string to = tmp / ("dst" + std::to_string(mode));
    // 200000 bytes plus the mode digits, so each source's content differs.
    WriteFile(from, std::string(200000, 'x') + std::to_string(mode), mode);
    ASSERT_TRUE(CopyFileNoReplace(from, to)) << mode;
    EXPECT_EQ(ModeOf(to), mode);
    EXPECT_EQ(ReadFile(to), ReadFile(from));
  }
}

TEST(CopyFileNoReplace, FailsWithoutLeavingTemporaryFiles) {
  test::TempDir tmp;
  WriteFile(tmp / "src", "new", 0755);
  WriteFile(tmp / "out/dst", "old", 0644);
  fs::create_directories(tmp / "dir");

  EXPECT_FALSE(CopyFileNoReplace(tmp / "src", tmp / "out/dst"));  // exists
  EXPECT_EQ(ReadFile(tmp / "out/dst"), "old");
  EXPECT_FALSE(CopyFileNoReplace(tmp / "dir", tmp / "out/from-dir"));       // not a file
  EXPECT_FALSE(CopyFileNoReplace(tmp / "missing", tmp / "out/from-none"));  // no source
  EXPECT_FALSE(CopyFileNoReplace(tmp / "src", tmp / "no-dir/dst"));         // no directory
  // After the four failures only the original dst is in out, so no temporary file was left.
  EXPECT_EQ(Entries(tmp / "out"), std::vector<std::string>{"dst"});
}

// --- auto-start -------------------------------------------------------------------------

class AutoStartTest : public ::testing::Test {
 protected:
  AutoStartTest() {
    // The path contains a space, so the entry's Exec value must be quoted.
    places_.program = tmp_ / "Downloads/new version/tolm3";
    places_.autostart_dir = tmp_ / "config/autostart";  // does not exist yet
  }
  // The entry has a fixed file name, whatever the program is called.
  std::string Entry() const { return places_.autostart_dir + "/tolm3000.desktop"; }

  test::TempDir tmp_;
  AutoStartPlaces places_;
};

TEST_F(AutoStartTest, EnableWritesAPerUserEntryForTheRunningProgram) {
  SetAutoStart(true, places_);
  EXPECT_EQ(AutoStartEntryPath(places_), Entry());
  // Unlike the desktop launcher, the autostart entry has no Path key and adds
  // X-GNOME-Autostart-enabled=true.
  EXPECT_EQ(ReadFile(Entry()), "[Desktop Entry]\nType=Application\nVersion=1.0\n"
                               "Name=校园网宽带认证客户端\n"
                               "Exec=\"" + places_.program + "\"\n"
                               "Terminal=false\n"
                               "X-GNOME-Autostart-enabled=true\n");
  // The entry is 0644, not executable, unlike the 0755 launcher.
  EXPECT_EQ(ModeOf(Entry()), 0644u);
  // The missing autostart directory was created and holds only this entry.
  EXPECT_EQ(Entries(places_.autostart_dir), std::vector<std::string>{"tolm3000.desktop"});
}

TEST_F(AutoStartTest, EnablingAgainFromAnotherFileReplacesTheEntry) {
  SetAutoStart(true, places_);
  places_.program = tmp_ / "data/tolm3/tolm3";
  SetAutoStart(true, places_);
  // The new path has no space, so Exec is bare. The old entry was replaced, not joined by a second
  // one.
  EXPECT_NE(ReadFile(Entry()).find("Exec=" + places_.program + "\n"), std::string::npos);
  EXPECT_EQ(Entries(places_.autostart_dir), std::vector<std::string>{"tolm3000.desktop"});
}

TEST_F(AutoStartTest, DisableRemovesOnlyOurEntry) {
  SetAutoStart(true, places_);
  WriteFile(places_.autostart_dir + "/other.desktop", "[Desktop Entry]\n", 0644);
  SetAutoStart(false, places_);
  // Another application's entry in the same directory is left untouched.
  EXPECT_EQ(Entries(places_.autostart_dir), std::vector<std::string>{"other.desktop"});
}

TEST_F(AutoStartTest, DisableWithoutAnEntryChangesNothing) {
  SetAutoStart(false, places_);
  // Disabling with no entry must not even create the config directory.
  EXPECT_FALSE(fs::exists(tmp_ / "config"));
}

TEST_F(AutoStartTest, UnknownProgramOrDirectoryWritesNothing) {
  // With an empty program nothing is written and no directory is created.
  AutoStartPlaces no_program{"", places_.autostart_dir};
  SetAutoStart(true, no_program);
  EXPECT_FALSE(fs::exists(places_.autostart_dir));
  AutoStartPlaces no_dir{places_.program, ""};
  SetAutoStart(true, no_dir);
  // With an empty directory there is no entry path at all.
  EXPECT_EQ(AutoStartEntryPath(no_dir), "");
}

TEST(AutoStartDefaults, EntryGoesToTheUsersAutostartDirectory) {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (!config || config[0] != '/') GTEST_SKIP() << "run under scripts/test-session.sh";
  const AutoStartPlaces places = DefaultAutoStartPlaces();
  // The entry lives in "autostart" below XDG_CONFIG_HOME, and its program is this executable.
  EXPECT_EQ(places.autostart_dir, std::string(config) + "/autostart");
  EXPECT_EQ(places.program, ExecutablePath());
  EXPECT_EQ(AutoStartEntryPath(places), std::string(config) + "/autostart/tolm3000.desktop");
}

}  // namespace
}  // namespace tolm3
