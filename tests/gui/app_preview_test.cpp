// The preview of a sync through the real window and the real program against the simulator: the command
// in the sync button's menu, the table of the plan with its counts, sorting, "Sync now" and Close, Cancel
// while it lists, and "/start /preview" printing the plan -- never a transfer, a change on either side, or
// a line in the last sync's ftp.log.
#include <QComboBox>
#include <QDialog>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>
#include <QTreeWidget>

#include <sys/stat.h>

#include <cstdlib>
#include <map>
#include <optional>

#include "app/sync_preview.h"
#include "app_fixture.h"
#include "state_dump.h"

namespace apptest {
namespace {

const std::string kUser = "/dev_hdd0/home/00000001/";
const std::string kSave = kUser + "savedata/";
const std::string kTrophy = kUser + "trophy/";

std::string Program() { return std::string(TESSALY_BINARY_DIR) + "/src/tessaly"; }

// savedata checked, its folder LOCKED not: files there are listed but never sent.
std::vector<std::pair<std::string, std::string>> Tree() {
  return {{"/dev_hdd0/", "10"}, {"/dev_hdd0/home/", "10"}, {kUser, "10"},
          {kSave, "11"},        {kSave + "LOCKED/", "00"}, {kTrophy, "00"}};
}

// Every file below a folder with its bytes and modification time.
std::map<std::string, std::pair<std::string, std::time_t>> Files(const std::string& folder) {
  std::map<std::string, std::pair<std::string, std::time_t>> out;
  if (!sfs::exists(folder)) return out;
  for (const auto& e : sfs::recursive_directory_iterator(folder))
    if (e.is_regular_file()) out[e.path().string().substr(folder.size())] = {Slurp(e.path().string()), MTime(e.path().string())};
  return out;
}

// Commands from position `from` on that move or change anything on the console.
std::vector<std::string> Changes(const testsupport::ConsoleSim& sim, std::size_t from) {
  std::vector<std::string> out;
  const std::vector<std::string> all = sim.commands();
  for (std::size_t i = from; i < all.size(); ++i)
    for (const char* verb : {"RETR ", "STOR ", "APPE ", "STOU ", "DELE ", "MKD ", "RMD ", "RNFR ", "RNTO ", "MFMT ", "SITE "})
      if (all[i].rfind(verb, 0) == 0) out.push_back(all[i]);
  return out;
}

std::string Text(QTreeWidgetItem* item, int column) { return item->text(column).toStdString(); }

class PreviewTest : public WindowTest {
 protected:
  // A console and a backup with one file for each action of the default mode, after a first sync that
  // fetched the one that is up to date; the window is open in that mode.
  void Scene(std::vector<std::string> console = {}) {
    const std::time_t t = MinuteDaysAgo(3);
    Put(OnConsole(kSave + "C/SAME.BIN"), "the same", t);  // up to date
    StartConsole(std::move(console));
    StoreProfile(Tree(), 2);
    Open();
    ASSERT_EQ(EndLine(Sync(2)), "Completed.");
    ASSERT_EQ(Slurp(InBackup(kSave + "C/SAME.BIN")), "the same");
    form_->mnuSyncMode_Click(0);
    Put(OnConsole(kSave + "A/NEW.BIN"), std::string(3000, 'n'), t);            // fetch
    Put(InBackup(kSave + "B/PC.BIN"), "made on the PC", t - 86400);             // send
    Put(InBackup(kSave + "LOCKED/KEEP.BIN"), std::string(70, 'k'), t - 86400);  // skipped: not sent from here
    Put(OnConsole(kTrophy + "T/TROPHY.DAT"), "not checked", t);
    mark_ = sim_->commands().size();
  }

  // Since the scene was set.
  std::vector<std::string> Changes() const { return apptest::Changes(*sim_, mark_); }
  std::size_t mark_ = 0;

  // Right-click menu entry, as a person would choose it.
  void ChoosePreview() {
    QList<QAction*> actions = form_->Controls().mnuSyncModes->actions();
    ASSERT_EQ(actions.size(), 6);
    actions[5]->trigger();
  }

  app::PreviewDialog* Dialog() { return form_->Preview().Dialog(); }

  std::vector<std::vector<std::string>> Rows() {
    std::vector<std::vector<std::string>> out;
    QTreeWidget* list = Dialog()->lstPreview;
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
      QTreeWidgetItem* item = list->topLevelItem(i);
      out.push_back({Text(item, 0), Text(item, 1), Text(item, 2), Text(item, 3)});
    }
    return out;
  }

  // A click on a column header, through the header's own mouse handling.
  void ClickHeader(int column) {
    QHeaderView* header = Dialog()->lstPreview->header();
    const QPoint at(header->sectionViewportPosition(column) + header->sectionSize(column) / 2, header->height() / 2);
    QMouseEvent press(QEvent::MouseButtonPress, at, header->viewport()->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, at, header->viewport()->mapToGlobal(at), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(header->viewport(), &press);
    QApplication::sendEvent(header->viewport(), &release);
  }

  testsupport::ProcessResult StartPreview(const std::string& stderrFile) {
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
      const char* v = std::getenv(name);
      saved.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
      unsetenv(name);
    }
    testsupport::ProcessResult r =
        testsupport::RunProcess({"/bin/sh", "-c", "exec \"$0\" /start /preview 2>\"$1\"", Program(), stderrFile}, 240);
    for (const auto& [name, value] : saved) {
      if (value) setenv(name.c_str(), value->c_str(), 1);
      else unsetenv(name.c_str());
    }
    return r;
  }
};

TEST_F(PreviewTest, TheMenuKeepsTheFourModesAndAddsPreviewAfterASeparator) {
  StoreProfile(Tree(), 1);
  Open();
  const QList<QAction*> actions = form_->Controls().mnuSyncModes->actions();
  ASSERT_EQ(actions.size(), 6);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(actions[i], form_->Controls().mnuSyncMode[static_cast<std::size_t>(i)]);
    EXPECT_EQ(actions[i]->text().toStdString(), app::kSyncModeCaptions[i]);
    EXPECT_EQ(actions[i]->isChecked(), i == 1);
  }
  EXPECT_TRUE(actions[4]->isSeparator());
  EXPECT_EQ(actions[5], form_->Controls().mnuSyncPreview);
  EXPECT_EQ(actions[5]->text().toStdString(), "Preview...");
  EXPECT_FALSE(actions[5]->isCheckable());
  actions[2]->trigger();  // the modes keep their indexes
  EXPECT_EQ(Stored("Settings", "SyncMode"), "2");
}

TEST_F(PreviewTest, TheTableShowsThePlanWithItsCountsAndMovesNothing) {
  Scene({"--preset", "local"});
  const std::string lastLog = Slurp(FtpLog());
  ASSERT_NE(lastLog.find("Completed."), std::string::npos);
  const auto consoleBefore = Files(ConsoleRoot());
  const auto backupBefore = Files(Backup() + "/dev_hdd0");
  auto stateFiles = [this] {
    auto files = Files(Backup() + "/.tessaly");
    std::erase_if(files, [](const auto& f) { return f.first.rfind("/state.sqlite", 0) == 0; });
    return files;
  };
  const auto stateBefore = stateFiles();
  const std::string syncStateBefore = SyncStateOf(Backup() + "/.tessaly/state.sqlite");
  const std::vector<std::string> historyBefore = HistoryOf(Backup() + "/.tessaly/state.sqlite");
  ChoosePreview();

  ASSERT_NE(Dialog(), nullptr);
  EXPECT_TRUE(Dialog()->isVisible());
  EXPECT_EQ(Dialog()->windowTitle().toStdString(), "Preview: Sync PS3 -> PC -> PS3");
  // What moves first, each action's files in path order.
  EXPECT_EQ(Rows(), (std::vector<std::vector<std::string>>{
                        {"fetch", kSave + "A/NEW.BIN", "2.9 KB", "missing on the PC"},
                        {"send", kSave + "B/PC.BIN", "14 bytes", "missing on the console"},
                        {"up to date", kSave + "C/SAME.BIN", "8 bytes", "unchanged since the last sync"},
                        {"skipped", kSave + "LOCKED/KEEP.BIN", "70 bytes", "only on the PC"},
                    }));
  EXPECT_EQ(Dialog()->lblPreviewSummary->text().toStdString(),
            "1 to fetch (2.9 KB), 1 to send (14 bytes), 0 conflicts (0 bytes), 1 up to date (8 bytes), "
            "1 skipped (70 bytes).");
  const QStringList headers = {"Action", "Console path", "Size", "Reason"};
  for (int c = 0; c < 4; ++c) EXPECT_EQ(Dialog()->lstPreview->headerItem()->text(c), headers[c]);

  // Sorting by size goes by the bytes, not the text ("2.9 KB" is the largest).
  ClickHeader(app::PreviewDialog::kSize);
  std::vector<std::vector<std::string>> rows = Rows();
  EXPECT_EQ(rows.front()[1], kSave + "C/SAME.BIN");
  EXPECT_EQ(rows.back()[1], kSave + "A/NEW.BIN");
  ClickHeader(app::PreviewDialog::kSize);
  EXPECT_EQ(Rows().front()[1], kSave + "A/NEW.BIN");
  ClickHeader(app::PreviewDialog::kPath);
  rows = Rows();
  EXPECT_EQ(rows.front()[1], kSave + "A/NEW.BIN");
  EXPECT_EQ(rows.back()[1], kSave + "LOCKED/KEEP.BIN");

  // Nothing moved or changed anywhere, and ftp.log is still the last sync's.
  EXPECT_EQ(Changes(), std::vector<std::string>{});
  EXPECT_EQ(Files(ConsoleRoot()), consoleBefore);
  EXPECT_EQ(Files(Backup() + "/dev_hdd0"), backupBefore);
  // Of the state, only the History has changed: it has the preview's row.
  EXPECT_EQ(stateFiles(), stateBefore);
  EXPECT_EQ(SyncStateOf(Backup() + "/.tessaly/state.sqlite"), syncStateBefore);
  const std::vector<std::string> history = HistoryOf(Backup() + "/.tessaly/state.sqlite");
  ASSERT_EQ(history.size(), historyBefore.size() + 1);
  EXPECT_EQ(history.front(), "1|0|0") << "a preview in the window whose plan was made";
  EXPECT_EQ(Slurp(FtpLog()), lastLog);
  const std::vector<std::string> log = Lines(form_->LogText());
  EXPECT_TRUE(Has(log, "Preview of \"Sync PS3 -> PC -> PS3\": nothing is transferred.")) << ::testing::PrintToString(log);
  EXPECT_TRUE(Has(log, "Retrieving " + kSave));
  EXPECT_EQ(log.back(), "Preview: 1 to fetch (2.9 KB), 1 to send (14 bytes), 0 conflicts (0 bytes), 1 up to date "
                        "(8 bytes), 1 skipped (70 bytes), 0 failed.");
  EXPECT_EQ(form_->LastPreviewResult(), tsync::Outcome::Completed);
  EXPECT_EQ(form_->Controls().btnSync->text().toStdString(), app::kSyncIdleCaption);

  Dialog()->btnPreviewClose->click();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(Dialog(), nullptr);
  QCoreApplication::processEvents();
  EXPECT_EQ(Changes(), std::vector<std::string>{}) << "Close starts nothing";
}

TEST_F(PreviewTest, SyncNowClosesThePlanAndCarriesItOut) {
  Scene({"--preset", "local"});
  ChoosePreview();
  ASSERT_NE(Dialog(), nullptr);
  EXPECT_TRUE(Dialog()->btnPreviewSync->isEnabled());
  Dialog()->btnPreviewSync->click();
  QCoreApplication::processEvents();  // the sync starts once the plan is gone
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(Dialog(), nullptr);
  EXPECT_EQ(Slurp(InBackup(kSave + "A/NEW.BIN")), std::string(3000, 'n'));
  EXPECT_EQ(Slurp(OnConsole(kSave + "B/PC.BIN")), "made on the PC");
  EXPECT_FALSE(sfs::exists(OnConsole(kSave + "LOCKED/KEEP.BIN")));
  EXPECT_FALSE(sfs::exists(InBackup(kTrophy)));
  const std::vector<std::string> log = Lines(form_->LogText());
  EXPECT_EQ(EndLine(log), "Completed.") << ::testing::PrintToString(log);
  EXPECT_TRUE(Has(log, "Downloading " + kSave + "A/NEW.BIN"));
  EXPECT_TRUE(Has(log, "Uploading " + kSave + "B/PC.BIN"));
  EXPECT_EQ(form_->LastSyncResult(), tsync::Outcome::Completed);
}

// While it lists, the window looks as during a sync, and btnSync cancels it: no plan is shown.
TEST_F(PreviewTest, CancelWhileListingStopsThePreview) {
  Scene();
  for (int i = 0; i < 30; ++i) Put(OnConsole(kSave + "D" + std::to_string(i) + "/x.dat"), "x", MinuteDaysAgo(2));
  bool seen = false;
  ScriptedEvents events;
  events.onPump = [&] {
    if (seen || form_->windowTitle().toStdString().rfind("Preview: listing /", 0) != 0) return;
    seen = true;
    EXPECT_EQ(form_->Controls().btnSync->text().toStdString(), app::kSyncRunningCaption);
    EXPECT_EQ(form_->CancelButton(), form_->Controls().btnSync);
    EXPECT_FALSE(form_->Controls().cmbText[0]->isEnabled());
    EXPECT_FALSE(form_->Controls().btnRefresh->isEnabled());
    EXPECT_TRUE(form_->Controls().txtLog->isVisibleTo(form_.get()));
    form_->Controls().btnSync->click();
  };
  ChoosePreview();
  EXPECT_TRUE(seen);
  EXPECT_EQ(Dialog(), nullptr);
  EXPECT_EQ(form_->LastPreviewResult(), tsync::Outcome::Cancelled);
  EXPECT_EQ(EndLine(Lines(form_->LogText())), "Cancelled.");
  EXPECT_EQ(form_->Controls().btnSync->text().toStdString(), app::kSyncIdleCaption);
  EXPECT_TRUE(form_->Controls().btnSync->isEnabled());
  EXPECT_TRUE(form_->Controls().cmbText[0]->isEnabled());
  EXPECT_EQ(Changes(), std::vector<std::string>{});
}

// Before the first sync has asked the console how it states times, copies on both sides that only that
// would tell apart are conflicts in the plan, and the preview says the sync may find them the same.
TEST_F(PreviewTest, AFirstPreviewSaysWhatOnlyTheSyncCanTell) {
  const std::time_t t = MinuteDaysAgo(3);
  Put(OnConsole(kSave + "S/BOTH.BIN"), "same", t);
  Put(InBackup(kSave + "S/BOTH.BIN"), "same", t);
  StartConsole({"--preset", "local"});
  StoreProfile(Tree(), 0);
  Open();
  ChoosePreview();
  ASSERT_NE(Dialog(), nullptr);
  EXPECT_EQ(Rows(), (std::vector<std::vector<std::string>>{
                        {"conflict", kSave + "S/BOTH.BIN", "4 bytes",
                         "the same size, and the times cannot tell the copies apart; their contents decide"}}));
  EXPECT_EQ(Count(Lines(form_->LogText()), "How the console states times is not known yet: "), 1);
  EXPECT_EQ(Changes(), std::vector<std::string>{});
  Dialog()->btnPreviewClose->click();
  const std::vector<std::string> log = Sync(0);
  EXPECT_TRUE(Has(log, "1 file already updated")) << ::testing::PrintToString(log);
  EXPECT_EQ(Count(log, "Conflict "), 0);
}

// A mode chosen while the folders were listed is not the one planned: the plan says so and "Sync now" waits.
TEST_F(PreviewTest, AModeChangedWhileListingDisablesSyncNow) {
  Scene();
  ScriptedEvents events;
  events.onPump = [&] {
    if (form_->windowTitle().toStdString().rfind("Preview: listing /", 0) == 0 &&
        form_->Controls().mnuSyncMode[0]->isChecked())
      form_->Controls().mnuSyncMode[2]->trigger();
  };
  ChoosePreview();
  ASSERT_NE(Dialog(), nullptr);
  EXPECT_FALSE(Dialog()->btnPreviewSync->isEnabled());
  EXPECT_NE(Dialog()->lblPreviewSummary->text().toStdString().find("The sync mode was changed"), std::string::npos);
  EXPECT_EQ(Dialog()->windowTitle().toStdString(), "Preview: Sync PS3 -> PC -> PS3");
}

// "/preview" alone opens the window with the plan.
TEST_F(PreviewTest, PreviewAloneShowsThePlanInTheWindow) {
  Scene();
  form_->mnuSyncMode_Click(2);
  form_->hide();
  form_.reset();
  app::ReleaseInstance();
  Open("/preview");
  QCoreApplication::processEvents();
  ASSERT_NE(Dialog(), nullptr);
  EXPECT_EQ(Dialog()->windowTitle().toStdString(), "Preview: Sync PS3 -> PC");
  EXPECT_EQ(Rows().front(), (std::vector<std::string>{"fetch", kSave + "A/NEW.BIN", "2.9 KB", "missing on the PC"}));
  EXPECT_FALSE(form_->Unloaded());
  EXPECT_EQ(Changes(), std::vector<std::string>{});
}

// The real program, unattended: the plan on standard output, one line per file and the summary, the listing's
// own lines on standard error; nothing transferred, exit 0 -- and 2 when a folder could not be listed.
TEST_F(PreviewTest, StartPreviewPrintsThePlanAndTransfersNothing) {
  Scene({"--preset", "local", "--tz", "Europe/Berlin"});
  form_->hide();
  form_.reset();
  app::ReleaseInstance();  // the program under test is the only instance of this profile
  const std::string lastLog = Slurp(FtpLog());
  const auto consoleBefore = Files(ConsoleRoot());
  const auto backupBefore = Files(Backup());
  testsupport::TempDir scratch;
  const std::string errors = scratch.path() + "/stderr";

  testsupport::ProcessResult r = StartPreview(errors);
  EXPECT_EQ(r.exitCode, 0) << Slurp(errors);
  EXPECT_EQ(Lines(r.output), (std::vector<std::string>{
                                 "fetch " + kSave + "A/NEW.BIN: missing on the PC",
                                 "send " + kSave + "B/PC.BIN: missing on the console",
                                 "up to date " + kSave + "C/SAME.BIN: unchanged since the last sync",
                                 "skipped " + kSave + "LOCKED/KEEP.BIN: only on the PC",
                                 "Preview: 1 to fetch (2.9 KB), 1 to send (14 bytes), 0 conflicts (0 bytes), 1 up to "
                                 "date (8 bytes), 1 skipped (70 bytes), 0 failed.",
                             }));
  const std::vector<std::string> said = Lines(Slurp(errors));
  EXPECT_TRUE(Has(said, "Connecting to 127.0.0.1")) << Slurp(errors);
  EXPECT_TRUE(Has(said, "Retrieving " + kSave));
  EXPECT_EQ(Changes(), std::vector<std::string>{});
  EXPECT_EQ(Files(ConsoleRoot()), consoleBefore);
  EXPECT_EQ(Files(Backup()), backupBefore) << "the backup and its state";
  EXPECT_EQ(Slurp(FtpLog()), lastLog);

  // A folder that cannot be listed: its PC files are skipped, the run says so and exits 2.
  sim_->setFaults(R"({"list_fails": [")" + kSave + R"(C/"]})");
  r = StartPreview(errors);
  EXPECT_EQ(r.exitCode, 2) << Slurp(errors);
  const std::vector<std::string> out = Lines(r.output);
  EXPECT_TRUE(Has(out, "skipped " + kSave + "C/SAME.BIN: the console's folder was not listed completely")) << r.output;
  ASSERT_FALSE(out.empty());
  EXPECT_NE(out.back().find(", 1 failed."), std::string::npos) << out.back();
  EXPECT_EQ(Count(Lines(Slurp(errors)), "Failed " + kSave + "C/: "), 1) << Slurp(errors);
  EXPECT_EQ(Changes(), std::vector<std::string>{});
  EXPECT_EQ(Files(Backup()), backupBefore);
}

// Every entry below a folder: files with their size and modification time to the nanosecond, folders by name.
std::map<std::string, std::string> Entries(const std::string& folder) {
  std::map<std::string, std::string> out;
  if (!sfs::exists(folder)) return out;
  for (const auto& e : sfs::recursive_directory_iterator(folder)) {
    struct stat st {};
    lstat(e.path().c_str(), &st);
    const std::string name = e.path().string().substr(folder.size());
    out[name] = S_ISDIR(st.st_mode) ? std::string("folder")
                                    : std::to_string(st.st_size) + " bytes, " + std::to_string(st.st_mtim.tv_sec) + "." +
                                          std::to_string(st.st_mtim.tv_nsec);
  }
  return out;
}

// On a fresh profile, "/start /preview" writes no file at all: not the settings (Tessaly.ini stays byte for
// byte as it was), no key for the stored password, no ftp.log, nothing in the backup, no folder left behind.
TEST_F(PreviewTest, AnUnattendedPreviewWritesNoFileAnywhere) {
  const std::time_t t = MinuteDaysAgo(3);
  Put(OnConsole(kSave + "A/NEW.BIN"), "on the console", t);
  Put(InBackup(kSave + "B/PC.BIN"), "made on the PC", t - 86400);
  StartConsole();
  StoreProfile(Tree(), 0);
  platform::settings::Flush("Tessaly");
  app::ReleaseInstance();  // the program under test is the only instance of this profile
  ASSERT_FALSE(sfs::exists(profile_.DataHome() + "/Tessaly")) << "a fresh profile";
  const auto profileBefore = Entries(profile_.Root());
  const auto backupBefore = Entries(Backup());
  const std::string settingsBefore = Slurp(profile_.ConfigHome() + "/Tessaly/Tessaly.ini");
  testsupport::TempDir scratch;
  const std::string errors = scratch.path() + "/stderr";

  const testsupport::ProcessResult r = StartPreview(errors);
  EXPECT_EQ(r.exitCode, 0) << Slurp(errors);
  EXPECT_TRUE(Has(Lines(r.output), "fetch " + kSave + "A/NEW.BIN: missing on the PC")) << r.output;
  EXPECT_EQ(Entries(profile_.Root()), profileBefore) << "settings, key, lock folders, ftp.log";
  EXPECT_EQ(Slurp(profile_.ConfigHome() + "/Tessaly/Tessaly.ini"), settingsBefore);
  EXPECT_EQ(Entries(Backup()), backupBefore);
  EXPECT_EQ(apptest::Changes(*sim_, 0), std::vector<std::string>{});
}

}  // namespace
}  // namespace apptest
