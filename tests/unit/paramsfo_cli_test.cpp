// The tessaly-sfo tool, run as a program on files made with the codec.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "paramsfo/clsPARAMSFO.h"

namespace {

namespace fs = std::filesystem;

// Gives a test its own folder and removes it when the test body is left, also when an ASSERT
// returns early. Tests can thus use the same file names without meeting each other.
class TempDir {
 public:
  TempDir() {
    // mkdtemp writes the chosen letters over the six X in place, so it needs a string of its own
    // that can be changed, and the X must stay at the end.
    std::string base = (fs::temp_directory_path() / "paramsfo-cli-XXXXXX").string();
    // A constructor cannot report through ASSERT, and without the folder the tests would write to
    // paths of their own making, so the program ends here.
    if (!mkdtemp(base.data())) std::abort();
    dir_ = base;
  }
  ~TempDir() {
    // The overload with an error code does not throw, which matters in a destructor; a folder that
    // cannot be removed is left behind silently.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // With an empty name the result is the folder itself with a slash at its end, which one of the
  // refusal cases uses as a FILE that is not a regular file.
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  // Returns the path so that a call can stand directly in an argument list. The stream is closed
  // as the function returns, so the bytes are on disk before the tool starts.
  std::string Write(const std::string& name, const std::string& bytes) const {
    std::ofstream out(Path(name), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return Path(name);
  }

 private:
  fs::path dir_;
};

// A file that cannot be opened reads as an empty string. Tests that compare contents before and
// after therefore rely on MakeSave or Write having made the file.
std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// popen hands the command to a shell, so arguments with blanks, line feeds or quotes must be
// wrapped. Inside single quotes only the quote itself is special: it's becomes 'it'\''s', which
// closes the quotes, adds an escaped one and opens them again.
std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

struct Outcome {
  // Stays -1 when the shell could not be started, a value no test expects from the tool.
  int exitCode = -1;
  std::string out, err;
};

// Standard output comes through the pipe and standard error through a file in the test's folder.
// With two pipes read one after the other, a tool that filled the second could block. Each run
// overwrites stderr.txt, but its text is copied into the outcome first.
Outcome RunTool(const TempDir& dir, const std::vector<std::string>& args) {
  // A tool that hangs (on a pipe, say) is ended and fails the test with 124.
  std::string command = "timeout 60 " + Quote(TESSALY_BINARY_DIR "/src/tessaly-sfo");
  for (const std::string& a : args) command += " " + Quote(a);
  const std::string errFile = dir.Path("stderr.txt");
  command += " 2>" + Quote(errFile);
  Outcome o;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return o;
  char buf[4096];
  // Reads up to the end of the output before pclose, so the tool does not lose its reader halfway.
  // The bytes are appended by count, which keeps NULs in the output.
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) o.out.append(buf, n);
  int status = pclose(p);
  // An end by signal is reported the way shells do it, as 128 plus the signal's number: signal 9
  // gives 137. That keeps a crash apart from the tool's own codes 0, 1 and 2.
  o.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  o.err = Read(errFile);
  return o;
}

// A save's PARAM.SFO made with the codec, in the console's layout.
std::string MakeSave(const TempDir& dir, const std::string& name = "PARAM.SFO") {
  // AddField takes the name, the value, the maximum length and the format; kListing shows the
  // formats as 0 for utf8-S, 2 for utf8 and 4 for int32. The order of the fields matters to later
  // tests, which reach into the index by position: TITLE is the fourth entry and TITLE_ID the
  // fifth.
  clsPARAMSFO s;
  s.AddField("ACCOUNT_ID", u"0000000000000000", 16, 0);
  s.AddField("ATTRIBUTE", u"8", 4, 4);
  s.AddField("CATEGORY", u"SD", 4, 2);
  // Holds a two-byte and a three-byte UTF-8 character and a line feed, so listing and converting
  // have to cope with all three.
  s.AddField("TITLE", u"Caf\u00e9 \u2014 Saga\nPart 2", 128, 2);
  s.AddField("TITLE_ID", u"BLUS12345", 16, 2);
  // EXPECT and not ASSERT, since ASSERT returns without a value and this function has to return a
  // path.
  EXPECT_TRUE(s.Save(dir.Path(name)));
  return dir.Path(name);
}

// Wraps an SFO in a small PBP container: four bytes of magic, four of version and eight offsets
// make a header of 40 bytes, and the SFO follows at once.
std::string Pbp(const std::string& sfo) {
  auto le32 = [](std::uint32_t v) {
    return std::string{static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF),
                       static_cast<char>((v >> 16) & 0xFF), static_cast<char>((v >> 24) & 0xFF)};
  };
  // The lengths are given because both literals hold NULs; the first would otherwise be read as an
  // empty string.
  std::string h = std::string("\0PBP", 4) + std::string("\0\0\1\0", 4) + le32(40);
  // The other seven offsets all point just behind the SFO, so its size is the second offset less
  // the first. For an SFO of 300 bytes they are 40 and 340.
  for (int i = 0; i < 7; ++i) h += le32(40 + static_cast<std::uint32_t>(sfo.size()));
  return h + sfo + "ICON";
}

// What the tool prints for MakeSave's file: name, format, maximum length and value. The line feed
// in the title is printed as a backslash and an n, which keeps one field on one line. Change this
// together with MakeSave.
const char* const kListing =
    "ACCOUNT_ID  utf8-S     16  0000000000000000\n"
    "ATTRIBUTE   int32       4  8\n"
    "CATEGORY    utf8        4  SD\n"
    "TITLE       utf8      128  Caf\xC3\xA9 \xE2\x80\x94 Saga\\nPart 2\n"
    "TITLE_ID    utf8       16  BLUS12345\n";

// The same text is expected from three carriers of the same fields, so a format or a maximum
// length lost on the way into a container or the XML form shows as a difference.
TEST(ParamSfoTool, ListsEveryFieldOfABinaryFileAContainerAndTheXmlForm) {
  TempDir dir;
  const std::string sfo = MakeSave(dir);
  Outcome plain = RunTool(dir, {sfo});
  EXPECT_EQ(plain.exitCode, 0) << plain.err;
  EXPECT_EQ(plain.out, kListing);
  EXPECT_EQ(plain.err, "");

  Outcome boxed = RunTool(dir, {dir.Write("EBOOT.PBP", Pbp(Read(sfo)))});
  EXPECT_EQ(boxed.exitCode, 0) << boxed.err;
  EXPECT_EQ(boxed.out, kListing);

  // The ending .sfx of the OUT name is what asks for the XML form. With --to the fields are not
  // listed, hence the empty output.
  Outcome toXml = RunTool(dir, {sfo, "--to", dir.Path("p.sfx")});
  EXPECT_EQ(toXml.exitCode, 0) << toXml.err;
  EXPECT_EQ(toXml.out, "");
  Outcome xml = RunTool(dir, {dir.Path("p.sfx")});
  EXPECT_EQ(xml.exitCode, 0) << xml.err;
  EXPECT_EQ(xml.out, kListing);  // every format kept
  EXPECT_EQ(xml.err, "");
}

TEST(ParamSfoTool, BuildsAValidBinaryImageFromTheXmlForm) {
  TempDir dir;
  const std::string sfo = MakeSave(dir);
  ASSERT_EQ(RunTool(dir, {sfo, "--to", dir.Path("p.sfx")}).exitCode, 0);
  Outcome back = RunTool(dir, {dir.Path("p.sfx"), "--to", dir.Path("back.sfo")});
  EXPECT_EQ(back.exitCode, 0) << back.err;
  clsPARAMSFO s;
  // Setting the file name also loads the file; the checks below read what came from it.
  s.filename(dir.Path("back.sfo"));
  ASSERT_FALSE(s.IsSFX);
  ASSERT_EQ(s.count(), 5);
  // The accents, the dash and the line feed have to survive the way into XML and back.
  EXPECT_EQ(s.ValueTrim("TITLE"), u"Caf\u00e9 \u2014 Saga\nPart 2");
  EXPECT_EQ(s.ValueNumber("ATTRIBUTE"), 8);
  EXPECT_EQ(s.RawImage().substr(0, 4), std::string("\0PSF", 4));
}

TEST(ParamSfoTool, SetsFieldsInPlaceKeepingEveryOtherByte) {
  TempDir dir;
  const std::string sfo = MakeSave(dir);
  const std::string before = Read(sfo);
  // 4294967295 is the largest number 32 bits can hold. The check below expects it as a positive
  // number, so the reader must not take it for a signed -1.
  Outcome o = RunTool(dir, {sfo, "--set", "TITLE=New \xC3\xA9", "--set", "ATTRIBUTE=4294967295"});
  EXPECT_EQ(o.exitCode, 0) << o.err;
  const std::string after = Read(sfo);
  // Must hold before the loop below, which uses one index for both strings.
  ASSERT_EQ(after.size(), before.size());
  clsPARAMSFO s;
  s.filename(sfo);
  EXPECT_EQ(s.ValueTrim("TITLE"), u"New \u00e9");
  EXPECT_EQ(s.ValueNumber("ATTRIBUTE"), 4294967295LL);
  // The two fields offer 4 and 128 bytes of room for their values. More differing bytes than that
  // would mean the file was laid out anew and not patched.
  std::size_t changed = 0;
  for (std::size_t i = 0; i < before.size(); ++i) changed += before[i] != after[i];
  EXPECT_LE(changed, 4u + 128u);  // inside the two value areas only
  EXPECT_EQ(s.ValueText("TITLE_ID").substr(0, 9), "BLUS12345");
}

// CONTENT_ID is added when the file has no such field, unlike NO_SUCH in the next test, which is
// refused. The new field gets a maximum of 48 bytes although this value has 36 characters.
TEST(ParamSfoTool, SetsIntoANewFileAndAddsAContentId) {
  TempDir dir;
  const std::string sfo = MakeSave(dir);
  const std::string before = Read(sfo);
  Outcome o = RunTool(dir, {sfo, "--set", "CONTENT_ID=UP0001-BLUS12345_00-0000000000000001", "--to", dir.Path("new.sfo")});
  EXPECT_EQ(o.exitCode, 0) << o.err;
  // With --to the change goes into the new file and the source keeps its bytes.
  EXPECT_EQ(Read(sfo), before);
  clsPARAMSFO s;
  s.filename(dir.Path("new.sfo"));
  ASSERT_EQ(s.count(), 6);
  EXPECT_EQ(s.ValueTrim("CONTENT_ID"), u"UP0001-BLUS12345_00-0000000000000001");
  EXPECT_EQ(s.size("CONTENT_ID"), 48);
}

// Exit code 2 stands for a command line that cannot be understood, and 1 for a file or a value
// that cannot be used. In both cases the reason goes to standard error and standard output stays
// empty.
TEST(ParamSfoTool, RefusesWhatItCannotDoWithAClearMessageAndChangesNothing) {
  TempDir dir;
  const std::string sfo = MakeSave(dir);
  const std::string before = Read(sfo);
  const std::string pbp = dir.Write("EBOOT.PBP", Pbp(before));
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string message;
  };
  // The file cut at 30 bytes has its 20-byte header but just 10 bytes of the first 16-byte index
  // entry. The four bytes set as a title are one character above U+FFFF, which the tool refuses to
  // store.
  const std::vector<Case> cases = {
      {{dir.Path("absent.sfo")}, 1, "cannot read"},
      {{dir.Write("empty.sfo", "")}, 1, "empty"},
      {{dir.Write("junk.sfo", "this is not a PARAM.SFO file at all")}, 1, "holds no readable PARAM.SFO"},
      {{dir.Write("cut.sfo", before.substr(0, 30))}, 1, "holds no readable PARAM.SFO"},
      {{dir.Path("")}, 1, "not a regular file"},
      {{sfo, "--set", "NO_SUCH=1"}, 1, "no field NO_SUCH"},
      {{sfo, "--set", "ATTRIBUTE=many"}, 1, "not a whole number"},
      {{sfo, "--set", "TITLE=\xF0\x9F\x8E\xAE"}, 1, "beyond U+FFFF"},
      {{sfo, "--set", "TITLE"}, 2, "NAME=VALUE"},
      {{sfo, "--to"}, 2, "needs a value"},
      {{sfo, "--bogus"}, 2, "unknown option"},
      {{sfo, sfo}, 2, "more than one FILE"},
      {{}, 2, "usage"},
      {{pbp, "--set", "TITLE=x"}, 1, "is a PBP container"},
      {{sfo, "--to", pbp}, 1, "is a PBP container"},
      {{sfo, "--to", dir.Path("no/such/folder/out.sfo")}, 1, "cannot write"},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const auto& a : c.args) shown += a + " ";
    SCOPED_TRACE(shown);
    Outcome o = RunTool(dir, c.args);
    EXPECT_EQ(o.exitCode, c.exitCode);
    EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
    EXPECT_EQ(o.out, "");
  }
  // Checked once after all cases, as no case may change either file; the container is built again
  // from the saved bytes for the comparison.
  EXPECT_EQ(Read(sfo), before);
  EXPECT_EQ(Read(pbp), Pbp(before));
}

TEST(ParamSfoTool, ExplainsItself) {
  TempDir dir;
  // Help that was asked for goes to standard output with code 0, whereas a call without arguments
  // prints its usage to standard error with code 2.
  Outcome o = RunTool(dir, {"--help"});
  EXPECT_EQ(o.exitCode, 0);
  for (const char* word : {"usage: tessaly-sfo FILE", "--set NAME=VALUE", "--to OUT", ".sfx", "PBP"})
    EXPECT_NE(o.out.find(word), std::string::npos) << word;
}

// The version shown is the project's, as CMakeLists.txt states it.
TEST(ParamSfoTool, ShowsItsNameAndTheProjectVersion) {
  TempDir dir;
  const std::string cmake = Read(TESSALY_SOURCE_DIR "/CMakeLists.txt");
  // Ends in a blank so that the version starts right behind it.
  const std::string key = "project(Tessaly VERSION ";
  const std::size_t at = cmake.find(key);
  ASSERT_NE(at, std::string::npos);
  // Takes the text up to the next blank: from "project(Tessaly VERSION 1.2.3 LANGUAGES" it cuts
  // "1.2.3". The version in CMakeLists.txt must therefore be followed by a blank on its line.
  const std::string version = cmake.substr(at + key.size(), cmake.find(' ', at + key.size()) - at - key.size());
  ASSERT_FALSE(version.empty());
  Outcome o = RunTool(dir, {"--version"});
  EXPECT_EQ(o.exitCode, 0);
  EXPECT_EQ(o.out, "tessaly-sfo " + version + "\n");
  EXPECT_EQ(o.err, "");
  // Given with a file, the version still comes alone and nothing is read.
  Outcome withFile = RunTool(dir, {dir.Path("absent.sfo"), "--version"});
  EXPECT_EQ(withFile.exitCode, 0);
  EXPECT_EQ(withFile.out, o.out);
}

// Lowest byte first, the order in which the SFO header and index store their numbers; U32At reads
// it back.
std::string Le32(std::uint32_t v) {
  return std::string{static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF),
                     static_cast<char>((v >> 16) & 0xFF), static_cast<char>((v >> 24) & 0xFF)};
}

// What real files need of the tool: each case a file, a command, what it must say, and that what it must
// not touch stays as it was.
TEST(ParamSfoTool, RefusesWhatWouldCutOrLoseDataAndLeavesFilesAlone) {
  TempDir dir;
  const std::string sfo = MakeSave(dir);
  const std::string save = Read(sfo);
  // A save's PARAMS: binary data in a utf8-S field.
  clsPARAMSFO withParams;
  withParams.AddField("CATEGORY", u"SD", 4, 2);
  withParams.AddField("PARAMS", std::u16string(u"\x01\0\0\0\x40\0\0\0xyz", 11), 1024, 0);
  ASSERT_TRUE(withParams.Save(dir.Path("params.sfo")));
  const std::string params = dir.Path("params.sfo");
  // 20 bytes of header and five entries of 16 make 100 bytes: the whole index is there, but
  // neither the keys nor the values it points to.
  const std::string cut = dir.Write("cut.sfo", save.substr(0, 20 + 16 * 5));  // ends after its index
  // The number of fields is the last four bytes of the 20-byte header, so this is a well-formed
  // header that announces none.
  const std::string headerOnly = dir.Write("none.sfo", save.substr(0, 16) + Le32(0));
  const std::string otherForm =
      dir.Write("other.sfx", "<?xml version=\"1.0\"?>\n<paramsfo>\n  <param key=\"TITLE\">Game</param>\n</paramsfo>\n");
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int exitCode;
    std::string message;
    // An output path that a refused command must not leave behind, not even as an empty file.
    // Empty where the case has no new output.
    std::string mustNotExist;
  };
  // The first two cases show how the formats count. "SDXY" has four characters and utf8 needs a
  // NUL as well, so it takes 5 bytes where 4 are allowed. A utf8-S value has no NUL: 16 characters
  // fit into ACCOUNT_ID and 17 do not.
  const std::vector<Case> cases = {
      {"a title that does not fit with its NUL", {sfo, "--set", "CATEGORY=SDXY"}, 1, "the field holds 4", ""},
      {"a utf8-S over its maximum", {sfo, "--set", "ACCOUNT_ID=00000000000000001"}, 1, "takes 17 bytes", ""},
      {"binary data into the XML form", {params, "--to", dir.Path("params.sfx")}, 1, "binary data",
       dir.Path("params.sfx")},
      {"an .sfx in a form without fmt and max_len", {otherForm}, 1, "holds no field", ""},
      {"... and turned into a binary file", {otherForm, "--to", dir.Path("other.sfo")}, 1, "holds no field",
       dir.Path("other.sfo")},
      {"... and over an existing file", {otherForm, "--to", sfo}, 1, "holds no field", ""},
      {"a header without fields", {headerOnly, "--to", dir.Path("none2.sfo")}, 1, "holds no fields",
       dir.Path("none2.sfo")},
      {"a file cut after its index, set in place", {cut, "--set", "CATEGORY=GD"}, 1, "read only in part", ""},
      {"... and saved over itself by name", {cut, "--set", "CATEGORY=GD", "--to", cut}, 1, "read only in part", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Outcome o = RunTool(dir, c.args);
    EXPECT_EQ(o.exitCode, c.exitCode);
    EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
    EXPECT_EQ(o.out, "");
    if (!c.mustNotExist.empty()) {
      EXPECT_FALSE(std::filesystem::exists(c.mustNotExist));
    }
  }
  EXPECT_EQ(Read(sfo), save);
  EXPECT_EQ(Read(cut), save.substr(0, 20 + 16 * 5));

  // What was read of a cut file can still go elsewhere, and the tool says it was only a part.
  Outcome listed = RunTool(dir, {cut});
  // Reading a cut file is allowed with code 0 and a warning on standard error. Writing back to it
  // is refused above, because that would make the loss final.
  EXPECT_EQ(listed.exitCode, 0);
  EXPECT_NE(listed.err.find("read only in part"), std::string::npos);
  Outcome salvaged = RunTool(dir, {cut, "--to", dir.Path("salvaged.sfo")});
  EXPECT_EQ(salvaged.exitCode, 0) << salvaged.err;
  EXPECT_TRUE(std::filesystem::exists(dir.Path("salvaged.sfo")));
}

TEST(ParamSfoTool, ALongerTitleIsStoredWholeAndReadsWhole) {
  TempDir dir;
  const std::string sfo = MakeSave(dir);
  const std::string title = std::string(127, 'T');  // and its NUL: the whole 128 bytes
  Outcome o = RunTool(dir, {sfo, "--set", "TITLE=" + title});
  EXPECT_EQ(o.exitCode, 0) << o.err;
  EXPECT_EQ(o.err, "");
  // The position is 20 for the header, three entries of 16 to reach the fourth, and 4 for the used
  // length within the entry, so byte 72.
  const std::string saved = Read(sfo);
  // TITLE is the fourth entry; its used length counts the text and its NUL.
  EXPECT_EQ(saved.substr(20 + 16 * 3 + 4, 4), Le32(128));
  clsPARAMSFO s;
  s.filename(sfo);
  EXPECT_EQ(s.ValueTrim("TITLE"), std::u16string(127, u'T'));
}

TEST(ParamSfoTool, ReadsAnXmlFileWithLfLineEndings) {
  TempDir dir;
  const std::string sfo = MakeSave(dir);
  ASSERT_EQ(RunTool(dir, {sfo, "--to", dir.Path("p.sfx")}).exitCode, 0);
  std::string xml = Read(dir.Path("p.sfx"));
  // Removes just the CR of each pair and leaves the LF. The search starts again from the front and
  // the loop ends once no pair is left.
  for (std::size_t at; (at = xml.find("\r\n")) != std::string::npos;) xml.erase(at, 1);
  Outcome o = RunTool(dir, {dir.Write("lf.sfx", xml)});
  EXPECT_EQ(o.exitCode, 0) << o.err;
  EXPECT_EQ(o.out, kListing);
}

// The bytes pass through unsigned char because a plain char may be signed, and 0x80 would then
// fill the upper 24 bits with ones. The string must reach at least to i + 3.
std::uint32_t U32At(const std::string& s, std::size_t i) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(s[i])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[i + 1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[i + 2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[i + 3])) << 24;
}

// What a write in place leaves: the file's mode, its other names, and a link pointing where it did.
struct stat StatOf(const std::string& path) {
  // stat follows symbolic links, so this describes the file behind one; the tests call lstat where
  // the link or the node itself is meant. If the call fails, the test is marked as failed and the
  // zeroed struct is returned.
  struct stat st{};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st;
}

TEST(ParamSfoTool, WritesInPlaceKeepingTheFilesModeLinksAndKind) {
  TempDir dir;
  const std::string sfo = MakeSave(dir);
  // A mode that a newly made file would not usually get, so that a tool writing a new file and
  // renaming it over the old one would be noticed.
  ASSERT_EQ(::chmod(sfo.c_str(), 0600), 0);
  Outcome o = RunTool(dir, {sfo, "--set", "TITLE=Private"});
  EXPECT_EQ(o.exitCode, 0) << o.err;
  EXPECT_EQ(StatOf(sfo).st_mode & 07777, 0600u);

  // A symbolic link stays a link; the file it names takes the change.
  const std::string target = MakeSave(dir, "target.sfo");
  const std::string link = dir.Path("link.sfo");
  // The target is relative to the folder of the link and not to the directory the test runs in. A
  // tool that resolves it itself has to respect that.
  ASSERT_EQ(::symlink("target.sfo", link.c_str()), 0);
  o = RunTool(dir, {link, "--set", "TITLE=Through a link"});
  EXPECT_EQ(o.exitCode, 0) << o.err;
  struct stat l{};
  ASSERT_EQ(::lstat(link.c_str(), &l), 0);
  EXPECT_TRUE(S_ISLNK(l.st_mode)) << "the link became a plain file";
  clsPARAMSFO t;
  t.filename(target);
  EXPECT_EQ(t.ValueTrim("TITLE"), u"Through a link");

  // Two names of one file both see the change, as one file still.
  const std::string first = MakeSave(dir, "first.sfo");
  const std::string second = dir.Path("second.sfo");
  ASSERT_EQ(::link(first.c_str(), second.c_str()), 0);
  // Taken before the write: the same inode afterwards means the file was rewritten and not
  // replaced, and that is what keeps the second name attached to it.
  const ino_t inode = StatOf(first).st_ino;
  o = RunTool(dir, {first, "--set", "TITLE=Both names"});
  EXPECT_EQ(o.exitCode, 0) << o.err;
  EXPECT_EQ(StatOf(first).st_ino, inode);
  EXPECT_EQ(StatOf(second).st_ino, inode) << "the hard link was broken";
  clsPARAMSFO h;
  h.filename(second);
  EXPECT_EQ(h.ValueTrim("TITLE"), u"Both names");
  EXPECT_EQ(StatOf(first).st_nlink, 2u);
}

// A file of another user, written in place by one who may keep its owner (root): owner and group stay.
TEST(ParamSfoTool, WritesInPlaceKeepingTheOwnerWhereAllowed) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root may give a file another owner";
  TempDir dir;
  const std::string sfo = MakeSave(dir);
  // Any owner other than root would do. The tool runs as root here, so a file it made afresh would
  // belong to root and fail the checks below.
  ASSERT_EQ(::chown(sfo.c_str(), 65534, 65534), 0);
  Outcome o = RunTool(dir, {sfo, "--set", "TITLE=Theirs"});
  EXPECT_EQ(o.exitCode, 0) << o.err;
  EXPECT_EQ(StatOf(sfo).st_uid, 65534u);
  EXPECT_EQ(StatOf(sfo).st_gid, 65534u);
  clsPARAMSFO s;
  s.filename(sfo);
  EXPECT_EQ(s.ValueTrim("TITLE"), u"Theirs");
}

TEST(ParamSfoTool, RefusesToWriteIntoAPipeOrAFolderAtOnce) {
  TempDir dir;
  const std::string sfo = MakeSave(dir);
  const std::string before = Read(sfo);
  const std::string fifo = dir.Path("pipe.sfo");
  // Nothing reads from this pipe, so a tool that simply opened it for writing would wait until the
  // 60 seconds of RunTool are over and return 124 in place of 1.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  const std::string folder = dir.Path("folder.sfo");
  ASSERT_TRUE(fs::create_directory(folder));
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{sfo, "--to", fifo}, "not a regular file (a named pipe)"},
      {{sfo, "--to", dir.Path("pipe.sfx")}, ""},  // the XML form into a new file works
      {{sfo, "--to", folder}, "not a regular file (a folder)"},
      {{fifo}, "not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    Outcome o = RunTool(dir, c.args);
    // An empty message marks the case that is meant to succeed. It shows that the refusals come
    // from the kind of the target and not from --to itself.
    if (c.message.empty()) {
      EXPECT_EQ(o.exitCode, 0) << o.err;
      continue;
    }
    EXPECT_EQ(o.exitCode, 1) << o.err;
    EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
  }
  // lstat looks at the name itself, so the check notices if a regular file has taken the pipe's
  // place.
  struct stat st{};
  ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the pipe was replaced";
  EXPECT_EQ(Read(sfo), before);
}

TEST(ParamSfoTool, NeverReplacesADeviceNode) {
  TempDir dir;
  const std::string sfo = MakeSave(dir);
  const std::string device = dir.Path("null.sfo");
  // The null device's numbers, made in the test's own folder (only root may make a device node).
  if (::mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
    GTEST_SKIP() << "cannot make a device node here: " << std::strerror(errno);
  // The test may run as root, where replacing the node would succeed, so the refusal has to come
  // from the tool's own look at the target.
  Outcome o = RunTool(dir, {sfo, "--to", device});
  EXPECT_EQ(o.exitCode, 1);
  EXPECT_NE(o.err.find("not a regular file (a device)"), std::string::npos) << o.err;
  struct stat st{};
  ASSERT_EQ(::lstat(device.c_str(), &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode)) << "the device node became a regular file";
}

// A file passed through a conversion from Latin-1 to UTF-8: every byte from 0x80 up became two, which
// shifts the index after the first such byte (TITLE's maximum length, 128).
std::string Latin1ToUtf8(const std::string& bytes) {
  std::string out;
  for (char ch : bytes) {
    // Made unsigned first, or bytes from 0x80 up could count as negative and pass the test for
    // ASCII.
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x80) {
      out += ch;
    } else {
      // The upper two bits go into the first byte and the lower six into the second: 0x80 becomes
      // C2 80 and 0xE9 becomes C3 A9.
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

TEST(ParamSfoTool, RefusesAFileWhoseIndexDoesNotHoldTogether) {
  TempDir dir;
  const std::string save = Read(MakeSave(dir));
  // A game's few fields: the header holds no byte from 0x80 up, the index does (TITLE's 128).
  clsPARAMSFO game;
  game.AddField("ATTRIBUTE", u"0", 4, 4);
  game.AddField("CATEGORY", u"HG", 4, 2);
  game.AddField("TITLE", u"Amber Tide", 128, 2);
  game.AddField("TITLE_ID", u"BLES00001", 16, 2);
  ASSERT_TRUE(game.Save(dir.Path("game.sfo")));
  const std::string converted = Latin1ToUtf8(Read(dir.Path("game.sfo")));
  // Makes sure the header came through the conversion unchanged, so that the refusal must come
  // from checking the index and not from a broken header.
  ASSERT_EQ(converted.substr(0, 20), Read(dir.Path("game.sfo")).substr(0, 20));
  const std::string shifted = dir.Write("shifted.sfo", converted);
  // Keys pointing past the key table, a key that runs on, a value beyond the end of the file.
  std::string keyOut = save, keyRuns = save, valueOut = save;
  // The index counts from 0 here and the tool's messages from 1, so this third entry is "entry 3"
  // below. Its key offset becomes at least 240, far past the few dozen bytes of keys.
  keyOut[20 + 16 * 2] = static_cast<char>(0xF0);  // CATEGORY's key offset
  // The header holds the start of the key table at byte 8 and the start of the values at byte 12,
  // which is also where the keys end.
  const std::size_t keysEnd = U32At(save, 12);
  // The keys ACCOUNT_ID, ATTRIBUTE, CATEGORY and TITLE take 36 bytes with their NULs; the last key, TITLE_ID,
  // loses its NUL and the padding.
  for (std::size_t i = U32At(save, 8) + 36; i < keysEnd; ++i) keyRuns[i] = 'X';
  // The value offset starts at byte 12 of an entry, so byte 13 counts in steps of 256. The four
  // values before it take 16 + 4 + 4 + 128 = 152 bytes, which makes that byte 0 beforehand, and
  // 0x10 adds 4096.
  valueOut[20 + 16 * 4 + 13] = 0x10;  // TITLE_ID's value offset, 4 KiB further
  struct Case {
    const char* what;
    std::string file;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"shifted by a conversion", shifted, "is damaged and is not read: "},
      {"a key offset outside", dir.Write("key-out.sfo", keyOut), "the key of entry 3 lies outside the key table"},
      // The reader looks for the key's end in the data table: the values then lie elsewhere.
      {"a key without its NUL", dir.Write("key-runs.sfo", keyRuns), "is damaged and is not read: "},
      {"a value outside", dir.Write("value-out.sfo", valueOut), "the value of entry 5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each damaged file is listed, converted and changed in turn, since all three ways begin with
    // reading it and must stop there.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{c.file}, {c.file, "--to", dir.Path("out.sfx")}, {c.file, "--set", "TITLE=x"}}) {
      // Read again before each run, so a command that altered the file is caught at that command
      // and not covered by a later one.
      const std::string before = Read(c.file);
      Outcome o = RunTool(dir, args);
      EXPECT_EQ(o.exitCode, 1);
      EXPECT_EQ(o.out, "") << "nothing of a damaged file is listed";
      EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
      EXPECT_FALSE(fs::exists(dir.Path("out.sfx")));
      EXPECT_EQ(Read(c.file), before);
    }
  }
}

}  // namespace
