// Sizes in the tree: each folder's size on the console from what a sync or a preview listed (nothing listed
// for it), the backup's where it has the folder, and the console's free space where a listing reply states
// it -- in all the forms consoles use, never a 0 or a negative count.
#include <QRegularExpression>

#include "app/folder_sizes.h"
#include "app/free_space.h"
#include "app/sync_preview.h"
#include "browser_fixture.h"

namespace browsertest {
namespace {

const std::string kSave = "/dev_hdd0/savedata/";

TEST(FreeSpace, EveryFormConsolesSayItInAndNothingElse) {
  struct Case {
    std::string reply;
    std::optional<std::string> amount;
    std::string device;
  };
  const Case cases[] = {
      {"226 Transfer complete [/dev_hdd0] [ 63254 MB free ]\r\n", "63254 MB", "/dev_hdd0/"},
      {"226 Transfer complete [ 2048 MB free ]\r\n", "2048 MB", ""},
      {"226 [/dev_hdd0] [ 123.4 GB free ] [ CPU: 45\xB0" "C / RSX: 50\xB0" "C ]\r\n", "123.4 GB", "/dev_hdd0/"},
      {"150 Opening data connection.\r\n226 Transfer complete [/dev_usb000] [ 12 GB free ]\r\n", "12 GB",
       "/dev_usb000/"},
      {"226 Transfer complete [ 0 MB free ]\r\n", std::nullopt, ""},       // a 32-bit count on a large disk
      {"226 [/dev_hdd0] [ -616 MB free ]\r\n", std::nullopt, ""},          // a count gone negative
      {"226 Transfer complete.\r\n", std::nullopt, ""},
      {"226 Transfer complete [ lots MB free ]\r\n", std::nullopt, ""},
      {"226 Transfer complete [ 1.2.3 GB free ]\r\n", std::nullopt, ""},
      {"226 Transfer complete [ 12 parsecs free ]\r\n", std::nullopt, ""},
      {"226 Transfer complete [/dev_hdd0/../x] [ 12 MB free ]\r\n", "12 MB", ""},  // no plain disk name
      {"", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    const std::optional<app::FreeSpace> free = app::FreeSpaceOf(c.reply);
    ASSERT_EQ(free.has_value(), c.amount.has_value());
    if (!free) continue;
    EXPECT_EQ(free->amount, *c.amount);
    EXPECT_EQ(free->device, c.device);
  }
  EXPECT_EQ(app::FreeSpaceOf("226 [ 1.5 GB free ]")->bytes, 1610612736);
}

class SizesTest : public BrowserTest {
 protected:
  void SetUp() override {
    BrowserTest::SetUp();
    const std::time_t t = MinuteDaysAgo(2);
    Put(OnConsole(kSave + "GAME/SAVE.DAT"), std::string(900, 's'), t);
    Put(OnConsole(kSave + "GAME/PARAM.SFO"), std::string(100, 'p'), t);
    Put(OnConsole(kSave + "OTHER/DATA.BIN"), std::string(24, 'd'), t);
  }
  app::formMain& Start() {
    app::formMain& form = OpenBrowser({{"/dev_hdd0/", "10"}, {kSave, "11"}, {kSave + "GAME/", "01"},
                                       {kSave + "OTHER/", "01"}, {"/dev_hdd0/game/", "00"}});
    form.show();
    QApplication::processEvents();
    return form;
  }
  std::string Shown(const std::string& key) {
    QApplication::processEvents();
    return Node(key)->text(1).toStdString();
  }
  std::string Tip(const std::string& key) { return Node(key)->toolTip(1).toStdString(); }
  long Lists() {
    long n = 0;
    for (const std::string& c : sim_->commands())
      if (c.rfind("LIST", 0) == 0 || c.rfind("MLSD", 0) == 0) ++n;
    return n;
  }
};

TEST_F(SizesTest, ASyncGivesEachFolderItsSizeOnBothSidesWithoutAListingOfItsOwn) {
  Start();
  EXPECT_EQ(Shown(kSave), "") << "nothing known before a sync";
  const long before = Lists();
  const std::vector<std::string> log = Sync(2);
  ASSERT_EQ(EndLine(log), "Completed.");
  EXPECT_EQ(Lists() - before, 3) << "savedata, GAME and OTHER, each listed once by the sync itself";
  EXPECT_EQ(Shown(kSave), "1.0 KB");
  EXPECT_EQ(Shown(kSave + "GAME/"), "1000 bytes");
  EXPECT_EQ(Shown(kSave + "OTHER/"), "24 bytes");
  EXPECT_EQ(Tip(kSave), "On the PS3: 1.0 KB in 3 files, as the last sync or preview listed it\nIn the backup: 1.0 KB in 3 files");
  EXPECT_EQ(Shown("/dev_hdd0/game/"), "") << "not synced, not known";

  // The backup holds more than the console: a preview says so, and transfers nothing.
  Put(InBackup(kSave + "OTHER/MINE.BIN"), std::string(4000, 'm'), MinuteDaysAgo(1));
  form_->mnuSyncPreview_Click();
  if (form_->Preview().Dialog() != nullptr) form_->Preview().Dialog()->close();
  EXPECT_EQ(Shown(kSave + "OTHER/"), "24 bytes (backup 3.9 KB)");
  EXPECT_EQ(Shown(kSave + "GAME/"), "1000 bytes");

  // Sent to the console: its size there follows at once.
  Sync(3);
  EXPECT_EQ(Shown(kSave + "OTHER/"), "3.9 KB");
  EXPECT_EQ(Tip(kSave + "OTHER/").rfind("On the PS3: 3.9 KB in 2 files", 0), 0u) << Tip(kSave + "OTHER/");

  // A folder the console could not list has no size there; the backup's stays.
  sim_->setFaults(R"({"list_fails": [")" + kSave + R"(GAME/"]})");
  Sync(2);
  EXPECT_EQ(Shown(kSave + "GAME/"), "backup 1000 bytes");
  EXPECT_EQ(Shown(kSave), "backup 4.9 KB");
  EXPECT_NE(Tip(kSave).find("On the PS3: not known"), std::string::npos);
  EXPECT_EQ(Shown(kSave + "OTHER/"), "3.9 KB");
}

TEST_F(SizesTest, TheConsolesFreeSpaceShowsAtItsDiskWhenItsReplySaysSo) {
  struct Case {
    const char* reply;  // "" for the simulator's own
    const char* shown;  // a pattern of the disk's size column
  };
  const Case cases[] = {
      {"", "^[0-9]+ MB free$"},
      {R"(226 [/dev_hdd0] [ 123.4 GB free ] [ CPU: 45\udcb0C / RSX: 50\udcb0C ])", "^123\\.4 GB free$"},
      {"226 Transfer complete [ 2048 MB free ]", "^2048 MB free$"},
      {"226 Transfer complete [ 0 MB free ]", "^$"},
      {"226 [/dev_hdd0] [ -616 MB free ]", "^$"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    if (form_) {
      form_->hide();
      form_.reset();
    }
    app::ReleaseInstance();
    if (c.reply[0] != '\0') sim_->setFaults(std::string(R"({"list_reply": ")") + c.reply + R"("})");
    Start();
    form_->Controls().btnRefresh->click();
    const std::string shown = Shown("/dev_hdd0/");
    EXPECT_TRUE(QRegularExpression(QString::fromLatin1(c.shown)).match(QString::fromStdString(shown)).hasMatch())
        << shown;
    if (!shown.empty()) {
      EXPECT_NE(Tip("/dev_hdd0/").find("Free on the PS3's /dev_hdd0/: "), std::string::npos) << Tip("/dev_hdd0/");
    }
  }
  // A sync's own listings say it too, beside the disk's size where that is known.
  sim_->setFaults(R"({"list_reply": "226 [/dev_hdd0] [ 99.5 GB free ]"})");
  form_->Tree().SetChecked(Node("/dev_hdd0/"), true);
  form_->tvFolders_NodeCheck(Node("/dev_hdd0/"));
  Sync(2);
  EXPECT_EQ(Shown("/dev_hdd0/"), "1.0 KB \u00B7 99.5 GB free");
}

}  // namespace
}  // namespace browsertest
