// Where ftp.log and the default backup folder go: beside a portable copy of the program, in the user's data
// folder for an installed copy or one that cannot write to its own folder.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/apppath.h"
#include "platform/filesystem.h"
#include "support/profile.h"
#include "support/servers.h"

namespace {

namespace sfs = std::filesystem;

void Write(const std::string& path, const std::string& text) {
  sfs::create_directories(sfs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::string Beside(const std::string& folder) { return platform::fs::FromNative(folder) + "\\"; }

TEST(AppPathFor, PortableCopiesKeepTheirFilesBesideThemInstalledOnesUseTheDataFolder) {
  testsupport::IsolatedProfile profile;
  testsupport::TempDir root;
  const std::string data = Beside(profile.DataHome() + "/Tessaly");
  const std::string r = root.path();

  // An install into a prefix records its program folder; the same tree copied elsewhere keeps the note of
  // the first place and is a portable copy.
  Write(r + "/prefix/share/tessaly/program-folder", r + "/prefix/bin\n");
  sfs::create_directories(r + "/prefix/bin");
  sfs::copy(r + "/prefix", r + "/unpacked", sfs::copy_options::recursive);
  // The prefix reached through a symbolic link is the same install.
  sfs::create_directory_symlink(r + "/prefix", r + "/linked");
  // A note that names no absolute folder, or that is empty, proves nothing.
  Write(r + "/odd/share/tessaly/program-folder", "bin\n");
  sfs::create_directories(r + "/odd/bin");
  Write(r + "/blank/share/tessaly/program-folder", "");
  sfs::create_directories(r + "/blank/bin");
  sfs::create_directories(r + "/build/src");

  struct Case {
    const char* name;
    std::string folder;
    bool writable;
    std::string expected;
  };
  const Case cases[] = {
      {"a build folder", r + "/build/src", true, Beside(r + "/build/src")},
      {"a build folder the user cannot write to", r + "/build/src", false, data},
      {"an install into a prefix", r + "/prefix/bin", true, data},
      {"the same install through a link", r + "/linked/bin", true, data},
      {"an install copied elsewhere", r + "/unpacked/bin", true, Beside(r + "/unpacked/bin")},
      {"a relative note", r + "/odd/bin", true, Beside(r + "/odd/bin")},
      {"an empty note", r + "/blank/bin", true, Beside(r + "/blank/bin")},
      {"the configured install folder", platform::ConfiguredProgramFolder(), true, data},
      {"no program folder", "", true, data},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(platform::AppPathFor(c.folder, c.writable), c.expected);
  }
  EXPECT_TRUE(platform::InstalledCopy(r + "/prefix/bin"));
  EXPECT_FALSE(platform::InstalledCopy(r + "/unpacked/bin"));
  EXPECT_FALSE(platform::InstalledCopy(r + "/missing/bin"));
}

TEST(AppPathFor, TheEnvironmentStillOverridesAndATestProgramIsAPortableCopy) {
  testsupport::IsolatedProfile profile;
  EXPECT_EQ(platform::AppPath(), profile.AppPath());
  unsetenv("TESSALY_APP_PATH");
  const std::string exe = sfs::read_symlink("/proc/self/exe").parent_path().string();
  EXPECT_FALSE(platform::InstalledCopy(exe));
  EXPECT_EQ(platform::AppPath(), Beside(exe));
}

}  // namespace
