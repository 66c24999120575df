// Downloads and uploads of the FTP client against the console simulator (and vsftpd) in real temporary
// folders: the naming rules, folder hand-over, caches and progress, and what a broken, refused or cancelled
// transfer leaves behind on either side.
#include <sys/mount.h>

#include <map>
#include <set>

#include "ftp_transfer_support.h"
#include "platform/apppath.h"

using namespace transfertest;

namespace {

// Runs whole transfers and judges them by their effects. A test lays out files on one side, calls
// a client method such as rget, mget, rput or mput, and then compares the folder trees, the last
// error, the recorded events and the commands the simulator logged. Faults given to the simulator
// stay active until they are replaced, and command counts add up over a test, so the steps inside
// a test depend on their order. The last two tests build their own client, because one needs a
// port that refuses and the other a real server.
class Downloads : public ConsoleTest {};
class Uploads : public ConsoleTest {};

// ---- downloads -------------------------------------------------------------------------------------------

TEST_F(Downloads, LocalNameRules) {
  const std::string data = Pattern(3000);
  Spit(console("/dev_hdd0/d/a.bin"), data);
  struct Case {
    std::string localFile;
    std::string expected;  // native
  };
  // The fallback folder whenever the local name holds no folder of its own.
  const std::string app = profile.AppFolder();
  const std::vector<Case> cases = {
      {"", app + "/a.bin"},                                      // the program's own folder, remote name
      {baseLocal(), base() + "/a.bin"},                          // a folder: remote name inside it
      {baseLocal() + "sub\\deep\\b.bin", base() + "/sub/deep/b.bin"},  // a full path; folders created
      {"bare.bin", app + "/bare.bin"},                           // a bare name: the program's own folder
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("LocalFile=" + c.localFile);
    // Each round expects exactly one "Downloaded" line, so lines from the round before must go.
    events.log.clear();
    ftp.rget("/dev_hdd0/d/a.bin", c.localFile, 0);
    EXPECT_EQ(ftp.LastErrorMessage(), "");
    EXPECT_FALSE(ftp.CancelOperation);
    EXPECT_EQ(Slurp(c.expected), data);
    EXPECT_EQ(events.with("Downloaded"),
              std::vector<std::string>{"Downloaded /dev_hdd0/d/a.bin -> " + Local(c.expected)});
  }
  EXPECT_TRUE(PartFiles(base()).empty());
  EXPECT_TRUE(PartFiles(app).empty());
}

// The trailing slash on the remote path asks for the folder's contents. "empty" and "sub/hollow"
// hold no files, so they can only appear locally if folders are handled as entries of their own.
TEST_F(Downloads, FolderPathFetchesWholeTreeWithEmptyFolders) {
  Spit(console("/dev_hdd0/g/x.dat"), "x");
  Spit(console("/dev_hdd0/g/sub/y.dat"), Pattern(70000));
  Spit(console("/dev_hdd0/g/sub/deeper/z.dat"), "z");
  sfs::create_directories(console("/dev_hdd0/g/empty"));
  sfs::create_directories(console("/dev_hdd0/g/sub/hollow"));

  ftp.rget("/dev_hdd0/g/", baseLocal(), 0);

  EXPECT_EQ(ftp.LastErrorMessage(), "");
  EXPECT_EQ(Tree(base()), (std::vector<std::string>{"empty", "sub", "sub/deeper", "sub/deeper/z.dat",
                                                     "sub/hollow", "sub/y.dat", "x.dat"}));
  EXPECT_EQ(Slurp(base() + "/sub/y.dat"), Pattern(70000));
}

// Counts SIZE commands to show when a length is asked of the server and when a known one is
// reused. The count runs 0, 1, 1, 3 through the test.
TEST_F(Downloads, SizeQueries) {
  Spit(console("/dev_hdd0/s/known.bin"), Pattern(5000));
  Spit(console("/dev_hdd0/s/unknown.bin"), Pattern(6000));
  Spit(console("/dev_hdd0/s/empty.bin"), "");

  ftp.rget("/dev_hdd0/s/known.bin", baseLocal(), 5000);
  EXPECT_EQ(Commands("SIZE").size(), 0u) << "a size given by the caller is not asked again";
  ftp.rget("/dev_hdd0/s/unknown.bin", baseLocal(), 0);
  EXPECT_EQ(Commands("SIZE").size(), 1u);
  EXPECT_EQ(Slurp(base() + "/unknown.bin"), Pattern(6000));

  // The second answer comes from ftpsizes, unless the first was 0.
  EXPECT_EQ(ftp.rFileLen("/dev_hdd0/s/unknown.bin"), 6000);
  EXPECT_EQ(Commands("SIZE").size(), 1u);
  EXPECT_EQ(ftp.rFileLen("/dev_hdd0/s/empty.bin"), 0);
  EXPECT_EQ(ftp.rFileLen("/dev_hdd0/s/empty.bin"), 0);
  // One query for unknown.bin plus two for empty.bin: a length of 0 is not reused, so it is asked
  // each time.
  EXPECT_EQ(Commands("SIZE").size(), 3u);

  EXPECT_EQ(ftp.rFileLen("/dev_hdd0/s/missing.bin"), 0);
  // The result 0 is also the length of an empty file; only the message tells the two apart.
  EXPECT_EQ(ftp.LastErrorMessage().rfind("FtpOpenFile: ", 0), 0u) << ftp.LastErrorMessage();
  EXPECT_EQ(ftp.rFileLen(""), 0);
}

// Presence is decided by size alone. The local copies use seed 9, so their bytes show whether a
// file was really fetched.
TEST_F(Downloads, DontDownloadIfExists) {
  Spit(console("/dev_hdd0/e/same.bin"), Pattern(4096, 1));
  Spit(console("/dev_hdd0/e/other.bin"), Pattern(4096, 2));
  Spit(console("/dev_hdd0/e/empty.bin"), "");
  Spit(base() + "/same.bin", Pattern(4096, 9));   // same size, other bytes: taken as present
  Spit(base() + "/other.bin", Pattern(100, 9));   // another size: fetched
  ftp.DontDownloadIfExists = true;

  ftp.rget("/dev_hdd0/e/same.bin", baseLocal(), 0);
  EXPECT_EQ(ftp.LastErrorMessage(), "");
  EXPECT_EQ(Commands("RETR").size(), 0u);
  EXPECT_EQ(Slurp(base() + "/same.bin"), Pattern(4096, 9));
  // A file that is already present is still reported as downloaded, although no RETR was sent.
  EXPECT_EQ(events.with("Downloaded").size(), 1u);

  ftp.rget("/dev_hdd0/e/other.bin", baseLocal(), 0);
  EXPECT_EQ(Commands("RETR").size(), 1u);
  EXPECT_EQ(Slurp(base() + "/other.bin"), Pattern(4096, 2));

  // A missing local file never counts as present, even when the remote size is 0.
  ftp.rget("/dev_hdd0/e/empty.bin", baseLocal(), 0);
  EXPECT_EQ(ftp.LastErrorMessage(), "");
  EXPECT_TRUE(sfs::is_regular_file(base() + "/empty.bin"));
  // One fetch for other.bin and one for empty.bin; same.bin never caused any.
  EXPECT_EQ(Commands("RETR").size(), 2u);
}

// The recursive listing has three entries: the file a, the folder sub and the file sub/b.
TEST_F(Downloads, MgetFileCountAndProgress) {
  Spit(console("/dev_hdd0/m/a"), Pattern(2000));
  Spit(console("/dev_hdd0/m/sub/b"), Pattern(3000));

  ftp.mget("/dev_hdd0/m", baseLocal(), "*", true);

  EXPECT_EQ(ftp.LastErrorMessage(), "");
  // The full count is already there at the first event, so the list is complete before the first
  // transfer. The folder raises an event and counts like a file.
  EXPECT_EQ(events.fileCounts, (std::vector<std::int32_t>{3, 3, 3}));
  EXPECT_EQ(Slurp(base() + "/a"), Pattern(2000));
  EXPECT_EQ(Slurp(base() + "/sub/b"), Pattern(3000));
  // The shared progress record must be back at rest, or the next operation would start with old
  // counts.
  EXPECT_EQ(modFTP::TransferProgress.FileCount, 0);
  EXPECT_EQ(modFTP::TransferProgress.FileIndex, 0);
  EXPECT_EQ(modFTP::TransferProgress.TransferKind, 0);
  ASSERT_FALSE(window.statuses.empty());
  EXPECT_EQ(window.statuses.front(), "Retrieving list of files to download\xE2\x80\xA6");
  EXPECT_EQ(window.progressBar, std::vector<bool>{true});
  // Three entries: the first file shows from one third upwards, the last as complete.
  ASSERT_FALSE(window.progress.empty());
  // The small tolerance absorbs float rounding of one third.
  EXPECT_GE(*std::min_element(window.progress.begin(), window.progress.end()), 1.0f / 3 - 1e-6f);
  EXPECT_FLOAT_EQ(window.progress.back(), 1.0f);
}

// The cancel flag of the event drops that one entry only. It does not end the operation, so
// keep.txt arrives whichever of the two comes first.
TEST_F(Downloads, HandlerCancelSkipsOneEntry) {
  Spit(console("/dev_hdd0/k/keep.txt"), "keep");
  Spit(console("/dev_hdd0/k/skip.txt"), "skip");
  events.cancelDownload = [](const std::string& r) { return r.find("skip") != std::string::npos; };
  ftp.mget("/dev_hdd0/k/", baseLocal());
  EXPECT_EQ(Tree(base()), std::vector<std::string>{"keep.txt"});
}

TEST_F(Downloads, MissingArguments) {
  ftp.rget("", baseLocal(), 0);
  EXPECT_EQ(ftp.LastErrorMessage(), "rget: missing remote file");
  ftp.mget("", baseLocal());
  EXPECT_EQ(ftp.LastErrorMessage(), "Mput: missing remote path");
  // Arguments are checked before connecting, so not even a login is logged.
  EXPECT_TRUE(sim->commands().empty()) << "nothing needed the server";
}

// A refused, broken or short fetch leaves the old local copy as it was and no temporary file.
TEST_F(Downloads, FailedFetchKeepsOldCopy) {
  const std::string remoteData = Pattern(1 << 20);
  Spit(console("/dev_hdd0/f/big.bin"), remoteData);
  struct Case {
    std::string name;
    std::string faults;
    std::int64_t size;
  };
  // In the last case SIZE is refused so the server cannot correct the caller's figure: 1048576
  // bytes arrive where 1048586 were announced. The case must stay last, because the check after
  // the loop reads the message it leaves.
  const std::vector<Case> cases = {
      {"connection dropped half-way", R"({"drop_after_bytes": 400000})", 0},
      {"RETR refused", R"({"refuse": ["RETR"]})", 0},
      // (A server that gives the size received is taken at its word: the file changed since its listing.)
      {"fewer bytes than the known size", R"({"refuse": ["SIZE"]})", static_cast<std::int64_t>(remoteData.size()) + 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Written anew in each round, so a case cannot pass on what an earlier one left behind.
    Spit(base() + "/big.bin", "the previous copy");
    events.log.clear();
    sim->setFaults(c.faults);
    ftp.rget("/dev_hdd0/f/big.bin", baseLocal(), c.size);
    EXPECT_EQ(ftp.LastErrorMessage().rfind("FtpGetFile: ", 0), 0u) << ftp.LastErrorMessage();
    // A failure leaves the flag set, unlike a cancel by the user during a download, which clears
    // it.
    EXPECT_TRUE(ftp.CancelOperation);
    EXPECT_EQ(Slurp(base() + "/big.bin"), "the previous copy");
    // The exact tree also rules out a leftover temporary file.
    EXPECT_EQ(Tree(base()), std::vector<std::string>{"big.bin"});
    EXPECT_EQ(events.with("DownloadCanceled"),
              std::vector<std::string>{"DownloadCanceled /dev_hdd0/f/big.bin -> " + Local(base() + "/big.bin")});
    EXPECT_TRUE(events.with("Downloaded").empty());
    EXPECT_EQ(modFTP::TransferProgress.TransferKind, 0);
    sim->setFaults("");
    ftp.CloseConnection();  // a dropped transfer may leave the control connection unusable
  }
  // 1048576 + 10 = 1048586, the size passed in by the last case.
  EXPECT_NE(ftp.LastErrorMessage().find("1048586"), std::string::npos) << "the short fetch names both counts";

  // And once the server behaves, the same call replaces the old copy.
  ftp.rget("/dev_hdd0/f/big.bin", baseLocal(), 0);
  // The failed rounds left an error and the flag behind; an empty message shows that a new call
  // starts afresh.
  EXPECT_EQ(ftp.LastErrorMessage(), "");
  EXPECT_EQ(Slurp(base() + "/big.bin"), remoteData);
}

// The temporary file for a.bin is ".a.bin.tessaly-part" in the same folder. RETR is refused in the
// first half, so no successful fetch can have replaced the leftover.
TEST_F(Downloads, LeftoverOfEarlierRunIsRemoved) {
  Spit(console("/dev_hdd0/l/a.bin"), "fresh");
  Spit(base() + "/.a.bin.tessaly-part", Pattern(10000));
  sim->setFaults(R"({"refuse": ["RETR"]})");
  ftp.rget("/dev_hdd0/l/a.bin", baseLocal(), 0);
  EXPECT_TRUE(PartFiles(base()).empty()) << "removed before the fetch, even one that fails";
  sim->setFaults("");
  Spit(base() + "/.a.bin.tessaly-part", Pattern(10000));
  ftp.rget("/dev_hdd0/l/a.bin", baseLocal(), 0);
  EXPECT_EQ(Tree(base()), std::vector<std::string>{"a.bin"});
  // The leftover was 10000 bytes and the file has 5, so appending to it or writing over its start
  // would show here.
  EXPECT_EQ(Slurp(base() + "/a.bin"), "fresh");
}

TEST_F(Downloads, CancelFromPumpedEventMidTransfer) {
  // 48 MiB, large enough that the fifth pump comes well before the end of the transfer.
  const std::size_t size = 48u << 20;
  Spit(console("/dev_hdd0/c/large.bin"), Pattern(size));
  Spit(base() + "/large.bin", "old copy");
  ScriptedEvents script;
  script.AtTransferPump(5, [&] { PressCancel(ftp); });

  ftp.rget("/dev_hdd0/c/large.bin", baseLocal(), 0);

  // An ASSERT, because the value is still -1 if the action never ran, and the checks below would
  // then say nothing about a cancel.
  ASSERT_GT(script.bytesAtAction, 0);
  EXPECT_LT(script.bytesAtAction, static_cast<double>(size)) << "cancelled in the middle";
  EXPECT_LT(modFTP::TransferProgress.BytesReceived, static_cast<double>(size)) << "stopped at once";
  EXPECT_EQ(ftp.LastErrorMessage(), "") << "a cancelled download is not an error";
  EXPECT_FALSE(ftp.CancelOperation);
  // 0 means that the handle is closed and that the client did not connect again on its own.
  EXPECT_EQ(ftp.hConnection, 0u);
  EXPECT_EQ(Slurp(base() + "/large.bin"), "old copy");
  EXPECT_EQ(Tree(base()), std::vector<std::string>{"large.bin"});
  EXPECT_EQ(events.with("DownloadCanceled").size(), 1u);
  // The event carries the full size as its total, not the part received.
  EXPECT_EQ(events.lastTotal, static_cast<std::int64_t>(size));
  EXPECT_GT(events.lastBytes, 0);
}

// A cancel clears the error, so a multi-file download goes on with the next entry and connects again.
TEST_F(Downloads, CancelInsideMgetGoesOnWithNextEntry) {
  Spit(console("/dev_hdd0/n/1-large.bin"), Pattern(32u << 20));
  Spit(console("/dev_hdd0/n/2-small.bin"), "small");
  Spit(base() + "/1-large.bin", "old");
  ScriptedEvents script;
  // The action fires once, so the other entry is fetched undisturbed.
  script.AtTransferPump(5, [&] { PressCancel(ftp); });

  ftp.mget("/dev_hdd0/n/", baseLocal());

  EXPECT_EQ(Slurp(base() + "/1-large.bin"), "old");
  EXPECT_EQ(Slurp(base() + "/2-small.bin"), "small");
  EXPECT_TRUE(PartFiles(base()).empty());
  EXPECT_EQ(ftp.LastErrorMessage(), "");
}

// The mount holds 1 MiB. Two old copies of 200000 bytes fit, but a new file of 3 MiB cannot, so
// the write fails part of the way through.
TEST_F(Downloads, FullFileSystemKeepsOldCopies) {
  const std::string mountPoint = base() + "/small";
  sfs::create_directories(mountPoint);
  if (mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=1m") != 0)
    GTEST_SKIP() << "cannot mount a small tmpfs here (needs root)";
  // Unmounts on every way out of the test, including a failed ASSERT, and before the fixture
  // removes the folder. MNT_DETACH works even while something below the mount is still open.
  struct Unmount {
    std::string path;
    ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
  } unmount{mountPoint};

  Spit(console("/dev_hdd0/full/a.bin"), Pattern(3u << 20, 1));
  Spit(console("/dev_hdd0/full/b.bin"), Pattern(3u << 20, 2));
  Spit(mountPoint + "/a.bin", Pattern(200000, 7));
  Spit(mountPoint + "/b.bin", Pattern(200000, 8));

  ftp.mget("/dev_hdd0/full/", Local(mountPoint));

  EXPECT_EQ(ftp.LastErrorMessage().rfind("FtpGetFile: ", 0), 0u) << ftp.LastErrorMessage();
  // The flag and the error both stay set after a failed write, and that stops mget before b.bin; a
  // user's cancel clears them and lets the loop go on.
  EXPECT_TRUE(ftp.CancelOperation);
  EXPECT_EQ(Slurp(mountPoint + "/a.bin"), Pattern(200000, 7));
  EXPECT_EQ(Slurp(mountPoint + "/b.bin"), Pattern(200000, 8));
  EXPECT_EQ(Tree(mountPoint), (std::vector<std::string>{"a.bin", "b.bin"}));
  EXPECT_EQ(events.with("DownloadCanceled").size(), 1u) << "the failure ends the loop";
}

// Names from the server never leave the local base folder, never mean something else locally, and never
// carry a command to the server.
TEST_F(Downloads, HostileListingStaysInsideBase) {
  Spit(console("/dev_hdd0/h/good.txt"), "good");
  Spit(console("/dev_hdd0/victim.txt"), "victim");
  Spit(console("/dev_hdd0/h/sub/fine.txt"), "fine");
  // The start of a Unix-style listing line; the name to be tested is appended to it.
  const std::string line = "-rw-r--r-- 1 root root 6 Jan 01  2020 ";
  // The names pass through two layers of escaping: four backslashes in the source are two in the
  // JSON and one in the name. In the same way "\\t" reaches the JSON as \t and becomes a real tab.
  sim->setFaults(std::string(R"({"extra_list_lines": {"/dev_hdd0/h/": [)") +
                 "\"" + line + "..\\\\x\", " +                    // ..\x
                 "\"" + line + "a\\\\b\", " +                     // a\b
                 "\"drwxr-xr-x 2 root root 0 Jan 01  2020 .\", " +
                 "\"drwxr-xr-x 2 root root 0 Jan 01  2020 ..\", " +
                 "\"" + line + "../escape.txt\", " +
                 "\"" + line + "tab\\there\"" +
                 "]}}");
  // The target is a subfolder, so a name that climbs one level would still land below base() and
  // show up in its tree.
  const std::string target = baseLocal() + "dl\\";

  ftp.mget("/dev_hdd0/h/", target, "*", true);

  EXPECT_EQ(Tree(base()), (std::vector<std::string>{"dl", "dl/good.txt", "dl/sub", "dl/sub/fine.txt"}));
  EXPECT_EQ(ftp.LastErrorMessage().rfind("Skipped unsafe name: ", 0), 0u) << ftp.LastErrorMessage();
  EXPECT_EQ(ftp.LastErrorMessage().find('\r'), std::string::npos) << "control bytes are shown escaped";
  EXPECT_EQ(Slurp(console("/dev_hdd0/victim.txt")), "victim");
  // The log is searched as well as the disk, since a bad name could do harm as a command without
  // leaving a local trace.
  for (const std::string& c : sim->commands()) {
    EXPECT_EQ(c.find("victim"), std::string::npos) << c;
    EXPECT_NE(c.rfind("DELE", 0), 0u) << c;
  }
  std::set<std::string> asked;
  // The space after "Download" keeps the "Downloaded" lines out. The three entries are good.txt,
  // sub and sub/fine.txt.
  for (const std::string& e : events.with("Download ")) asked.insert(e);
  EXPECT_EQ(asked.size(), 3u) << "only the safe entries were offered to the handler";

  // A single fetch of such a name into a folder is refused the same way.
  ftp.rget("/dev_hdd0/h/..", target, 0);
  EXPECT_EQ(ftp.LastErrorMessage(), "Skipped unsafe name: /dev_hdd0/h/..");
  EXPECT_EQ(Tree(base()), (std::vector<std::string>{"dl", "dl/good.txt", "dl/sub", "dl/sub/fine.txt"}));
}

// A console name may hold "?" or "\"; the remote name is what follows the last slash.
TEST_F(Downloads, RemoteNameIsTheLastElement) {
  Spit(console("/dev_hdd0/q/WHAT?/a.dat"), "question");
  ftp.rget("/dev_hdd0/q/WHAT?/a.dat", baseLocal(), 0);
  EXPECT_EQ(ftp.LastErrorMessage(), "");
  // Only "a.dat" is used as the local name; the folder "WHAT?" is not recreated.
  EXPECT_EQ(Tree(base()), std::vector<std::string>{"a.dat"});
}

// ---- uploads ---------------------------------------------------------------------------------------------

TEST_F(Uploads, FolderGoesOneLevelDeeper) {
  Spit(base() + "/X/a.txt", "a");
  Spit(base() + "/X/sub/b.txt", Pattern(90000));
  sfs::create_directories(base() + "/X/emptydir");
  sfs::create_directories(console("/dev_hdd0/game"));

  // rput adds the folder's own name to the target, so X arrives as game/X. mput, by contrast, puts
  // the contents straight into the folder it is given.
  ftp.rput(baseLocal() + "X", "/dev_hdd0/game/", 0);

  EXPECT_EQ(ftp.LastErrorMessage(), "");
  EXPECT_EQ(Tree(console("/dev_hdd0/game")),
            (std::vector<std::string>{"X", "X/a.txt", "X/emptydir", "X/sub", "X/sub/b.txt"}));
  EXPECT_EQ(Slurp(console("/dev_hdd0/game/X/sub/b.txt")), Pattern(90000));
  EXPECT_TRUE(PartFiles(console()).empty());
}

// rput needs the target folder to exist and does not create it; the error comes before any data is
// sent.
TEST_F(Uploads, MissingRemoteFolderSendsNothing) {
  Spit(base() + "/f.txt", "f");
  ftp.rput(baseLocal() + "f.txt", "/dev_hdd0/nope/f.txt", 0);
  EXPECT_EQ(ftp.LastErrorMessage(), "FtpSetCurrentDirectory: Error in path");
  EXPECT_TRUE(Commands("STOR").empty());
  EXPECT_FALSE(sfs::exists(console("/dev_hdd0/nope")));

  // A missing local file: nothing sent, no message of its own, no event.
  ftp.SetLastErrorMessage("");
  // The message was emptied just before, so whatever stands there afterwards would come from this
  // call.
  ftp.rput(baseLocal() + "absent.txt", "/dev_hdd0/", 0);
  EXPECT_EQ(ftp.LastErrorMessage(), "");
  EXPECT_TRUE(Commands("STOR").empty());
  // Without a trailing space the prefix covers started, finished and cancelled uploads, and the
  // log was never cleared, so this holds for the first call too.
  EXPECT_TRUE(events.with("Upload").empty());
}

TEST_F(Uploads, EmptyRemoteNameUsesWorkingFolder) {
  sfs::create_directories(console("/dev_hdd0/w"));
  Spit(base() + "/here.txt", "here");
  ftp.AutoConnectIfNecessary();
  // The empty remote name is resolved against the session's current folder, so the connection and
  // the folder change have to come before rput.
  ftp.rChdir("/dev_hdd0/w/");
  ftp.rput(baseLocal() + "here.txt", "", 0);
  EXPECT_EQ(ftp.LastErrorMessage(), "");
  EXPECT_EQ(Slurp(console("/dev_hdd0/w/here.txt")), "here");
  EXPECT_EQ(events.with("Uploaded"),
            std::vector<std::string>{"Uploaded " + baseLocal() + "here.txt -> /dev_hdd0/w/here.txt"});
}

TEST_F(Uploads, MkdirCreatesEveryMissingFolder) {
  sfs::create_directories(console("/a"));
  ftp.rMkdir("/a/b/c");
  EXPECT_EQ(ftp.LastErrorMessage(), "");
  EXPECT_TRUE(sfs::is_directory(console("/a/b/c")));
  // /a already exists and raises no event. The new folders are reported from the top down, each
  // with a trailing slash.
  EXPECT_EQ(events.with("DirectoryCreated"),
            (std::vector<std::string>{"DirectoryCreated /a/b/", "DirectoryCreated /a/b/c/"}));
  // The client remembers the deepest folder it made.
  EXPECT_EQ(ftp.LastDir, "/a/b/c/");

  events.log.clear();
  ftp.rMkdir("q//r");  // empty parts skipped, taken from the top folder
  EXPECT_TRUE(sfs::is_directory(console("/q/r")));
  EXPECT_EQ(events.with("DirectoryCreated"),
            (std::vector<std::string>{"DirectoryCreated /q/", "DirectoryCreated /q/r/"}));

  sim->setFaults(R"({"refuse": ["MKD"]})");
  ftp.rMkdir("/a/x/y");
  EXPECT_EQ(ftp.LastErrorMessage().rfind("FtpCreateDirectory: ", 0), 0u) << ftp.LastErrorMessage();
  // Two for /a/b/c, two for /q/r and the refused one for /a/x; /a/x/y is never tried.
  EXPECT_EQ(Commands("MKD").size(), 5u) << "stops at the first refused folder";
}

TEST_F(Uploads, GetFilesOrder) {
  for (const char* f : {"f1", "f2", "s1/g"}) Spit(base() + "/t/" + f, f);
  sfs::create_directories(base() + "/t/s2");
  const std::string folder = baseLocal() + "t";

  // The file system's own order decides within one folder; take it from an independent listing.
  std::vector<std::string> top;
  for (const auto& e : platform::fs::Enumerate(folder + "\\", "*")) top.push_back(e.name);
  std::vector<std::string> folders, files;
  for (const std::string& n : top) (sfs::is_directory(base() + "/t/" + n) ? folders : files).push_back(n);

  // The expected order is the folders of the top level with a trailing backslash, then what lies
  // inside them, then the files of the top level. Only s1 holds a file, so the order of s1 and s2
  // does not affect the middle part.
  std::vector<std::string> expected;
  for (const auto& f : folders) expected.push_back(folder + "\\" + f + "\\");
  expected.push_back(folder + "\\s1\\g");
  for (const auto& f : files) expected.push_back(folder + "\\" + f);
  util::KeyedList<std::string> list;
  ftp.GetFiles(folder, "*", list, true);
  EXPECT_EQ(list.Values(), expected);
  // The listed folders are t, s1 and s2.
  EXPECT_GE(window.animations, 3) << "once per folder listed";

  std::vector<std::string> flat;
  for (const auto& n : top) flat.push_back(folder + "\\" + n);
  util::KeyedList<std::string> shallow;
  // The folder is accepted with or without its trailing backslash; the first call passed it
  // without.
  ftp.GetFiles(folder + "\\", "*", shallow, false);
  EXPECT_EQ(shallow.Values(), flat) << "without recursion folders come as plain entries";

  util::KeyedList<std::string> matching;
  ftp.GetFiles(folder, "f*", matching, true);
  // Only f1 and f2 match. The pattern also applies to folder names, so s1 and s2 are not in the
  // list.
  EXPECT_EQ(matching.Count(), 2u);
}

TEST_F(Uploads, MputCreatesFoldersBeforeTheirFiles) {
  Spit(base() + "/T/top.txt", "top");
  Spit(base() + "/T/a/one.txt", "one");
  Spit(base() + "/T/a/b/two.txt", "two");
  sfs::create_directories(base() + "/T/empty");

  ftp.mput(baseLocal() + "T", "/dev_hdd0/T", "*", true);

  EXPECT_EQ(ftp.LastErrorMessage(), "");
  EXPECT_EQ(Tree(console("/dev_hdd0/T")),
            (std::vector<std::string>{"a", "a/b", "a/b/two.txt", "a/one.txt", "empty", "top.txt"}));
  const auto uploads = events.with("Upload ");
  ASSERT_FALSE(uploads.empty());
  EXPECT_EQ(uploads.front(), "Upload " + baseLocal() + "T\\ -> /dev_hdd0/T/") << "the base folder first";
  // Four folders (the base, a, a/b and empty) and three files.
  EXPECT_EQ(events.fileCounts.front(), 7);

  // In the server's log every folder is made before anything is stored inside it.
  const auto log = sim->commands();
  // Maps each folder, written from "T" on, to its place in the log: "MKD /dev_hdd0/T/a" is stored
  // as "T/a". If a folder were made twice, the later place would count, which makes the check
  // stricter.
  std::map<std::string, std::size_t> made;
  for (std::size_t i = 0; i < log.size(); ++i)
    if (log[i].rfind("MKD ", 0) == 0) made[log[i].substr(log[i].find("/T") + 1)] = i;
  for (std::size_t i = 0; i < log.size(); ++i) {
    if (log[i].rfind("STOR ", 0) != 0) continue;
    std::string path = log[i].substr(log[i].find("/T/") + 1);
    // Visits each parent of the stored file from the inside out: for "T/a/b/x" these are "T/a/b",
    // "T/a" and "T".
    for (std::size_t slash = path.rfind('/'); slash != std::string::npos; slash = path.rfind('/', slash - 1)) {
      const std::string folder = path.substr(0, slash);
      // Must come before the lookup below: operator[] would add a missing folder with place 0, and
      // the comparison would then nearly always pass.
      ASSERT_TRUE(made.count(folder)) << folder;
      EXPECT_LT(made[folder], i) << log[i];
      // With slash at 0, slash - 1 would wrap around to the largest value and the search would
      // start again from the end of the path.
      if (slash == 0) break;
    }
  }
  EXPECT_TRUE(PartFiles(console()).empty());
  EXPECT_EQ(window.statuses.front(), "Retrieving list of files to upload\xE2\x80\xA6");
}

TEST_F(Uploads, MputArguments) {
  ftp.mput("", "/dev_hdd0/");
  EXPECT_EQ(ftp.LastErrorMessage(), "Mput: missing local remotefile");
  ftp.mput(baseLocal(), "");
  EXPECT_EQ(ftp.LastErrorMessage(), "Mput: missing remote path");
}

// A refused or broken send never costs the console its copy and leaves no temporary file behind.
TEST_F(Uploads, FailedSendKeepsConsoleCopy) {
  Spit(console("/dev_hdd0/u/save.bin"), "console copy");
  // 1 MiB, so the drop after 300000 bytes falls inside the transfer.
  Spit(base() + "/save.bin", Pattern(1 << 20));
  struct Case {
    std::string name;
    std::string faults;
  };
  const std::vector<Case> cases = {
      {"connection dropped half-way", R"({"drop_after_bytes": 300000})"},
      {"STOR refused", R"({"refuse": ["STOR"]})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    events.log.clear();
    sim->setFaults(c.faults);
    ftp.rput(baseLocal() + "save.bin", "/dev_hdd0/u/save.bin", 0);
    EXPECT_EQ(ftp.LastErrorMessage().rfind("FtpPutFile: ", 0), 0u) << ftp.LastErrorMessage();
    EXPECT_TRUE(ftp.CancelOperation);
    EXPECT_EQ(Slurp(console("/dev_hdd0/u/save.bin")), "console copy");
    // The exact tree shows that the old file kept its place and that no temporary file lies beside
    // it.
    EXPECT_EQ(Tree(console("/dev_hdd0/u")), std::vector<std::string>{"save.bin"});
    EXPECT_EQ(events.with("UploadCanceled"),
              std::vector<std::string>{"UploadCanceled " + baseLocal() + "save.bin -> /dev_hdd0/u/save.bin"});
    sim->setFaults("");
    // Each round, and the good send after the loop, begins with a new connection.
    ftp.CloseConnection();
  }
  ftp.rput(baseLocal() + "save.bin", "/dev_hdd0/u/save.bin", 0);
  EXPECT_EQ(ftp.LastErrorMessage(), "");
  EXPECT_EQ(Slurp(console("/dev_hdd0/u/save.bin")), Pattern(1 << 20));
  EXPECT_EQ(Tree(console("/dev_hdd0/u")), std::vector<std::string>{"save.bin"});
  for (const std::string& c : Commands("STOR")) EXPECT_EQ(c.find('~'), std::string::npos) << c;
}

TEST_F(Uploads, ServerRefusingRenameOverExistingFile) {
  Spit(console("/dev_hdd0/r/f.bin"), "old");
  Spit(base() + "/f.bin", "new contents");
  sim->setFaults(R"({"rnto_over_existing_fails": true})");
  ftp.rput(baseLocal() + "f.bin", "/dev_hdd0/r/", 0);
  EXPECT_EQ(ftp.LastErrorMessage(), "");
  EXPECT_EQ(Slurp(console("/dev_hdd0/r/f.bin")), "new contents");
  EXPECT_EQ(Tree(console("/dev_hdd0/r")), std::vector<std::string>{"f.bin"});
  // The first rename is refused because f.bin exists; after the old file is deleted, the second
  // one succeeds.
  EXPECT_EQ(Commands("RNTO").size(), 2u);
  // An ASSERT, because the next line reads element 0.
  ASSERT_EQ(Commands("DELE").size(), 1u);
  EXPECT_NE(Commands("DELE")[0].find("f.bin"), std::string::npos);
}

// Without rename, a file cannot be sent under a temporary name and moved into place, so the client
// stores it directly under its final name.
TEST_F(Uploads, ServerWithoutRenameGetsDirectSendOncePerConnection) {
  Spit(console("/dev_hdd0/n/f.bin"), "old");
  Spit(base() + "/f.bin", "first");
  Spit(base() + "/g.bin", "second");
  sim->setFaults(R"({"refuse": ["RNFR", "RNTO"]})");

  ftp.rput(baseLocal() + "f.bin", "/dev_hdd0/n/", 0);
  EXPECT_EQ(ftp.LastErrorMessage(), "");
  EXPECT_EQ(Slurp(console("/dev_hdd0/n/f.bin")), "first");
  // Only the growth of this count matters below, so the test does not fix how many attempts the
  // first upload needs.
  const std::size_t renames = Commands("RNFR").size();
  EXPECT_GE(renames, 1u);

  ftp.rput(baseLocal() + "g.bin", "/dev_hdd0/n/", 0);
  EXPECT_EQ(Slurp(console("/dev_hdd0/n/g.bin")), "second");
  EXPECT_EQ(Commands("RNFR").size(), renames) << "decided once for this connection";
  EXPECT_EQ(Tree(console("/dev_hdd0/n")), (std::vector<std::string>{"f.bin", "g.bin"}));

  // A new connection tries the safe way again.
  ftp.CloseConnection();
  sim->setFaults("");
  Spit(base() + "/g.bin", "third");
  ftp.rput(baseLocal() + "g.bin", "/dev_hdd0/n/", 0);
  // Exactly one more: g.bin already exists, and a single rename replaces it.
  EXPECT_EQ(Commands("RNFR").size(), renames + 1);
  EXPECT_EQ(Slurp(console("/dev_hdd0/n/g.bin")), "third");
}

TEST_F(Uploads, CancelFromPumpedEventMidTransfer) {
  const std::size_t size = 48u << 20;
  Spit(console("/dev_hdd0/c/large.bin"), "console copy");
  Spit(base() + "/large.bin", Pattern(size));
  ScriptedEvents script;
  script.AtTransferPump(5, [&] { PressCancel(ftp); });

  ftp.rput(baseLocal() + "large.bin", "/dev_hdd0/c/", 0);

  // Fails if the action never ran, so the checks below always speak of a transfer that was cut
  // short.
  ASSERT_GT(script.bytesAtAction, 0);
  EXPECT_LT(script.bytesAtAction, static_cast<double>(size));
  EXPECT_EQ(ftp.LastErrorMessage(), "FtpPutFile: Error 12017") << "an upload reports the cancel";
  // Unlike a cancelled download, a cancelled upload leaves both the message and the flag set.
  EXPECT_TRUE(ftp.CancelOperation);
  EXPECT_EQ(Slurp(console("/dev_hdd0/c/large.bin")), "console copy");
  EXPECT_EQ(events.with("UploadCanceled").size(), 1u);
  EXPECT_EQ(Slurp(base() + "/large.bin").size(), size);
  // A cancel never connects again (the console may have stopped answering): the partial temporary file
  // waits for the next upload into its folder.
  EXPECT_EQ(Commands("USER").size(), 1u);
  EXPECT_EQ(ftp.hConnection, 0u);
  Spit(base() + "/small.txt", "small");
  ftp.rput(baseLocal() + "small.txt", "/dev_hdd0/c/", 0);
  EXPECT_EQ(ftp.LastErrorMessage(), "");
  // The second upload connects again and clears the leftover from the folder, so just the two real
  // files remain.
  EXPECT_EQ(Tree(console("/dev_hdd0/c")), (std::vector<std::string>{"large.bin", "small.txt"}));
}

// FTP commands end at a line break, so this name sent as it is would turn "DELE x.txt" into a
// command of its own.
TEST_F(Uploads, LineFeedInLocalNameIsRefused) {
  Spit(base() + "/M/good.txt", "good");
  Spit(base() + "/M/bad\nDELE x.txt", "bad");
  ftp.rput(baseLocal() + "M\\bad\nDELE x.txt", "/dev_hdd0/", 0);
  // The line feed appears as \x0a, so the message stays on one line.
  EXPECT_EQ(ftp.LastErrorMessage(), "FtpPutFile: Refused a name holding CR, LF or NUL: /dev_hdd0/bad\\x0aDELE x.txt");
  EXPECT_TRUE(ftp.CancelOperation);
  EXPECT_EQ(events.with("UploadCanceled").size(), 1u);

  // For a folder the bad name is skipped rather than treated as a failure, so good.txt is still
  // sent. The flag left by the refused rput does not block this call.
  ftp.mput(baseLocal() + "M", "/dev_hdd0/M/");
  EXPECT_EQ(Tree(console("/dev_hdd0/M")), std::vector<std::string>{"good.txt"});
  EXPECT_EQ(ftp.LastErrorMessage().rfind("Skipped unsafe name: ", 0), 0u) << ftp.LastErrorMessage();
  // Goes through the commands of both calls: no part of the name may have reached the server.
  for (const std::string& c : sim->commands()) {
    EXPECT_EQ(c.find("bad"), std::string::npos) << c;
    EXPECT_NE(c.rfind("DELE", 0), 0u) << c;
  }
}

TEST_F(Uploads, CachePatches) {
  ftp.SetUseCachedDirectory(true);
  Spit(console("/dev_hdd0/c/old.txt"), "old");
  // Fills the cache for the whole tree; the uploads below then have cached folders to patch.
  ASSERT_TRUE(ftp.rdir("/dev_hdd0/", "*", true));
  ASSERT_NE(ftp.allpaths.Find("/dev_hdd0/c/"), nullptr);

  Spit(base() + "/new.bin", Pattern(500));
  ftp.rput(baseLocal() + "new.bin", "/dev_hdd0/c/new.bin", 123);
  const CacheRecord* r = ftp.allfiles.Find("/dev_hdd0/c/new.bin");
  ASSERT_NE(r, nullptr);
  // The local file has 500 bytes, so 123 can only come from the argument.
  EXPECT_EQ(r->size, 123) << "the size the caller passed";
  EXPECT_FALSE(r->isFolder);

  Spit(base() + "/S/inner.txt", Pattern(77));
  ftp.mput(baseLocal() + "S", "/dev_hdd0/c/S/");
  // A folder's record is kept under its path without a trailing slash, while allpaths uses the
  // form with one.
  ASSERT_NE(ftp.allfiles.Find("/dev_hdd0/c/S"), nullptr);
  EXPECT_TRUE(ftp.allfiles.Find("/dev_hdd0/c/S")->isFolder) << "the base folder, listed in its parent";

  // The contents of S go straight into c, so inner.txt becomes a direct child; its size of 77
  // comes from the local file.
  ftp.mput(baseLocal() + "S", "/dev_hdd0/c/");
  const CacheRecord* inner = ftp.allfiles.Find("/dev_hdd0/c/inner.txt");
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(inner->size, 77);

  // A failed send: the record gets what the server holds now (the old copy survives).
  sim->setFaults(R"({"refuse": ["STOR"]})");
  Spit(base() + "/old.txt", Pattern(9999));
  ftp.rput(baseLocal() + "old.txt", "/dev_hdd0/c/old.txt", 0);
  const CacheRecord* old = ftp.allfiles.Find("/dev_hdd0/c/old.txt");
  ASSERT_NE(old, nullptr);
  // "old" has 3 bytes; the 9999 of the local file that never arrived must not be recorded.
  EXPECT_EQ(old->size, 3);

  // The next listing of the cached folder shows the new entries without asking the server.
  sim->setFaults("");
  // Taken after all uploads, so only a LIST caused by the rdir below could change it.
  const std::size_t lists = Commands("LIST").size();
  ASSERT_TRUE(ftp.rdir("/dev_hdd0/c/"));
  EXPECT_EQ(Commands("LIST").size(), lists);
  const auto values = ftp.ftpfiles.Values();
  const std::set<std::string> listed(values.begin(), values.end());
  EXPECT_TRUE(listed.count("/dev_hdd0/c/new.bin"));
  EXPECT_TRUE(listed.count("/dev_hdd0/c/inner.txt"));
}

// ---- without a server ------------------------------------------------------------------------------------

TEST(TransfersOffline, NoConnectionSetsCancelAndDoesNothing) {
  testsupport::IsolatedProfile profile;
  testsupport::TempDir local;
  Spit(local.path() + "/f.txt", "f");
  const std::string file = Local(local.path() + "/f.txt");
  const std::vector<std::pair<std::string, std::function<void(clsFTP&)>>> ops = {
      {"rget", [](clsFTP& f) { f.rget("/dev_hdd0/x", "", 0); }},
      {"mget", [&](clsFTP& f) { f.mget("/dev_hdd0/", Local(local.path())); }},
      {"rput", [&](clsFTP& f) { f.rput(file, "/dev_hdd0/", 0); }},
      {"mput", [&](clsFTP& f) { f.mput(Local(local.path()), "/dev_hdd0/"); }},
      {"rMkdir", [](clsFTP& f) { f.rMkdir("/a/b"); }},
  };
  for (const auto& [name, op] : ops) {
    SCOPED_TRACE(name);
    // A new client for each operation, so a flag or message left by one cannot make the next one
    // pass. It has no window and no listener, so the operations must also work without them.
    clsFTP ftp;
    ftp.SetServerAddress("127.0.0.1");
    ftp.SetServerPort(testsupport::RefusedPort());
    ftp.SetUser("root");
    op(ftp);
    EXPECT_TRUE(ftp.CancelOperation);
    // The error comes from connecting, before any file is touched.
    EXPECT_EQ(ftp.LastErrorMessage().rfind("InternetConnect: ", 0), 0u) << ftp.LastErrorMessage();
    EXPECT_EQ(ftp.hConnection, 0u);
  }
  EXPECT_EQ(Tree(local.path()), std::vector<std::string>{"f.txt"});
}

// ---- the second, independent peer ------------------------------------------------------------------------

TEST(TransfersVsftpd, RoundTrip) {
  testsupport::IsolatedProfile profile;
  testsupport::TempDir served, local;
  // The folder exists before the server starts, and old.bin gives the first upload something to
  // replace.
  Spit(served.path() + "/dev_hdd0/v/old.bin", "old");
  testsupport::Vsftpd server(served.path());
  if (!server.available()) GTEST_SKIP() << server.unavailableReason();
  // Declared before the client, so it outlives the client that holds its address.
  RecordingEvents events;
  clsFTP ftp;
  ftp.SetServerAddress("127.0.0.1");
  ftp.SetServerPort(server.port());
  ftp.SetUser(server.user());
  ftp.SetPassword(server.password());
  ftp.UseCallback = -1;
  ftp.SetEvents(&events);

  // Replace over an existing file (rename over it), then fetch it back over an old local copy.
  const std::string data = Pattern(300000);
  Spit(local.path() + "/up/old.bin", data);
  Spit(local.path() + "/up/sub/n.txt", "n");
  ftp.rput(Local(local.path() + "/up/old.bin"), "/dev_hdd0/v/", 0);
  EXPECT_EQ(ftp.LastErrorMessage(), "");
  EXPECT_EQ(Slurp(served.path() + "/dev_hdd0/v/old.bin"), data);
  // The target folder tree does not exist yet; mput creates it along with the subfolder.
  ftp.mput(Local(local.path() + "/up"), "/dev_hdd0/v/tree/", "*", true);
  EXPECT_EQ(ftp.LastErrorMessage(), "");
  EXPECT_EQ(Tree(served.path() + "/dev_hdd0/v"),
            (std::vector<std::string>{"old.bin", "tree", "tree/old.bin", "tree/sub", "tree/sub/n.txt"}));

  Spit(local.path() + "/down/old.bin", "local copy");
  // A folder fetch again: it brings old.bin and everything below tree, which the two uploads left
  // there.
  ftp.rget("/dev_hdd0/v/", Local(local.path() + "/down") + "\\", 0);
  EXPECT_EQ(ftp.LastErrorMessage(), "");
  EXPECT_EQ(Slurp(local.path() + "/down/old.bin"), data);
  EXPECT_EQ(Slurp(local.path() + "/down/tree/sub/n.txt"), "n");
  EXPECT_TRUE(PartFiles(local.path()).empty());

  ftp.rRename("/dev_hdd0/v/old.bin", "/dev_hdd0/v/renamed.bin");
  EXPECT_EQ(ftp.LastErrorMessage(), "");
  // The trailing slash names a folder; it is removed together with its contents.
  ftp.rdel("/dev_hdd0/v/tree/");
  EXPECT_EQ(ftp.LastErrorMessage(), "");
  EXPECT_EQ(Tree(served.path() + "/dev_hdd0/v"), std::vector<std::string>{"renamed.bin"});
  // Looks at the server's side, after replacing, creating, renaming and deleting.
  EXPECT_TRUE(PartFiles(served.path()).empty());
}

}  // namespace
