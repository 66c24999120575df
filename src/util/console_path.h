#pragma once
// The path rules every layer shares. Console names are outside input: they become local names, and console
// paths are sent back to the server, only through these rules. Console paths use "/" and begin with "/"; a
// folder path ends with its separator. Local paths are in program notation (backslashes).
#include <string>
#include <string_view>

namespace util {

// CR, LF or NUL: a text that holds one is never sent to a server (a command's CR LF would start a second
// command, a NUL cuts the text short).
bool HasLineBreakOrNul(std::string_view text);

// One name that may stand as a local name, and so travel between the two sides: not empty, "." or "..", and
// without "/", "\" or a control character.
bool IsLocalName(std::string_view name);

// A console path ("/" first) whose every element may be a local name. Between the leading "/" and a folder's
// trailing "/" no element may be empty, so "/a//b" and "" never map; the root "/" (no element) does.
bool MapsToLocalNames(std::string_view consolePath);

// A console path the server reads as it stands: no CR, LF or NUL, and no empty, "." or ".." element (one
// leading and one trailing "/" are no elements). Relative paths ("a/b") are plain too.
bool IsPlainConsolePath(std::string_view path);

// The text up to and including its last "\" or "/" ("/" only for a console path, which starts with "/"; a "?"
// is part of a name); "" without a separator.
std::string ParentFolder(std::string_view path);

// The local mirror of a console path: the backup folder followed directly by the console path with every "/"
// turned into "\" (no separator added or removed; a doubled backslash is fine for the file system).
std::string LocalMirror(std::string_view backupFolder, std::string_view consolePath);
// The reverse: every occurrence of the backup folder removed (none when it is empty), then every "\" turned
// into "/".
std::string ConsolePathOf(std::string_view backupFolder, std::string_view localPath);

}  // namespace util
