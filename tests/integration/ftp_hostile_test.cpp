// The FTP client against hostile and broken consoles and unusual local trees, in real temporary folders:
// listings that would re-enter or leave a folder, subfolders that cannot be listed, temporary names, names
// that differ only in letter case or hold "?", local symbolic links, files that change between listing and
// fetch, and a cancelled upload against a console that stopped answering.
#include <unistd.h>

#include <algorithm>

#include "ftp_transfer_support.h"

using namespace transfertest;

namespace {

class Hostile : public ConsoleTest {};

std::size_t Count(const std::vector<std::string>& lines, const std::string& verb) {
  return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string& c) {
    return c == verb || c.rfind(verb + " ", 0) == 0;
  }));
}

std::vector<std::string> Sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// ---- listings that would re-enter or leave their folder ------------------------------------------------

TEST_F(Hostile, EntriesThatReenterOrLeaveTheFolderAreSkippedOnce) {
  Spit(console("/dev_hdd0/h/keep.txt"), "keep");
  Spit(console("/dev_hdd0/h/sub/inner.txt"), "inner");
  Spit(console("/dev_hdd0/outside.txt"), "outside");
  const std::string folder = "drwxr-xr-x 1 root root 512 Jan  1 00:00 ";
  const std::string file = "-rw-r--r-- 1 root root 7 Jan  1 00:00 ";
  sim->setFaults(R"({"extra_list_lines": {"/dev_hdd0/h/": [")" + folder + R"(x/..", ")" + folder + R"(./", ")" +
                 folder + R"(../../..", ")" + folder + R"(sub/../..", ")" + folder + R"(sub", ")" + file +
                 R"(../outside.txt"]}})");

  EXPECT_TRUE(ftp.rdir("/dev_hdd0/h/", "*", true)) << ftp.LastErrorMessage();
  EXPECT_EQ(window.entries, (std::vector<std::string>{"/dev_hdd0/h/sub/", "/dev_hdd0/h/sub/inner.txt",
                                                      "/dev_hdd0/h/keep.txt"}));
  EXPECT_EQ(Sorted(window.skipped),
            Sorted({"skipped /dev_hdd0/h/x/..: the name holds \"/\"", "skipped /dev_hdd0/h/./: the name holds \"/\"",
                    "skipped /dev_hdd0/h/../../..: the name holds \"/\"",
                    "skipped /dev_hdd0/h/sub/../..: the name holds \"/\"",
                    "skipped /dev_hdd0/h/../outside.txt: the name holds \"/\"",
                    "skipped /dev_hdd0/h/sub: listed twice"}));
  EXPECT_EQ(ftp.IncompleteFolders(), 0u) << "entries that are no data are not failures";
  // Each folder listed once; nothing outside the listed folder was asked for.
  EXPECT_EQ(Count(sim->commands(), "LIST"), 2u);
  for (const std::string& c : sim->commands()) EXPECT_EQ(c.find(".."), std::string::npos) << c;

  // A folder download takes what the tree holds, nothing from outside it; a delete removes the tree alone.
  ftp.rget("/dev_hdd0/h/", baseLocal(), 0);
  EXPECT_EQ(Tree(base()), (std::vector<std::string>{"keep.txt", "sub", "sub/inner.txt"}));
  ftp.rdel("/dev_hdd0/h/");
  EXPECT_EQ(ftp.LastErrorMessage(), "");
  EXPECT_EQ(Tree(console("/dev_hdd0")), std::vector<std::string>{"outside.txt"});
}

TEST_F(Hostile, RecursionStopsAtADepthNoConsoleTreeReaches) {
  std::string deep = "/dev_hdd0/d";
  for (int i = 1; i <= 70; ++i) deep += "/" + std::to_string(i);
  Spit(console(deep + "/bottom.txt"), "b");
  Spit(console("/dev_hdd0/d/top.txt"), "t");
  EXPECT_FALSE(ftp.rdir("/dev_hdd0/d/", "*", true));
  EXPECT_EQ(ftp.IncompleteFolders(), 1u);
  ASSERT_EQ(window.skipped.size(), 1u);
  EXPECT_NE(window.skipped[0].find("failed /dev_hdd0/d/1/2/"), std::string::npos) << window.skipped[0];
  EXPECT_NE(window.skipped[0].find("/63/64/65/: folders nested too deep"), std::string::npos) << window.skipped[0];
  EXPECT_EQ(Count(sim->commands(), "LIST"), 65u);
  EXPECT_EQ(window.entries.back(), "/dev_hdd0/d/top.txt") << "the rest is still listed";
}

// The window may start a listing of its own from an event pumped during a recursive one (a click in the
// tree while a search runs): the recursion that was under way still enters each of its subfolders once.
TEST_F(Hostile, AListingStartedDuringARecursiveOneLeavesItsWalkAlone) {
  for (const char* sub : {"a", "b", "c"}) Spit(console(std::string("/dev_hdd0/o/") + sub + "/x.txt"), "x");
  Spit(console("/dev_hdd0/other/1/y.txt"), "y");
  struct Meanwhile : RecordingWindow {
    clsFTP* ftp = nullptr;
    bool done = false;
    void DirEntryAdded(std::string& filename, std::int64_t& size, util::DateTime& date, bool& isFind,
                       bool& cancelEntry) override {
      RecordingWindow::DirEntryAdded(filename, size, date, isFind, cancelEntry);
      if (done) return;
      done = true;
      ftp->rdir("/dev_hdd0/other/", "*", true);
    }
  } meanwhile;
  meanwhile.ftp = &ftp;
  ftp.SetWindow(&meanwhile);
  ftp.rdir("/dev_hdd0/o/", "*", true);
  std::vector<std::string> outer;
  for (const std::string& e : meanwhile.entries)
    if (e.rfind("/dev_hdd0/o/", 0) == 0) outer.push_back(e);
  EXPECT_EQ(outer, (std::vector<std::string>{"/dev_hdd0/o/a/", "/dev_hdd0/o/a/x.txt", "/dev_hdd0/o/b/",
                                             "/dev_hdd0/o/b/x.txt", "/dev_hdd0/o/c/", "/dev_hdd0/o/c/x.txt"}));
  EXPECT_EQ(meanwhile.skipped, std::vector<std::string>{});
  EXPECT_EQ(Count(sim->commands(), "LIST"), 6u) << "four folders of the first listing, two of the second";
  ftp.SetWindow(&window);
}

// ---- one bad subfolder ---------------------------------------------------------------------------------

TEST_F(Hostile, OneBadSubfolderLeavesTheRestListedAndFetched) {
  Spit(console("/dev_hdd0/b/1/one.txt"), "one");
  Spit(console("/dev_hdd0/b/3/three.txt"), "three");
  Spit(console("/dev_hdd0/b/own.txt"), "own");
  struct Case {
    std::string name, faults, message;
  };
  const std::string bad = "/dev_hdd0/b/2/";
  const std::vector<Case> cases = {
      // "2" is listed but cannot be entered.
      {"550 on CWD", R"({"extra_list_lines": {"/dev_hdd0/b/": ["drwxr-xr-x 1 root root 512 Jan  1 00:00 2"]}})",
       "FtpSetCurrentDirectory: Error in path"},
      {"LIST refused", R"({"list_fails": ["/dev_hdd0/b/2/"]})", "FtpFindFirstFile: Error "},
      {"listing cut short", R"({"list_cut": ["/dev_hdd0/b/2/"]})", "FtpFindFirstFile: Error "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sfs::remove_all(base());
    sfs::create_directories(base());
    sfs::remove_all(console(bad));
    if (c.name != "550 on CWD") Spit(console(bad + "two.txt"), "two");
    window.skipped.clear();
    sim->setFaults(c.faults);
    ftp.rget("/dev_hdd0/b/", baseLocal(), 0);
    EXPECT_EQ(Tree(base()), (std::vector<std::string>{"1", "1/one.txt", "3", "3/three.txt", "own.txt"}))
        << "no empty mirror of the folder that was not listed";
    EXPECT_EQ(ftp.LastErrorMessage().rfind("Cannot list " + bad + ": " + c.message, 0), 0u) << ftp.LastErrorMessage();
    EXPECT_TRUE(ftp.CancelOperation) << "the caller learns that the copy is incomplete";
    ASSERT_EQ(window.skipped.size(), 1u);
    EXPECT_EQ(window.skipped[0].rfind("failed " + bad + ": " + c.message, 0), 0u) << window.skipped[0];
    sim->setFaults("");
  }

  // A folder whose name cannot be a local name is listed (it is the console's), and only it is left out.
  sfs::remove_all(base());
  sfs::create_directories(base());
  sfs::remove_all(console(bad));
  Spit(console("/dev_hdd0/b/a\\b/inside.txt"), "i");
  ftp.rget("/dev_hdd0/b/", baseLocal(), 0);
  EXPECT_EQ(Tree(base()), (std::vector<std::string>{"1", "1/one.txt", "3", "3/three.txt", "own.txt"}));
  EXPECT_EQ(ftp.LastErrorMessage().rfind("Skipped unsafe name: /dev_hdd0/b/a\\b/", 0), 0u) << ftp.LastErrorMessage();
}

// A recursive delete never removes a folder whose listing was incomplete: what it could not see may hold data,
// and one console server's RMD removes a whole tree.
TEST_F(Hostile, RecursiveDeleteOfAnIncompletelyListedFolderDeletesNothing) {
  Spit(console("/dev_hdd0/r/a/x.txt"), "x");
  Spit(console("/dev_hdd0/r/y.txt"), "y");
  sim->setFaults(R"({"extra_list_lines": {"/dev_hdd0/r/": ["drwxr-xr-x 1 root root 512 Jan  1 00:00 ghost"]}})");
  ftp.rdel("/dev_hdd0/r/");
  EXPECT_EQ(ftp.LastErrorMessage(), "Cannot list /dev_hdd0/r/ghost/: FtpSetCurrentDirectory: Error in path");
  EXPECT_EQ(Tree(console("/dev_hdd0/r")), (std::vector<std::string>{"a", "a/x.txt", "y.txt"}));
  EXPECT_EQ(Count(sim->commands(), "DELE") + Count(sim->commands(), "RMD"), 0u);

  sim->setFaults("");
  ftp.rdel("/dev_hdd0/r/");
  EXPECT_EQ(ftp.LastErrorMessage(), "");

  EXPECT_FALSE(sfs::exists(console("/dev_hdd0/r")));
}

// ---- temporary names ------------------------------------------------------------------------------------

// Unfinished transfers (".<name>.tessaly-part") are never data: never listed, fetched or sent; one found on
// the console goes at the next upload into its folder.
TEST_F(Hostile, TemporaryNamesAreNeverData) {
  Spit(console("/dev_hdd0/t/real.bin"), "real");
  Spit(console("/dev_hdd0/t/.real.bin.tessaly-part"), "half an upload");
  Spit(console("/dev_hdd0/t/.gone.bin.tessaly-part"), "a killed upload");
  Spit(console("/dev_hdd0/t/sub/.x.tessaly-part"), "x");

  EXPECT_TRUE(ftp.rdir("/dev_hdd0/t/", "*", true));
  EXPECT_EQ(window.entries, (std::vector<std::string>{"/dev_hdd0/t/sub/", "/dev_hdd0/t/real.bin"}));
  EXPECT_TRUE(window.skipped.empty()) << "no note: a temporary file is nothing to tell";
  ftp.rget("/dev_hdd0/t/", baseLocal() + "down\\", 0);
  EXPECT_EQ(Tree(base() + "/down"), (std::vector<std::string>{"real.bin", "sub"}));

  // Local leftovers of killed downloads stay home.
  Spit(base() + "/up/new.bin", "new");
  Spit(base() + "/up/.new.bin.tessaly-part", "half a download");
  Spit(base() + "/up/.other.tessaly-part", "another");
  ftp.mput(baseLocal() + "up", "/dev_hdd0/t/", "*", true);
  EXPECT_EQ(ftp.LastErrorMessage(), "");
  for (const std::string& c : Commands("STOR")) EXPECT_EQ(c.find("other"), std::string::npos) << c;
  // The upload into /dev_hdd0/t/ removed the leftovers the listing had found there, and only there.
  EXPECT_EQ(Tree(console("/dev_hdd0/t")),
            (std::vector<std::string>{"new.bin", "real.bin", "sub", "sub/.x.tessaly-part"}));
}

// ---- a file that changed between listing and fetch -----------------------------------------------------

TEST_F(Hostile, AFileThatGrewAfterItsListingIsFetchedWhole) {
  Spit(console("/dev_hdd0/g/grown.bin"), Pattern(100));
  ftp.SetUseCachedDirectory(true);
  ASSERT_TRUE(ftp.rdir("/dev_hdd0/g/"));
  ASSERT_EQ(*ftp.ftpsizes.Find("/dev_hdd0/g/grown.bin"), 100);
  sim->setFaults(R"({"grow_on_retr": {"/dev_hdd0/g/grown.bin": 100}})");  // the console wrote more meanwhile

  ftp.rget("/dev_hdd0/g/grown.bin", baseLocal() + "grown.bin", 0);
  EXPECT_EQ(ftp.LastErrorMessage(), "");
  EXPECT_EQ(Slurp(base() + "/grown.bin"), Slurp(console("/dev_hdd0/g/grown.bin")));
  EXPECT_EQ(Slurp(base() + "/grown.bin").size(), 200u);
  EXPECT_EQ(*ftp.ftpsizes.Find("/dev_hdd0/g/grown.bin"), 200) << "the cached size follows";
  EXPECT_EQ(ftp.allfiles.Find("/dev_hdd0/g/grown.bin")->size, 200);
  EXPECT_EQ(Commands("SIZE").size(), 1u) << "asked once, after the mismatch";
  sim->setFaults("");
  ftp.SetUseCachedDirectory(false);

  // A transfer that really came short still fails, and the old local copy stays.
  Spit(console("/dev_hdd0/g/cut.bin"), Pattern(300000));
  ftp.rget("/dev_hdd0/g/cut.bin", baseLocal() + "grown.bin", 300000);
  EXPECT_EQ(ftp.LastErrorMessage(), "");
  sim->setFaults(R"({"drop_after_bytes": 1000})");
  Spit(console("/dev_hdd0/g/cut.bin"), Pattern(300000, 2));
  ftp.rget("/dev_hdd0/g/cut.bin", baseLocal() + "grown.bin", 300000);
  EXPECT_FALSE(ftp.LastErrorMessage().empty());
  EXPECT_EQ(Slurp(base() + "/grown.bin"), Pattern(300000));
  EXPECT_TRUE(PartFiles(base()).empty());
}

// ---- the fewest commands ---------------------------------------------------------------------------------

// Per listed folder CWD, PASV and LIST; per fetched file PASV and RETR; per sent file PASV, STOR, RNFR and RNTO
// (once its folder is known to exist); no PWD for a folder the listing entered.
TEST_F(Hostile, CommandsPerFolderAndPerFile) {
  const int folders = 6;
  for (int i = 0; i < folders; ++i) Spit(console("/dev_hdd0/n/f" + std::to_string(i) + "/x.bin"), "x");
  Spit(console("/dev_hdd0/n/top.bin"), "top");
  ftp.AutoConnectIfNecessary();
  auto since = [&](std::size_t from) {
    const auto all = sim->commands();
    return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(from), all.end());
  };

  std::size_t mark = sim->commands().size();
  ASSERT_TRUE(ftp.rdir("/dev_hdd0/n/", "*", true));
  std::vector<std::string> listing = since(mark);
  const std::size_t listed = folders + 1;
  EXPECT_EQ(Count(listing, "LIST"), listed);
  EXPECT_EQ(Count(listing, "PASV"), listed);
  EXPECT_EQ(Count(listing, "PWD"), 0u);
  // One CWD into each folder, and one back into the listed folder at the end (the client keeps no cache).
  EXPECT_EQ(Count(listing, "CWD"), listed + 1);
  EXPECT_LE(listing.size(), 3 * listed + 2) << "and at most one TYPE";

  mark = sim->commands().size();
  for (int i = 0; i < folders; ++i) {
    const std::string name = "f" + std::to_string(i) + "/x.bin";
    ftp.rget("/dev_hdd0/n/" + name, baseLocal() + "x" + std::to_string(i), 0);
  }
  std::vector<std::string> fetches = since(mark);
  EXPECT_EQ(Count(fetches, "RETR"), static_cast<std::size_t>(folders));
  EXPECT_EQ(Count(fetches, "PASV"), static_cast<std::size_t>(folders));
  EXPECT_EQ(Count(fetches, "CWD") + Count(fetches, "SIZE") + Count(fetches, "PWD"), 0u);

  Spit(base() + "/u.bin", "u");
  mark = sim->commands().size();
  for (int i = 0; i < folders; ++i) ftp.rput(baseLocal() + "u.bin", "/dev_hdd0/n/f" + std::to_string(i) + "/", 0);
  std::vector<std::string> sends = since(mark);
  EXPECT_EQ(Count(sends, "STOR"), static_cast<std::size_t>(folders));
  EXPECT_EQ(sends.size() - Count(sends, "TYPE"), 4u * folders) << "PASV, STOR, RNFR, RNTO each";
  EXPECT_EQ(Count(sends, "CWD") + Count(sends, "PWD"), 0u);
}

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
