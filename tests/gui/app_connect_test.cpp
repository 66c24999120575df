// Connecting is visible: a refresh against a console that refuses, never greets or cannot be named says so
// in the caption and across the tree area, keeps the tree the user ticked, and the address box takes
// "host:port" and "[IPv6]:port". A refresh that reaches the console keeps the check marks of the folders
// that are still there.
#include <QComboBox>
#include <QLabel>
#include <QToolButton>
#include <QTreeWidget>

#include "app_fixture.h"
#include "app/console_address.h"
#include "platform/internet.h"

namespace apptest {
namespace {

using app::FolderTree;

// The trailing slash is part of a folder's key, so child keys are formed by plain appending, as in
// kUser + "savedata/".
const std::string kUser = "/dev_hdd0/home/00000001/";

class ConnectTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    saved_ = platform::inet::GetOptions();
    // Starting from a copy leaves every option but the time-out as it was.
    platform::inet::Options quick = saved_;
    quick.connectTimeoutSeconds = 2;
    platform::inet::SetOptions(quick);
  }
  void TearDown() override {
    platform::inet::SetOptions(saved_);
    WindowTest::TearDown();
  }

  // A window with a ticked saved tree; the address box then holds `typed` and the refresh button is pressed.
  app::formMain& RefreshWith(const std::string& typed, int storedPort) {
    StoreProfile({{"/dev_hdd0/", "10"}, {"/dev_hdd0/home/", "10"}, {kUser, "11"}, {kUser + "savedata/", "01"}});
    Store("LastFolders", "ServerPort", std::to_string(storedPort));
    Open();
    form_->Controls().cmbText[0]->setEditText(QString::fromStdString(typed));
    form_->Controls().btnRefresh->click();
    return *form_;
  }
  std::string Caption() { return form_->windowTitle().toStdString(); }
  std::vector<std::string> CheckedKeys() {
    std::vector<std::string> keys;
    for (const FolderTree::Node* n : form_->Tree().Nodes())
      if (form_->Tree().Checked(n)) keys.push_back(FolderTree::Key(n));
    return keys;
  }

  platform::inet::Options saved_;
};

TEST_F(ConnectTest, AConsoleThatCannotBeReachedIsNamedWithTheReasonAndTheTreeStays) {
  testsupport::SilentListener silent;
  const int refused = testsupport::RefusedPort();
  struct Case {
    std::string typed;
    int storedPort;
    std::string says;
  };
  const Case cases[] = {
      {"127.0.0.1", refused,
       "Could not connect to 127.0.0.1:" + std::to_string(refused) + ": connection refused: is the console's FTP server running?"},
      {"127.0.0.1:" + std::to_string(silent.port()), 21,
       "Could not connect to 127.0.0.1:" + std::to_string(silent.port()) + ": timed out: no answer"},
      {"[::1]:" + std::to_string(refused), 21, "Could not connect to [::1]:" + std::to_string(refused) + ": "},
      {"127.0.0.1:99999", 21, "Could not connect to 127.0.0.1:99999: the port must be a number from 1 to 65535"},
      {"", 21, "Type the console's address (for example 192.168.1.20) and refresh."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    const auto start = std::chrono::steady_clock::now();
    RefreshWith(c.typed, c.storedPort);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, std::chrono::seconds(2 + 3)) << "within the connect time-out";
    EXPECT_EQ(Caption().rfind(c.says, 0), 0u) << Caption();
    EXPECT_EQ(form_->Tree().Note(), Caption()) << "the tree area says the same";
    auto* note = form_->Controls().tvFolders->findChild<QLabel*>(QStringLiteral("tvFoldersNote"));
    ASSERT_NE(note, nullptr);
    EXPECT_TRUE(note->isVisible());
    EXPECT_EQ(form_->Tree().Count(), 4u) << "the ticked tree is kept";
    EXPECT_EQ(CheckedKeys(), (std::vector<std::string>{kUser, kUser + "savedata/"}));
    form_->close();
    EXPECT_EQ(Stored("LastFolders", "0003s"), "11") << "and saved as it was";
    form_.reset();
  }
}

TEST_F(ConnectTest, TheAddressBoxTakesAPortAndTheNoteGoesAwayOnceTheConsoleAnswers) {
  sfs::create_directories(OnConsole(kUser + "savedata"));
  StartConsole();
  RefreshWith("127.0.0.1:" + std::to_string(testsupport::RefusedPort()), sim_->port());
  ASSERT_NE(form_->Tree().Note(), "");
  form_->Controls().cmbText[0]->setEditText(QString::fromStdString("127.0.0.1:" + std::to_string(sim_->port())));
  form_->Controls().btnRefresh->click();
  EXPECT_EQ(form_->Tree().Note(), "");
  EXPECT_EQ(form_->Ftp().ServerAddress(), "127.0.0.1");
  EXPECT_EQ(form_->Ftp().ServerPort(), sim_->port());
  EXPECT_NE(form_->Tree().Find(kUser + "trophy/"), nullptr);
  form_->close();
  EXPECT_EQ(Stored("LastFolders", "ServerAddress"), "127.0.0.1");
  EXPECT_EQ(Stored("LastFolders", "ServerPort"), std::to_string(sim_->port()));
  form_.reset();
  // The next start shows the port with the address, as the box takes it.
  Open();
  EXPECT_EQ(form_->Controls().cmbText[0]->currentText().toStdString(), "127.0.0.1:" + std::to_string(sim_->port()));
}

TEST_F(ConnectTest, ARefreshKeepsTheMarksOfFoldersThatAreStillThere) {
  sfs::create_directories(OnConsole(kUser + "savedata"));
  sfs::create_directories(OnConsole("/dev_hdd0/game/KEPT0001"));
  sfs::create_directories(OnConsole("/dev_hdd0/game/NEWG0002"));  // new since the tree was saved
  sfs::create_directories(OnConsole("/dev_flash/vsh"));
  StartConsole();
  StoreProfile({{"/dev_hdd0/", "10"},
                {"/dev_hdd0/home/", "10"},
                {kUser, "10"},
                {kUser + "savedata/", "01"},
                {"/dev_hdd0/game/", "11"},
                {"/dev_hdd0/game/KEPT0001/", "01"},
                {"/dev_hdd0/game/GONE0003/", "01"},  // no longer on the console
                {"/dev_flash/", "01"}});
  Open();
  form_->Controls().cmbText[0]->setEditText(QStringLiteral("127.0.0.1"));
  form_->Controls().btnRefresh->click();
  ASSERT_NE(form_->Tree().Find("/dev_hdd0/game/NEWG0002/"), nullptr);
  EXPECT_EQ(CheckedKeys(), (std::vector<std::string>{kUser + "savedata/", "/dev_hdd0/game/",
                                                     "/dev_hdd0/game/KEPT0001/", "/dev_hdd0/game/NEWG0002/"}))
      << "kept marks; the new game folder takes its ticked parent's; the flash folder never comes back ticked";
  form_->close();
  form_.reset();
  Open();
  EXPECT_EQ(CheckedKeys(), (std::vector<std::string>{kUser + "savedata/", "/dev_hdd0/game/",
                                                     "/dev_hdd0/game/KEPT0001/", "/dev_hdd0/game/NEWG0002/"}))
      << "closing saved them, so the next /start backs them up";
}

// A refresh replaces the tree only with listings that worked: a console that cannot list "/" leaves the
// whole tree, a folder whose listing fails or breaks off keeps its nodes and ticks, and the note says why in
// words. Closing the window then saves the tree as it was, so the next /start backs up the same folders.
TEST_F(ConnectTest, AListingThatFailsNeverCostsAFolderOrATick) {
  sfs::create_directories(OnConsole(kUser + "savedata"));
  sfs::create_directories(OnConsole("/dev_hdd0/game/KEPT0001"));
  sfs::create_directories(OnConsole("/dev_hdd0/PSXISOS/Amber Tide"));
  StartConsole();
  const std::vector<std::pair<std::string, std::string>> saved = {
      {"/dev_hdd0/", "10"},          {"/dev_hdd0/home/", "10"},        {kUser, "11"},
      {kUser + "savedata/", "01"},   {"/dev_hdd0/game/", "11"},        {"/dev_hdd0/game/KEPT0001/", "01"},
      {"/dev_hdd0/PSXISOS/", "10"},  {"/dev_hdd0/PSXISOS/Amber Tide/", "01"}};
  const std::vector<std::string> ticked = {kUser, kUser + "savedata/", "/dev_hdd0/game/", "/dev_hdd0/game/KEPT0001/",
                                           "/dev_hdd0/PSXISOS/Amber Tide/"};
  auto refresh = [&](const std::string& faults) {
    StoreProfile(saved);
    Open();
    sim_->setFaults(faults);
    form_->Controls().cmbText[0]->setEditText(QStringLiteral("127.0.0.1"));
    form_->Controls().btnRefresh->click();
    sim_->setFaults("");
  };
  auto expectWords = [&](const std::string& text) {
    EXPECT_EQ(text.find("Error 12"), std::string::npos) << text;
    EXPECT_EQ(text.find("FtpFindFirstFile"), std::string::npos) << text;
  };

  // "/" cannot be listed: nothing changes, and closing saves the same tree.
  for (const char* faults : {R"({"list_fails": ["/"]})", R"({"list_cut": ["/"]})"}) {
    SCOPED_TRACE(faults);
    refresh(faults);
    EXPECT_EQ(form_->Tree().Count(), saved.size());
    EXPECT_EQ(CheckedKeys(), ticked);
    EXPECT_EQ(form_->Tree().Note().rfind("The console's folders were not refreshed: ", 0), 0u) << form_->Tree().Note();
    expectWords(form_->Tree().Note());
    form_->close();
    EXPECT_EQ(Stored("LastFolders", "Count"), std::to_string(saved.size()));
    form_.reset();
    Open();
    EXPECT_EQ(CheckedKeys(), ticked) << "the next start (and /start) has the same folders";
    form_.reset();
  }

  // A folder below: what was listed is new, the failed folder keeps what it had.
  sfs::create_directories(OnConsole("/dev_hdd0/home/00000002"));
  sfs::create_directories(OnConsole("/dev_hdd0/game/NEWG0002"));
  struct Case {
    const char* faults;
    std::string folder;
    std::string refreshedKey;  // a folder that shows the refresh happened around the failure
  };
  const Case cases[] = {
      {R"({"list_cut": ["/dev_hdd0/game/"]})", "/dev_hdd0/game/", "/dev_hdd0/home/00000002/"},
      {R"({"list_fails": ["/dev_hdd0/home/"]})", "/dev_hdd0/home/", "/dev_hdd0/game/NEWG0002/"},
      {R"({"list_fails": ["/dev_hdd0/PSXISOS/"]})", "/dev_hdd0/PSXISOS/", "/dev_hdd0/game/NEWG0002/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.faults);
    refresh(c.faults);
    EXPECT_NE(form_->Tree().Find(c.refreshedKey), nullptr);
    for (const std::string& key : ticked) {
      if (key.rfind(c.folder, 0) != 0) continue;
      ASSERT_NE(form_->Tree().Find(key), nullptr) << key;
      EXPECT_TRUE(form_->Tree().Checked(form_->Tree().Find(key))) << key;
    }
    EXPECT_EQ(form_->Tree().Note().rfind(c.folder + " was not refreshed: ", 0), 0u) << form_->Tree().Note();
    expectWords(form_->Tree().Note());
    form_->close();
    form_.reset();
    Open();
    for (const std::string& key : ticked) {
      if (key.rfind(c.folder, 0) == 0) {
        EXPECT_NE(form_->Tree().Find(key), nullptr) << key << " was saved";
      }
    }
    form_.reset();
  }

  // A folder the console no longer has is no failure: it goes, and nothing is said.
  sfs::remove_all(OnConsole("/dev_hdd0/PSXISOS"));
  refresh("");
  EXPECT_EQ(form_->Tree().Find("/dev_hdd0/PSXISOS/"), nullptr);
  EXPECT_EQ(form_->Tree().Note(), "");
}

TEST(ConsoleAddress, TheFormsTheBoxTakes) {
  struct Case {
    const char* text;
    const char* host;
    int port;
    bool valid;
  };
  const Case cases[] = {
      {"192.168.1.20", "192.168.1.20", 0, true},
      {" 192.168.1.20:2121 ", "192.168.1.20", 2121, true},
      {"ps3.local:21", "ps3.local", 21, true},
      {"fe80::1", "fe80::1", 0, true},
      {"[fe80::1]", "fe80::1", 0, true},
      {"[fe80::1]:2121", "fe80::1", 2121, true},
      {"ftp://192.168.1.20:2121/", "192.168.1.20", 2121, true},
      {"192.168.1.20:0", "192.168.1.20", 0, false},
      {"192.168.1.20:65536", "192.168.1.20", 0, false},
      {"192.168.1.20:ftp", "192.168.1.20", 0, false},
      {"[fe80::1", "[fe80::1", 0, false},
      {"[fe80::1]x", "fe80::1", 0, false},
      {"", "", 0, true},
  };
  for (const Case& c : cases) {
    const app::ConsoleAddress a = app::ParseConsoleAddress(c.text);
    EXPECT_EQ(a.host, c.host) << c.text;
    EXPECT_EQ(a.port, c.port) << c.text;
    EXPECT_EQ(a.valid, c.valid) << c.text;
  }
  // Port 21 is left out of the text. An IPv6 host with another port needs brackets, since
  // "fe80::1:2121" would read as an address alone.
  EXPECT_EQ(app::ConsoleAddressText("192.168.1.20", 21), "192.168.1.20");
  EXPECT_EQ(app::ConsoleAddressText("192.168.1.20", 2121), "192.168.1.20:2121");
  EXPECT_EQ(app::ConsoleAddressText("fe80::1", 2121), "[fe80::1]:2121");
}

}  // namespace
}  // namespace apptest
