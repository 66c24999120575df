// cmake --install into a temporary prefix: every file a desktop needs is there and passes its validator
// (desktop-file-validate, appstreamcli, groff, systemd-analyze), and the installed program keeps its log
// and backup folder in the user's data folder while a copy of the same files elsewhere is a portable one.
#include <sys/stat.h>

#include <regex>

#include "app_fixture.h"
#include "install_layout.h"
#include "support/desktop.h"
#include "tessaly_version.h"

namespace apptest {
namespace {

using testsupport::CapturedRun;
using testsupport::RunCapturing;
using testsupport::ScopedEnv;

// The width and height a PNG file's header gives; 0, 0 when it is no PNG.
std::pair<int, int> PngSize(const std::string& path) {
  const std::string b = Slurp(path);
  // The header is read at fixed places: 8 bytes of signature, 4 of chunk length, "IHDR" at 12,
  // width at 16, height at 20, which ends at byte 24. The size test comes first, so the compares
  // and the indexing below stay inside the string.
  if (b.size() < 24 || b.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 || b.compare(12, 4, "IHDR") != 0) return {0, 0};
  auto be32 = [&](std::size_t at) {
    int v = 0;
    // PNG numbers are big-endian: the bytes 00 00 01 00 give 256. Without the cast, a byte from
    // 0x80 up could be negative where char is signed, and its sign bits would overwrite the higher
    // bytes.
    for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
    return v;
  };
  return {be32(16), be32(20)};
}

// The value of the first "Key=value" line of a key-file (desktop file, systemd unit).
std::string KeyValue(const std::string& text, const std::string& key) {
  // The "=" is part of the match, so "Exec" does not find an "ExecStart=" line. Section headers
  // are not looked at: the first match in the whole text counts.
  for (const std::string& line : Lines(text))
    if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
  // Tells a missing key from "Key=", which gives an empty string.
  return "<absent>";
}

// Lines of a validator's output that are more than hints.
std::vector<std::string> Complaints(const std::string& output) {
  // Callers compare the list with an empty one, so a failing test prints the offending lines
  // themselves.
  std::vector<std::string> out;
  for (const std::string& line : Lines(output))
    if (!line.empty() && line.find(": hint: ") == std::string::npos) out.push_back(line);
  return out;
}

// One install serves the whole suite, as it is slow and the tests only read it. The last test
// checks that bin holds just the two programs, so a test that writes into the prefix can break
// another.
class InstallTest : public WindowTest {
 protected:
  static void SetUpTestSuite() {
    prefix_ = new testsupport::TempDir();
    const CapturedRun r =
        RunCapturing({TESSALY_CMAKE_COMMAND, "--install", TESSALY_BINARY_DIR, "--prefix", prefix_->path()}, 300);
    // ADD_FAILURE does not stop the tests that follow. The flag carries the result to SetUp, whose
    // ASSERT_TRUE ends each test before its body runs on a half-filled prefix.
    installed_ = r.exitCode == 0;
    if (!installed_) ADD_FAILURE() << "cmake --install failed:\n" << r.out << r.err;
  }
  static void TearDownTestSuite() {
    delete prefix_;
    prefix_ = nullptr;
  }
  void SetUp() override {
    WindowTest::SetUp();
    ASSERT_TRUE(installed_);
    app::ReleaseInstance();  // the programs under test are the instances of this profile
  }

  // Takes a path without a leading slash. It dereferences prefix_, so it works only between
  // SetUpTestSuite and TearDownTestSuite.
  static std::string P(const std::string& relative) { return prefix_->path() + "/" + relative; }

  // Static because googletest makes a new fixture object for each test, while the install has to
  // outlast them all.
  static testsupport::TempDir* prefix_;
  static bool installed_;
};
testsupport::TempDir* InstallTest::prefix_ = nullptr;
bool InstallTest::installed_ = false;

TEST_F(InstallTest, EveryFileADesktopNeedsIsInPlace) {
  for (const std::string& f : installtest::InstalledFiles()) {
    SCOPED_TRACE(f);
    EXPECT_TRUE(sfs::is_regular_file(P(f)));
  }
  // Being a regular file is not enough for the programs: an install rule that drops the execute
  // permission fails here.
  for (const char* program : {"bin/tessaly", "bin/tessaly-sfo"}) EXPECT_EQ(access(P(program).c_str(), X_OK), 0);
  // Each rendered icon has the size of its folder.
  const std::regex sized(R"(/(\d+)x(\d+)/apps/)");
  for (const std::string& f : installtest::InstalledFiles()) {
    std::smatch m;
    // Files outside a sized icon folder, the scalable icon among them, have no size to compare.
    if (!std::regex_search(f, m, sized)) continue;
    SCOPED_TRACE(f);
    // A path with /48x48/apps/ would give m[1] = m[2] = "48" and expect {48, 48}. A file that is
    // no PNG gives {0, 0} and fails too.
    EXPECT_EQ(PngSize(P(f)), std::make_pair(std::stoi(m[1]), std::stoi(m[2])));
  }
  EXPECT_NE(Slurp(P("share/icons/hicolor/scalable/apps/io.github.tessaly.Tessaly.svg")).find("<svg"), std::string::npos);
  EXPECT_EQ(Slurp(P("share/doc/tessaly/README.md")), Slurp(std::string(TESSALY_SOURCE_DIR) + "/README.md"));
  // The file holds the absolute program folder of this very prefix, so it cannot be a fixed text
  // from the source tree. The package test expects /usr/bin in the same place.
  EXPECT_EQ(Slurp(P("share/tessaly/program-folder")), P("bin") + "\n");
}

TEST_F(InstallTest, TheLauncherAndTheMetadataPassTheirValidatorsAndAgree) {
  const std::string desktop = P("share/applications/io.github.tessaly.Tessaly.desktop");
  const std::string metainfo = P("share/metainfo/io.github.tessaly.Tessaly.metainfo.xml");

  const CapturedRun d = RunCapturing({"/usr/bin/desktop-file-validate", desktop});
  EXPECT_EQ(d.exitCode, 0) << d.out << d.err;
  // Checked besides the exit code, so that a warning which leaves the code at 0 still fails the
  // test.
  EXPECT_EQ(Complaints(d.out + d.err), std::vector<std::string>{});

  // --no-net: the screenshots' addresses are not fetched.
  const CapturedRun a = RunCapturing({"/usr/bin/appstreamcli", "validate", "--no-net", "--no-color", metainfo});
  EXPECT_EQ(a.exitCode, 0) << a.out << a.err;

  const std::string entry = Slurp(desktop);
  EXPECT_EQ(KeyValue(entry, "Exec"), "tessaly");
  EXPECT_EQ(KeyValue(entry, "Icon"), installtest::kAppId) << "the name of the installed icons";
  EXPECT_EQ(KeyValue(entry, "Categories"), "Utility;FileTransfer;");
  const std::string meta = Slurp(metainfo);
  EXPECT_NE(meta.find("<id>io.github.tessaly.Tessaly</id>"), std::string::npos);
  // The launchable has to be the installed desktop file's name, or software centres cannot tie the
  // metadata to the launcher.
  EXPECT_NE(meta.find("<launchable type=\"desktop-id\">io.github.tessaly.Tessaly.desktop</launchable>"),
            std::string::npos);
  EXPECT_NE(meta.find("<content_rating type=\"oars-1.1\""), std::string::npos);
  EXPECT_GE(Count(Lines(meta), "      <caption>"), 1);
  // The screenshots' addresses name files of this repository.
  const std::string raw = "https://raw.githubusercontent.com/tessaly/tessaly/main/";
  const std::regex image("<image>([^<]+)</image>");
  int images = 0;
  // The iterator keeps a pointer to the regex and positions inside meta, so both are named
  // variables that outlive the loop.
  for (auto it = std::sregex_iterator(meta.begin(), meta.end(), image); it != std::sregex_iterator(); ++it) {
    const std::string url = (*it)[1].str();
    SCOPED_TRACE(url);
    // An assertion that stops the test, because the substr below cuts off raw.size() characters
    // and makes sense only after this prefix.
    ASSERT_EQ(url.rfind(raw, 0), 0u);
    EXPECT_NE(PngSize(std::string(TESSALY_SOURCE_DIR) + "/" + url.substr(raw.size())).first, 0);
    ++images;
  }
  // Without the count, metadata in which the pattern matches nothing would pass the loop
  // unchecked. Adding or removing a screenshot means changing this number.
  EXPECT_EQ(images, 3);
  // The newest release is this version: a new version number needs its release entry.
  std::smatch m;
  // The search stops at the first release element, so the newest one has to be listed first. The
  // delimiter "re" is needed because the pattern itself contains a parenthesis followed by a
  // quote, which would end a plain raw string.
  ASSERT_TRUE(std::regex_search(meta, m, std::regex(R"re(<release version="([^"]+)")re")));
  EXPECT_EQ(m[1].str(), tessaly::kVersionText);
}

TEST_F(InstallTest, TheLicenceIsGplThreeOrLaterWhereverTheInstallNamesOne) {
  const std::string licence = Slurp(std::string(TESSALY_SOURCE_DIR) + "/LICENSE");
  EXPECT_EQ(licence.rfind("                    GNU GENERAL PUBLIC LICENSE\n                       Version 3, 29 June 2007\n", 0), 0u);
  // Compares with the copy that Debian's base system keeps, so this test needs a Debian-like
  // machine.
  EXPECT_EQ(licence, Slurp("/usr/share/common-licenses/GPL-3")) << "the licence's own words, unchanged";

  // Debian's machine-readable copyright file, where a package keeps it.
  const std::string copyright = Slurp(P("share/doc/tessaly/copyright"));
  const std::vector<std::string> lines = Lines(copyright);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/");
  EXPECT_TRUE(Has(lines, "Files: *"));
  EXPECT_TRUE(Has(lines, "License: GPL-3+"));
  EXPECT_NE(copyright.find("\"/usr/share/common-licenses/GPL-3\""), std::string::npos);
  EXPECT_NE(copyright.find("either version 3 of the License, or\n (at your option) any later version."), std::string::npos);

  const std::string meta = Slurp(P("share/metainfo/io.github.tessaly.Tessaly.metainfo.xml"));
  EXPECT_NE(meta.find("<project_license>GPL-3.0-or-later</project_license>"), std::string::npos);
  EXPECT_NE(meta.find("<metadata_license>CC0-1.0</metadata_license>"), std::string::npos);
  for (const char* page : {"tessaly", "tessaly-sfo"}) {
    SCOPED_TRACE(page);
    // With sh -c, the first argument after the script becomes $0. The path thus never becomes part
    // of the script text and needs no escaping.
    const CapturedRun text = RunCapturing({"/bin/sh", "-c", "gzip -dc \"$0\"", P(std::string("share/man/man1/") + page + ".1.gz")});
    EXPECT_NE(text.out.find(".SH COPYRIGHT\n"), std::string::npos);
    EXPECT_NE(text.out.find("License GPL-3.0-or-later"), std::string::npos);
  }
  // The build files carry the identifier.
  for (const char* file : {"CMakeLists.txt", "src/CMakeLists.txt", "data/CMakeLists.txt"}) {
    SCOPED_TRACE(file);
    // The newline at the end of the sought text makes sure that nothing follows the identifier on
    // its line.
    EXPECT_NE(Slurp(std::string(TESSALY_SOURCE_DIR) + "/" + file).find("SPDX-License-Identifier: GPL-3.0-or-later\n"),
              std::string::npos);
  }
}

TEST_F(InstallTest, TheManualPagesRenderWithoutWarningsAndNameTheVersion) {
  for (const char* page : {"tessaly", "tessaly-sfo"}) {
    SCOPED_TRACE(page);
    const std::string file = P(std::string("share/man/man1/") + page + ".1.gz");
    // -ww turns on all of groff's warnings and -z drops the formatted page, so whatever is printed
    // is a complaint. The pipeline's exit code is groff's alone; a message from gzip shows up in
    // the output check.
    const CapturedRun r = RunCapturing({"/bin/sh", "-c", "gzip -dc \"$0\" | LC_ALL=C.UTF-8 groff -man -Tutf8 -ww -z",
                                        file});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out + r.err, "");
    const CapturedRun text = RunCapturing({"/bin/sh", "-c", "gzip -dc \"$0\"", file});
    EXPECT_NE(text.out.find(std::string("\"Tessaly ") + tessaly::kVersionText + "\""), std::string::npos);
    // In the page's source each minus sign is written as \-, so the option reads \-\-version
    // there.
    EXPECT_NE(text.out.find("\\-\\-version"), std::string::npos);
  }
}

TEST_F(InstallTest, TheBackupTimerIsValidAndRunsTheInstalledProgramHourlyWithADueRule) {
  const std::string service = P("lib/systemd/user/tessaly-backup.service");
  const std::string timer = P("lib/systemd/user/tessaly-backup.timer");
  testsupport::TempDir runtime;  // the user manager that verify builds wants a runtime folder
  ScopedEnv xdg("XDG_RUNTIME_DIR", runtime.path());
  // Both units go to verify together, since the timer exists to start the service of the same
  // name.
  const CapturedRun v = RunCapturing({"/usr/bin/systemd-analyze", "--user", "--man=no", "verify", service, timer});
  EXPECT_EQ(v.exitCode, 0) << v.err;
  EXPECT_EQ(v.out + v.err, "") << "unknown keys and missing programs are reported here";

  const std::string unit = Slurp(service);
  EXPECT_EQ(KeyValue(unit, "ExecStart"), P("bin/tessaly") + " /start /due 24h");
  EXPECT_EQ(KeyValue(unit, "Type"), "oneshot");
  // Qt's offscreen platform lets the program start from a timer when no display is there.
  EXPECT_EQ(KeyValue(unit, "Environment"), "QT_QPA_PLATFORM=offscreen");
  const std::string hourly = Slurp(timer);
  EXPECT_EQ(KeyValue(hourly, "OnCalendar"), "hourly");
  EXPECT_EQ(KeyValue(hourly, "Persistent"), "true");
  EXPECT_EQ(KeyValue(hourly, "WantedBy"), "timers.target");
}

TEST_F(InstallTest, AnInstalledCopyWritesIntoTheDataFolderAndACopyElsewhereBesideItself) {
  const std::string kSave = "/dev_hdd0/home/00000001/savedata/";
  Put(OnConsole(kSave + "A/a.dat"), "alpha", MinuteDaysAgo(2));
  StartConsole();
  StoreProfile({{"/dev_hdd0/", "10"}, {"/dev_hdd0/home/", "10"}, {"/dev_hdd0/home/00000001/", "10"}, {kSave, "11"}}, 2);
  // No stored backup folder: the default one follows AppPath.
  platform::settings::DeleteSection("Tessaly", "Settings");
  // Has to come after DeleteSection, which would remove it along with the rest of the section.
  Store("Settings", "SyncMode", "2");
  // The program runs as a process of its own and can see only settings that have left this one.
  platform::settings::Flush("Tessaly");

  ScopedEnv noOverride("TESSALY_APP_PATH", std::nullopt);
  // With neither an X nor a Wayland display named, the /start runs below have to get by without a
  // screen.
  ScopedEnv noDisplay("DISPLAY", std::nullopt);
  ScopedEnv noWayland("WAYLAND_DISPLAY", std::nullopt);
  const std::string data = profile_.DataHome() + "/Tessaly";

  const CapturedRun installed = RunCapturing({P("bin/tessaly"), "/start"});
  EXPECT_EQ(installed.exitCode, 0) << installed.out << installed.err;
  // kSave begins and ends with a slash, so the backup repeats the console's path:
  // Sync/dev_hdd0/home/00000001/savedata/A/a.dat.
  EXPECT_EQ(Slurp(data + "/Sync" + kSave + "A/a.dat"), "alpha");
  // The log file ends its lines with CR LF and the output does not, so the two are compared line
  // by line.
  EXPECT_EQ(Lines(Slurp(data + "/ftp.log"), "\r\n"), Lines(installed.out));
  std::vector<std::string> programFolder;
  for (const auto& e : sfs::directory_iterator(P("bin"))) programFolder.push_back(e.path().filename().string());
  // A directory iterator gives the names in no fixed order.
  std::sort(programFolder.begin(), programFolder.end());
  EXPECT_EQ(programFolder, (std::vector<std::string>{"tessaly", "tessaly-sfo"})) << "nothing lands beside the program";

  // The same files unpacked into a folder of their own: a portable copy.
  testsupport::TempDir elsewhere;
  sfs::copy(prefix_->path(), elsewhere.path() + "/tessaly", sfs::copy_options::recursive);
  // Removes the first run's log, so that its absence at the end shows the portable run did not
  // write there.
  sfs::remove(data + "/ftp.log");
  const std::string bin = elsewhere.path() + "/tessaly/bin";
  const CapturedRun portable = RunCapturing({bin + "/tessaly", "/start"});
  EXPECT_EQ(portable.exitCode, 0) << portable.out << portable.err;
  EXPECT_EQ(Slurp(bin + "/Sync" + kSave + "A/a.dat"), "alpha");
  EXPECT_EQ(Lines(Slurp(bin + "/ftp.log"), "\r\n"), Lines(portable.out));
  EXPECT_FALSE(sfs::exists(data + "/ftp.log"));
}

}  // namespace
}  // namespace apptest
