// What the window shows of a running sync or copy and of the failures at its end, against the console
// simulator: the progress panel (bytes and files done of planned, speed, time left, each connection) while
// a sync or a copy by hand runs and never when idle; the list of what failed with its reason, its "Retry
// failed" that syncs just those paths, and "Copy to clipboard".
#include "browser_fixture.h"

#include <QClipboard>
#include <QLabel>
#include <QMenu>

#include "app/failure_list.h"
#include "app/progress_panel.h"
#include "app/sync_preview.h"

namespace browsertest {
namespace {

// Parent folder of the test data, with a closing slash, so a file's console path is a plain
// concatenation such as kSave + "A/one.bin".
const std::string kSave = "/dev_hdd0/savedata/";

std::vector<std::pair<std::string, std::string>> SaveTree() { return {{"/dev_hdd0/", "10"}, {kSave, "11"}}; }

// The helpers look the panel and the failure list up through form_ on each call instead of keeping
// pointers, so they need a window opened by OpenBrowser first.
class ProgressTest : public BrowserTest {
 protected:
  app::ProgressPanel& Panel() { return form_->ProgressView(); }
  // Runs the event loop until the window is idle again (a retry starts from a queued call).
  void UntilIdle() {
    // The click that asks for a retry returns before the sync begins, so waiting only for "not
    // running" would end at once. If the whole sync runs inside one of these processEvents calls,
    // this loop never sees it running and just uses up its 200 passes.
    for (int i = 0; i < 200 && !form_->SyncRunning(); ++i) QApplication::processEvents();
    // Both loops are bounded by passes, not by time, and reaching a bound reports nothing: the
    // caller's own expectations have to notice an unfinished sync.
    for (int i = 0; i < 20000 && form_->SyncRunning(); ++i) QApplication::processEvents();
  }
  // Paths fetched since position `from` of the simulator's command log, in order and with repeats
  // kept, so a file fetched twice shows up twice. Cutting five characters turns "RETR /dev_hdd0/x"
  // into "/dev_hdd0/x".
  std::vector<std::string> Retrieved(std::size_t from) {
    std::vector<std::string> out;
    const std::vector<std::string> all = sim_->commands();
    for (std::size_t i = from; i < all.size(); ++i)
      if (all[i].rfind("RETR ", 0) == 0) out.push_back(all[i].substr(5));
    return out;
  }
  // Null both when no failure dialog exists and when it has no child of that object name, so
  // callers assert on the result before using it.
  QTreeWidget* FailureRows() {
    app::FailureDialog* d = form_->Failures().Dialog();
    return d != nullptr ? d->findChild<QTreeWidget*>(QStringLiteral("lstFailures")) : nullptr;
  }
};

bool AnyStartsWith(const QStringList& lines, const QString& head) {
  for (const QString& l : lines)
    if (l.startsWith(head)) return true;
  return false;
}

// The three sizes add up to 700000 + 900000 + 1100000 = 2700000 bytes, the total that the planned
// text and the final figures are checked against; changing one file means changing that sum.
TEST_F(ProgressTest, ASyncShowsBytesFilesSpeedAndEachConnectionWhileItRunsAndNothingWhenIdle) {
  const std::time_t t = MinuteDaysAgo(2);
  Put(OnConsole(kSave + "A/one.bin"), std::string(700000, '1'), t);
  Put(OnConsole(kSave + "A/two.bin"), std::string(900000, '2'), t);
  Put(OnConsole(kSave + "B/three.bin"), std::string(1100000, '3'), t);
  OpenBrowser(SaveTree());
  EXPECT_FALSE(Panel().isVisible()) << "idle";

  // Formatted by the program's own SizeText, so the comparison does not depend on how sizes are
  // rounded or which unit is chosen.
  const QString planned = QString::fromStdString(tsync::SizeText(2700000));
  // No single moment shows everything: the first line names a folder while listing and carries the
  // byte counts later. Each flag therefore latches once its condition has been met in some pump.
  bool seenVisible = false, seenBoth = false, seenFile = false, seenListing = false, seenPlanned = false;
  Keys keys;
  // Called while btnSync_Click is still on the stack, since that call returns only when the sync
  // is over. It captures locals by reference and is detached right after the click.
  keys.onPump = [&] {
    if (!form_->SyncRunning() || !Panel().isVisible()) return;
    seenVisible = true;
    const QStringList lines = Panel().Lines();
    // value(0) gives an empty string when the panel has no lines yet, where an index would be out
    // of range.
    seenListing = seenListing || lines.value(0).startsWith(QStringLiteral("Listing /dev_hdd0/savedata/"));
    // The two spaces after the size are the separator before the file count, so the match covers
    // the whole size field and not just its beginning.
    seenPlanned = seenPlanned || lines.value(0).contains(QStringLiteral(" of ") + planned + QStringLiteral("  "));
    // Both lines must be present in the same pump; connections that only took turns would not
    // satisfy this.
    seenBoth = seenBoth || (AnyStartsWith(lines, QStringLiteral("Connection 1: ")) &&
                            AnyStartsWith(lines, QStringLiteral("Connection 2: ")));
    for (const QString& l : lines)
      seenFile = seenFile || (l.contains(QStringLiteral(": downloading /dev_hdd0/savedata/")) && l.contains('%'));
    // It lies at the foot of the pane, over it, and the log keeps its last line above it.
    const QRect pane = form_->Controls().txtLog->geometry();
    EXPECT_EQ(Panel().geometry().bottom(), pane.bottom());
    EXPECT_EQ(Panel().width(), pane.width());
  };
  form_->mnuSyncMode_Click(2);
  form_->btnSync_Click();
  keys.onPump = nullptr;

  EXPECT_TRUE(seenVisible);
  EXPECT_TRUE(seenListing) << "before the plan: the folder being listed";
  EXPECT_TRUE(seenPlanned) << "bytes done of the planned " << planned.toStdString();
  EXPECT_TRUE(seenBoth) << "a line for each of the two connections";
  EXPECT_TRUE(seenFile) << "a connection names the file it moves and how far it is";
  EXPECT_FALSE(Panel().isVisible()) << "it goes away when the sync is over";
  // Its last figures: everything planned is done.
  const QStringList last = Panel().Lines();
  ASSERT_FALSE(last.isEmpty());
  EXPECT_TRUE(last[0].startsWith(planned + QStringLiteral(" of ") + planned + QStringLiteral("  3 of 3 files  ")))
      << last[0].toStdString();
  EXPECT_EQ(Panel().Figures().DoneFiles(), 3);
  EXPECT_EQ(Panel().Figures().PlannedBytes(), 2700000);
  EXPECT_EQ(Slurp(InBackup(kSave + "B/three.bin")).size(), 1100000u);

  // A preview moves nothing: no panel.
  bool previewPanel = false;
  // Latches as well: one visible moment during the preview is enough to fail the test.
  keys.onPump = [&] { previewPanel = previewPanel || Panel().isVisible(); };
  form_->mnuSyncPreview_Click();
  keys.onPump = nullptr;
  EXPECT_FALSE(previewPanel);
}

TEST_F(ProgressTest, ACopyByHandShowsItsFileItsBytesAndItsSpeed) {
  Put(OnConsole(kSave + "big.bin"), std::string(4000000, 'x'), MinuteDaysAgo(2));
  OpenBrowser();
  Show(kSave, 0);
  Select({"big.bin"});
  const QString size = QString::fromStdString(tsync::SizeText(4000000));
  bool seen = false, seenBytes = false;
  Keys keys;
  keys.onPump = [&] {
    if (modFTP::TransferProgress.TransferKind != 3) return;
    seen = seen || Panel().isVisible();
    const QStringList lines = Panel().Lines();
    seenBytes = seenBytes || (lines.value(0).contains(QStringLiteral(" of ") + size) &&
                              lines.value(1).startsWith(QStringLiteral("Connection 1: downloading ") +
                                                        QString::fromStdString(kSave) + QStringLiteral("big.bin (")));
  };
  QMenu* menu = B().Commands().mnuFileMenu;
  // The right click goes to the list's viewport at the centre of the selected row, so the menu
  // opens for big.bin.
  Click(List()->viewport(), Centre(List(), Files().SelectedItem()), Qt::RightButton);
  ASSERT_TRUE(menu->isVisible());
  // The copy runs inside trigger(), so the flags are final when it returns. Triggering an action
  // from code does not close its menu, hence the hide() after it.
  B().Commands().mnuFile[2]->trigger();
  menu->hide();
  EXPECT_TRUE(seen);
  EXPECT_TRUE(seenBytes) << "this file's bytes done of its size, and what the connection moves";
  EXPECT_FALSE(Panel().isVisible());
  EXPECT_EQ(Slurp(InBackup(kSave + "big.bin")).size(), 4000000u);
}

TEST_F(ProgressTest, TheFailuresAreListedWithTheirReasonsAndARetrySyncsJustThosePaths) {
  const std::time_t t = MinuteDaysAgo(2);
  const std::string refused = kSave + "A/refused.bin", other = kSave + "B/other.bin";
  Put(OnConsole(refused), "refused bytes", t);
  Put(OnConsole(other), "other bytes", t);
  // Started explicitly because setFaults needs sim_ before the window is opened.
  StartConsole();
  // The fault names the command with its full path, "RETR /dev_hdd0/savedata/A/refused.bin", so
  // B/other.bin is still fetched. One refused file is enough to make the outcome Failed.
  sim_->setFaults("{\"refuse\": [\"RETR " + refused + "\"]}");
  OpenBrowser(SaveTree());
  form_->mnuSyncMode_Click(2);
  form_->btnSync_Click();
  EXPECT_EQ(form_->LastSyncResult(), tsync::Outcome::Failed);
  EXPECT_FALSE(sfs::exists(InBackup(refused)));

  app::FailureDialog* dialog = form_->Failures().Dialog();
  ASSERT_NE(dialog, nullptr) << "the list opens at the end of a sync with failures";
  EXPECT_TRUE(dialog->isVisible());
  QTreeWidget* rows = FailureRows();
  ASSERT_NE(rows, nullptr);
  ASSERT_EQ(rows->topLevelItemCount(), 1);
  EXPECT_EQ(rows->topLevelItem(0)->text(0).toStdString(), refused);
  const std::string reason = rows->topLevelItem(0)->text(1).toStdString();
  EXPECT_NE(reason.find("Refused by test."), std::string::npos) << reason;

  // Copy to clipboard: the list's text.
  QApplication::clipboard()->clear();
  dialog->findChild<QPushButton*>(QStringLiteral("btnCopyFailures"))->click();
  // One line per failure: path, tab, reason, newline. The clipboard was emptied first, so the text
  // can only come from the button.
  EXPECT_EQ(QApplication::clipboard()->text().toStdString(), refused + "\t" + reason + "\n");
  EXPECT_EQ(QApplication::clipboard()->text(), dialog->ListText());

  // The cause goes; meanwhile another file changed on the console and one is new: a retry fetches only the
  // failed path.
  sim_->setFaults("{}");
  // Differs from the fetched copy in size (20 bytes against 11) and in time (an hour later), so it
  // is plainly out of date; its old content further down shows that the retry left it alone.
  Put(OnConsole(other), "other bytes, changed", t + 3600);
  Put(OnConsole(kSave + "C/new.bin"), "new", t);
  // Taken right before the click, so the RETR commands of the first sync are not counted as the
  // retry's.
  const std::size_t before = sim_->commands().size();
  dialog->findChild<QPushButton*>(QStringLiteral("btnRetryFailed"))->click();
  UntilIdle();
  // Comparing the whole list proves two things at once: the failed path was fetched exactly once,
  // and nothing else was fetched.
  EXPECT_EQ(Retrieved(before), std::vector<std::string>{refused});
  EXPECT_EQ(Slurp(InBackup(refused)), "refused bytes");
  EXPECT_EQ(Slurp(InBackup(other)), "other bytes") << "outside the retried paths: left for the next sync";
  EXPECT_FALSE(sfs::exists(InBackup(kSave + "C/new.bin")));
  EXPECT_EQ(form_->LastSyncResult(), tsync::Outcome::Completed);
  // Must hold before `rows` is used again, since that pointer belongs to the dialog found after
  // the first sync.
  ASSERT_EQ(form_->Failures().Dialog(), dialog) << "the open list follows the retry";
  EXPECT_EQ(rows->topLevelItemCount(), 0) << "and empties";
  EXPECT_FALSE(dialog->findChild<QPushButton*>(QStringLiteral("btnRetryFailed"))->isEnabled());
  EXPECT_EQ(dialog->findChild<QLabel*>(QStringLiteral("lblFailures"))->text().toStdString(),
            "Nothing failed in the last sync.");
}

// Counterpart of the test above: after a completed sync the dialog is not merely hidden or empty,
// it does not exist.
TEST_F(ProgressTest, ASyncWithoutFailuresOpensNoList) {
  Put(OnConsole(kSave + "A/a.bin"), "a", MinuteDaysAgo(2));
  OpenBrowser(SaveTree());
  form_->mnuSyncMode_Click(2);
  form_->btnSync_Click();
  EXPECT_EQ(form_->LastSyncResult(), tsync::Outcome::Completed);
  EXPECT_EQ(form_->Failures().Dialog(), nullptr);
}

// One mode at a time, shown by one routine: what takes input, the sync button, the panel.
TEST_F(ProgressTest, TheWindowShowsItsModeInItsControls) {
  using app::WindowMode;
  Put(OnConsole(kSave + "a.bin"), std::string(2000000, 'a'), MinuteDaysAgo(2));
  OpenBrowser(SaveTree());
  // The defaults equal some of the expected values, such as a hidden panel or disabled controls,
  // so a snapshot never taken could pass. `pumped` tells the two apart and is asserted before the
  // snapshots are compared.
  struct Seen {
    bool pumped = false;
    WindowMode mode = WindowMode::Idle;
    bool refresh = false, address = false, option = false, panel = false, log = false;
    std::string button;
  };
  // Each call overwrites the snapshot, so what is compared later is the state at the last matching
  // pump.
  auto look = [&](Seen& seen) {
    seen.pumped = true;
    seen.mode = form_->Mode();
    seen.refresh = form_->Controls().btnRefresh->isEnabled();
    seen.address = form_->Controls().cmbText[0]->isEnabled();
    seen.option = form_->Controls().optFiles[0]->isEnabled();
    seen.panel = Panel().isVisible();
    seen.log = form_->Controls().txtLog->isVisible();
    seen.button = form_->Controls().btnSync->text().toStdString();
  };
  Seen idle;
  look(idle);
  EXPECT_EQ(idle.mode, WindowMode::Idle);
  EXPECT_TRUE(idle.refresh && idle.address && idle.option);
  EXPECT_FALSE(idle.panel);
  EXPECT_EQ(idle.button, "Sync >");
  EXPECT_EQ(form_->DefaultButton(), form_->Controls().btnSync);

  Seen syncing, previewing, copying;
  Keys keys;
  // Looks only while data is moving, which leaves out the listing at the start of the sync.
  keys.onPump = [&] {
    if (modFTP::TransferProgress.TransferKind == 3) look(syncing);
  };
  form_->mnuSyncMode_Click(2);
  form_->btnSync_Click();
  keys.onPump = [&] {
    if (form_->Preview().Running()) look(previewing);
  };
  // Without the local copy the preview has a file to plan again, and the size check at the end can
  // only be met by the copy made by hand.
  sfs::remove(InBackup(kSave + "a.bin"));
  form_->mnuSyncPreview_Click();
  // The plan's dialog is closed before the browser is used; the null check covers a preview that
  // ended without showing one.
  if (app::PreviewDialog* d = form_->Preview().Dialog()) d->close();
  Show(kSave, 0);
  Select({"a.bin"});
  keys.onPump = [&] {
    if (modFTP::TransferProgress.TransferKind == 3) look(copying);
  };
  Click(List()->viewport(), Centre(List(), Files().SelectedItem()), Qt::RightButton);
  B().Commands().mnuFile[2]->trigger();
  B().Commands().mnuFileMenu->hide();
  keys.onPump = nullptr;

  ASSERT_TRUE(syncing.pumped && previewing.pumped && copying.pumped);
  EXPECT_EQ(syncing.mode, WindowMode::Syncing);
  EXPECT_FALSE(syncing.refresh || syncing.address || syncing.option);
  EXPECT_TRUE(syncing.panel && syncing.log);
  EXPECT_EQ(syncing.button, "Cancel");
  EXPECT_EQ(previewing.mode, WindowMode::Previewing);
  EXPECT_FALSE(previewing.refresh || previewing.address || previewing.option);
  EXPECT_FALSE(previewing.panel) << "a preview moves nothing";
  EXPECT_TRUE(previewing.log);
  EXPECT_EQ(previewing.button, "Cancel");
  EXPECT_EQ(copying.mode, WindowMode::Transferring);
  // Unlike a sync or a preview, a copy by hand leaves the inputs enabled and the button's caption
  // at "Sync >"; only the mode and the panel tell that it runs.
  EXPECT_TRUE(copying.refresh && copying.address && copying.option) << "a copy changes no control";
  EXPECT_TRUE(copying.panel);
  EXPECT_EQ(copying.button, "Sync >");
  Seen after;
  look(after);
  EXPECT_EQ(after.mode, WindowMode::Idle);
  EXPECT_FALSE(after.panel);
  EXPECT_TRUE(after.refresh && after.address && after.option);
  EXPECT_EQ(Slurp(InBackup(kSave + "a.bin")).size(), 2000000u);
}

}  // namespace
}  // namespace browsertest
