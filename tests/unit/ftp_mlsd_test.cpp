// Reading MLSD data: each entry's kind, size and exact time as the server stated them, and every answer that
// looks odd refused whole (the pool then lists with LIST).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ftp_pool.h"

namespace {

namespace inet = platform::inet;

TEST(Mlsd, EntriesCarryTheirSizeAndTimeAtThePrecisionGiven) {
  const std::string data =
      "type=cdir;modify=20261123071605;perm=el; .\r\n"
      "type=pdir;modify=20261123071605;perm=el; ..\r\n"
      "modify=20261123071605;perm=radfwMT;size=3;type=file;unique=fe00g; a.txt\r\n"
      "Type=File;Size=70000;Modify=202611230716; two words; and more.bin\r\n"
      "type=file;size=0;modify=20240229235960.123; leap.dat\r\n"
      "type=dir;size=4096;modify=20261123071605; SAVEDATA\r\n"
      "type=dir; bare folder\r\n"
      "type=OS.unix=slink:/dev_hdd0/x;modify=20261123071605; link\r\n";
  std::vector<inet::FactEntry> entries;
  ASSERT_TRUE(inet::ParseMlsd(data, entries));
  ASSERT_EQ(entries.size(), 6u);

  EXPECT_EQ(entries[0].name, "a.txt");
  EXPECT_FALSE(entries[0].isFolder);
  EXPECT_EQ(entries[0].size, 3);
  EXPECT_EQ(entries[0].modify, "20261123071605");
  EXPECT_EQ(entries[0].precision, 14);
  EXPECT_EQ(entries[0].year, 2026);
  EXPECT_EQ(entries[0].month, 11);
  EXPECT_EQ(entries[0].day, 23);
  EXPECT_EQ(entries[0].hour, 7);
  EXPECT_EQ(entries[0].minute, 16);
  EXPECT_EQ(entries[0].second, 5);

  // Fact names in any case; a name with blanks and semicolons is the rest of the line.
  EXPECT_EQ(entries[1].name, "two words; and more.bin");
  EXPECT_EQ(entries[1].size, 70000);
  EXPECT_EQ(entries[1].modify, "202611230716");
  EXPECT_EQ(entries[1].precision, 12);
  EXPECT_EQ(entries[1].second, 0);

  // A leap second and a fraction: the fraction goes, the digits stay.
  EXPECT_EQ(entries[2].modify, "20240229235960");
  EXPECT_EQ(entries[2].second, 60);

  EXPECT_TRUE(entries[3].isFolder);
  EXPECT_EQ(entries[3].size, -1) << "a folder's size says nothing of its contents";
  EXPECT_TRUE(entries[4].isFolder);
  EXPECT_EQ(entries[4].precision, 0);
  EXPECT_TRUE(entries[5].isLink);

  ASSERT_TRUE(inet::ParseMlsd("", entries));
  EXPECT_TRUE(entries.empty()) << "an empty folder";
}

TEST(Mlsd, AnAnswerThatLooksOddIsRefusedWhole) {
  const std::string good = "type=file;size=1;modify=20261123071605; good.bin\r\n";
  const char* odd[] = {
      "-rw-r--r-- 1 root root 1 Nov 23 07:16 listed.bin\r\n",              // a LIST line
      "type=file;size=1;modify=20261123071605;good.bin\r\n",                // no blank before the name
      "type=file;size=1;modify=20261123071605; \r\n",                       // no name
      " name only\r\n",                                                     // no facts
      "type=file;modify=20261123071605; no size\r\n",                       // a file without its size
      "type=file;size=1; no time\r\n",                                      // ... without its time
      "type=file;size=1;modify=2026112307160; thirteen digits\r\n",         // a cut MDTM-like time
      "type=file;size=1;modify=2026112307\x03\x9c?16; garbled\r\n",
      "type=file;size=1;modify=20261323071605; month 13\r\n",
      "type=file;size=1;modify=20260230071605; February 30\r\n",
      "type=file;size=1;modify=202611230716.5; fraction without seconds\r\n",
      "type=file;size=-1;modify=20261123071605; negative size\r\n",
      "type=file;size=1;modify=20261123071605; a/b\r\n",                    // a name with a slash
      "type=OS.unix=chr-13/29;modify=20261123071605; device\r\n",           // a kind we do not know
      "type=dir;modify=yesterday; folder\r\n",
      "type=file;size=1;modify=20261123071605; good.bin\r\n",               // the same name twice
      "type=file;size=1;modify=20261123071605; cut in the mid",             // the last line has no end
  };
  for (const char* line : odd) {
    std::vector<inet::FactEntry> entries;
    EXPECT_FALSE(inet::ParseMlsd(good + line, entries)) << line;
    EXPECT_TRUE(entries.empty()) << line;
  }
  std::vector<inet::FactEntry> entries;
  EXPECT_TRUE(inet::ParseMlsd(good, entries));
  EXPECT_EQ(entries.size(), 1u);
}

}  // namespace
