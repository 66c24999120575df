// The window as a person sees it, in these states: at its design size, at its minimum size, with a refresh
// that failed, after a sync that ended with failures, after a sync that completed (the tree with the folders'
// sizes and the console's free space, the line of the last backup) also at its minimum size, with the
// History open, while a sync runs (the progress panel) and with the list of what failed. In each, no control overlaps
// another, none leaves the window, and every caption fits its control. With TESSALY_SCREENSHOTS=<folder> each state is
// also saved as a PNG: grabbed from the screen (with the window manager's frame) on a real display, else drawn by the
// window itself. scripts/window-pictures runs this under Xvfb with a window manager, also at twice the scale.
#include <QAbstractButton>
#include <QCheckBox>
#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QProgressBar>
#include <QRegularExpression>
#include <QScreen>
#include <QThread>
#include <QTreeWidget>
#include <QWindow>

#include "app/failure_list.h"
#include "app/history_view.h"
#include "app/progress_panel.h"
#include "browser_fixture.h"
#include "dialog_helpers.h"

namespace browsertest {
namespace {

const std::string kUser = "/dev_hdd0/home/00000001/";
const std::string kSave = kUser + "savedata/";

// Text of a caption as drawn (the "&" of an access key takes no room).
QString Drawn(QString text) { return text.remove(QRegularExpression(QStringLiteral("&(?!&)"))); }

class ScreensTest : public BrowserTest {
 protected:
  void SetUp() override {
    BrowserTest::SetUp();
    const std::time_t t = MinuteDaysAgo(3);
    for (const char* game : {"BLES00001 Amber Tide", "NPUB30002 Night Signal", "BCES00003"})
      Put(OnConsole(kSave + game + "/PARAM.SFO"), std::string(1200, 's'), t);
    Put(OnConsole(kSave + "BLES00001 Amber Tide/SAVE.DAT"), std::string(400000, 'd'), t);
    Put(OnConsole(kSave + "readme.txt"), "hello", t);
  }

  std::vector<std::pair<std::string, std::string>> Tree() {
    return {{"/dev_hdd0/", "10"},       {"/dev_hdd0/home/", "10"}, {kUser, "10"},
            {kSave, "11"},              {kUser + "trophy/", "00"}, {kUser + "exdata/", "00"},
            {"/dev_hdd0/game/", "00"},  {"/dev_hdd0/music/", "00"}};
  }

  void Settle() {
    for (int i = 0; i < 10; ++i) {
      QApplication::processEvents(QEventLoop::AllEvents, 20);
      QThread::msleep(20);
    }
  }

  // The visible controls of the window (its own children), but the background bands.
  std::vector<QWidget*> Controls() {
    std::vector<QWidget*> out;
    for (QObject* o : form_->children()) {
      auto* w = qobject_cast<QWidget*>(o);
      if (w == nullptr || !w->isVisible() || w->isWindow()) continue;
      if (w == form_->Controls().Shape1 || w == form_->Controls().imgBottom || w == form_->Controls().frmBottom)
        continue;
      out.push_back(w);
    }
    return out;
  }

  std::string Name(QWidget* w) {
    return w->objectName().isEmpty() ? std::string(w->metaObject()->className()) : w->objectName().toStdString();
  }

  void ExpectALayoutThatFits(const std::string& state) {
    SCOPED_TRACE(state);
    const QRect inside = form_->rect();
    const std::vector<QWidget*> controls = Controls();
    for (QWidget* w : controls) {
      EXPECT_TRUE(inside.contains(w->geometry())) << Name(w) << " leaves the window";
      EXPECT_GT(w->width(), 0) << Name(w);
      EXPECT_GT(w->height(), 0) << Name(w);
      QString text;
      int room = w->width();
      if (auto* label = qobject_cast<QLabel*>(w); label != nullptr && label->pixmap().isNull() && !label->wordWrap()) {
        text = Drawn(label->text());
        room -= 2 * label->margin() + 2 * label->frameWidth();
      } else if (auto* button = qobject_cast<QAbstractButton*>(w); button != nullptr && !button->text().isEmpty()) {
        text = Drawn(button->text());
        room -= 8;  // the button's own frame and padding
      }
      if (!text.isEmpty()) {
        EXPECT_LE(w->fontMetrics().horizontalAdvance(text), room) << Name(w) << " clips \"" << text.toStdString() << "\"";
      }
      EXPECT_GE(w->height(), w->fontMetrics().height()) << Name(w) << " is lower than its text";
    }
    for (std::size_t i = 0; i < controls.size(); ++i)
      for (std::size_t j = i + 1; j < controls.size(); ++j)
        EXPECT_FALSE(controls[i]->geometry().intersects(controls[j]->geometry()))
            << Name(controls[i]) << " overlaps " << Name(controls[j]);
  }

  // Saves the window (or another of its windows) as it looks when TESSALY_SCREENSHOTS names a folder.
  void Picture(const std::string& name, QWidget* window = nullptr) {
    const char* folder = std::getenv("TESSALY_SCREENSHOTS");
    if (folder == nullptr || folder[0] == '\0') return;
    if (window == nullptr) window = form_.get();
    Settle();
    QDir().mkpath(QString::fromLocal8Bit(folder));
    QPixmap shot;
    if (QGuiApplication::platformName() == QLatin1String("xcb") && window->screen() != nullptr) {
      const QRect frame = window->frameGeometry();
      shot = window->screen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height());
    } else {
      shot = window->grab();
    }
    const char* scale = std::getenv("QT_SCALE_FACTOR");
    const std::string file = std::string(folder) + "/" + name + (scale != nullptr ? std::string("@") + scale + "x" : "") + ".png";
    EXPECT_TRUE(shot.save(QString::fromStdString(file))) << file;
  }

  app::formMain& Start() {
    app::formMain& form = OpenBrowser(Tree());
    form.show();
    Settle();
    return form;
  }
};

TEST_F(ScreensTest, DesignSizeAndMinimumSize) {
  Start();
  Show(kSave, 0);
  Select({"readme.txt"});
  ExpectALayoutThatFits("design size");
  Picture("1-design");

  form_->resize(form_->minimumSize());
  Settle();
  ASSERT_GT(form_->minimumWidth(), 0) << "a minimum size is set";
  EXPECT_EQ(form_->size(), form_->minimumSize());
  ExpectALayoutThatFits("minimum size");
  Picture("2-minimum");
}

TEST_F(ScreensTest, AFailedRefresh) {
  Start();
  form_->Controls().cmbText[0]->setEditText(
      QString::fromStdString("127.0.0.1:" + std::to_string(testsupport::RefusedPort())));
  form_->Controls().btnRefresh->click();
  Settle();
  ASSERT_NE(form_->Tree().Note(), "");
  ExpectALayoutThatFits("failed refresh");
  Picture("3-failed-refresh");
}

TEST_F(ScreensTest, ASyncThatEndedWithFailures) {
  Start();
  sim_->setFaults(R"({"refuse": ["RETR"]})");
  form_->Controls().btnSync->click();
  Settle();
  ASSERT_NE(form_->LogText().find("Failed "), std::string::npos);
  ExpectALayoutThatFits("sync with failures");
  Picture("4-sync-failures");
  app::FailureDialog* failures = form_->Failures().Dialog();
  ASSERT_NE(failures, nullptr);
  Picture("4b-failure-list", failures);
}

TEST_F(ScreensTest, ASyncOnItsWay) {
  Put(OnConsole(kSave + "NPUB30002 Night Signal/SAVE.DAT"), std::string(6000000, 'n'), MinuteDaysAgo(3));
  StartConsole({"--rate", "3M"});
  Start();
  app::ProgressPanel& panel = form_->ProgressView();
  bool pictured = false;
  Keys keys;
  keys.onPump = [&] {
    if (pictured || !panel.isVisible() || panel.Figures().DoneBytes() < 1000000) return;
    pictured = true;
    // The panel lies at the foot of the log, as wide as it, inside the window.
    const QRect log = form_->Controls().txtLog->geometry();
    EXPECT_EQ(panel.geometry().bottom(), log.bottom());
    EXPECT_EQ(panel.geometry().left(), log.left());
    EXPECT_EQ(panel.width(), log.width());
    EXPECT_GT(panel.height(), panel.fontMetrics().height() * 2) << "the figures and a line per connection";
    EXPECT_LT(panel.height(), log.height() / 2 + 1);
    Picture("8-sync-progress");
  };
  form_->Controls().btnSync->click();
  keys.onPump = nullptr;
  EXPECT_TRUE(pictured);
  EXPECT_EQ(EndLine(Lines(form_->LogText())), "Completed.");
}

TEST_F(ScreensTest, ASyncThatCompletedWithSizesAndTheLastBackupAndTheHistory) {
  Start();
  form_->Controls().btnSync->click();
  Settle();
  ASSERT_EQ(EndLine(Lines(form_->LogText())), "Completed.");
  Show(kSave, 1);
  Select({"BLES00001 Amber Tide"});
  ASSERT_NE(form_->Controls().tvFolders->currentItem(), nullptr);
  EXPECT_NE(Node(kSave)->text(1).toStdString(), "") << "the folder's size";
  EXPECT_NE(Node("/dev_hdd0/")->text(1).toStdString().find(" free"), std::string::npos) << "the free space";
  EXPECT_TRUE(form_->LastBackup().lblLastBackup->isVisible());
  ExpectALayoutThatFits("completed sync");
  Picture("5-completed-sync");

  form_->resize(form_->minimumSize());
  Settle();
  ExpectALayoutThatFits("completed sync at the minimum size");
  QLabel* line = form_->LastBackup().lblLastBackup;
  if (line->isVisible()) {
    EXPECT_EQ(line->text().split(QLatin1Char('\n')).front().toStdString(), "Last backup:") << "shown whole or not at all";
  }
  Picture("6-completed-sync-minimum");

  bool shown = false;
  apptest::WhenShown<app::HistoryView>([&](app::HistoryView* view) {
    shown = true;
    EXPECT_EQ(view->lstHistory->topLevelItemCount(), 1);
    Picture("7-history", view);
    view->reject();
  });
  form_->ShowHistory();
  EXPECT_TRUE(shown);
}

}  // namespace
}  // namespace browsertest
