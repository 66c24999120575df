// The FTP client against hostile and broken consoles and unusual local trees, in real temporary folders:
// listings that would re-enter or leave a folder, subfolders that cannot be listed, temporary names, names
// that differ only in letter case or hold "?", local symbolic links, files that change between listing and
// fetch, and a cancelled upload against a console that stopped answering.
#include <unistd.h>

#include "ftp_transfer_support.h"

using namespace transfertest;

namespace {

class Hostile : public ConsoleTest {};

// ---- local symbolic links -------------------------------------------------------------------------------

TEST_F(Hostile, LocalLinksAreNeitherFollowedNorSent) {
  Spit(base() + "/L/real.txt", "real");
  Spit(base() + "/L/sub/inner.txt", "inner");
  Spit(base() + "/outside/secret.txt", "secret");
  ASSERT_EQ(symlink(".", (base() + "/L/loop").c_str()), 0);
  ASSERT_EQ(symlink("../outside", (base() + "/L/away").c_str()), 0);
  ASSERT_EQ(symlink("real.txt", (base() + "/L/alias.txt").c_str()), 0);

  util::KeyedList<std::string> list;
  ftp.GetFiles(baseLocal() + "L", "*", list, true);
  std::vector<std::string> got = list.Values();
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{baseLocal() + "L\\real.txt", baseLocal() + "L\\sub\\",
                                           baseLocal() + "L\\sub\\inner.txt"}));
  std::vector<std::string> notes = window.skipped;
  std::sort(notes.begin(), notes.end());
  EXPECT_EQ(notes, (std::vector<std::string>{"skipped " + baseLocal() + "L\\alias.txt: a symbolic link is not copied",
                                             "skipped " + baseLocal() + "L\\away: a symbolic link is not copied",
                                             "skipped " + baseLocal() + "L\\loop: a symbolic link is not copied"}));

  // The upload of the folder sends what the tree holds, once, and nothing a link points to.
  ftp.mput(baseLocal() + "L", "/dev_hdd0/L/", "*", true);
  EXPECT_EQ(ftp.LastErrorMessage(), "");
  EXPECT_EQ(Tree(console("/dev_hdd0/L")), (std::vector<std::string>{"real.txt", "sub", "sub/inner.txt"}));
}

}  // namespace
