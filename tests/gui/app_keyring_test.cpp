// The console password in the desktop's keyring: with a real Secret Service (gnome-keyring on a session bus
// of the test's own) the settings keep only a marker; without one the sealed form stays; moving from one to
// the other and back keeps the password; a keyring that stops answering costs nothing stored. The password
// is compared, never printed.
#include "app_fixture.h"
#include "support/keyring.h"

namespace apptest {
namespace {

namespace secrets = platform::secrets;

const std::string kSecret = "Harbour-Lynx-5120";

class KeyringTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    const std::string bus = testsupport::SecretServiceSession::BusAddress();
    if (bus.empty()) GTEST_SKIP() << "no session bus for the test: " << testsupport::SecretServiceSession::why();
    // The profile points the bus at nothing; this test's own bus instead.
    setenv("DBUS_SESSION_BUS_ADDRESS", bus.c_str(), 1);
    StoreProfile({{"/dev_hdd0/", "10"}});
  }
  void TearDown() override {
    keyring_.Stop();
    WindowTest::TearDown();
  }

  // Opens the window and closes it again, as a person does: the load reads the password, the close writes
  // it back.
  std::string OpenAndClose() {
    app::formMain& form = Open();
    const std::string password = form.Ftp().Password();
    form.close();
    form_.reset();
    return password;
  }

  std::string StoredPass() { return Stored("LastFolders", "ServerPass"); }
  std::string SettingsFile() { return Slurp(platform::settings::FilePath("Tessaly")); }

  testsupport::SecretServiceSession keyring_;
};

TEST_F(KeyringTest, WithoutASecretServiceThePasswordStaysSealed) {
  ASSERT_TRUE(app::WritePassword(kSecret, true));
  const std::string stored = StoredPass();
  EXPECT_TRUE(secrets::IsProtected(stored));
  EXPECT_FALSE(secrets::IsKeyringMarker(stored));
  EXPECT_TRUE(OpenAndClose() == kSecret);
  EXPECT_TRUE(secrets::IsProtected(StoredPass()));
}

TEST_F(KeyringTest, ASealedPasswordMovesIntoTheKeyringAndTheSettingsKeepAMarker) {
  Store("LastFolders", "ServerPass", secrets::Protect(kSecret));
  ASSERT_TRUE(keyring_.Start(profile_.DataHome())) << testsupport::SecretServiceSession::why();

  EXPECT_TRUE(OpenAndClose() == kSecret);
  const std::string stored = StoredPass();
  ASSERT_TRUE(secrets::IsKeyringMarker(stored)) << stored;
  EXPECT_FALSE(secrets::IsProtected(stored)) << "no sealed copy beside the marker";
  EXPECT_EQ(SettingsFile().find(kSecret), std::string::npos);
  std::string inKeyring;
  ASSERT_EQ(secrets::keyring::Lookup(secrets::KeyringId(stored), inKeyring), secrets::keyring::Result::kDone);
  EXPECT_TRUE(inKeyring == kSecret);

  // The next start finds it there; the same item is used again, not a second one.
  EXPECT_TRUE(OpenAndClose() == kSecret);
  EXPECT_EQ(StoredPass(), stored);
}

TEST_F(KeyringTest, AKeyringThatStopsAnsweringLosesNothingAndATypedPasswordIsSealedUntilItIsBack) {
  ASSERT_TRUE(keyring_.Start(profile_.DataHome())) << testsupport::SecretServiceSession::why();
  ASSERT_TRUE(app::WritePassword(kSecret, true));
  const std::string marker = StoredPass();
  ASSERT_TRUE(secrets::IsKeyringMarker(marker));

  // The keyring is gone: the window cannot read the password, and its close leaves the marker alone.
  ASSERT_TRUE(keyring_.Stop());
  bool opened = true;
  EXPECT_EQ(app::ReadPassword(&opened), "");
  EXPECT_FALSE(opened);
  OpenAndClose();
  EXPECT_EQ(StoredPass(), marker);

  // Back again: the password is still there.
  ASSERT_TRUE(keyring_.Start(profile_.DataHome()));
  EXPECT_TRUE(OpenAndClose() == kSecret);
  EXPECT_EQ(StoredPass(), marker);

  // A password typed while no keyring answers is sealed, and moves into the keyring when one answers.
  ASSERT_TRUE(keyring_.Stop());
  const std::string typed = "Quiet-Marten-33";
  ASSERT_TRUE(app::WritePassword(typed, true));
  EXPECT_TRUE(secrets::IsProtected(StoredPass()));
  EXPECT_TRUE(OpenAndClose() == typed);
  ASSERT_TRUE(keyring_.Start(profile_.DataHome()));
  EXPECT_TRUE(OpenAndClose() == typed);
  EXPECT_TRUE(secrets::IsKeyringMarker(StoredPass()));
  EXPECT_TRUE(OpenAndClose() == typed);
  EXPECT_EQ(SettingsFile().find(typed), std::string::npos);
  EXPECT_EQ(SettingsFile().find(kSecret), std::string::npos);
}

TEST_F(KeyringTest, AMarkerWhoseItemIsGoneOpensAsUnknownAndIsKeptUntilAPasswordIsTyped) {
  ASSERT_TRUE(keyring_.Start(profile_.DataHome())) << testsupport::SecretServiceSession::why();
  ASSERT_TRUE(app::WritePassword(kSecret, true));
  const std::string marker = StoredPass();
  ASSERT_EQ(secrets::keyring::Remove(secrets::KeyringId(marker)), secrets::keyring::Result::kDone);
  bool opened = true;
  EXPECT_EQ(secrets::OpenStored(marker, &opened), "");
  EXPECT_FALSE(opened);
  OpenAndClose();
  EXPECT_EQ(StoredPass(), marker);
  ASSERT_TRUE(app::WritePassword(kSecret, true));
  EXPECT_TRUE(OpenAndClose() == kSecret);
}

}  // namespace
}  // namespace apptest
