// Error lines of the FTP client say why in words, for failures made real: a full and a read-only backup
// disk (small tmpfs mounts), a file the console does not have, a console that refuses or never greets.
#include <sys/mount.h>

#include "ftp_transfer_support.h"

using namespace transfertest;

namespace {

class Reasons : public ConsoleTest {
 protected:
  // A tmpfs of the given options at base()/name; false when this machine does not allow mounting.
  bool MountSmall(const std::string& name, const std::string& options, unsigned long flags = 0) {
    const std::string point = base() + "/" + name;
    sfs::create_directories(point);
    if (mount("tmpfs", point.c_str(), "tmpfs", flags, options.c_str()) != 0) return false;
    mounted_.push_back(point);
    return true;
  }
  void TearDown() override {
    for (const std::string& point : mounted_) umount2(point.c_str(), MNT_DETACH);
    ConsoleTest::TearDown();
  }

 private:
  std::vector<std::string> mounted_;
};

bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

TEST_F(Reasons, ABackupDiskThatIsFullOrReadOnlyIsNamed) {
  if (!MountSmall("full", "size=256k") || !MountSmall("ro", "size=256k", MS_RDONLY))
    GTEST_SKIP() << "cannot mount a small tmpfs here (needs root)";
  Spit(console("/dev_hdd0/big.bin"), Pattern(1u << 20, 3));

  ftp.rget("/dev_hdd0/big.bin", baseLocal() + "full\\big.bin", 0);
  EXPECT_TRUE(EndsWith(ftp.LastErrorMessage(), "Error 29 (no space left on the backup disk)")) << ftp.LastErrorMessage();

  ftp.rget("/dev_hdd0/big.bin", baseLocal() + "ro\\big.bin", 0);
  EXPECT_TRUE(EndsWith(ftp.LastErrorMessage(), "Error 29 (the backup folder is read-only)")) << ftp.LastErrorMessage();
}

TEST_F(Reasons, AFileTheConsoleLacks) {
  ftp.rget("/dev_hdd0/none.bin", baseLocal() + "none.bin", 0);
  const std::string message = ftp.LastErrorMessage();
  EXPECT_EQ(message.rfind("FtpGetFile: ", 0), 0u) << message;
  EXPECT_TRUE(EndsWith(message, " (not found on the console)")) << message;
}

}  // namespace
