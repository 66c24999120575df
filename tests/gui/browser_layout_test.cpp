// The window as a whole: the layout after a change of size, the splitter drag with its half-way steps and
// its limits, the window keys seen before the focused control, the backup-folder commands and their menu,
// the default button of the address box, the credits label, the progress bar's place, and AutoComplete.
#include "browser_fixture.h"

#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QScreen>

#include "browser/autocomplete.h"

namespace browsertest {
namespace {

// Ends with a slash because the tests append file and folder names to it directly, as in kSave +
// "new.dat".
const std::string kSave = "/dev_hdd0/savedata/";

class LayoutTest : public BrowserTest {
 protected:
  // A press, moves and a release on the window itself, as the pointer drags (window pixels).
  void Drag(QPoint from, const std::vector<int>& xs, bool release = true) {
    // All events go to the window itself, so positions are in its own coordinates. The moves keep
    // the y of the press and change only x. With release set to false the drag stays open, and the
    // caller can send more moves but must send the release itself.
    Mouse(form_.get(), QEvent::MouseButtonPress, from, Qt::LeftButton);
    for (int x : xs) Mouse(form_.get(), QEvent::MouseMove, QPoint(x, from.y()), Qt::LeftButton);
    if (release) Mouse(form_.get(), QEvent::MouseButtonRelease, QPoint(xs.empty() ? from.x() : xs.back(), from.y()),
                       Qt::LeftButton);
  }
  // The middle of the space between the tree and the list. QRect::right() is the last column
  // inside the rectangle, hence the + 1: a tree at 0 with width 200 and a list at 206 give (199 +
  // 1 + 206) / 2 = 203. It reads the live geometry, so its result changes once a drag has moved
  // the panes.
  QPoint Gap() {
    const QRect tree = form_->Controls().tvFolders->geometry();
    return QPoint((tree.right() + 1 + form_->Controls().lstFiles->x()) / 2, tree.center().y());
  }
  // Counts the keys that reach a widget (after the window's own look at them).
  struct KeyCounter : QObject {
    int escapes = 0, f5s = 0;
    bool eventFilter(QObject*, QEvent* e) override {
      // Only presses count, so the release that belongs to a key does not count it a second time.
      if (e->type() == QEvent::KeyPress) {
        const int k = static_cast<QKeyEvent*>(e)->key();
        escapes += k == Qt::Key_Escape;
        f5s += k == Qt::Key_F5;
      }
      // Returning false passes the event on to the widget, so counting does not change the
      // behaviour under test.
      return false;
    }
  };
};

TEST_F(LayoutTest, AResizeLaysTheControlsOutAndANarrowWindowHidesTheOpenButton) {
  OpenBrowser();
  form_->resize(800, 650);
  QApplication::processEvents();
  // The expected positions are built from the sync button's real height, because it depends on
  // font and style. A button 24 high puts the bottom frame at 650 - 24 - 6 = 620, and the controls
  // checked below hang on that value.
  const int frameTop = 650 - form_->Controls().btnSync->height() - 6;
  EXPECT_EQ(form_->Controls().frmBottom->geometry(), QRect(0, frameTop, 800, form_->Controls().frmBottom->height()));
  EXPECT_EQ(form_->Controls().btnSync->pos(), QPoint(800 - form_->Controls().btnSync->width() - 4, frameTop + 4));
  // The cast drops the fraction: a button 27 high gives 27 / 2.5 = 10.8, so the label sits 10
  // pixels below the frame's top.
  EXPECT_EQ(form_->Controls().lblCredits[1]->y(),
            frameTop + static_cast<int>(form_->Controls().btnSync->height() / 2.5));
  EXPECT_EQ(form_->Controls().optFiles[0]->y(), form_->Controls().lblCredits[1]->y() - 4);
  EXPECT_EQ(form_->Controls().optFiles[1]->y(), form_->Controls().lblCredits[1]->y() - 4);
  EXPECT_EQ(form_->Controls().tvFolders->height(), frameTop - form_->Controls().tvFolders->y() - 4);
  // The path line above the pane; list and log below it, ending with the tree.
  QLabel* path = Files().PathLine();
  EXPECT_EQ(path->y(), form_->Controls().tvFolders->y());
  // The log starts 2 pixels below the path line. Its height is the tree's bottom edge minus that
  // start, so tree and log end on the same row although they begin on different ones.
  EXPECT_EQ(form_->Controls().txtLog->geometry(),
            QRect(form_->Controls().txtLog->x(), path->y() + path->height() + 2, 800 - form_->Controls().txtLog->x(),
                  form_->Controls().tvFolders->y() + form_->Controls().tvFolders->height() -
                      (path->y() + path->height() + 2)));
  // List and log occupy the same rectangle, so whichever is shown fills the whole pane.
  EXPECT_EQ(form_->Controls().lstFiles->geometry(), form_->Controls().txtLog->geometry());
  EXPECT_GE(path->x(), form_->Controls().lstFiles->x());
  EXPECT_LE(path->x() + path->width(), 800);
  EXPECT_EQ(form_->Controls().btnBackupFolder->x(), 800 - form_->Controls().btnBackupFolder->width());
  // The folder box takes what is left of its row: its right edge meets the left edge of the
  // button, which itself sits against the window's right edge.
  EXPECT_EQ(form_->Controls().txtBackupFolder->x() + form_->Controls().txtBackupFolder->width(),
            form_->Controls().btnBackupFolder->x());
  EXPECT_EQ(form_->Controls().imgBottom->geometry().topLeft(), QPoint(0, frameTop));
  EXPECT_EQ(form_->Controls().imgBottom->width(), 800);
  EXPECT_EQ(form_->Controls().Shape1->width(), 1600);
  EXPECT_EQ(form_->Controls().btnOpen->x(), 800 - form_->Controls().btnOpen->width() - 20);
  EXPECT_EQ(form_->Controls().shpSplit->height(), form_->Controls().tvFolders->height());
  // The progress bar's place: between the option buttons and the sync button.
  QProgressBar* bar = B().Progress().Widget();
  EXPECT_GT(bar->x(), form_->Controls().optFiles[1]->x() + form_->Controls().optFiles[1]->width());
  EXPECT_LT(bar->x() + bar->width(), form_->Controls().btnSync->x());

  EXPECT_FALSE(form_->Controls().btnOpen->isHidden());
  // The window never gets so narrow that the folder picture would touch the title, nor so small that a
  // control would overlap another (app_screens_test looks at every control there).
  const int titleRight = form_->Controls().lblTitle->x() + form_->Controls().lblTitle->width();
  // The open button sits at the window width minus its own width minus 20, so this width would put
  // it exactly at titleRight, touching the title. Qt raises a resize below the minimum size to
  // that minimum, which is why the width found afterwards is minimumWidth().
  form_->resize(titleRight + form_->Controls().btnOpen->width() + 20, 650);
  QApplication::processEvents();
  EXPECT_EQ(form_->width(), form_->minimumWidth());
  EXPECT_FALSE(form_->Controls().btnOpen->isHidden());
  EXPECT_GT(form_->Controls().btnOpen->x(), titleRight);
  // Far below the minimum in both directions, so the window ends at its minimum size and the
  // checks that follow look at the tightest layout it can have.
  form_->resize(60, 40);
  QApplication::processEvents();
  EXPECT_EQ(form_->size(), form_->minimumSize());
  EXPECT_GT(form_->Controls().tvFolders->height(), 100);
  EXPECT_GT(form_->Controls().lstFiles->width(), 150);
  EXPECT_GE(form_->Controls().btnSync->x(),
            form_->Controls().optFiles[1]->x() + form_->Controls().optFiles[1]->width());
  EXPECT_LE(form_->minimumWidth(), 725) << "the design size is above the minimum";
  EXPECT_LE(form_->minimumHeight(), 607);
}

TEST_F(LayoutTest, TheSplitterStartsOnlyWithTheLeftButtonInTheGap) {
  OpenBrowser();
  // The bar's visibility is the sign of a running drag: it is hidden until a drag starts and again
  // after it ends. Each press here gets its release, so that no button state is carried into the
  // next attempt.
  Mouse(form_.get(), QEvent::MouseButtonPress, Gap(), Qt::RightButton);
  EXPECT_TRUE(form_->Controls().shpSplit->isHidden());
  Mouse(form_.get(), QEvent::MouseButtonRelease, Gap(), Qt::RightButton);
  // The x is the one that works in the gap, so it can only be the height of the press that keeps
  // the drag from starting.
  const QPoint outside(Gap().x(), form_->Controls().tvFolders->y() - 3);  // above the tree
  Mouse(form_.get(), QEvent::MouseButtonPress, outside, Qt::LeftButton);
  EXPECT_TRUE(form_->Controls().shpSplit->isHidden());
  Mouse(form_.get(), QEvent::MouseButtonRelease, outside, Qt::LeftButton);

  Mouse(form_.get(), QEvent::MouseButtonPress, Gap(), Qt::LeftButton);
  EXPECT_FALSE(form_->Controls().shpSplit->isHidden());
  EXPECT_EQ(form_->cursor().shape(), Qt::SizeHorCursor);
  Mouse(form_.get(), QEvent::MouseButtonRelease, Gap(), Qt::LeftButton);
  EXPECT_TRUE(form_->Controls().shpSplit->isHidden());
  EXPECT_EQ(form_->cursor().shape(), Qt::ArrowCursor);
}

TEST_F(LayoutTest, TheBarMovesHalfWayPerMoveAndStopsAtBothEdges) {
  OpenBrowser();
  QFrame* bar = form_->Controls().shpSplit;
  // These three are taken once, before the drag, as fixed reference values, while bar->x() is read
  // afresh in each check.
  const int bw = bar->width();
  const int cw = form_->width();
  const int start = bar->x();
  // Holds the rules that tie the panes to the bar at whatever place it has: the list begins on the
  // bar's last pixel column, reaches the window's right edge, and shares its rectangle with the
  // log.
  auto expectPanes = [&] {
    EXPECT_EQ(form_->Controls().lstFiles->x(), bar->x() + bw - 1);
    EXPECT_EQ(form_->Controls().lstFiles->x() + form_->Controls().lstFiles->width(), cw);
    EXPECT_EQ(form_->Controls().txtLog->geometry(), form_->Controls().lstFiles->geometry());
    // With the list at bar->x() + bw - 1 this comes down to bar->x() minus the tree's x. When the
    // bar is at 0 and the tree starts at 4, the result is -4, which no widget can have as a width,
    // so the tree is then not compared.
    const int treeWidth = form_->Controls().lstFiles->x() - form_->Controls().tvFolders->x() - bw + 1;
    if (treeWidth >= 0) {
      EXPECT_EQ(form_->Controls().tvFolders->width(), treeWidth);
    }
  };

  // The drag is left open on purpose, since the moves that follow belong to the same one.
  Drag(Gap(), {start + 100}, false);
  EXPECT_EQ(bar->x(), start + 50) << "half the way to the pointer";
  expectPanes();
  // The pointer stays where it was, 50 pixels beyond the bar, and the bar again takes half of the
  // rest: 50 + 25 = 75. The position thus depends on the number of move events and not just on the
  // pointer.
  Mouse(form_.get(), QEvent::MouseMove, QPoint(start + 100, Gap().y()), Qt::LeftButton);
  EXPECT_EQ(bar->x(), start + 75);
  // A bar that goes half the way only creeps up on its target, so the target lies 200 pixels
  // beyond the edge and the move is repeated often enough for the limit to decide where it stops.
  // The last place is cw - bw, where the whole bar still fits in the window.
  for (int i = 0; i < 40; ++i) Mouse(form_.get(), QEvent::MouseMove, QPoint(cw + 200, Gap().y()), Qt::LeftButton);
  EXPECT_EQ(bar->x(), cw - bw) << "stops at the right edge";
  expectPanes();
  for (int i = 0; i < 40; ++i) Mouse(form_.get(), QEvent::MouseMove, QPoint(-200, Gap().y()), Qt::LeftButton);
  EXPECT_EQ(bar->x(), 0) << "stops at the left edge";
  expectPanes();
  Mouse(form_.get(), QEvent::MouseButtonRelease, QPoint(-200, Gap().y()), Qt::LeftButton);
  EXPECT_TRUE(bar->isHidden());

  // With the tree pushed out of sight the panes can still be pulled apart again.
  Drag(QPoint(2, Gap().y()), {400, 400, 400, 400, 400, 400, 400, 400, 400, 400});
  // Starting from 0, the moves towards 400 give 200, 300, 350, 375 and so on, so the ten moves go
  // well past 350. The press was made at x = 2 because the bar is at 0 and the list begins just bw
  // - 1 pixels from the left edge.
  EXPECT_GT(bar->x(), 350);
  expectPanes();
  // expectPanes leaves the tree out when its computed width is negative, so the width is compared
  // here without that condition.
  EXPECT_EQ(form_->Controls().tvFolders->width(),
            form_->Controls().lstFiles->x() - form_->Controls().tvFolders->x() - bw + 1);
  // A resize keeps the widths the drag gave and hides the bar.
  const int treeWidth = form_->Controls().tvFolders->width();
  form_->resize(cw + 40, form_->height());
  QApplication::processEvents();
  EXPECT_EQ(form_->Controls().tvFolders->width(), treeWidth);
  // The tree keeps its width, so the 40 extra pixels all go to the list.
  EXPECT_EQ(form_->Controls().lstFiles->x() + form_->Controls().lstFiles->width(), cw + 40);
}

TEST_F(LayoutTest, F5RefreshesThePaneOrTheTreeByTheFocus) {
  sfs::create_directories(OnConsole("/dev_hdd0/game"));
  OpenBrowser();
  Show(kSave, 1);
  // Written after the pane was filled, so the name can only turn up in the list if F5 reads the
  // folder again.
  Put(InBackup(kSave + "new.dat"), "n", MinuteDaysAgo(1));
  List()->setFocus();
  Press(List(), Qt::Key_F5);
  EXPECT_EQ(Names(), (std::vector<std::string>{"new.dat"}));
  EXPECT_EQ(Node("/dev_hdd0/photo/"), nullptr) << "the tree was left alone";

  for (QWidget* focus :
       {static_cast<QWidget*>(form_->Controls().tvFolders), static_cast<QWidget*>(form_->Controls().cmbText[0])}) {
    SCOPED_TRACE(focus->objectName().toStdString());
    // With the tree emptied first, a node found after the key press proves a rebuild and cannot be
    // a leftover.
    form_->Tree().Clear();
    focus->setFocus();
    QApplication::processEvents();
    KeyCounter counter;
    // Setting the focus on a widget may hand it on to another one inside it, so the counter and
    // the key both go to the widget that really holds the focus. Otherwise a count of 0 could just
    // mean that the wrong widget was watched.
    form_->focusWidget()->installEventFilter(&counter);
    Press(form_->focusWidget(), Qt::Key_F5);
    form_->focusWidget()->removeEventFilter(&counter);
    EXPECT_NE(Node("/dev_hdd0/photo/"), nullptr) << "the tree was rebuilt from the console";
    EXPECT_EQ(counter.f5s, 0) << "F5 is the window's";
  }
}

TEST_F(LayoutTest, EscapeStopsWorkAndStillReachesTheControl) {
  OpenBrowser();
  // Cleared first, so that the true found below comes from this key press.
  form_->State().StopRequested = false;
  List()->setFocus();
  KeyCounter counter;
  List()->installEventFilter(&counter);
  Press(List(), Qt::Key_Escape);
  List()->removeEventFilter(&counter);
  EXPECT_TRUE(form_->State().StopRequested);
  EXPECT_TRUE(form_->Ftp().CancelOperation);
  EXPECT_EQ(counter.escapes, 1) << "not consumed";
}

TEST_F(LayoutTest, EscapeDuringASyncCancelsIt) {
  // The first file is large so that its transfer is still running when the key is pressed.
  Put(OnConsole(kSave + "A/a.dat"), std::string(3000000, 'a'), MinuteDaysAgo(2));
  Put(OnConsole(kSave + "A/b.dat"), "b", MinuteDaysAgo(2));
  StartConsole();
  OpenBrowser({{"/dev_hdd0/", "10"}, {kSave, "11"}});
  bool pressed = false;
  Keys keys;
  // Runs from inside btnSync_Click while the sync is at work, which is what lets a single-threaded
  // test press a key in the middle of it.
  keys.onPump = [&] {
    // Waits until bytes of the transfer have really arrived, and the flag keeps later calls from
    // pressing Escape again.
    if (pressed || modFTP::TransferProgress.TransferKind != 3 || modFTP::TransferProgress.BytesReceived <= 0) return;
    pressed = true;
    Press(form_->focusWidget() != nullptr ? form_->focusWidget() : form_.get(), Qt::Key_Escape);
    // Checked within the callback, because the text changes as soon as the key is handled and is
    // replaced once the sync has ended.
    EXPECT_EQ(form_->Controls().btnSync->text().toStdString(), "Cancelling...");
  };
  form_->mnuSyncMode_Click(2);
  // Returns when the sync is over, so everything below sees the final state, with the button's
  // text restored for the next run.
  form_->btnSync_Click();
  // Stops the test here if the key was never sent, since the checks on the ending would then say
  // nothing about cancelling.
  ASSERT_TRUE(pressed);
  EXPECT_EQ(EndLine(Lines(form_->LogText())), "Cancelled.");
  EXPECT_EQ(form_->Controls().btnSync->text().toStdString(), "Sync >");
}

TEST_F(LayoutTest, TheBackupFolderCommandsPickOpenAndStoreTheFolder) {
  // Takes the place of the real shell: pick is the answer its folder picker gives, while
  // pickerTitles and opened record what the window asked for, so no dialog or file manager
  // appears.
  RecordingShell shell;
  Keys keys;
  OpenBrowser();
  // The backup folder has two spellings here. ProgramBackup() gives the program's own path form,
  // while the text box and the stored LocalPath setting hold the path as the host system writes
  // it, which is what Backup() returns.
  const std::string before = ProgramBackup();
  const QString shownBefore = form_->Controls().txtBackupFolder->text();
  EXPECT_EQ(shownBefore.toStdString(), Backup());

  // Cancelling the picker changes nothing, whichever way it was opened.
  shell.pick = "";
  Press(form_->focusWidget(), Qt::Key_F8);
  form_->Controls().btnBackupFolder->click();
  Click(form_->Controls().lblBackupFolder, QPoint(3, 3));
  // With the control key down, the open button brings up the picker instead of opening the folder.
  // The key is let go right after the click, because the plain click further down would otherwise
  // ask for a folder again.
  keys.control = true;
  form_->Controls().btnOpen->click();
  keys.control = false;
  // One title for each of the four ways in: F8, the browse button, the label, and the open button
  // with the control key.
  EXPECT_EQ(shell.pickerTitles, std::vector<std::string>(4, "Select Local Folder for Backups"));
  EXPECT_EQ(ProgramBackup(), before);
  EXPECT_EQ(form_->Controls().txtBackupFolder->text(), shownBefore);
  EXPECT_EQ(Stored("Settings", "LocalPath"), Backup());
  EXPECT_TRUE(shell.opened.empty());

  // A plain click on the open button or the folder box opens the folder.
  form_->Controls().btnOpen->click();
  Click(form_->Controls().txtBackupFolder, QPoint(5, 5));
  EXPECT_EQ(shell.opened, (std::vector<std::string>{Backup(), Backup()}));

  // A chosen folder is taken without a trailing separator, shown and stored at once; the pane stays.
  testsupport::TempDir other;
  // The trailing backslash is there to be removed: the folder, the box and the setting are all
  // compared with the path without it.
  shell.pick = Program(other.path()) + "\\";
  // Remembered so that the last check can show that choosing a folder does not list the pane anew.
  const std::string listed = Files().ListedFolder();
  Press(form_->focusWidget(), Qt::Key_F8);
  EXPECT_EQ(ProgramBackup(), Program(other.path()));
  EXPECT_EQ(form_->Controls().txtBackupFolder->text().toStdString(), other.path());
  EXPECT_EQ(Stored("Settings", "LocalPath"), other.path());
  EXPECT_EQ(Files().ListedFolder(), listed);
}

TEST_F(LayoutTest, TheOpenButtonsMenuSitsBelowItAndOnlyShowsItsShortcutLabels) {
  RecordingShell shell;
  OpenBrowser();
  browser::WindowLayout& layout = B().Layout();
  Mouse(form_->Controls().btnOpen, QEvent::MouseButtonPress, QPoint(5, 5), Qt::RightButton);
  // The position of a menu that is not up would mean nothing, so the test ends here if it did not
  // open.
  ASSERT_TRUE(layout.mnuFolderS->isVisible());
  const QRect open = form_->Controls().btnOpen->geometry();
  // A popup menu is a window of its own and is placed in screen coordinates, hence the mapping.
  // QRect::bottom() is the last row of the button, so the + 1 gives the first row below it.
  const QPoint want = form_->mapToGlobal(QPoint(open.left(), open.bottom() + 1));
  EXPECT_EQ(layout.mnuFolderS->pos().y(), want.y());
  EXPECT_LE(layout.mnuFolderS->pos().x(), want.x()) << "moved left only to stay on the screen";
  EXPECT_EQ(layout.mnuOpenFolder->text().toStdString(), "Open Local Folder for Backups\tF2");
  EXPECT_TRUE(layout.mnuFolderSep1->isSeparator());
  EXPECT_EQ(layout.mnuSetLocalFolder->text().toStdString(), "Set Local Folder for Backups\tF8");
  // Qt shows the text after a tab in the menu's shortcut column without binding a key. The F2 in
  // the label is therefore display text only, and the action must not claim that key itself.
  EXPECT_TRUE(layout.mnuOpenFolder->shortcut().isEmpty());
  layout.mnuOpenFolder->trigger();
  layout.mnuFolderS->hide();
  EXPECT_EQ(shell.opened, (std::vector<std::string>{Backup()}));
  EXPECT_TRUE(shell.pickerTitles.empty());
}

TEST_F(LayoutTest, TheAddressBoxMakesRefreshTheDefaultSoEnterRebuildsTheTree) {
  sfs::create_directories(OnConsole("/dev_hdd0/game"));
  OpenBrowser();
  // Emptied so that the node looked for at the end has to come from a rebuild started by Enter.
  form_->Tree().Clear();
  form_->Controls().cmbText[0]->setFocus();
  QApplication::processEvents();
  EXPECT_EQ(form_->DefaultButton(), form_->Controls().btnRefresh);
  Press(form_->focusWidget(), Qt::Key_Return);
  EXPECT_NE(Node("/dev_hdd0/game/"), nullptr);
}

TEST_F(LayoutTest, TheCreditsLabelOpensThisProgramsReadme) {
  RecordingShell shell;
  OpenBrowser();
  const std::string address = form_->Controls().lblCredits[1]->toolTip().toStdString();
  EXPECT_EQ(address, browser::WindowLayout::CreditsAddress());
  // The tooltip must name a file that really exists on this machine, so the label cannot lead to a
  // path that is merely well formed.
  EXPECT_TRUE(sfs::exists(address)) << address;
  EXPECT_EQ(sfs::path(address).filename(), "README.md");
  Click(form_->Controls().lblCredits[1], QPoint(3, 3));
  EXPECT_EQ(shell.opened, (std::vector<std::string>{address}));
}

TEST(AutoCompleteTest, ATextBoxIsCompletedWithTheFirstMatchAndTheAddedPartSelected) {
  testsupport::TempDir dir;
  sfs::create_directories(dir.path() + "/Downloads");
  sfs::create_directories(dir.path() + "/Documents");
  std::ofstream(dir.path() + "/Dossier.txt") << "d";
  // A plain widget is enough, since AutoComplete works on the form and the box it is given and
  // needs no browser window.
  QWidget form;
  QLineEdit box(&form);
  // One key press after typing: text and selected are the box's state afterwards, and acts tells
  // whether AutoComplete took the key, which it shows by setting it to 0.
  struct Case {
    std::string typed;
    int key, shift;
    std::string text, selected;
    bool acts;
  };
  const std::string d = dir.path() + "/";
  // All three entries in the folder begin with "Do", and the first in alphabetical order wins:
  // "Documents" before "Dossier.txt" before "Downloads". One more letter narrows it, so "Dow"
  // leaves just "Downloads".
  const Case cases[] = {
      {d + "Do", 'O', 0, d + "Documents", "cuments", true},
      {d + "Dow", 'W', 0, d + "Downloads", "nloads", true},
      {d + "Dos", 'S', 2, d + "Dossier.txt", "sier.txt", true},  // letters with any modifiers
      {d + "Documents", 191, 0, d + "Documents", "", true},     // a separator completes nothing
      {d + "Dx", 'X', 0, d + "Dx", "", true},                   // no match: the text stays
      {d + "Do", 112, 0, d + "Do", "", false},                  // F1 is not a key it acts on
      {d + "D1", '1', 1, d + "D1", "", false},                  // a digit only without modifiers
      {"ab", 'B', 0, "ab", "", false},                          // too short
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    box.setText(QString::fromStdString(c.typed));
    // Completion needs the caret at the end of the text, as the last part of this test shows.
    box.setCursorPosition(static_cast<int>(c.typed.size()));
    // A copy, because AutoComplete writes to the key it is given and the cases are const.
    int key = c.key;
    browser::AutoComplete(&form, &box, key, c.shift, false, "");
    EXPECT_EQ(box.text().toStdString(), c.text);
    EXPECT_EQ(box.selectedText().toStdString(), c.selected);
    EXPECT_EQ(key == 0, c.acts);
  }
  // With the caret inside the text nothing happens.
  box.setText(QString::fromStdString(d + "Do"));
  box.setCursorPosition(3);
  int key = 'O';
  browser::AutoComplete(&form, &box, key, 0, false, "");
  EXPECT_EQ(key, 'O');
  EXPECT_EQ(box.text().toStdString(), d + "Do");
}

TEST(AutoCompleteTest, AComboBoxListsTheMatchesByTheFilterAndFolders) {
  testsupport::TempDir dir;
  sfs::create_directories(dir.path() + "/Games");
  std::ofstream(dir.path() + "/Game.pkg") << "p";
  std::ofstream(dir.path() + "/Game.txt") << "t";
  QWidget form;
  QComboBox combo(&form);
  // Has to come first: a combo box has no line edit until it is editable, and lineEdit() would
  // return null below.
  combo.setEditable(true);
  const std::string d = dir.path() + "/";
  auto items = [&] {
    std::vector<std::string> out;
    for (int i = 0; i < combo.count(); ++i) out.push_back(combo.itemText(i).toStdString());
    return out;
  };
  struct Case {
    bool dironly;
    std::string filter;
    std::vector<std::string> listed;
  };
  // The filter treats folders differently in the two modes. With files allowed, "Games" is listed
  // although it does not fit "*.pkg". With dironly set, the folder itself has to fit, so the same
  // filter leaves nothing.
  const Case cases[] = {
      {false, "*.pkg", {d + "Game.pkg", d + "Games"}},  // files by the filter, and every folder
      {true, "*", {d + "Games"}},
      {false, "", {d + "Game.pkg", d + "Game.txt", d + "Games"}},
      {true, "*.pkg", {d + "Ga"}},  // nothing fits: the typed text itself
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter);
    // Set again for each case, because the round before left its completed text in the box.
    combo.setEditText(QString::fromStdString(d + "Ga"));
    combo.lineEdit()->setCursorPosition(static_cast<int>((d + "Ga").size()));
    int key = 'A';
    browser::AutoComplete(&form, &combo, key, 0, c.dironly, c.filter);
    EXPECT_EQ(key, 0);
    EXPECT_EQ(items(), c.listed);
    EXPECT_EQ(combo.currentText().toStdString(), c.listed.front());
    // Closes the drop-down list, so that it is not still open when the next case begins.
    combo.hidePopup();
  }
}

TEST_F(LayoutTest, PlaceSizeSplitterAndColumnsComeBackAtTheNextStart) {
  OpenBrowser();
  form_->show();
  QApplication::processEvents();
  // The size must not be below the window's minimum, or Qt would raise it and the stored numbers
  // would differ from these.
  form_->setGeometry(40, 30, 700, 520);
  B().Layout().SetTreeWidth(200);
  form_->Controls().lstFiles->header()->resizeSection(1, 90);
  form_->Controls().lstFiles->header()->resizeSection(2, 150);
  QApplication::processEvents();
  // Closing is what writes the settings, so they are read back only after it.
  form_->close();
  EXPECT_EQ(Stored("Settings", "WindowLeft"), "40");
  EXPECT_EQ(Stored("Settings", "WindowTop"), "30");
  EXPECT_EQ(Stored("Settings", "WindowWidth"), "700");
  EXPECT_EQ(Stored("Settings", "WindowHeight"), "520");
  EXPECT_EQ(Stored("Settings", "WindowMaximized"), "0");
  EXPECT_EQ(Stored("Settings", "TreeWidth"), "200");
  EXPECT_EQ(Stored("Settings", "SizeColumnWidth"), "90");
  EXPECT_EQ(Stored("Settings", "DateColumnWidth"), "150");
  // The first window is destroyed before the second is made, so whatever the second one shows can
  // only come from the stored settings.
  form_.reset();

  app::formMain& again = OpenBrowser();
  EXPECT_EQ(again.geometry(), QRect(40, 30, 700, 520));
  EXPECT_EQ(again.Controls().tvFolders->width(), 200);
  // The bar follows the tree directly and the list covers the bar's last pixel column, the same
  // rule the splitter drag keeps.
  EXPECT_EQ(again.Controls().lstFiles->x(),
            again.Controls().tvFolders->x() + 200 + again.Controls().shpSplit->width() - 1);
  EXPECT_EQ(again.Controls().lstFiles->x() + again.Controls().lstFiles->width(), again.width());
  EXPECT_EQ(Files().PathLine()->x(), again.Controls().lstFiles->x() + 2);
  EXPECT_EQ(again.Controls().lstFiles->header()->sectionSize(1), 90);
  EXPECT_EQ(again.Controls().lstFiles->header()->sectionSize(2), 150);
}

TEST_F(LayoutTest, AStoredPlaceOffEveryScreenOrTooSmallIsNotTaken) {
  // Each value is unusable in its own way: a place off the screens, a size below the minimum, a
  // tree wider than the window, and a column width that is not a number.
  Store("Settings", "WindowLeft", "9000");
  Store("Settings", "WindowTop", "-4000");
  Store("Settings", "WindowWidth", "100");
  Store("Settings", "WindowHeight", "80");
  Store("Settings", "TreeWidth", "99999");
  Store("Settings", "SizeColumnWidth", "x");
  app::formMain& form = OpenBrowser();
  form.show();
  QApplication::processEvents();
  // A size that is too small ends at the minimum and not at the size the window was designed with.
  EXPECT_EQ(form.size(), form.minimumSize());
  ASSERT_NE(form.screen(), nullptr);
  EXPECT_TRUE(form.screen()->availableGeometry().intersects(form.frameGeometry())) << "placed where it shows";
  EXPECT_LE(form.Controls().tvFolders->x() + form.Controls().tvFolders->width(), form.width());
  // Integer division: 2000 / 15 is 133.
  EXPECT_EQ(form.Controls().lstFiles->header()->sectionSize(1), 2000 / 15) << "the design width";
}

// A stored place where the window would show, but its title bar would not: the window could never be moved
// back by hand, so it is not taken.
TEST_F(LayoutTest, AStoredPlaceWithTheTitleBarOffEveryScreenIsNotTaken) {
  Store("Settings", "WindowLeft", "40");
  // At 600 high the window would cover the rows from -300 to 299, so its lower half would lie on
  // the screen. Asking only whether window and screen overlap would accept this place.
  Store("Settings", "WindowTop", "-300");
  Store("Settings", "WindowWidth", "700");
  Store("Settings", "WindowHeight", "600");
  app::formMain& form = OpenBrowser();
  form.show();
  QApplication::processEvents();
  ASSERT_NE(form.screen(), nullptr);
  const QRect screen = form.screen()->availableGeometry();
  // frameGeometry() includes the title bar, which geometry() leaves out, so this is the rectangle
  // that tells whether it can be reached.
  EXPECT_GE(form.frameGeometry().top(), screen.top()) << "the title bar is off the screen";
  EXPECT_EQ(form.size(), QSize(700, 600)) << "the size is still the stored one";
  form.close();
  // Closing stores the corrected place, so the bad one does not come back at the next start.
  EXPECT_GE(std::stoi(Stored("Settings", "WindowTop")), screen.top());
}

TEST_F(LayoutTest, AnUnattendedRunThatShowedNoWindowKeepsTheStoredPlace) {
  StartConsole();
  StoreProfile(DefaultTree());
  Store("Settings", "WindowWidth", "690");
  Store("Settings", "TreeWidth", "210");
  // Built by hand, because this run needs the "/start" argument at load. The file pane has to be
  // set before Form_Load, which already uses it.
  form_ = std::make_unique<app::formMain>();
  form_->SetFilePane(browser::MakeBrowser(*form_));
  form_->Form_Load("/start");
  // The whole run, including the unloading, happens inside Form_Load, so the settings can be
  // checked right away.
  ASSERT_TRUE(form_->Unloaded());
  EXPECT_EQ(Stored("Settings", "WindowWidth"), "690");
  EXPECT_EQ(Stored("Settings", "TreeWidth"), "210");
  // Stored gives "<absent>" for a key that was never written. No left position was stored
  // beforehand, so finding one would mean that a window nobody saw had saved its place.
  EXPECT_EQ(Stored("Settings", "WindowLeft"), "<absent>");
}

}  // namespace
}  // namespace browsertest
