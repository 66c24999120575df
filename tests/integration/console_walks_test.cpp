// The two walks through the console's folders, the listing engine's recursive rdir (the pane's downloads,
// deletes and searches) and the sync's walk over a connection pool, against one simulator tree: for names
// that hold "/", "." and "..", names listed twice, a loop through a link the server follows, and a tree
// deeper than any console's, they take the same files, leave out the same entries with the same reasons,
// and list each folder once.
#include <unistd.h>

#include <map>
#include <set>

#include "ftp_transfer_support.h"
#include "ftp/detail.h"
#include "platform/ftp_pool.h"
#include "sync/console_walk.h"
#include "util/folder_walk.h"

using namespace transfertest;
namespace inet = platform::inet;

namespace {

// What one walk saw below a folder.
struct Seen {
  std::set<std::string> files;                 // full console paths
  std::multiset<std::string> left;             // "<path>: <reason>" of each entry or folder left out
  std::size_t lists = 0;                       // LIST commands the server received
  std::map<std::string, std::int64_t> sizes;  // of the files
};

std::string Without(const std::string& line, const std::string& prefix) {
  return line.rfind(prefix, 0) == 0 ? line.substr(prefix.size()) : std::string();
}

class ConsoleWalks : public ConsoleTest {
 protected:
  // Both walks read LIST here, as a server without MLSD has it (the sync's walk lists by MLSD where offered).
  void SetUp() override {
    ConsoleTest::SetUp();
    sim = std::make_unique<testsupport::ConsoleSim>(consoleDir.path(), std::vector<std::string>{"--mlsd", "absent"});
    Configure(ftp, sim->port());
  }

  std::size_t Lists() const {
    std::size_t n = 0;
    for (const std::string& c : sim->commands()) n += c == "LIST" || c.rfind("LIST ", 0) == 0;
    return n;
  }

  // rdir(folder, "*", Recursive): the files it reported, and what it said it left out.
  Seen ByListingEngine(const std::string& folder) {
    window.entries.clear();
    window.skipped.clear();
    const std::size_t before = Lists();
    engineResult = ftp.rdir(folder, "*", true);
    Seen seen;
    seen.lists = Lists() - before;
    for (const std::string& e : window.entries)
      if (e.back() != '/') seen.files.insert(e);
    for (const std::string& s : window.skipped) {
      const std::string rest = s.rfind("failed ", 0) == 0 ? Without(s, "failed ") : Without(s, "skipped ");
      seen.left.insert(rest);
    }
    for (const std::string& f : seen.files)
      if (const std::int64_t* size = ftp.ftpsizes.Find(f)) seen.sizes[f] = *size;
    return seen;
  }

  // The sync's walk of folder: the files on its console side, and the folders and entries its lines name.
  Seen BySyncWalk(const std::string& folder) {
    inet::PoolOptions options;
    options.host = "127.0.0.1";
    options.port = sim->port();
    options.user = "root";
    options.password = "test";
    options.connections = 2;
    inet::FtpPool pool(options);
    std::vector<std::string> lines;
    tsync::ConsoleWalk walk(pool, [&](const tsync::WalkNote& n) { lines.push_back(n.line.English()); });
    walk.LeaveLeftovers();
    const std::size_t before = Lists();
    walkResult = walk.Run({folder}, [] { return false; });
    Seen seen;
    seen.lists = Lists() - before;
    for (const auto& [path, file] : walkResult.side.files) {
      seen.files.insert(path);
      seen.sizes[path] = file.size;
    }
    for (const std::string& line : lines) {
      const std::string rest = line.rfind("Failed ", 0) == 0 ? Without(line, "Failed ") : Without(line, "Skipping ");
      if (!rest.empty()) seen.left.insert(rest);
    }
    return seen;
  }

  // Both walks agree, and what they saw is `expected` (its lists, files and left).
  void BothSee(const std::string& folder, const Seen& expected) {
    const Seen engine = ByListingEngine(folder);
    const Seen sync = BySyncWalk(folder);
    auto check = [&](const char* who, const Seen& seen) {
      SCOPED_TRACE(who);
      EXPECT_EQ(seen.files, expected.files);
      EXPECT_EQ(seen.left, expected.left);
      EXPECT_EQ(seen.lists, expected.lists) << "each folder is listed once";
      for (const auto& [file, size] : expected.sizes) {
        ASSERT_EQ(seen.sizes.count(file), 1u) << file;
        EXPECT_EQ(seen.sizes.at(file), size) << file;
      }
    };
    check("rdir", engine);
    check("sync walk", sync);
  }

  bool engineResult = false;
  tsync::ConsoleWalkResult walkResult;
};

const std::string kFolderLine = "drwxr-xr-x 1 root root 0 Jan  1 00:00 ";
const std::string kFileLine = "-rw-r--r-- 1 root root 999 Jan  1 00:00 ";

TEST_F(ConsoleWalks, NamesThatHoldASlashAreLeftOut) {
  const std::string h = "/dev_hdd0/h/";
  Spit(console(h + "keep.txt"), "keep");
  Spit(console(h + "sub/inner.txt"), "inner");
  Spit(console("/dev_hdd0/outside.txt"), "outside");
  sim->setFaults(R"({"extra_list_lines": {")" + h + R"(": [")" + kFolderLine + R"(x/..", ")" + kFolderLine +
                 R"(./", ")" + kFolderLine + R"(../../..", ")" + kFileLine + R"(../outside.txt"]}})");
  Seen expected;
  expected.files = {h + "keep.txt", h + "sub/inner.txt"};
  expected.left = {h + "x/..: the name holds \"/\"", h + "./: the name holds \"/\"",
                   h + "../../..: the name holds \"/\"", h + "../outside.txt: the name holds \"/\""};
  expected.lists = 2;
  BothSee(h, expected);
  EXPECT_TRUE(engineResult) << "entries that are no data are no failure";
}

// Leftovers of unfinished transfers are never data, and both walks remove them, except the parts a cut-off
// transfer goes on from.
TEST_F(ConsoleWalks, LeftoversGoButThePartsOfCutOffTransfersStay) {
  const std::string h = "/dev_hdd0/p/";
  const std::string kept = h + ftp::detail::PartNameFor("big.pkg");
  const std::string stray = h + ftp::detail::PartNameFor("small.dat");
  Spit(console(kept), "half");
  Spit(console(stray), "left");
  Spit(console(h + "data.bin"), "data");
  {
    inet::PoolOptions options;
    options.host = "127.0.0.1";
    options.port = sim->port();
    options.user = "root";
    options.password = "test";
    inet::FtpPool pool(options);
    tsync::ConsoleWalk walk(pool, [](const tsync::WalkNote&) {});
    walk.KeepParts({kept});
    const tsync::ConsoleWalkResult r = walk.Run({h}, [] { return false; });
    EXPECT_EQ(r.side.files.size(), 1u) << "only data.bin is data";
    EXPECT_EQ(r.side.files.count(h + "data.bin"), 1u);
  }
  EXPECT_TRUE(sfs::exists(console(kept)));
  EXPECT_FALSE(sfs::exists(console(stray)));

  const std::string backup = Local(base());
  const std::string keptHere = backup + "\\dev_hdd0\\p\\" + ftp::detail::PartNameFor("big.pkg");
  Spit(base() + "/dev_hdd0/p/" + ftp::detail::PartNameFor("big.pkg"), "half");
  Spit(base() + "/dev_hdd0/p/" + ftp::detail::PartNameFor("small.dat"), "left");
  Spit(base() + "/dev_hdd0/p/data.bin", "data");
  tsync::LocalSide local;
  tsync::WalkLocal(backup, {h}, local, [](const tsync::WalkNote&) {}, {}, true, {keptHere});
  EXPECT_EQ(local.files.size(), 1u);
  EXPECT_TRUE(sfs::exists(base() + "/dev_hdd0/p/" + ftp::detail::PartNameFor("big.pkg")));
  EXPECT_FALSE(sfs::exists(base() + "/dev_hdd0/p/" + ftp::detail::PartNameFor("small.dat")));
}

TEST_F(ConsoleWalks, DotEntriesAreLeftOutWithoutAWord) {
  const std::string d = "/dev_hdd0/d/";
  Spit(console(d + "a.txt"), "a");
  Spit(console(d + "sub/b.txt"), "b");
  sim->setFaults(R"({"dot_entries": true})");
  Seen expected;
  expected.files = {d + "a.txt", d + "sub/b.txt"};
  expected.lists = 2;
  BothSee(d, expected);
  EXPECT_TRUE(engineResult);
}

TEST_F(ConsoleWalks, ANameListedTwiceCountsOnceAsFirstListed) {
  const std::string t = "/dev_hdd0/t/";
  Spit(console(t + "a.txt"), "12345");
  Spit(console(t + "sub/in.txt"), "in");
  sim->setFaults(R"({"extra_list_lines": {")" + t + R"(": [")" + kFileLine + R"(a.txt", ")" + kFolderLine +
                 R"(sub", ")" + kFileLine + R"(sub"]}})");
  Seen expected;
  expected.files = {t + "a.txt", t + "sub/in.txt"};
  expected.left = {t + "a.txt: listed twice", t + "sub: listed twice", t + "sub: listed twice"};
  expected.lists = 2;
  expected.sizes = {{t + "a.txt", 5}};
  BothSee(t, expected);
  EXPECT_TRUE(engineResult);
}

// A server that lists a link as what it points to shows a link to a folder above as an endless chain of new
// folders. Both walks stop at the first folder that lists as one it lies in; the rest is listed.
TEST_F(ConsoleWalks, ALoopThroughALinkEndsAtItsFirstRepetition) {
  const std::string l = "/dev_hdd0/l/";
  Spit(console(l + "f.txt"), "f");
  Spit(console(l + "B/b.txt"), "b");
  ASSERT_EQ(symlink("..", console(l + "B/back").c_str()), 0);
  sim->setFaults(R"({"follow_links": true})");
  Seen expected;
  expected.files = {l + "f.txt", l + "B/b.txt"};
  expected.left = {l + "B/back/: it lists the same as a folder it lies in; not entered"};
  expected.lists = 3;
  BothSee(l, expected);
  EXPECT_FALSE(engineResult) << "what lies below the loop is not known: a delete of the folder must not go on";
  EXPECT_EQ(ftp.IncompleteFolders(), 1u);
  EXPECT_EQ(ftp.LastErrorMessage(), "Cannot list " + l + "B/back/: it lists the same as a folder it lies in; not entered");
  EXPECT_EQ(walkResult.side.folders.at(l + "B/back/"), tsync::Listed::Failed);

  // Served from the listing cache the second time: the same rule, no server call.
  ftp.SetUseCachedDirectory(true);
  ByListingEngine(l);
  expected.lists = 0;
  const Seen replayed = ByListingEngine(l);
  EXPECT_EQ(replayed.files, expected.files);
  EXPECT_EQ(replayed.left, expected.left);
  EXPECT_EQ(replayed.lists, 0u);
  EXPECT_FALSE(engineResult);
}

TEST_F(ConsoleWalks, ATreeDeeperThanAnyConsolesEndsAtTheSameDepth) {
  const std::string top = "/dev_hdd0/deep/";
  std::string path = top;
  std::string last;  // the deepest folder listed
  for (int level = 1; level <= util::kMaxFolderDepth + 2; ++level) {
    path += std::to_string(level) + "/";
    if (level == util::kMaxFolderDepth) last = path;
  }
  Spit(console(path + "bottom.txt"), "b");
  Spit(console(last + "last.txt"), "l");
  Spit(console(top + "top.txt"), "t");
  Seen expected;
  expected.files = {top + "top.txt", last + "last.txt"};
  expected.left = {last + std::to_string(util::kMaxFolderDepth + 1) + "/: folders nested too deep"};
  expected.lists = static_cast<std::size_t>(util::kMaxFolderDepth) + 1;
  BothSee(top, expected);
  EXPECT_FALSE(engineResult);
}

}  // namespace
