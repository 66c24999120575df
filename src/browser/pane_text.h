#pragma once
// The texts and small rules of the file pane: size and date texts, the item pictures, how a path is shown to
// a person, and CleanFileName.
#include <cstdint>
#include <string>
#include <string_view>

#include "util/console_path.h"
#include "util/datetime.h"

namespace browser {

// "#,##0": whole bytes with thousands grouped by commas ("1,234,567").
std::string FormatSize(std::int64_t bytes);
// The number a size text stands for (grouping commas ignored); 0 for a text without digits.
std::int64_t SizeFromText(std::string_view text);
// "YYYY-MM-DD HH:MM".
std::string FormatDate(const util::DateTime& when);

// The picture of an entry: 1 folder, 5 package ("*.pkg", lower case only), 6 video (any case), 4 other.
int IconFor(std::string_view name, bool isFolder);

// The local mirror of a console path and back, and which console paths may have one (util/console_path.h).
using util::ConsolePathOf;
using util::LocalMirror;
using util::MapsToLocalNames;

// The same path with every doubled backslash made single (a leading "\\" of a share stays).
std::string WithoutDoubledBackslashes(const std::string& localPath);

// The backup's own folder (<backup>\.tessaly: the sync's state and the kept versions) is never listed in the
// pane, uploaded or offered by path completion. True for that folder and everything below it.
bool InStateFolder(const std::string& backupFolder, const std::string& localPath);
// True for a folder that the state folder lies below (the backup folder itself, or one above it).
bool HoldsStateFolder(const std::string& backupFolder, const std::string& localPath);
inline constexpr const char* kStateFolderName = ".tessaly";

// A local path as a person reads it (native, doubled separators made single); other paths unchanged.
std::string Shown(const std::string& path);

// Trims blanks, turns each of / \ : * ? " > < | and the trademark, registered and copyright signs into a
// blank, folds double blanks (twice over the text) and trims again.
std::string CleanFileName(const std::string& text);

}  // namespace browser
