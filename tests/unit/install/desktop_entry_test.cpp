/*
 * Tests the Desktop Entry helpers: quoting a program path for an Exec key, building launcher text,
 * choosing a launcher file name, splitting paths and finding the user's desktop directory from
 * user-dirs.dirs. ReadExecValue is an independent parser for Exec values. The quoting cases feed
 * the output of QuoteExecArgument and ExecValue through it and require exactly one argument, equal
 * to the input. Two tests compare against the real gio launch and xdg-user-dir tools and are
 * skipped when those are not installed. Every file written goes into a temporary directory.
 */
#include "install/desktop_entry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/desktop.h"
#include "support/temp_dir.h"

namespace tolm3 {
namespace {

// An independent reading of an Exec value as the Desktop Entry rules describe it: undo the
// string escapes, split into arguments (bare ones may hold no reserved character; quoted ones
// only escape " ` $ \), then expand %% (any other field code is an error here).
std::optional<std::vector<std::string>> ReadExecValue(const std::string& value) {
  std::string line;
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\') {
      line += value[i];
      continue;
    }
    // A backslash as the last character escapes nothing, so the value is rejected.
    if (++i == value.size()) return std::nullopt;
    switch (value[i]) {
      case '\\': line += '\\'; break;
      case 'n': line += '\n'; break;
      case 't': line += '\t'; break;
      case 'r': line += '\r'; break;
      case 's': line += ' '; break;
      default: return std::nullopt;
    }
  }
  std::vector<std::string> args;
  // These characters may not appear in an unquoted argument; the space also separates arguments.
  const std::string reserved = " \t\n\"'\\><~|&;$*?#()`";
  size_t i = 0;
  while (i < line.size()) {
    // Runs of spaces between arguments are skipped, so "a  b" gives two arguments and no empty
    // one.
    if (line[i] == ' ') {
      ++i;
      continue;
    }
    std::string arg;
    if (line[i] == '"') {
      for (++i;; ++i) {
        if (i == line.size()) return std::nullopt;
        if (line[i] == '"') break;
        if (line[i] == '\\') {
          // Inside quotes a backslash may only precede ", `, $ or \; the escaped character is then
          // taken literally.
          if (++i == line.size() || std::string("\"`$\\").find(line[i]) == std::string::npos) {
            return std::nullopt;
          }
        }
        arg += line[i];
      }
      ++i;
      // A closing quote must end the argument; text glued after it, as in "a"b, is rejected.
      if (i < line.size() && line[i] != ' ') return std::nullopt;
    } else {
      for (; i < line.size() && line[i] != ' '; ++i) {
        if (reserved.find(line[i]) != std::string::npos) return std::nullopt;
        arg += line[i];
      }
    }
    // Field-code pass after splitting: "%%" becomes "%", so /opt/50%%off gives /opt/50%off, while
    // a lone "%" or "%f" fails the whole value.
    std::string expanded;
    for (size_t j = 0; j < arg.size(); ++j) {
      if (arg[j] != '%') {
        expanded += arg[j];
      } else if (j + 1 < arg.size() && arg[j + 1] == '%') {
        expanded += '%';
        ++j;
      } else {
        return std::nullopt;  // a field code the launcher would expand
      }
    }
    args.push_back(expanded);
  }
  return args;
}

struct QuoteCase {
  const char* label;
  std::string argument;
  std::string quoted;  // QuoteExecArgument
  std::string value;   // ExecValue, as it stands in the file
};
void PrintTo(const QuoteCase& c, std::ostream* os) { *os << c.label; }

class ExecQuoting : public ::testing::TestWithParam<QuoteCase> {};

// Each case checks two layers. The quoted form adds Exec quoting, and the value form also applies
// string escapes. For "dollar", the quoted form is "/a\$HOME" inside quotes, and the file doubles
// that backslash. ReadExecValue removes the doubling in its first pass and the \$ in its second,
// which gives back /a$HOME.
TEST_P(ExecQuoting, QuotesAndEscapesAndReadsBackAsOneArgument) {
  const QuoteCase& c = GetParam();
  EXPECT_EQ(QuoteExecArgument(c.argument), c.quoted);
  EXPECT_EQ(ExecValue(c.argument), c.value);
  const auto args = ReadExecValue(c.value);
  ASSERT_TRUE(args.has_value()) << c.value;
  EXPECT_EQ(*args, std::vector<std::string>{c.argument});
}

// An argument with only ordinary characters stays bare, with any "%" doubled. Any blank, reserved
// or control character puts the whole argument in double quotes. A newline or tab stays raw in the
// quoted form but becomes \n or \t in the value. The empty argument becomes "" so it still counts
// as one argument.
INSTANTIATE_TEST_SUITE_P(
    Arguments, ExecQuoting,
    ::testing::Values(
        QuoteCase{"plain", "/usr/bin/tolm3", "/usr/bin/tolm3", "/usr/bin/tolm3"},
        QuoteCase{"blank", "/home/u/my apps/tolm3", "\"/home/u/my apps/tolm3\"",
                  "\"/home/u/my apps/tolm3\""},
        QuoteCase{"percent_bare", "/opt/50%off/tolm3", "/opt/50%%off/tolm3", "/opt/50%%off/tolm3"},
        QuoteCase{"field_code_lookalike", "/opt/%f %u", "\"/opt/%%f %%u\"", "\"/opt/%%f %%u\""},
        QuoteCase{"double_quote", "/a\"b", "\"/a\\\"b\"", "\"/a\\\\\"b\""},
        QuoteCase{"dollar", "/a$HOME", "\"/a\\$HOME\"", "\"/a\\\\$HOME\""},
        QuoteCase{"backtick", "/a`id`", "\"/a\\`id\\`\"", "\"/a\\\\`id\\\\`\""},
        QuoteCase{"backslash", "/a\\b", "\"/a\\\\b\"", "\"/a\\\\\\\\b\""},
        QuoteCase{"command_separator", "/x;rm -rf ~", "\"/x;rm -rf ~\"", "\"/x;rm -rf ~\""},
        QuoteCase{"single_quote_and_pipe", "/it's|more", "\"/it's|more\"", "\"/it's|more\""},
        QuoteCase{"newline", "/a\nb", "\"/a\nb\"", "\"/a\\nb\""},
        QuoteCase{"tab", "/a\tb", "\"/a\tb\"", "\"/a\\tb\""},
        QuoteCase{"utf8", "/home/用户/tolm3", "/home/用户/tolm3", "/home/用户/tolm3"},
        QuoteCase{"empty", "", "\"\"", "\"\""}),
    [](const auto& info) { return std::string(info.param.label); });

// Without autostart the text has exactly these seven lines, in this order, and no
// X-GNOME-Autostart-enabled key. Exec is bare here because this program path needs no quoting.
TEST(DesktopEntryText, LauncherHasTheKeysADesktopNeedsAndNothingElse) {
  DesktopEntry entry;
  entry.name = "校园网宽带认证客户端";
  entry.program = "/home/u/.local/share/tolm3/tolm3";
  entry.working_dir = "/home/u/.local/share/tolm3";
  EXPECT_EQ(DesktopEntryText(entry),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Version=1.0\n"
            "Name=校园网宽带认证客户端\n"
            "Exec=/home/u/.local/share/tolm3/tolm3\n"
            "Path=/home/u/.local/share/tolm3\n"
            "Terminal=false\n");
}

// Newlines in the name, program and working directory must not start new lines, so each embedded
// "Exec=" stays inside its own value.
TEST(DesktopEntryText, ValuesCannotAddLinesOrKeys) {
  DesktopEntry entry;
  entry.name = "a\nExec=/bin/evil";
  entry.program = "/p\nExec=/bin/evil";
  entry.working_dir = "/w\nExec=/bin/evil";
  entry.autostart = true;
  const std::string text = DesktopEntryText(entry);
  std::istringstream lines(text);
  std::vector<std::string> keys;
  // The key is the text before the first '='; the group header has none, so it is kept whole.
  for (std::string line; std::getline(lines, line);) keys.push_back(line.substr(0, line.find('=')));
  // With autostart set, X-GNOME-Autostart-enabled follows Terminal as the only extra key.
  EXPECT_EQ(keys, (std::vector<std::string>{"[Desktop Entry]", "Type", "Version", "Name", "Exec",
                                            "Path", "Terminal", "X-GNOME-Autostart-enabled"}));
}

TEST(LauncherFileName, RefusesNamesThatAreNoSingleFileName) {
  // A valid name, non-ASCII included, just gets ".desktop" appended.
  EXPECT_EQ(LauncherFileName("校园网宽带认证客户端"), "校园网宽带认证客户端.desktop");
  // Empty and dot names, any slash, and an embedded NUL (a string_view of length 3) all give an
  // empty file name.
  for (std::string_view bad : {std::string_view(""), std::string_view("."), std::string_view(".."),
                               std::string_view("../x"), std::string_view("a/b"),
                               std::string_view("a\0b", 3)}) {
    EXPECT_EQ(LauncherFileName(bad), "") << bad;
  }
}

TEST(PathParts, DirectoryAndBaseName) {
  // The directory part keeps no trailing slash except for the root; a bare name has no directory.
  EXPECT_EQ(DirectoryOf("/a/b/c"), "/a/b");
  EXPECT_EQ(DirectoryOf("/c"), "/");
  EXPECT_EQ(DirectoryOf("c"), "");
  EXPECT_EQ(BaseNameOf("/a/b/tolm3"), "tolm3");
  EXPECT_EQ(BaseNameOf("tolm3"), "tolm3");
  // A path ending in a slash has an empty base name.
  EXPECT_EQ(BaseNameOf("/a/"), "");
}

// A real desktop launcher reads the Exec line: the program at a path full of shell
// characters must be started as itself, with no argument added. (No "%" here: GLib looks for
// the program before it expands "%%", so it cannot load such a launcher at all.)
TEST(DesktopEntryText, GioLaunchStartsExactlyTheQuotedProgram) {
  if (::access("/usr/bin/gio", X_OK) != 0) GTEST_SKIP() << "gio is not installed";
  test::TempDir tmp;
  // Holds every shell metacharacter, both quote kinds, a command substitution and backticks. If
  // any of it reached a shell, a "pwned" file would appear.
  const std::string dir = tmp / "a b$(touch pwned);`x` 'q' \"d\" & | ~ * ? # < >";
  std::filesystem::create_directories(dir);
  // The file name adds a space and backslashes, which need both Exec quoting and string escaping.
  const std::string program = dir + "/prog\\ \\\\ x";
  const std::string out = tmp / "argv.txt";
  {
    std::ofstream script(program);
    // Writes $0 and $# to a temporary name and then moves the file into place, so the poll below
    // never reads a partial line.
    script << "#!/bin/sh\nprintf '%s|%s' \"$0\" \"$#\" > \"$TOLM3_ARGV_OUT.tmp\"\n"
              "mv \"$TOLM3_ARGV_OUT.tmp\" \"$TOLM3_ARGV_OUT\"\n";
  }
  ::chmod(program.c_str(), 0755);
  DesktopEntry entry{"probe", program, dir, false};
  const std::string launcher = tmp / "probe.desktop";
  {
    std::ofstream file(launcher);
    file << DesktopEntryText(entry);
  }
  ::setenv("TOLM3_ARGV_OUT", out.c_str(), 1);
  const std::string errors = tmp / "gio.err";
  // The launcher and error paths are wrapped in single quotes for the shell that system runs.
  const std::string command = "/usr/bin/gio launch '" + launcher + "' >'" + errors + "' 2>&1";
  // On failure, prints the generated launcher text and gio's captured output.
  ASSERT_EQ(std::system(command.c_str()), 0) << DesktopEntryText(entry) << [&] {
    std::ifstream in(errors);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }();
  std::string got;
  // The program may still be running after system returns, so this polls for its output for up to
  // 500 × 10 ms.
  for (int i = 0; i < 500 && got.empty(); ++i) {
    std::ifstream in(out);
    // Reading up to a NUL takes the whole file, since the script writes none.
    std::getline(in, got, '\0');
    if (got.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // $0 must be the exact path and $# must be 0: no field code or extra argument was added.
  EXPECT_EQ(got, program + "|0");
  // Checks both the temporary root and dir, which the launcher's Path key makes the working
  // directory.
  EXPECT_FALSE(std::filesystem::exists(tmp / "pwned"));
  EXPECT_FALSE(std::filesystem::exists(dir + "/pwned"));
}

struct UserDirsCase {
  const char* label;
  const char* file;      // contents of user-dirs.dirs; nullptr for no file
  const char* expected;  // below the home directory unless it starts with '/'
};
void PrintTo(const UserDirsCase& c, std::ostream* os) { *os << c.label; }

class DesktopDirLookup : public ::testing::TestWithParam<UserDirsCase> {};

TEST_P(DesktopDirLookup, ReadsUserDirsLikeXdgUserDir) {
  const UserDirsCase& c = GetParam();
  test::TempDir tmp;
  const std::string home = tmp / "home";
  const std::string config = tmp / "config";
  std::filesystem::create_directories(config);
  if (c.file) std::ofstream(config + "/user-dirs.dirs") << c.file;
  // Resolves the case's shorthand: "/..." is absolute, "" means the home directory itself, and
  // anything else lies below home, so "Desktop" becomes home + "/Desktop".
  const std::string expected = c.expected[0] == '/'  ? c.expected
                               : c.expected[0] == 0 ? home
                                                    : home + "/" + c.expected;
  EXPECT_EQ(UserDesktopDir(config, home), expected);
}

// The value must be quoted and start with "$HOME/" or "/". Blanks around the key and "=" are
// allowed, \" is unescaped and the last assignment wins. A relative value, "$HOMEX", an
// unterminated quote, a commented line or a longer key name all leave the default "Desktop" below
// home.
INSTANTIATE_TEST_SUITE_P(
    UserDirs, DesktopDirLookup,
    ::testing::Values(
        UserDirsCase{"no_file", nullptr, "Desktop"},
        UserDirsCase{"not_set", "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n", "Desktop"},
        UserDirsCase{"below_home",
                     "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/桌面\"\n", "桌面"},
        UserDirsCase{"absolute", "XDG_DESKTOP_DIR=\"/srv/desk top\"\n", "/srv/desk top"},
        UserDirsCase{"home_itself", "XDG_DESKTOP_DIR=\"$HOME/\"\n", ""},
        UserDirsCase{"spaces_around", "  XDG_DESKTOP_DIR = \"$HOME/D\"\n", "D"},
        UserDirsCase{"escaped_quote", "XDG_DESKTOP_DIR=\"$HOME/a\\\"b\"\n", "a\"b"},
        UserDirsCase{"last_wins", "XDG_DESKTOP_DIR=\"$HOME/one\"\nXDG_DESKTOP_DIR=\"$HOME/two\"\n",
                     "two"},
        UserDirsCase{"relative_ignored", "XDG_DESKTOP_DIR=\"Desk\"\n", "Desktop"},
        UserDirsCase{"home_prefix_only", "XDG_DESKTOP_DIR=\"$HOMEX/d\"\n", "Desktop"},
        UserDirsCase{"unterminated", "XDG_DESKTOP_DIR=\"$HOME/d\n", "Desktop"},
        UserDirsCase{"commented_out", "#XDG_DESKTOP_DIR=\"$HOME/d\"\n", "Desktop"},
        UserDirsCase{"other_key_prefix", "XDG_DESKTOP_DIRS=\"$HOME/d\"\n", "Desktop"}),
    [](const auto& info) { return std::string(info.param.label); });

// The home directory's own name must not become part of the result twice, and a home given
// with a trailing slash gives the same answer.
TEST(DesktopDirLookupDefaults, TrailingSlashOfHomeAndMissingHome) {
  // An empty config directory means no file is read, so the default below home is returned.
  EXPECT_EQ(UserDesktopDir("", "/home/u/"), "/home/u/Desktop");
  // With no home known there is no answer, and the result is empty.
  EXPECT_EQ(UserDesktopDir("", ""), "");
}

TEST(DesktopDirLookupDefaults, AgreesWithXdgUserDirWhereTheFileSetsTheDirectory) {
  if (::access("/usr/bin/xdg-user-dir", X_OK) != 0) GTEST_SKIP() << "xdg-user-dir missing";
  test::TempDir tmp;
  const std::string home = tmp / "home";
  const std::string config = tmp / "config";
  std::filesystem::create_directories(config);
  std::ofstream(config + "/user-dirs.dirs") << "XDG_DESKTOP_DIR=\"$HOME/Work Desk\"\n";
  // Gives the tool the same home and config directories through its environment, each wrapped in
  // single quotes for the shell.
  const std::string command =
      "HOME='" + home + "' XDG_CONFIG_HOME='" + config + "' /usr/bin/xdg-user-dir DESKTOP";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  // One line of output is enough; the buffer starts zeroed.
  char line[4096] = {};
  const bool read = std::fgets(line, sizeof line, pipe) != nullptr;
  ::pclose(pipe);
  ASSERT_TRUE(read);
  std::string theirs(line);
  // xdg-user-dir ends its answer with a newline, which is removed before comparing.
  if (!theirs.empty() && theirs.back() == '\n') theirs.pop_back();
  EXPECT_EQ(UserDesktopDir(config, home), theirs);
}

}  // namespace
}  // namespace tolm3
