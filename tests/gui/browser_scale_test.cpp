// The window's place and size at twice the scale (QT_SCALE_FACTOR=2), on an offscreen screen of a desktop's
// size: what is stored is what Qt gives and takes, so the window comes back where and as large as it was,
// with its title bar on the screen.
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include <QScreen>

#include "browser_fixture.h"

namespace browsertest {
namespace {

// Before the application starts (the test environment makes it): twice the scale, one screen of 1920 by
// 1440 pixels (960 by 720 at this scale).
const bool kScaled = [] {
  const std::string config = "/tmp/tessaly-scale-screens-" + std::to_string(::getpid()) + ".json";
  std::ofstream(config) << R"({"screens": [{"name": "desk", "x": 0, "y": 0, "width": 1920, "height": 1440,)"
                           R"( "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})";
  setenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + config).c_str(), 1);
  setenv("QT_SCALE_FACTOR", "2", 1);
  return true;
}();

class ScaleTest : public BrowserTest {};

TEST_F(ScaleTest, PlaceAndSizeComeBackAsTheyWereAtTwiceTheScale) {
  ASSERT_TRUE(kScaled);
  OpenBrowser();
  form_->show();
  QApplication::processEvents();
  ASSERT_NE(form_->screen(), nullptr);
  ASSERT_EQ(form_->devicePixelRatioF(), 2.0);
  const QRect screen = form_->screen()->availableGeometry();
  ASSERT_EQ(screen.size(), QSize(960, 720));
  const QRect placed(120, 60, 760, 600);
  form_->setGeometry(placed);
  QApplication::processEvents();
  form_->close();
  EXPECT_EQ(Stored("Settings", "WindowLeft"), "120");
  EXPECT_EQ(Stored("Settings", "WindowTop"), "60");
  EXPECT_EQ(Stored("Settings", "WindowWidth"), "760");
  EXPECT_EQ(Stored("Settings", "WindowHeight"), "600");
  form_.reset();

  for (int start = 0; start < 2; ++start) {
    SCOPED_TRACE(start);
    app::formMain& again = OpenBrowser();
    again.show();
    QApplication::processEvents();
    EXPECT_EQ(again.geometry(), placed) << "not where and as large as it was";
    EXPECT_TRUE(screen.contains(again.frameGeometry())) << "it leaves the screen";
    again.close();
    form_.reset();
  }

  // A place stored in the screen's own pixels (twice these numbers) would put the title bar off the screen:
  // it is not taken, the window opens where it shows whole.
  Store("Settings", "WindowLeft", "240");
  Store("Settings", "WindowTop", "-1200");
  app::formMain& odd = OpenBrowser();
  odd.show();
  QApplication::processEvents();
  EXPECT_GE(odd.frameGeometry().top(), screen.top());
}

// A place a window closed at the plain scale wrote comes back at the same spot on the screen, counted in
// this scale's units, and whole on the screen where the same numbers would put it partly off.
TEST_F(ScaleTest, APlaceWrittenAtThePlainScaleKeepsItsSpotOnTheScreen) {
  ASSERT_TRUE(kScaled);
  struct Case {
    QPoint written;  // at the plain scale: screen pixels
    QRect expected;
  };
  const Case cases[] = {{{200, 100}, QRect(100, 50, 725, 607)}, {{1100, 700}, QRect(960 - 725, 720 - 607, 725, 607)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.written.x());
    Store("Settings", "WindowLeft", std::to_string(c.written.x()));
    Store("Settings", "WindowTop", std::to_string(c.written.y()));
    Store("Settings", "WindowWidth", "725");
    Store("Settings", "WindowHeight", "607");
    Store("Settings", "WindowScale", "1");
    app::formMain& form = OpenBrowser();
    form.show();
    QApplication::processEvents();
    EXPECT_EQ(form.geometry(), c.expected);
    form.close();
    EXPECT_EQ(Stored("Settings", "WindowScale"), "2");
    form_.reset();
  }
}

}  // namespace
}  // namespace browsertest
