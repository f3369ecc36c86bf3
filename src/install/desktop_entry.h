#pragma once

#include <string>
#include <string_view>

namespace tolm3 {

// Desktop Entry files (XDG launchers): UTF-8 text, one "Key=Value" per line.

// A value of type string or localestring: backslash, newline, tab and carriage return are
// written as \\, \n, \t and \r, so that one value stays on one line.
std::string EscapeDesktopValue(std::string_view value);

// One argument of an Exec line, quoted so that the desktop runs exactly this argument: in
// double quotes when it holds a reserved character (blank, quote, $, `, \, ; and the rest of
// the Desktop Entry list) or is empty, with ", `, $ and \ escaped inside; every % doubled,
// since a single % would start a field code. The result is still to be escaped as a value.
std::string QuoteExecArgument(std::string_view argument);

// The Exec value that starts `program` with no arguments (quoted, then value-escaped).
std::string ExecValue(std::string_view program);

struct DesktopEntry {
  std::string name;         // Name, UTF-8
  std::string program;      // absolute path of the program to start
  std::string working_dir;  // Path; empty for none
  bool autostart = false;   // adds the keys that desktop sessions read from autostart entries
};

// The whole file: a [Desktop Entry] group of an Application without terminal, icon or comment.
std::string DesktopEntryText(const DesktopEntry& entry);

// The file name for a launcher called `name` (UTF-8): `name` + ".desktop". Empty when `name`
// could not be one file name (empty, ".", "..", holds "/" or a NUL byte).
std::string LauncherFileName(std::string_view name);

// The directory part of a path ("/a/b/c" -> "/a/b", "/c" -> "/", "c" -> "").
std::string DirectoryOf(std::string_view path);
// The last component of a path ("/a/b/c" -> "c").
std::string BaseNameOf(std::string_view path);

}  // namespace tolm3
