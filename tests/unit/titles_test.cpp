// The words of a folder's title: one clean line from a PARAM.SFO field, the label beside the code, which
// console folders hold titled folders, and what a PARAM.SFO file yields (also a damaged or hostile one).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "paramsfo/clsPARAMSFO.h"
#include "support/servers.h"
#include "titles/folder_info.h"
#include "util/text.h"

namespace {

using titles::SfoTitle;

TEST(Titles, AFieldBecomesOneCleanLine) {
  struct Case {
    std::u16string field;
    std::string line;
  };
  const Case cases[] = {
      {u"Demon's Souls", "Demon's Souls"},
      {u"  Two\r\nLines\t here ", "Two Lines here"},  // a console title often breaks its line
      {u"Bell\a and \x1b[31mred", "Bell and [31mred"},  // control bytes never reach a label or the caption
      {u"L\u00e9gende \u5317", "L\xC3\xA9gende \xE5\x8C\x97"},
      {u"cut\u0000after NUL", "cut"},
      {u"\u2028para\u2029", "para"},
      {std::u16string(200, u'x'), std::string(128, 'x')},
  };
  for (const Case& c : cases) EXPECT_EQ(titles::OneLine(c.field), c.line);
  // A long title is never cut between the halves of a character outside the basic plane.
  std::u16string wide(127, u'a');
  wide += u"\U0001F3AE\U0001F3AE";
  EXPECT_EQ(titles::OneLine(wide), std::string(127, 'a'));
}

TEST(Titles, TheLabelPutsTheTitleBesideTheCode) {
  SfoTitle game{true, "Demon's Souls", "", "DG"};
  SfoTitle save{true, "Demon's Souls", "Slot 2", "SD"};
  SfoTitle none;
  EXPECT_EQ(titles::Label("BLUS30443", game), "BLUS30443 \xC2\xB7 Demon's Souls");
  EXPECT_EQ(titles::Label("BLUS30443-SAVE00", save), "BLUS30443-SAVE00 \xC2\xB7 Demon's Souls \xE2\x80\x94 Slot 2");
  EXPECT_EQ(titles::Label("BCES00141", none), "BCES00141");
  // A folder named after its title shows it once.
  SfoTitle psx{true, "L\xC3\xA9gende", "", "1P"};
  EXPECT_EQ(titles::Label("L\xC3\xA9gende [SLES-01234]", psx), "L\xC3\xA9gende [SLES-01234]");
  EXPECT_EQ(titles::Label("amber tide", SfoTitle{true, "Amber Tide", "", "1P"}), "amber tide");
  EXPECT_EQ(titles::Label("SAVE-AMBER", SfoTitle{true, "Amber", "Slot 1", "SD"}), "SAVE-AMBER \xC2\xB7 Amber \xE2\x80\x94 Slot 1");
}

TEST(Titles, WhichFoldersCarryTitles) {
  struct Case {
    std::string folder;
    bool titled;
  };
  const Case cases[] = {
      {"/dev_hdd0/game/BLUS30443/", true},
      {"/dev_hdd0/PSXISOS/Amber Tide [SLES-01234]/", true},
      {"/dev_hdd0/home/00000001/savedata/BLUS30443-SAVE00/", true},
      {"/dev_hdd0/game/", false},
      {"/dev_hdd0/game/BLUS30443/USRDIR/", false},
      {"/dev_hdd0/home/00000001/trophy/NPWR00001_00/", false},
      {"/dev_hdd0/home/savedata/X/", false},
      {"/dev_hdd0/home/a/b/savedata/X/", false},
      {"/dev_usb000/game/BLUS30443/", false},
      {"/dev_hdd0/game/BLUS30443", false},  // a file path, not a folder
  };
  for (const Case& c : cases) EXPECT_EQ(titles::IsTitleFolder(c.folder), c.titled) << c.folder;
  EXPECT_EQ(titles::CodeOf("/dev_hdd0/game/BLUS30443/"), "BLUS30443");
}

TEST(Titles, AParamSfoGivesItsTitleAndAnythingElseNone) {
  testsupport::TempDir dir;
  const std::string good = dir.path() + "/good.sfo";
  clsPARAMSFO sfo;
  sfo.AddField("CATEGORY", u"SD", 4, clsPARAMSFO::kUtf8);
  sfo.AddField("SUB_TITLE", u"Slot\n2", 128, clsPARAMSFO::kUtf8);
  sfo.AddField("TITLE", u"Demon's Souls", 128, clsPARAMSFO::kUtf8);
  ASSERT_TRUE(sfo.Save(good));
  const SfoTitle t = titles::ReadSfoTitle(good);
  EXPECT_TRUE(t.readable);
  EXPECT_EQ(t.title, "Demon's Souls");
  EXPECT_EQ(t.subTitle, "Slot 2");
  EXPECT_EQ(t.category, "SD");

  // No title, not a PARAM.SFO, empty, far too large, a link: no title, and nothing read beyond the limit.
  clsPARAMSFO untitled;
  untitled.AddField("CATEGORY", u"DG", 4, clsPARAMSFO::kUtf8);
  ASSERT_TRUE(untitled.Save(dir.path() + "/untitled.sfo"));
  {
    const char junk[] = "\0PSF\x01\x01\0\0 and then nothing a PARAM.SFO holds";
    std::ofstream(dir.path() + "/junk.sfo", std::ios::binary).write(junk, sizeof junk - 1);
  }
  std::ofstream(dir.path() + "/empty.sfo");
  {
    std::ofstream big(dir.path() + "/big.sfo", std::ios::binary);
    big << std::string(sfo.RawImage());
    big << std::string(titles::kMaxSfoBytes, '\0');
  }
  std::filesystem::create_symlink(good, dir.path() + "/link.sfo");
  for (const char* name : {"untitled.sfo", "junk.sfo", "empty.sfo", "big.sfo", "link.sfo", "missing.sfo"})
    EXPECT_FALSE(titles::ReadSfoTitle(dir.path() + "/" + name).readable) << name;
}

}  // namespace
