// Local entries that are neither files nor folders (a named pipe, a socket) in what the FTP client reads:
// folder uploads, single uploads, the local listing and its content search never open them (opening a
// pipe waits for a writer for good), name each one once and go on with the rest. Against the console
// simulator, in real temporary folders.
#include <sys/socket.h>
#include <sys/un.h>

#include "ftp_transfer_support.h"
#include "support/pipe_watch.h"

using namespace transfertest;

namespace {

class LocalKinds : public ConsoleTest {
 protected:
  void SetUp() override {
    ConsoleTest::SetUp();
    Spit(base() + "/up/a.txt", "hello pipe");
    Spit(base() + "/up/sub/b.txt", "b");
    pipe_ = std::make_unique<testsupport::PipeWatch>(base() + "/up/pipe");
    ASSERT_TRUE(pipe_->made());
    // A socket file: bound, never listening.
    socket_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = base() + "/up/sock";
    ASSERT_LT(path.size(), sizeof address.sun_path);
    path.copy(address.sun_path, path.size());
    ASSERT_EQ(::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  }
  void TearDown() override {
    ::close(socket_);
    ConsoleTest::TearDown();
  }

  std::vector<std::string> SkippedLines() const {
    std::vector<std::string> out;
    for (const std::string& s : window.skipped)
      if (s.find("pipe") != std::string::npos || s.find("sock") != std::string::npos) out.push_back(s);
    return out;
  }

  std::unique_ptr<testsupport::PipeWatch> pipe_;
  int socket_ = -1;
};

TEST_F(LocalKinds, AFolderUploadSendsTheFilesAndNamesThePipeAndTheSocketOnce) {
  ftp.mput(baseLocal() + "up", "/dev_hdd0/up/", "*", true);
  EXPECT_FALSE(pipe_->opened()) << "the pipe was opened";
  EXPECT_EQ(Tree(console("/dev_hdd0/up")), (std::vector<std::string>{"a.txt", "sub", "sub/b.txt"}));
  EXPECT_EQ(SkippedLines(), (std::vector<std::string>{"skipped " + baseLocal() + "up\\pipe: a named pipe is not read",
                                                      "skipped " + baseLocal() + "up\\sock: a socket is not read"}));
}

TEST_F(LocalKinds, ASingleUploadOfAPipeSendsNothing) {
  ftp.rput(baseLocal() + "up\\pipe", "/dev_hdd0/");
  EXPECT_FALSE(pipe_->opened()) << "the pipe was opened";
  EXPECT_FALSE(sfs::exists(console("/dev_hdd0/pipe")));
  EXPECT_TRUE(PartFiles(console("/dev_hdd0")).empty());
  EXPECT_EQ(SkippedLines(), std::vector<std::string>{"skipped " + baseLocal() + "up\\pipe: a named pipe is not read"});
  EXPECT_EQ(clsFTP::FileLengthEx(baseLocal() + "up\\pipe"), 0);
  EXPECT_FALSE(pipe_->opened());
}

TEST_F(LocalKinds, TheLocalListingAndItsContentSearchLeaveThePipeAlone) {
  EXPECT_TRUE(ftp.rdir(baseLocal() + "up\\", "*", false, true, false, true));
  EXPECT_FALSE(pipe_->opened()) << "the pipe was opened";
  std::vector<std::string> names;
  for (const std::string& e : window.entries) names.push_back(e.substr(e.rfind('/') + 1));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"", "a.txt"}));  // "sub/" and the file
  window.entries.clear();
  // A search for words inside files opens text files only; the pipe's name has no extension, which counts
  // as text.
  EXPECT_TRUE(ftp.rdir(baseLocal() + "up\\", "*", true, true, false, true, "*\"pipe\"*"));
  EXPECT_FALSE(pipe_->opened()) << "the content search opened the pipe";
  ASSERT_EQ(window.entries.size(), 1u);
  EXPECT_EQ(window.entries[0].substr(window.entries[0].rfind('/') + 1), "a.txt");
}

}  // namespace
