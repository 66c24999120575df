// The shared path rules as one table: which console names may become local names, which console paths the
// server reads as they stand, the local mirror both ways and the CR/LF/NUL check.
#include <gtest/gtest.h>

#include <string>

#include "util/console_path.h"

namespace {

using namespace std::string_literals;

struct PathCase {
  std::string path;
  bool localName;  // IsLocalName: the text as one name
  bool maps;       // MapsToLocalNames: a console path every element of which may be a local name
  bool plain;      // IsPlainConsolePath: the server reads it as it stands
};

TEST(ConsolePath, RulesTable) {
  const PathCase cases[] = {
      // Plain names and paths.
      {"PARAM.SFO", true, false, true},
      {"/dev_hdd0/game/BLES00001/PARAM.SFO", false, true, true},
      {"/dev_hdd0/game/", false, true, true},
      {"/", false, true, true},
      {"dev_hdd0/b", false, false, true},  // relative: no console path of its own
      {"a b [1] #2 ?x", true, false, true},
      {"/a b [1] #2 ?x/", false, true, true},
      {"/\xC3\xA9t\xC3\xA9/", false, true, true},
      {"...", true, false, true},
      {"/a/.../b", false, true, true},
      {".hidden", true, false, true},
      // Empty: no name, no path.
      {"", false, false, false},
      {"//", false, false, false},
      {"dev_hdd0//b", false, false, false},
      {"/dev_hdd0//b", false, false, false},
      {"/dev_hdd0/b//", false, false, false},
      {"//host/share", false, false, false},
      // "." and ".." address something else than they seem to.
      {".", false, false, false},
      {"..", false, false, false},
      {"/..", false, false, false},
      {"/a/../b", false, false, false},
      {"/a/./b", false, false, false},
      {"/a/b/..", false, false, false},
      {"/a/../", false, false, false},
      // Names the local side reads differently: a backslash or a control character.
      {"a\\b", false, false, true},
      {"/dev_hdd0/a\\..\\..\\x", false, false, true},
      {"/a\\", false, false, true},
      {"a\x01z", false, false, true},
      {"/a\x7Fz/", false, false, true},
      {"/a\tb", false, false, true},
      // A line break or NUL is never sent, and is no local name either.
      {"/a\rb", false, false, false},
      {"/a\nb", false, false, false},
      {"/a\r\nDELE x", false, false, false},
      {"/a\0b"s, false, false, false},
      {"a/b", false, false, true},
  };
  for (const PathCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.path));
    EXPECT_EQ(util::IsLocalName(c.path), c.localName);
    EXPECT_EQ(util::MapsToLocalNames(c.path), c.maps);
    EXPECT_EQ(util::IsPlainConsolePath(c.path), c.plain);
  }
}

TEST(ConsolePath, LineBreakOrNul) {
  const std::pair<std::string, bool> cases[] = {
      {"", false},          {"/dev_hdd0/a b", false}, {"a\r", true}, {"\nb", true},
      {"a\0b"s, true},      {"a\tb", false},          {"\x7F", false}, {"STOR x\r\nDELE y", true},
  };
  for (const auto& [text, holds] : cases) {
    SCOPED_TRACE(testing::PrintToString(text));
    EXPECT_EQ(util::HasLineBreakOrNul(text), holds);
  }
}

struct MirrorCase {
  const char* backup;
  const char* console;
  const char* local;
};

TEST(ConsolePath, MirrorBothWays) {
  const MirrorCase cases[] = {
      {"Z:\\home\\me\\Sync", "/dev_hdd0/game/A/PARAM.SFO", "Z:\\home\\me\\Sync\\dev_hdd0\\game\\A\\PARAM.SFO"},
      {"Z:\\home\\me\\Sync", "/dev_hdd0/game/", "Z:\\home\\me\\Sync\\dev_hdd0\\game\\"},
      {"Z:\\home\\me\\Sync", "/", "Z:\\home\\me\\Sync\\"},
      // No separator added or removed: a backup folder with its trailing backslash doubles it.
      {"Z:\\home\\me\\Sync\\", "/dev_hdd0/x", "Z:\\home\\me\\Sync\\\\dev_hdd0\\x"},
      {"\\\\host\\share", "/dev_hdd0/x", "\\\\host\\share\\dev_hdd0\\x"},
      {"Z:\\b", "/dev_hdd0/a?b#c", "Z:\\b\\dev_hdd0\\a?b#c"},
  };
  for (const MirrorCase& c : cases) {
    SCOPED_TRACE(std::string(c.backup) + " | " + c.console);
    EXPECT_EQ(util::LocalMirror(c.backup, c.console), c.local);
    EXPECT_EQ(util::ConsolePathOf(c.backup, c.local), c.console);
  }
}

TEST(ConsolePath, ReverseMirrorRemovesEveryOccurrenceOfTheBackupFolder) {
  EXPECT_EQ(util::ConsolePathOf("Z:\\b", "Z:\\b\\dev_hdd0\\Z:\\b\\x"), "/dev_hdd0//x");
  EXPECT_EQ(util::ConsolePathOf("", "Z:\\b\\x"), "Z:/b/x");
  EXPECT_EQ(util::ConsolePathOf("Z:\\b", "Z:\\other\\x"), "Z:/other/x");
}

}  // namespace
