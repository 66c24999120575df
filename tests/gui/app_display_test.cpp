// The program on real display servers of the test's own: natively on Wayland (weston's headless backend),
// on X11 (Xvfb), on Wayland when both are there, and with --help and --version under a live display. Each
// run is a "/start" sync against the console simulator; Qt's plugin log says which platform it ran on.
#include <QRect>

#include "app_fixture.h"
#include "support/desktop.h"
#include "tessaly_version.h"

namespace apptest {
namespace {

using testsupport::CapturedRun;
using testsupport::ScopedEnv;

const std::string kSave = "/dev_hdd0/home/00000001/savedata/";

std::string Program() { return std::string(TESSALY_BINARY_DIR) + "/src/tessaly"; }

std::string Loaded(const std::string& plugin) { return "Successfully loaded Qt platform plugin \"" + plugin + "\""; }

// The sanitizer settings for a program that opens a real display. libxkbcommon-x11 hands strndup the
// unterminated strings of an X reply, which strict string checks take for an overflow; and the leak
// checker needs exact stacks to match what the display libraries keep until exit with its suppressions.
std::string DisplayAsanOptions() {
  const char* current = std::getenv("ASAN_OPTIONS");
  std::string options = current ? current : "";
  const std::string strict = "strict_string_checks=1";
  if (std::size_t at = options.find(strict); at != std::string::npos) options.replace(at, strict.size(), "strict_string_checks=0");
  return options + (options.empty() ? "" : ":") + "fast_unwind_on_malloc=0";
}

class DisplayTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    app::ReleaseInstance();
    Put(OnConsole(kSave + "A/a.dat"), "alpha", MinuteDaysAgo(2));
    StartConsole();
    StoreProfile({{"/dev_hdd0/", "10"}, {"/dev_hdd0/home/", "10"}, {"/dev_hdd0/home/00000001/", "10"}, {kSave, "11"}},
                 2);
    platform::settings::Flush("Tessaly");
  }

  // A "/start" run with the given display variables (nullopt: not set) and Qt choosing the platform.
  CapturedRun Start(std::optional<std::string> wayland, std::optional<std::string> x11, const std::string& runtime) {
    ScopedEnv w("WAYLAND_DISPLAY", std::move(wayland));
    ScopedEnv x("DISPLAY", std::move(x11));
    ScopedEnv r("XDG_RUNTIME_DIR", runtime);
    ScopedEnv platform("QT_QPA_PLATFORM", std::nullopt);
    ScopedEnv log("QT_LOGGING_RULES", "qt.qpa.plugin.debug=true");
    ScopedEnv asan("ASAN_OPTIONS", DisplayAsanOptions());
    sfs::remove_all(Backup() + "/dev_hdd0");
    return testsupport::RunCapturing({Program(), "/start"}, 120);
  }

  void ExpectSynced(const CapturedRun& r) {
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    const std::vector<std::string> out = Lines(r.out);
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(EndLine(out), "Completed.");
    EXPECT_EQ(Slurp(InBackup(kSave + "A/a.dat")), "alpha");
  }
};

TEST_F(DisplayTest, RunsNativelyOnWaylandAlsoWhenX11IsThereToo) {
  testsupport::HeadlessWeston weston;
  ASSERT_TRUE(weston.ready()) << weston.why();
  testsupport::VirtualX x;
  ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";

  const CapturedRun only = Start(weston.socket(), std::nullopt, weston.runtimeDir());
  ExpectSynced(only);
  EXPECT_NE(only.err.find(Loaded("wayland")), std::string::npos) << only.err;
  EXPECT_EQ(only.err.find(Loaded("offscreen")), std::string::npos) << only.err;

  const CapturedRun both = Start(weston.socket(), x.display(), weston.runtimeDir());
  ExpectSynced(both);
  EXPECT_NE(both.err.find(Loaded("wayland")), std::string::npos) << both.err;
  EXPECT_EQ(both.err.find("Attempting to load Qt platform plugin \"xcb\""), std::string::npos) << both.err;
}

TEST_F(DisplayTest, RunsOnX11AndAnswersHelpAndVersionThere) {
  testsupport::VirtualX x;
  ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
  testsupport::TempDir runtime;
  const CapturedRun r = Start(std::nullopt, x.display(), runtime.path());
  ExpectSynced(r);
  EXPECT_NE(r.err.find(Loaded("xcb")), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find(Loaded("offscreen")), std::string::npos) << r.err;

  ScopedEnv display("DISPLAY", x.display());
  const CapturedRun version = testsupport::RunCapturing({Program(), "--version"}, 30);
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_EQ(version.out, std::string("tessaly ") + tessaly::kVersionText + "\n");
  const CapturedRun help = testsupport::RunCapturing({Program(), "--help"}, 30);
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_EQ(help.out.rfind("usage: tessaly", 0), 0u);
}

// The window's place as the last run on an X11 screen of 1920 by 1080 pixels left it, in the units of the
// scale that run had (960 by 540 of them at twice the scale).
QRect StoredPlace() {
  const auto whole = [](const char* key) {
    const std::string text = platform::settings::Get("Tessaly", "Settings", key, "");
    return text.empty() ? -99999 : std::stoi(text);
  };
  return QRect(whole("WindowLeft"), whole("WindowTop"), whole("WindowWidth"), whole("WindowHeight"));
}

// Runs at twice the scale and at the plain one take turns on one profile: each opens its window whole on the
// screen, with room above it for the title bar, never where the other scale's numbers would put it.
TEST_F(DisplayTest, TheWindowOpensOnTheScreenWhenTheScaleChangesBetweenRuns) {
  testsupport::VirtualX x("1920x1080x24");
  ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
  testsupport::TempDir runtime;
  struct Run {
    const char* scale;
    QRect screen;
  };
  const Run runs[] = {{"2", QRect(0, 0, 960, 540)}, {nullptr, QRect(0, 0, 1920, 1080)}, {"2", QRect(0, 0, 960, 540)}};
  for (const Run& run : runs) {
    SCOPED_TRACE(run.scale != nullptr ? run.scale : "1");
    {
      ScopedEnv scale("QT_SCALE_FACTOR", run.scale != nullptr ? std::optional<std::string>(run.scale) : std::nullopt);
      ExpectSynced(Start(std::nullopt, x.display(), runtime.path()));
    }
    const QRect place = StoredPlace();
    EXPECT_TRUE(run.screen.contains(place)) << "off the screen: " << place.x() << "," << place.y() << " "
                                            << place.width() << "x" << place.height();
    EXPECT_GT(place.top(), run.screen.top()) << "no room for the title bar";
  }
}

TEST_F(DisplayTest, AWaylandSessionThatIsGoneLeavesAnUnattendedRunOffscreen) {
  testsupport::TempDir runtime;  // no compositor listens here
  const CapturedRun r = Start("wayland-gone", std::nullopt, runtime.path());
  ExpectSynced(r);
  EXPECT_NE(r.err.find(Loaded("offscreen")), std::string::npos) << r.err;
}

}  // namespace
}  // namespace apptest
