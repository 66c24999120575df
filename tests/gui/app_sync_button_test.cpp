// The mode in sight: the sync button names the checked mode under its caption and carries a menu arrow; a
// left click on the arrow opens the mode menu (with Preview) without starting a sync, a click on the rest
// of the button starts one, and a right click still opens the same menu.
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>

#include "app/sync_button.h"
#include "browser_fixture.h"

namespace browsertest {
namespace {

class SyncButtonTest : public BrowserTest {
 protected:
  app::SyncButton* Button() { return qobject_cast<app::SyncButton*>(form_->Controls().btnSync); }
  QImage Drawn() { return form_->Controls().btnSync->grab().toImage(); }
  void CloseMenu() {
    form_->Controls().mnuSyncModes->hide();
    QApplication::processEvents();
  }
};

TEST_F(SyncButtonTest, TheButtonNamesTheCheckedModeUnderItsCaption) {
  app::formMain& form = OpenBrowser();  // the stored mode is 2
  form.show();
  QApplication::processEvents();
  ASSERT_NE(Button(), nullptr);
  EXPECT_EQ(form.Controls().btnSync->text().toStdString(), "Sync >") << "the caption stays";
  EXPECT_EQ(Button()->ModeName().toStdString(), "PS3 → PC");
  const QImage two = Drawn();
  const std::pair<int, const char*> modes[] = {{0, "PS3 → PC → PS3"}, {1, "PC → PS3 → PC"}, {3, "PC → PS3"}, {2, "PS3 → PC"}};
  QImage last = two;
  for (const auto& [mode, name] : modes) {
    SCOPED_TRACE(name);
    form.mnuSyncMode_Click(mode);
    QApplication::processEvents();
    EXPECT_EQ(Button()->ModeName().toStdString(), name);
    const QImage now = Drawn();
    EXPECT_NE(now, last) << "the drawn button changes with the mode";
    last = now;
  }
  EXPECT_EQ(last, two) << "the same mode draws the same button";
  EXPECT_EQ(form.Controls().btnSync->toolTip().toStdString(), "Sync PS3 -> PC");
}

TEST_F(SyncButtonTest, ALeftClickOnTheArrowOpensTheModeMenuAndTheRestOfTheButtonSyncs) {
  app::formMain& form = OpenBrowser();
  form.show();
  QApplication::processEvents();
  const QRect arrow = Button()->ArrowRect();
  ASSERT_TRUE(form.Controls().btnSync->rect().contains(arrow));
  EXPECT_LT(arrow.width(), form.Controls().btnSync->width() / 3);

  Click(form.Controls().btnSync, arrow.center());
  QApplication::processEvents();
  EXPECT_TRUE(form.Controls().mnuSyncModes->isVisible()) << "the arrow opens the mode menu";
  EXPECT_FALSE(form.SyncRunning());
  EXPECT_FALSE(form.Controls().txtLog->isVisible()) << "no sync started";
  EXPECT_TRUE(form.Controls().mnuSyncPreview->isVisible());
  EXPECT_EQ(form.Controls().mnuSyncPreview->text().toStdString(), "Preview...");
  CloseMenu();

  Click(form.Controls().btnSync, QPoint(arrow.left() / 2, form.Controls().btnSync->height() / 2), Qt::RightButton);
  QApplication::processEvents();
  EXPECT_TRUE(form.Controls().mnuSyncModes->isVisible()) << "a right click still opens it";
  CloseMenu();

  // The rest of the button is the sync button: a sync of the checked folders runs (here: none is checked).
  Click(form.Controls().btnSync, QPoint(arrow.left() / 2, form.Controls().btnSync->height() / 2));
  QApplication::processEvents();
  EXPECT_FALSE(form.Controls().mnuSyncModes->isVisible());
  EXPECT_TRUE(form.Controls().txtLog->isVisible());
  EXPECT_NE(form.LogText().find("No folder is checked"), std::string::npos) << form.LogText();
}

}  // namespace
}  // namespace browsertest
