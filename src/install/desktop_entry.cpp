/*
 * Builds the text of XDG Desktop Entry files and the path pieces used to name them.
 * DesktopEntryText joins escaped values, and the Exec value is first quoted as one argument and
 * then escaped as a value.
 */
#include "install/desktop_entry.h"

namespace tolm3 {
namespace {

// Characters that make the Desktop Entry Exec rules ask for a quoted argument.
constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
// Characters escaped with a backslash inside a quoted argument.
constexpr std::string_view kEscapedInQuotes = "\"`$\\";

}  // namespace

std::string EscapeDesktopValue(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (const char c : value) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

std::string QuoteExecArgument(std::string_view argument) {
  // Quoting applies to the whole argument at once, and an empty argument becomes "" so that it
  // still counts as one argument.
  const bool quote = argument.empty() || argument.find_first_of(kReserved) != std::string_view::npos;
  std::string out;
  if (quote) out += '"';
  for (const char c : argument) {
    // % is doubled in quoted and unquoted arguments alike, and it is never backslash-escaped.
    if (c == '%') {
      out += "%%";
      continue;
    }
    if (quote && kEscapedInQuotes.find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  if (quote) out += '"';
  return out;
}

std::string ExecValue(std::string_view program) {
  // The order matters: quoting adds backslashes that the value escaping then doubles, so /opt/a b$
  // becomes "/opt/a b\$" and is written as "/opt/a b\\$".
  return EscapeDesktopValue(QuoteExecArgument(program));
}

std::string DesktopEntryText(const DesktopEntry& entry) {
  std::string text = "[Desktop Entry]\nType=Application\nVersion=1.0\n";
  text += "Name=" + EscapeDesktopValue(entry.name) + "\n";
  text += "Exec=" + ExecValue(entry.program) + "\n";
  if (!entry.working_dir.empty()) text += "Path=" + EscapeDesktopValue(entry.working_dir) + "\n";
  text += "Terminal=false\n";
  if (entry.autostart) text += "X-GNOME-Autostart-enabled=true\n";
  return text;
}

std::string LauncherFileName(std::string_view name) {
  if (name.empty() || name == "." || name == ".." ||
      name.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos) {
    return {};
  }
  return std::string(name) + ".desktop";
}

std::string DirectoryOf(std::string_view path) {
  const auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return {};
  // A slash at index 0 means the path sits directly under the root, so its directory is the root
  // itself.
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

std::string BaseNameOf(std::string_view path) {
  const auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace tolm3
