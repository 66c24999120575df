// cpack -G DEB: the Debian package holds exactly the installed files under /usr, its dependencies come from
// the programs' libraries, and its programs and units name /usr.
#include <algorithm>
#include <set>
#include <sstream>

#include "app_fixture.h"
#include "install_layout.h"
#include "support/desktop.h"
#include "tessaly_version.h"

namespace apptest {
namespace {

using testsupport::CapturedRun;
using testsupport::RunCapturing;

// The package names of a Depends-style field ("libc6 (>= 2.34), libfoo | libbar" -> libc6, libfoo, libbar).
std::set<std::string> PackageNames(const std::string& field) {
  std::set<std::string> names;
  std::string item;
  std::istringstream in(field);
  // Reading with >> skips white space and never gives an empty item, so front() and back() are
  // defined below.
  while (in >> item) {
    if (item.front() == '(' || item.back() == ')' || item == "|") continue;
    while (!item.empty() && item.back() == ',') item.pop_back();
    if (!item.empty()) names.insert(item);
  }
  return names;
}

// Builds the package once for the suite. It needs neither the window nor the profile of the other
// fixtures, hence the plain googletest base.
class PackageTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    out_ = new testsupport::TempDir();
    const CapturedRun r = RunCapturing({TESSALY_CPACK_COMMAND, "--config", std::string(TESSALY_BINARY_DIR) + "/CPackConfig.cmake",
                                        "-G", "DEB", "-B", out_->path()},
                                       600);
    // The file name carries the version and more, so the package is found by its extension. deb_
    // stays empty when there is none, and SetUp then stops each test.
    for (const auto& e : sfs::directory_iterator(out_->path()))
      if (e.path().extension() == ".deb") deb_ = e.path().string();
    if (r.exitCode != 0 || deb_.empty()) ADD_FAILURE() << "cpack failed:\n" << r.out << r.err;
  }
  static void TearDownTestSuite() {
    delete out_;
    out_ = nullptr;
  }
  void SetUp() override { ASSERT_FALSE(deb_.empty()); }

  static std::string Field(const std::string& name) {
    const CapturedRun r = RunCapturing({"/usr/bin/dpkg-deb", "--field", deb_, name});
    // EXPECT rather than ASSERT, since ASSERT returns without a value and cannot be used in a
    // function that returns a string.
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // Cuts the newlines at the end: in "tessaly\n" the last other character is at 6, so 7
    // characters stay. With nothing but newlines, npos + 1 wraps to 0 and gives an empty string.
    return r.out.empty() ? r.out : r.out.substr(0, r.out.find_last_not_of('\n') + 1);
  }

  static testsupport::TempDir* out_;
  static std::string deb_;
};
testsupport::TempDir* PackageTest::out_ = nullptr;
std::string PackageTest::deb_;

TEST_F(PackageTest, HoldsExactlyTheInstalledFilesUnderUsr) {
  const CapturedRun list = RunCapturing({"/usr/bin/dpkg-deb", "--contents", deb_});
  ASSERT_EQ(list.exitCode, 0) << list.err;
  std::set<std::string> files;
  for (const std::string& line : Lines(list.out)) {
    // The listing has tar's long format, where the first character of the mode is d for a folder.
    if (line.empty() || line[0] == 'd') continue;  // folders
    const std::size_t at = line.find(" ./");
    ASSERT_NE(at, std::string::npos) << line;
    // Skips the space, the dot and the slash: a line ending in " ./usr/bin/tessaly" gives
    // "usr/bin/tessaly", the form the expected names have.
    files.insert(line.substr(at + 3));
  }
  std::set<std::string> expected;
  for (const std::string& f : installtest::InstalledFiles()) expected.insert("usr/" + f);
  // Comparing whole sets catches both a file the package lacks and one that InstalledFiles() does
  // not list.
  EXPECT_EQ(files, expected);
  EXPECT_EQ(deb_.substr(deb_.rfind('/') + 1).rfind(std::string("tessaly_") + tessaly::kVersionText + "_", 0), 0u);
}

TEST_F(PackageTest, ItsDependenciesComeFromTheProgramsLibraries) {
  EXPECT_EQ(Field("Package"), "tessaly");
  // An exact match, so a package revision added to the version would fail here.
  EXPECT_EQ(Field("Version"), tessaly::kVersionText);
  const std::string depends = Field("Depends");
  const std::set<std::string> names = PackageNames(depends);
  for (const char* lib : {"libc6", "libstdc++6", "libqt6core6", "libqt6gui6", "libqt6widgets6", "libcurl4", "libsodium23"}) {
    SCOPED_TRACE(lib);
    EXPECT_EQ(names.count(lib), 1u) << depends;
  }
  // dpkg-shlibdeps writes the lowest versions the programs need.
  EXPECT_NE(depends.find("libqt6core6 (>= 6."), std::string::npos) << depends;
  // Qt loads its Wayland platform at run time, so no library names it.
  EXPECT_EQ(Field("Recommends"), "qt6-wayland");
  EXPECT_FALSE(Field("Maintainer").empty());
  EXPECT_FALSE(Field("Description").empty());
}

TEST_F(PackageTest, ItsFilesNameUsrAndItsProgramRunsFromTheUnpackedTree) {
  // Extracting only unpacks the files: it needs no root rights, runs no package scripts and leaves
  // the machine's own /usr alone.
  testsupport::TempDir tree;
  const CapturedRun x = RunCapturing({"/usr/bin/dpkg-deb", "--extract", deb_, tree.path()});
  ASSERT_EQ(x.exitCode, 0) << x.err;
  const std::string usr = tree.path() + "/usr";
  EXPECT_EQ(Slurp(usr + "/share/tessaly/program-folder"), "/usr/bin\n");
  // The newlines on both sides make this a match of the whole line, so added arguments fail as
  // well.
  EXPECT_NE(Slurp(usr + "/lib/systemd/user/tessaly-backup.service").find("\nExecStart=/usr/bin/tessaly /start /due 24h\n"),
            std::string::npos);
  for (const char* program : {"tessaly", "tessaly-sfo"}) {
    SCOPED_TRACE(program);
    const CapturedRun v = RunCapturing({usr + "/bin/" + program, "--version"});
    EXPECT_EQ(v.exitCode, 0) << v.err;
    // Compares the whole output, so a further line on standard output fails too.
    EXPECT_EQ(v.out, std::string(program) + " " + tessaly::kVersionText + "\n");
  }
}

}  // namespace
}  // namespace apptest
