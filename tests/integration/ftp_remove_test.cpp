// Remote deletes and renames against the console simulator: single files, wildcards, folder trees, the
// working folder, the caches, and listings whose names try to reach outside the folder being removed.
#include <set>

#include "ftp_transfer_support.h"

using namespace transfertest;

namespace {

// Fixture for the remove and rename tests. Each test puts files under the simulated console with
// Spit, calls one client operation, then compares three views of the result: what is left on disk,
// the client's LastErrorMessage, and the events recorded in events.log.
class Removes : public ConsoleTest {
 protected:
  // Gives the position of an event so that two positions can be compared for order. EXPECT_NE does
  // not stop the test, so a missing event marks it failed and still returns the log's size, one
  // past the last entry.
  std::size_t IndexOf(const std::string& event) const {
    auto it = std::find(events.log.begin(), events.log.end(), event);
    EXPECT_NE(it, events.log.end()) << event;
    return static_cast<std::size_t>(it - events.log.begin());
  }
};

TEST_F(Removes, SingleFile) {
  Spit(console("/dev_hdd0/s/a.txt"), "a");
  ftp.rdel("/dev_hdd0/s/a.txt");
  EXPECT_EQ(ftp.LastErrorMessage(), "");
  EXPECT_FALSE(sfs::exists(console("/dev_hdd0/s/a.txt")));
  EXPECT_EQ(events.with("Removed"), std::vector<std::string>{"Removed /dev_hdd0/s/a.txt"});

  // The same path again, now that the file is gone. The failure has to set CancelOperation and
  // must not raise a second event, so the count of removals stays at 1.
  ftp.rdel("/dev_hdd0/s/a.txt");
  EXPECT_EQ(ftp.LastErrorMessage().rfind("FtpDeleteFile: ", 0), 0u) << ftp.LastErrorMessage();
  EXPECT_TRUE(ftp.CancelOperation);
  EXPECT_EQ(events.with("Removed").size(), 1u);

  // "[", "#" and "?" are ordinary characters of a console name; only "*" makes a wildcard.
  Spit(console("/dev_hdd0/s/[x]#?.txt"), "odd");
  Spit(console("/dev_hdd0/s/ax1y.txt"), "keep");
  // This call starts with CancelOperation still true from the failed delete above. It must work
  // all the same and leave the error message empty.
  ftp.rdel("/dev_hdd0/s/[x]#?.txt");
  EXPECT_EQ(ftp.LastErrorMessage(), "");
  EXPECT_EQ(Tree(console("/dev_hdd0/s")), std::vector<std::string>{"ax1y.txt"});
}

TEST_F(Removes, WildcardLeavesSubfoldersAlone) {
  // sub/d.log also ends in .log but sits one level down, so it shows whether the wildcard reaches
  // into subfolders.
  for (const char* f : {"a.log", "b.log", "c.txt", "sub/d.log"}) Spit(console(std::string("/dev_hdd0/tmp/") + f), f);
  ftp.rdel("/dev_hdd0/tmp/*.log");
  EXPECT_EQ(ftp.LastErrorMessage(), "");
  EXPECT_EQ(Tree(console("/dev_hdd0/tmp")), (std::vector<std::string>{"c.txt", "sub", "sub/d.log"}));
  // Compared as a vector, so the order counts too: a.log has to be reported before b.log.
  EXPECT_EQ(events.with("Removed"),
            (std::vector<std::string>{"Removed /dev_hdd0/tmp/a.log", "Removed /dev_hdd0/tmp/b.log"}));
}

TEST_F(Removes, BareWildcardUsesWindowFolderOrLastDir) {
  struct Case {
    std::string name;
    std::string svrPath;
    std::string lastDir;  // set through rChdir when not empty
    std::string folder;
  };
  // LastDir is w2 in both cases and only the window's path differs. With svrPath at w1 the delete
  // must hit w1, so the window wins; with an empty svrPath it falls back to w2.
  const std::vector<Case> cases = {
      {"the window's folder", "/dev_hdd0/w1/", "/dev_hdd0/w2/", "/dev_hdd0/w1"},
      {"LastDir when the window gives none", "", "/dev_hdd0/w2/", "/dev_hdd0/w2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both folders are filled again for each case, because the round before has deleted one of the
    // x.log files.
    for (const char* d : {"/dev_hdd0/w1", "/dev_hdd0/w2"}) {
      Spit(console(d) + "/x.log", "x");
      Spit(console(d) + "/x.txt", "x");
    }
    window.svrPath = c.svrPath;
    ftp.AutoConnectIfNecessary();
    ftp.rChdir(c.lastDir);
    ftp.rdel("*.log");
    EXPECT_EQ(ftp.LastErrorMessage(), "");
    EXPECT_FALSE(sfs::exists(console(c.folder) + "/x.log"));
    EXPECT_TRUE(sfs::exists(console(c.folder) + "/x.txt"));
    // The folder not chosen must keep its x.log. Without this check, a delete that ran in both
    // folders would pass.
    const std::string other = c.folder == "/dev_hdd0/w1" ? "/dev_hdd0/w2" : "/dev_hdd0/w1";
    EXPECT_TRUE(sfs::exists(console(other) + "/x.log"));
  }
}

TEST_F(Removes, FolderTreeDeepestFirst) {
  Spit(console("/dev_hdd0/f/x.txt"), "x");
  Spit(console("/dev_hdd0/f/s/y.txt"), "y");
  Spit(console("/dev_hdd0/f/s/t/z.txt"), "z");
  sfs::create_directories(console("/dev_hdd0/f/e"));
  // The name f2 begins with the path being removed, less its closing slash, so a match on bare
  // text would take this folder as well.
  Spit(console("/dev_hdd0/f2/keep.txt"), "sibling");

  ftp.rdel("/dev_hdd0/f/");

  EXPECT_EQ(ftp.LastErrorMessage(), "");
  EXPECT_FALSE(sfs::exists(console("/dev_hdd0/f")));
  EXPECT_EQ(Slurp(console("/dev_hdd0/f2/keep.txt")), "sibling");
  const auto files = events.with("Removed");
  // Sets are used because the order among siblings is left open. The order that does matter,
  // contents before their folder, is checked separately below through IndexOf.
  EXPECT_EQ(std::set<std::string>(files.begin(), files.end()),
            (std::set<std::string>{"Removed /dev_hdd0/f/x.txt", "Removed /dev_hdd0/f/s/y.txt",
                                   "Removed /dev_hdd0/f/s/t/z.txt"}));
  const auto folders = events.with("DirectoryRemoved");
  EXPECT_EQ(std::set<std::string>(folders.begin(), folders.end()),
            (std::set<std::string>{"DirectoryRemoved /dev_hdd0/f/s/t/", "DirectoryRemoved /dev_hdd0/f/s/",
                                   "DirectoryRemoved /dev_hdd0/f/e/", "DirectoryRemoved /dev_hdd0/f/"}));
  // Everything inside a folder goes before the folder itself.
  EXPECT_LT(IndexOf("Removed /dev_hdd0/f/s/t/z.txt"), IndexOf("DirectoryRemoved /dev_hdd0/f/s/t/"));
  EXPECT_LT(IndexOf("DirectoryRemoved /dev_hdd0/f/s/t/"), IndexOf("DirectoryRemoved /dev_hdd0/f/s/"));
  EXPECT_LT(IndexOf("Removed /dev_hdd0/f/s/y.txt"), IndexOf("DirectoryRemoved /dev_hdd0/f/s/"));
  EXPECT_EQ(folders.back(), "DirectoryRemoved /dev_hdd0/f/");
  // The last entry of the whole log, not just of the folder events: nothing may be reported after
  // the top folder has gone.
  EXPECT_EQ(events.log.back(), "DirectoryRemoved /dev_hdd0/f/");
}

TEST_F(Removes, CancelStopsTheWalk) {
  for (int i = 0; i < 6; ++i) Spit(console("/dev_hdd0/c/f" + std::to_string(i)), "x");
  int seen = 0;
  // Sets CancelOperation from inside the callback, while rRmdir is still running, at the second
  // file removed. The walk has to notice the flag before it deletes a third: 6 files less 2 leaves
  // the 4 expected below.
  struct Stopper : clsFTPEvents {
    clsFTP* ftp = nullptr;
    int* seen = nullptr;
    void RemoteFileRemoved(const std::string&) override {
      if (++*seen == 2) ftp->CancelOperation = true;
    }
  } stopper;
  stopper.ftp = &ftp;
  stopper.seen = &seen;
  ftp.SetEvents(&stopper);
  ftp.rRmdir("/dev_hdd0/c", true);
  // Put the fixture's recorder back before the test ends: stopper is a local object, while the
  // client belongs to the fixture and outlives it.
  ftp.SetEvents(&events);
  EXPECT_EQ(seen, 2);
  EXPECT_EQ(Tree(console("/dev_hdd0/c")).size(), 4u) << "entries deleted so far stay deleted, the rest stays";
}

TEST_F(Removes, RemovingTheWorkingFolderMovesToItsParent) {
  sfs::create_directories(console("/dev_hdd0/a/b"));
  ftp.AutoConnectIfNecessary();
  ftp.rChdir("/dev_hdd0/a/b/");
  ASSERT_EQ(ftp.pwd(), "/dev_hdd0/a/b/");
  // The path is given without its closing slash, although the working folder is reported with one.
  // The two must still be recognised as the same folder.
  ftp.rRmdir("/dev_hdd0/a/b");
  EXPECT_EQ(ftp.LastErrorMessage(), "");
  EXPECT_FALSE(sfs::exists(console("/dev_hdd0/a/b")));
  // LastDir is the client's own record and pwd() its answer for the current folder; both have to
  // move to the parent, or later relative work would start from a folder that is gone.
  EXPECT_EQ(ftp.LastDir, "/dev_hdd0/a/");
  EXPECT_EQ(ftp.pwd(), "/dev_hdd0/a/");
  EXPECT_EQ(events.with("DirectoryRemoved"), std::vector<std::string>{"DirectoryRemoved /dev_hdd0/a/b/"});

  // A folder that is not empty stays, and says why.
  Spit(console("/dev_hdd0/a/full/x"), "x");
  // Without the second argument the removal is not recursive, so a folder with a file in it has to
  // be refused.
  ftp.rRmdir("/dev_hdd0/a/full");
  EXPECT_EQ(ftp.LastErrorMessage().rfind("FtpRemoveDirectory: ", 0), 0u) << ftp.LastErrorMessage();
  EXPECT_TRUE(sfs::exists(console("/dev_hdd0/a/full/x")));
}

TEST_F(Removes, CacheRecordsGoneAfterRemoval) {
  ftp.SetUseCachedDirectory(true);
  Spit(console("/dev_hdd0/a/game/x"), "x");
  Spit(console("/dev_hdd0/a/games2/y"), "y");
  Spit(console("/dev_hdd0/a/other.txt"), "o");
  ASSERT_TRUE(ftp.rdir("/dev_hdd0/a/", "*", true));
  // Make sure the records are there first; otherwise the checks for missing ones after the removal
  // would prove nothing.
  for (const char* k : {"/dev_hdd0/a/game", "/dev_hdd0/a/game/x", "/dev_hdd0/a/games2", "/dev_hdd0/a/other.txt"})
    ASSERT_NE(ftp.allfiles.Find(k), nullptr) << k;

  ftp.rRmdir("/dev_hdd0/a/game", true);

  EXPECT_EQ(ftp.LastErrorMessage(), "");
  EXPECT_FALSE(sfs::exists(console("/dev_hdd0/a/game")));
  // The record of games2 is expected to go too, as its path begins with the same text as the
  // removed folder's. Only other.txt, which does not share that beginning, keeps its record.
  for (const char* k : {"/dev_hdd0/a/game", "/dev_hdd0/a/game/x", "/dev_hdd0/a/games2"})
    EXPECT_EQ(ftp.allfiles.Find(k), nullptr) << k;
  EXPECT_NE(ftp.allfiles.Find("/dev_hdd0/a/other.txt"), nullptr);
  // These two caches are looked up with a closing slash on the folder, unlike allfiles above.
  EXPECT_EQ(ftp.allpaths.Find("/dev_hdd0/a/game/"), nullptr);
  EXPECT_EQ(ftp.ftppaths.Find("/dev_hdd0/a/game/"), nullptr);
}

TEST_F(Removes, RenameCarriesCaches) {
  ftp.SetUseCachedDirectory(true);
  Spit(console("/dev_hdd0/r/a.bin"), Pattern(10));
  sfs::create_directories(console("/dev_hdd0/r/dir"));
  ASSERT_TRUE(ftp.rdir("/dev_hdd0/r/"));
  ASSERT_NE(ftp.ftpsizes.Find("/dev_hdd0/r/a.bin"), nullptr);

  ftp.rRename("/dev_hdd0/r/a.bin", "/dev_hdd0/r/b.bin");
  EXPECT_EQ(ftp.LastErrorMessage(), "");
  EXPECT_TRUE(Commands("SIZE").empty()) << "the cached size moves without asking";
  ASSERT_NE(ftp.ftpsizes.Find("/dev_hdd0/r/b.bin"), nullptr);
  EXPECT_EQ(*ftp.ftpsizes.Find("/dev_hdd0/r/b.bin"), 10);
  EXPECT_EQ(ftp.ftpsizes.Find("/dev_hdd0/r/a.bin"), nullptr);
  EXPECT_EQ(ftp.allfiles.Find("/dev_hdd0/r/a.bin"), nullptr);
  ASSERT_NE(ftp.allfiles.Find("/dev_hdd0/r/b.bin"), nullptr);
  EXPECT_EQ(ftp.allfiles.Find("/dev_hdd0/r/b.bin")->size, 10);
  EXPECT_TRUE(sfs::exists(console("/dev_hdd0/r/b.bin")));
  EXPECT_EQ(events.with("Renamed"), std::vector<std::string>{"Renamed /dev_hdd0/r/a.bin -> /dev_hdd0/r/b.bin"});

  // A folder has no size: its size query is not an error, and the record stays a folder.
  ftp.rRename("/dev_hdd0/r/dir", "/dev_hdd0/r/moved");
  EXPECT_EQ(ftp.LastErrorMessage(), "");
  ASSERT_NE(ftp.allfiles.Find("/dev_hdd0/r/moved"), nullptr);
  EXPECT_TRUE(ftp.allfiles.Find("/dev_hdd0/r/moved")->isFolder);
  EXPECT_TRUE(sfs::is_directory(console("/dev_hdd0/r/moved")));

  ftp.rRename("/dev_hdd0/r/none", "/dev_hdd0/r/other");
  EXPECT_EQ(ftp.LastErrorMessage().rfind("FtpRenameFile: ", 0), 0u);
  EXPECT_EQ(ftp.allfiles.Find("/dev_hdd0/r/other"), nullptr) << "caches unchanged";

  // A name renamed to itself (right after that failure) is done already: no command, no error of its own
  // nor the last call's, the caches as they were.
  const std::size_t renames = Commands("RNFR").size();
  events.log.clear();
  ftp.rRename("/dev_hdd0/r/b.bin", "/dev_hdd0/r/b.bin");
  EXPECT_EQ(ftp.LastErrorMessage(), "");
  EXPECT_FALSE(ftp.CancelOperation);
  EXPECT_EQ(Commands("RNFR").size(), renames);
  EXPECT_TRUE(events.log.empty()) << "nothing was renamed";
  EXPECT_TRUE(sfs::exists(console("/dev_hdd0/r/b.bin")));
  ASSERT_NE(ftp.allfiles.Find("/dev_hdd0/r/b.bin"), nullptr);
  EXPECT_EQ(*ftp.ftpsizes.Find("/dev_hdd0/r/b.bin"), 10);
}

// Console names are outside input: a name holding "*" asked for as a name deletes that file alone, in a
// folder of its own and inside a folder removed with all it holds; a pattern asked for as a pattern reads
// its folder part as a name ("[x]" is a folder so named) and says so when it matched nothing.
TEST_F(Removes, ANameHoldingAStarIsOneFileUnlessAPatternIsAskedFor) {
  for (const char* f : {"save*.dat", "save1.dat", "save_slot2.dat"}) Spit(console(std::string("/dev_hdd0/s/") + f), f);
  ftp.rdel("/dev_hdd0/s/save*.dat", false);
  EXPECT_EQ(ftp.LastErrorMessage(), "");
  EXPECT_EQ(Tree(console("/dev_hdd0/s")), (std::vector<std::string>{"save1.dat", "save_slot2.dat"}));
  EXPECT_EQ(events.with("Removed"), std::vector<std::string>{"Removed /dev_hdd0/s/save*.dat"});

  // A folder removed whole: each listed name is deleted as it stands, and the folder goes.
  for (const char* f : {"save*.dat", "save1.dat", "[ab].dat", "a.dat"})
    Spit(console(std::string("/dev_hdd0/t/") + f), f);
  ftp.rdel("/dev_hdd0/t/", false);
  EXPECT_EQ(ftp.LastErrorMessage(), "");
  EXPECT_FALSE(sfs::exists(console("/dev_hdd0/t")));

  // Brackets in the folder part are its name.
  for (const char* f : {"a.log", "b.log", "c.txt"}) Spit(console(std::string("/dev_hdd0/[x]/") + f), f);
  Spit(console("/dev_hdd0/x/a.log"), "not in [x]");
  ftp.rdel("/dev_hdd0/[x]/*.log");
  EXPECT_EQ(ftp.LastErrorMessage(), "");
  EXPECT_EQ(Tree(console("/dev_hdd0/[x]")), std::vector<std::string>{"c.txt"});
  EXPECT_TRUE(sfs::exists(console("/dev_hdd0/x/a.log")));

  // A pattern that matched nothing is no success.
  ftp.rdel("/dev_hdd0/[x]/*.log");
  EXPECT_EQ(ftp.LastErrorMessage(), "FtpDeleteFile: No file in /dev_hdd0/[x]/ matches *.log");
  EXPECT_TRUE(ftp.CancelOperation);
  EXPECT_EQ(Tree(console("/dev_hdd0/[x]")), std::vector<std::string>{"c.txt"});
}

// A listing whose names point outside the folder (or carry a command) deletes nothing but the folder's own
// entries. (A CR inside a listing line stays in it: the line is refused whole, never split into a phantom
// entry and a line that reads like a command.)
TEST_F(Removes, HostileListingDeletesNothingOutside) {
  Spit(console("/dev_hdd0/victim.txt"), "victim");
  Spit(console("/dev_hdd0/h/victim.txt"), "victim inside");
  Spit(console("/dev_hdd0/h/own.txt"), "own");
  const std::string line = "-rw-r--r-- 1 root root 6 Jan 01  2020 ";
  const std::string dotted = "\"" + line + "../victim.txt\", \"" + line + "./../victim.txt\"";
  // The doubled backslash leaves \r as two characters in the JSON text, and the JSON parser turns
  // them into a real carriage return inside the listing line.
  const std::string withCommand = "\"" + line + "evil\\rDELE /dev_hdd0/victim.txt\"";
  // Wraps the quoted lines into the simulator's fault setting, which adds them to the listing of
  // /dev_hdd0/h/ only.
  auto faults = [](const std::string& lines) {
    return std::string(R"({"extra_list_lines": {"/dev_hdd0/h/": [)") + lines + "]}}";
  };
  sim->setFaults(faults(dotted + ", " + withCommand));

  ftp.rdel("/dev_hdd0/h/*.txt");
  EXPECT_EQ(Slurp(console("/dev_hdd0/victim.txt")), "victim");
  EXPECT_FALSE(sfs::exists(console("/dev_hdd0/h/own.txt")));
  // This victim.txt is a genuine entry of the folder and matches *.txt, so it goes, while its
  // namesake one level up stays.
  EXPECT_FALSE(sfs::exists(console("/dev_hdd0/h/victim.txt")));
  // The listing itself leaves such names out, one note each; the refused line is said, escaped.
  EXPECT_EQ(window.skipped,
            (std::vector<std::string>{"failed /dev_hdd0/h/: cannot read the listing line \"" + line +
                                          "evil\\x0dDELE /dev_hdd0/victim.txt\"",
                                      "skipped /dev_hdd0/h/../victim.txt: the name holds \"/\"",
                                      "skipped /dev_hdd0/h/./../victim.txt: the name holds \"/\""}));

  // The refused line is no entry, and it may stand for a file nobody saw: the folder itself stays.
  Spit(console("/dev_hdd0/h/again.txt"), "again");
  ftp.rdel("/dev_hdd0/h/");
  EXPECT_EQ(Slurp(console("/dev_hdd0/victim.txt")), "victim");
  EXPECT_TRUE(sfs::exists(console("/dev_hdd0/h")));
  EXPECT_EQ(ftp.LastErrorMessage().rfind("Cannot list /dev_hdd0/h/: cannot read the listing line", 0), 0u)
      << ftp.LastErrorMessage();

  Spit(console("/dev_hdd0/h/again.txt"), "again");
  // Now without the unreadable line. Names that are merely skipped do not block the removal, so
  // this time the folder goes and no error is left.
  sim->setFaults(faults(dotted));
  ftp.rdel("/dev_hdd0/h/");
  EXPECT_EQ(Slurp(console("/dev_hdd0/victim.txt")), "victim");
  EXPECT_FALSE(sfs::exists(console("/dev_hdd0/h")));
  EXPECT_EQ(ftp.LastErrorMessage(), "");

  for (const std::string& c : Commands("DELE")) EXPECT_EQ(c.find("/dev_hdd0/victim"), std::string::npos) << c;
  // Looks at every command the simulator received over the whole test: none may hold a carriage
  // return, and none may begin as a delete of the outer file.
  for (const std::string& c : sim->commands()) {
    EXPECT_EQ(c.find('\r'), std::string::npos) << c;
    EXPECT_NE(c.rfind("DELE /dev_hdd0/victim", 0), 0u) << c;
  }
}

// Uses no fixture and so no simulator: the port refuses connections, and each operation has to
// give up by setting CancelOperation.
TEST(RemovesOffline, NoConnectionSetsCancel) {
  const std::vector<std::pair<std::string, std::function<void(clsFTP&)>>> ops = {
      {"rdel", [](clsFTP& f) { f.rdel("/dev_hdd0/x"); }},
      {"rRmdir", [](clsFTP& f) { f.rRmdir("/dev_hdd0/x", true); }},
      {"rRename", [](clsFTP& f) { f.rRename("/dev_hdd0/x", "/dev_hdd0/y"); }},
  };
  for (const auto& [name, op] : ops) {
    SCOPED_TRACE(name);
    // A new client for each operation, so a CancelOperation set by one cannot make the next one
    // pass.
    clsFTP ftp;
    ftp.SetServerAddress("127.0.0.1");
    ftp.SetServerPort(testsupport::RefusedPort());
    ftp.SetUser("root");
    op(ftp);
    EXPECT_TRUE(ftp.CancelOperation);
    EXPECT_EQ(ftp.hConnection, 0u);
  }
  // No server is set here. Empty paths must return before any connection work, which the untouched
  // hInternet shows; for a rename an empty source is enough.
  clsFTP idle;
  idle.rdel("");
  idle.rRmdir("");
  idle.rRename("", "/x");
  EXPECT_EQ(idle.hInternet, 0u) << "empty paths do not even connect";
}

}  // namespace
