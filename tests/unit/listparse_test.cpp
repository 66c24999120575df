/*
 * Runs the directory-listing parser over tables of Unix and DOS style lines and checks what it
 * makes of them. Single lines go to ParseLine with a fixed clock, which settles the year of dates
 * printed without one; it answers true with a filled Entry, or false. Whole listings go to
 * ParseListing, which cuts the text into lines, keeps the readable ones in order and hands back
 * the refused ones raw, with a count. The last test covers the conversion between DateTime and
 * file time ticks. The tests share a constant clock and the helper D but no state that changes, so
 * their order does not matter.
 */
#include "platform/listparse.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lp = platform::listparse;
using util::DateTime;

namespace {

// Noon matters here: "Jun 16 12:00" is then exactly 24 hours ahead and stays in 2024, while "Jun
// 16 12:01" falls back to 2023. Moving this moment changes the expected years of the rows that
// print no year.
const DateTime kNow = DateTime::FromCivil(2024, 6, 15, 12, 0, 0);

// The rows fill this struct by position, so a new field belongs at the end or in every row. The
// neighbouring folder and link flags would swap without a compile error.
struct LineCase {
  const char* what;
  std::string line;
  // Carried per row because the cases around New Year need their own clock: "Dec 31 23:50" read at
  // 2025-01-01 00:30 must give 2024.
  DateTime now;
  std::string name;
  bool folder;
  // A link row expects folder to be false as well; what the target is cannot be told from the
  // line.
  bool link;
  // Unix folders keep the printed number (4096), while <DIR> rows and device nodes expect 0. A
  // device line has two numbers such as "8,0" where the size would stand.
  std::int64_t size;
  // A line that gives a year but no time, such as "Jan 05  2021", is expected at midnight of that
  // day.
  DateTime modified;
  // The text after " -> ", and empty for rows that are not links. It is compared for those too, so
  // a stray target on a plain file fails.
  std::string target;
};

// Keeps the table rows short; the defaults give midnight, so D(2021, 1, 5) is 2021-01-05 00:00:00.
DateTime D(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) { return DateTime::FromCivil(y, mo, d, h, mi, s); }

// Rows that must parse, grouped by the server or the rule they stand for. Several differ from a
// row in RefusesLinesItCannotRead by a single step, so a limit is held from both sides; change
// such pairs together.
std::vector<LineCase> ReadableLines() {
  // The longest name accepted; the table of refused lines holds the same line with 260 bytes.
  const std::string n259(259, 'n');
  // Two rules decide most of the unusual column cases. The size is the number right before the
  // date: in "my group 500 77 Jun 5" it is 77 and 500 belongs to the group. The date is the first
  // place that reads as a whole date: "may 12 Jan 5 12:00" gives 5 January with size 12, because
  // "may 12" is followed by neither a time nor a year, and "Jun 5 10:11 Jan 5 12:00 y" leaves the
  // second date in the name.
  return {
      // pyftpdlib: "%s %3s %-8s %-8s %8s %s %s", zero-padded day, two blanks before a year.
      {"pyftpdlib file", "-rw-r--r--   1 root     root         1234 Jun 05 10:11 PARAM.SFO", kNow, "PARAM.SFO",
       false, false, 1234, D(2024, 6, 5, 10, 11), ""},
      {"pyftpdlib old folder", "drwxr-xr-x   2 root     root         4096 Jan 05  2021 GAMES", kNow, "GAMES", true,
       false, 4096, D(2021, 1, 5), ""},
      {"pyftpdlib symlink", "lrwxrwxrwx   1 root     root            7 Jun 05 10:11 link -> target", kNow, "link",
       false, true, 7, D(2024, 6, 5, 10, 11), "target"},
      // vsftpd: numeric ids, sizes past 32 bits.
      {"vsftpd 5 GiB", "-rw-------    1 1000     1000     5368709120 Mar 03 09:00 big.iso", kNow, "big.iso", false,
       false, 5368709120LL, D(2024, 3, 3, 9, 0), ""},
      {"vsftpd folder with spaces", "drwxr-xr-x    2 ftp      ftp          4096 Dec 24  2023 folder with spaces",
       kNow, "folder with spaces", true, false, 4096, D(2023, 12, 24), ""},
      // ProFTPD: blank-padded day; inner and trailing blanks of the name stay.
      {"proftpd inner/trailing blanks", "-rw-r--r--   1 ftp      ftp          1234 Jun  5 10:11 a  b ", kNow, "a  b ",
       false, false, 1234, D(2024, 6, 5, 10, 11), ""},
      {"leading blank kept raw", "-rw-r--r--   1 ftp      ftp          1234 Jun  5 10:11  lead", kNow, " lead",
       false, false, 1234, D(2024, 6, 5, 10, 11), ""},
      // busybox ftpd
      {"busybox", "-rw-r--r--    1 0        0             1234 Jun  5 10:11 x.bin", kNow, "x.bin", false, false,
       1234, D(2024, 6, 5, 10, 11), ""},
      {"no group column", "-rw-r--r--   1 owner  1234 Jun  5 10:11 nogroup.txt", kNow, "nogroup.txt", false, false,
       1234, D(2024, 6, 5, 10, 11), ""},
      {"no links column", "-rw-r--r-- owner group 99 Jun 5 10:11 nolinks", kNow, "nolinks", false, false, 99,
       D(2024, 6, 5, 10, 11), ""},
      {"group named like a month", "-rw-r--r-- 1 root may 12 Jan 5 12:00 x", kNow, "x", false, false, 12,
       D(2024, 1, 5, 12, 0), ""},
      {"date-like text inside the name", "-rw-r--r-- 1 u g 12 Jun 5 10:11 Jan 5 12:00 y", kNow, "Jan 5 12:00 y",
       false, false, 12, D(2024, 6, 5, 10, 11), ""},
      {"acl mark", "drwxr-xr-x+ 3 u g 4096 Jun 5 10:11 acl", kNow, "acl", true, false, 4096, D(2024, 6, 5, 10, 11), ""},
      {"long-iso time style", "-rw-r--r-- 1 user group 12 2023-07-08 09:10 iso.txt", kNow, "iso.txt", false, false,
       12, D(2023, 7, 8, 9, 10), ""},
      {"seconds in the time", "-rw-r--r-- 1 u g 1 Jun 5 10:11:12 sec", kNow, "sec", false, false, 1,
       D(2024, 6, 5, 10, 11, 12), ""},
      {"character device", "crw-rw-rw-   1 root     root       1,   3 Jun  5 10:11 null", kNow, "null", false,
       false, 0, D(2024, 6, 5, 10, 11), ""},
      {"block device, no blank", "brw-rw----   1 root     disk       8,0 Jun  5 10:11 sda", kNow, "sda", false,
       false, 0, D(2024, 6, 5, 10, 11), ""},
      {"symlink with blanks", "lrwxrwxrwx 1 u g 7 Jun 5 10:11 my link -> ../a b", kNow, "my link", false, true, 7,
       D(2024, 6, 5, 10, 11), "../a b"},
      {"brackets and hash", "drwxrwxrwx 1 root root 0 Jun 5 10:11 [BLES01234] Game #1", kNow,
       "[BLES01234] Game #1", true, false, 0, D(2024, 6, 5, 10, 11), ""},
      {"utf-8 bytes", "-rw-rw-rw- 1 root root 3 Jun 5 10:11 \xE3\x82\xB2\xE3\x83\xBC\xE3\x83\xA0.txt", kNow,
       "\xE3\x82\xB2\xE3\x83\xBC\xE3\x83\xA0.txt", false, false, 3, D(2024, 6, 5, 10, 11), ""},
      {"largest 64-bit size", "-rw-r--r-- 1 u g 9223372036854775807 Jun 5 10:11 huge", kNow, "huge", false, false,
       9223372036854775807LL, D(2024, 6, 5, 10, 11), ""},
      {"259-byte name", "-rw-r--r-- 1 u g 1 Jun 5 10:11 " + n259, kNow, n259, false, false, 1, D(2024, 6, 5, 10, 11), ""},
      {"dot entry", "drwxr-xr-x 2 u g 4096 Jun 5 10:11 .", kNow, ".", true, false, 4096, D(2024, 6, 5, 10, 11), ""},
      // Year of "Mon DD HH:MM": up to a day ahead of now is this year, later belongs to the year before.
      {"23 h ahead stays this year", "-rw-r--r-- 1 u g 1 Jun 16 11:00 f", kNow, "f", false, false, 1,
       D(2024, 6, 16, 11, 0), ""},
      {"exactly a day ahead stays", "-rw-r--r-- 1 u g 1 Jun 16 12:00 f", kNow, "f", false, false, 1,
       D(2024, 6, 16, 12, 0), ""},
      {"a day and a minute ahead is last year", "-rw-r--r-- 1 u g 1 Jun 16 12:01 f", kNow, "f", false, false, 1,
       D(2023, 6, 16, 12, 1), ""},
      {"after New Year, December is last year", "-rw-r--r-- 1 u g 1 Dec 31 23:50 f", D(2025, 1, 1, 0, 30), "f",
       false, false, 1, D(2024, 12, 31, 23, 50), ""},
      {"before New Year, early January of next year", "-rw-r--r-- 1 u g 1 Jan 01 00:30 f", D(2024, 12, 31, 23, 0),
       "f", false, false, 1, D(2025, 1, 1, 0, 30), ""},
      {"before New Year, 2 January is too far ahead", "-rw-r--r-- 1 u g 1 Jan 02 00:30 f", D(2024, 12, 31, 23, 0),
       "f", false, false, 1, D(2024, 1, 2, 0, 30), ""},
      {"29 February reaches back to a leap year", "-rw-r--r-- 1 u g 1 Feb 29 12:00 f", D(2025, 3, 10), "f", false,
       false, 1, D(2024, 2, 29, 12, 0), ""},
      // The type comes from the permissions, wherever they start.
      {"blanks before the permissions", "  drwxr-xr-x+  4 ps3 ps3 512 Mar 02 08:15 savedata", kNow, "savedata", true,
       false, 512, D(2024, 3, 2, 8, 15), ""},
      {"tab before a link", "\tlrwxrwxrwx 1 u g 3 Jun 5 10:11 hdd -> dev_hdd0", kNow, "hdd", false, true, 3,
       D(2024, 6, 5, 10, 11), "dev_hdd0"},
      // Nine-character permissions (the type and eight letters).
      {"9-character folder", "drw-r--rw   1 root root 0 Jun 05 10:11 GAME", kNow, "GAME", true, false, 0,
       D(2024, 6, 5, 10, 11), ""},
      {"9-character file with acl mark", "-rw-r--r-+ 1 root root 12 Jun 05 10:11 ICON0.PNG", kNow, "ICON0.PNG",
       false, false, 12, D(2024, 6, 5, 10, 11), ""},
      {"9-character, no links column", "drwxr-xr- ftp ftp 4096 Jan 05  2021 old", kNow, "old", true, false, 4096,
       D(2021, 1, 5), ""},
      // Owner and group with blanks, up to five columns together.
      {"group with a blank", "-rw-r--r--   1 admin    Domain Users     4096 Jun 05 10:11 report.txt", kNow,
       "report.txt", false, false, 4096, D(2024, 6, 5, 10, 11), ""},
      {"group ending in a number", "-rw-rw-r-- 1 anna my group 500 77 Jun 5 10:11 notes", kNow, "notes", false,
       false, 77, D(2024, 6, 5, 10, 11), ""},
      {"five owner and group columns", "drwxr-xr-x 2 Anna Berg Domain Users Staff 0 Jun 5 10:11 shared", kNow,
       "shared", true, false, 0, D(2024, 6, 5, 10, 11), ""},
      {"five columns, no links column", "-rw-r--r-- Anna Berg Domain Users Staff 9 Jun 5 10:11 x", kNow, "x", false,
       false, 9, D(2024, 6, 5, 10, 11), ""},
      {"device with a two-column group", "crw-rw---- 1 root tty group 4, 64 Jun 5 10:11 ttyS0", kNow, "ttyS0",
       false, false, 0, D(2024, 6, 5, 10, 11), ""},
      // A date up to 180 days ahead printed without a year (pyftpdlib's habit) is still put last year: the
      // guess stays, and yearGiven says it is one.
      {"35 days ahead without a year", "-rw-r--r--   1 root     root            1 Jul 20 10:00 soon", kNow, "soon",
       false, false, 1, D(2023, 7, 20, 10, 0), ""},
      // DOS / IIS
      {"iis folder", "01-15-21  03:45PM       <DIR>          folder name", kNow, "folder name", true, false, 0,
       D(2021, 1, 15, 15, 45), ""},
      {"iis file 4-digit year 24 h", "01-15-2021  15:45            1234567 file.txt", kNow, "file.txt", false, false,
       1234567, D(2021, 1, 15, 15, 45), ""},
      {"two-digit year 99", "12-31-99  11:59PM                  0 old.txt", kNow, "old.txt", false, false, 0,
       D(1999, 12, 31, 23, 59), ""},
      {"two-digit year 68", "12-31-68  11:59PM                  0 new.txt", kNow, "new.txt", false, false, 0,
       D(2068, 12, 31, 23, 59), ""},
      {"12 AM is midnight", "06-05-24  12:05AM                 10 midnight.txt", kNow, "midnight.txt", false, false,
       10, D(2024, 6, 5, 0, 5), ""},
      {"12 PM is noon", "06-05-24  12:05PM                 10 noon.txt", kNow, "noon.txt", false, false, 10,
       D(2024, 6, 5, 12, 5), ""},
      {"windows dir style", "06/05/2024  03:45 PM             1,234 win dir.txt", kNow, "win dir.txt", false, false,
       1234, D(2024, 6, 5, 15, 45), ""},
      {"iis big file", "06-05-24  10:00AM        68719476736 disc.iso", kNow, "disc.iso", false, false,
       68719476736LL, D(2024, 6, 5, 10, 0), ""},
      {"dos folder with a year-first date", "2024-01-05  10:00AM       <DIR>          BLES00001", kNow, "BLES00001",
       true, false, 0, D(2024, 1, 5, 10, 0), ""},
      {"dos file with a year-first date, 24 h", "2023-11-30  23:59             1048576 backup.bin", kNow,
       "backup.bin", false, false, 1048576, D(2023, 11, 30, 23, 59), ""},
      {"dos year-first with slashes", "2024/02/29  07:05 PM        12 leap.txt", kNow, "leap.txt", false, false, 12,
       D(2024, 2, 29, 19, 5), ""},
      // Wide padding after the size column: the name starts after every blank that follows it.
      {"iis size padded wide", "11-02-17   01:23       1      12", kNow, "12", false, false, 1,
       D(2017, 11, 2, 1, 23), ""},
      {"windows dir style, 34 GB", "10/29/2018  11:46 AM    34,359,738,368  win7.img", kNow, "win7.img", false, false,
       34359738368LL, D(2018, 10, 29, 11, 46), ""},
      // A one-digit month right-aligned by the server, and a one-digit hour.
      {"one-digit month and hour", " 9/23/2018   2:16 PM  <DIR>  bin", kNow, "bin", true, false, 0,
       D(2018, 9, 23, 14, 16), ""},
      {"one-digit day, two-digit year", "12-5-24  09:00AM   7 x.txt", kNow, "x.txt", false, false, 7,
       D(2024, 12, 5, 9, 0), ""},
  };
}

// Every field of the entry is compared for every row, so a parser change that mends one column and
// disturbs another shows up here.
TEST(ListParse, ReadsRealListingLines) {
  for (const LineCase& c : ReadableLines()) {
    // The row's label goes into each failure message, as the line numbers in the loop are the same
    // for all rows.
    SCOPED_TRACE(c.what);
    // A new entry per row keeps values of the previous row from passing as results of this one.
    lp::Entry e;
    // A failed parse ends the test here, since the comparisons below would then look at an entry
    // that was not filled. The rows after it do not run.
    ASSERT_TRUE(lp::ParseLine(c.line, c.now, e)) << c.line;
    EXPECT_EQ(e.name, c.name);
    EXPECT_EQ(e.isFolder, c.folder);
    EXPECT_EQ(e.isLink, c.link);
    EXPECT_EQ(e.size, c.size);
    // Compared as text so that a mismatch prints two readable dates.
    EXPECT_EQ(e.modified.ToIso(), c.modified.ToIso());
    EXPECT_EQ(e.linkTarget, c.target);
  }
}

// Most rows are a readable line with one thing wrong, so that a refusal can be traced to that one
// rule. The neighbours of the limits are here: 9223372036854775808 is one more than the largest
// size read, and 2023-02-29 is a day that exists in 2024 but not in 2023.
TEST(ListParse, RefusesLinesItCannotRead) {
  // The row with a NUL passes its length, 34, by hand: 32 characters up to and with the "a", then
  // the NUL and the "b". Built from the bare literal, the string would end before the NUL and be a
  // valid line named "a".
  const std::vector<std::string> bad = {
      "garbage",
      "550 No files found.",
      "-rw-r--r-- 1 u g 12 Foo 5 10:11 x",                    // no month
      "-rw-r--r-- 1 u g 12 Jun 32 10:11 x",                   // no such day
      "-rw-r--r-- 1 u g 12 Feb 30  2021 x",                   // no such day
      "-rw-r--r-- 1 u g 12 Jun 5 25:00 x",                    // no such hour
      "-rw-r--r-- 1 u g 12 Jun 5 10:61 x",                    // no such minute
      "-rw-r--r-- 1 u g 12 Jun 5 10:11",                      // no name
      "-rw-r--r-- 1 u g 12 Jun 5 10:11   ",                   // name of blanks only
      "-rw-r--r-- 1 u g 1x2 Jun 5 10:11 x",                   // size not a number
      "-rw-r--r-- 1 u g -12 Jun 5 10:11 x",                   // negative size
      "-rw-r--r-- 1 u g 9223372036854775808 Jun 5 10:11 x",   // past 64 bits signed
      "-rw-r--r-- 12 Jun 5 10:11 x",                          // no owner
      "?rw-r--r-- 1 u g 12 Jun 5 10:11 x",                    // unknown type
      "-rw-r--r-Q 1 u g 12 Jun 5 10:11 x",                    // bad permission letter
      "lrwxrwxrwx 1 u g 7 Jun 5 10:11  -> target",            // link without a name
      "-rw-r--r-- 1 u g 1 Jun 5 10:11 " + std::string(260, 'n'),  // name over 259 bytes
      "-rw-r--r-- 1 u g 1 Jun 5 10:11 a\rb",                  // CR inside
      std::string("-rw-r--r-- 1 u g 1 Jun 5 10:11 a\0b", 34), // NUL inside
      "13-01-21  03:45PM       <DIR>          x",             // month 13
      "01-15-21  13:45PM                 12 x",               // 13 PM
      "01-15-21  03:45PM",                                    // nothing after the time
      "01-15-21  03:45PM                 12",                 // no name
      "01-15-21  03:45PM       <FILE>         x",             // neither size nor <DIR>
      "2023-02-29  10:00AM       <DIR>          x",           // no such day
      "2024-13-01  10:00AM       <DIR>          x",           // month 13
      "2024-01/05  10:00AM       <DIR>          x",           // mixed separators
      "9/23-2018  02:16PM       <DIR>          x",             // mixed separators, month first
      "123/23/2018  02:16PM       <DIR>          x",           // a three-digit month
      "9/23/201  02:16PM       <DIR>          x",              // a three-digit year
      "9/23  02:16PM       <DIR>          x",                  // no year
      "drw-r--r 1 u g 0 Jun 5 10:11 x",                       // eight-character permissions
      "-rw-r--r-- 1 a b c d e f 10 Jun 5 10:11 x",            // six owner and group columns
      "rw-r--r-- 1 u g 12 Jun 5 10:11 x",                     // no type letter
      "total 12",
      "",
  };
  // Unlike the readable rows, a failure here does not stop the loop, because nothing after it
  // depends on the result. What the entry holds after a refusal is not tested, so callers should
  // not count on it.
  for (const std::string& line : bad) {
    lp::Entry e;
    EXPECT_FALSE(lp::ParseLine(line, kNow, e)) << line;
  }
}

// What the line said about its date, for callers that must not lean on a guessed year.
TEST(ListParse, KeepsTheDateAsWrittenAndWhatItGave) {
  struct Case {
    std::string line;
    // The date columns as printed, but with each run of blanks between them reduced to one: "Dec
    // 11  2023" is expected back as "Dec 11 2023".
    std::string dateText;
    // False means that the year in modified was worked out from the clock. A two-digit year such
    // as 01-05-24 counts as given, although its century is filled in.
    bool yearGiven;
    // False for a time to the minute and for a date without a time; the zero in the seconds of
    // modified is then a filler and not something the server said.
    bool secondsGiven;
  };
  // Each date form appears with the flags it should set, and where a form can print seconds, there
  // are rows with and without them. The last row adds leading blanks, nine-character permissions
  // and a group with blanks, to show that dateText starts at the date whatever comes before it.
  const Case cases[] = {
      {"drwxr-xr-x  11 user staff 374 Dec 11 21:24 lib", "Dec 11 21:24", false, false},
      {"-rw-r--r--   1 root     root         4096 Dec 11  2023 old", "Dec 11 2023", true, false},
      {"-rw-r--r-- 1 u g 1 Jun  5 10:11:12 sec", "Jun 5 10:11:12", false, true},
      {"-rw-r--r-- 1 user group 12 2024-01-05 10:00 iso.txt", "2024-01-05 10:00", true, false},
      {"-rw-r--r-- 1 user group 12 2024-01-05 10:00:07 iso.txt", "2024-01-05 10:00:07", true, true},
      {"01-05-24  10:00AM       <DIR>          folder", "01-05-24 10:00AM", true, false},
      {"06/05/2024  03:45 PM             1,234 win dir.txt", "06/05/2024 03:45 PM", true, false},
      {"01-05-2024  10:00:30              12 f", "01-05-2024 10:00:30", true, true},
      {"2024-01-05  10:00AM       <DIR>          f", "2024-01-05 10:00AM", true, false},
      {" drw-r--rw 1 anna my group 500 0 Dec 11 21:24 f", "Dec 11 21:24", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    lp::Entry e;
    // The clock has no bearing on the three values checked below, as they come from the text
    // alone; it is passed because ParseLine takes one.
    ASSERT_TRUE(lp::ParseLine(c.line, kNow, e));
    EXPECT_EQ(e.dateText, c.dateText);
    EXPECT_EQ(e.yearGiven, c.yearGiven);
    EXPECT_EQ(e.secondsGiven, c.secondsGiven);
  }
}

// Nine lines go in: three become entries, three are reported as rejected, and three (the total,
// the empty line and the line of blanks) vanish without being counted.
TEST(ListParse, ListingKeepsOrderAndCountsWhatItSkips) {
  std::string data;
  // ParseLine refuses a "total" line when given one by itself, so ParseListing has to set it apart
  // from real refusals; otherwise each such listing would report a rejected line.
  data += "total 24\r\n";
  data += "drwxr-xr-x   2 root     root         4096 Jun 05 10:11 b-folder\r\n";
  data += "\r\n";
  data += "this line is not a listing line\r\n";
  data += "-rw-r--r--   1 root     root           10 Jun 05 10:11 a-file\n";  // LF only
  // Too long as a line: the 10001 letters alone pass the limit of 10000 bytes that
  // LinesUpToTheCapAreRead pins down.
  data += "-rw-r--r--   1 root     root           10 Jun 05 10:11 " + std::string(10001, 'x') + "\r\n";
  // Well within the line limit but with a name of 300 bytes, over the 259 allowed, so this one is
  // turned down for its name.
  data += "-rw-r--r--   1 root     root           10 Jun 05 10:11 " + std::string(300, 'y') + "\r\n";
  data += "   \r\n";
  // The last line counts even though no line end follows it; a listing that stops right after a
  // name is read in full.
  data += "-rw-r--r--   1 root     root           11 Jun 05 10:11 last-no-newline";
  lp::Result r = lp::ParseListing(data, kNow);
  // Stops the test on a wrong count, because the lines below index into the vector.
  ASSERT_EQ(r.entries.size(), 3u);
  EXPECT_EQ(r.entries[0].name, "b-folder");
  EXPECT_TRUE(r.entries[0].isFolder);
  EXPECT_EQ(r.entries[1].name, "a-file");
  EXPECT_EQ(r.entries[2].name, "last-no-newline");
  EXPECT_EQ(r.entries[2].size, 11);
  // The prose line, the over-long line, the over-long name: raw, in order.
  ASSERT_EQ(r.rejected.size(), 3u);
  // Rejected lines come back without their line end but otherwise unchanged, so they can be shown
  // to a user as the server sent them.
  EXPECT_EQ(r.rejected[0], "this line is not a listing line");
  EXPECT_EQ(r.rejected[1], "-rw-r--r--   1 root     root           10 Jun 05 10:11 " + std::string(10001, 'x'));
  EXPECT_EQ(r.rejected[2], "-rw-r--r--   1 root     root           10 Jun 05 10:11 " + std::string(300, 'y'));
  EXPECT_EQ(r.skipped, 3);
}

// One CR directly before the LF is taken as part of the line end. With "name\r\r\n" the first CR
// therefore stays in the line, and a line with a CR in its name is refused.
TEST(ListParse, AnotherCrBeforeTheLineEndIsNotPartOfAName) {
  lp::Result r = lp::ParseListing("-rw-r--r-- 1 u g 1 Jun 5 10:11 name\r\r\n", kNow);
  EXPECT_TRUE(r.entries.empty());
  ASSERT_EQ(r.rejected.size(), 1u);
  // The remaining CR is kept in the reported text, which is how the reason for the refusal can be
  // seen.
  EXPECT_EQ(r.rejected[0], "-rw-r--r-- 1 u g 1 Jun 5 10:11 name\r");
  EXPECT_EQ(r.skipped, 1);
}

// A name holding a lone CR (ASCII-mode transfers would split it into two lines, the second a phantom
// entry): the line stays whole and is reported.
TEST(ListParse, ALoneCrStaysInsideItsLine) {
  // Both halves read as valid lines by themselves. A parser that split at the CR would report
  // files "a" and "phantom" and reject nothing, which is why the entry count below is the telling
  // check.
  const std::string crName = "-rw-r--r-- 1 u g 5 Jun 5 10:11 a\r-rw-r--r-- 1 u g 6 Jun 5 10:11 phantom";
  // One listing mixes CR LF, a bare LF and a final CR without LF, so each ending is met next to
  // the others.
  lp::Result r = lp::ParseListing("-rw-r--r-- 1 u g 1 Jun 5 10:11 before\r\n" + crName + "\r\n" +
                                      "-rw-r--r-- 1 u g 2 Jun 5 10:11 after\n" + "-rw-r--r-- 1 u g 3 Jun 5 10:11 end\r",
                                  kNow);
  ASSERT_EQ(r.entries.size(), 2u);
  EXPECT_EQ(r.entries[0].name, "before");
  EXPECT_EQ(r.entries[1].name, "after");
  // A CR with no LF after it, at the very end, is no line end either.
  const std::vector<std::string> rejected = {crName, "-rw-r--r-- 1 u g 3 Jun 5 10:11 end\r"};
  // Comparing whole vectors checks the number, the order and the bytes of the rejected lines at
  // once.
  EXPECT_EQ(r.rejected, rejected);
  EXPECT_EQ(r.skipped, 2);
}

// The limit is 10000 bytes for the line without its line end: atCap is still read when CR LF
// follows it in a listing.
TEST(ListParse, LinesUpToTheCapAreRead) {
  // The padding goes into the owner column, so the name stays "ok" and the limit on names cannot
  // be what refuses the longer line. The head has 13 bytes and the tail 19, which leaves 9968
  // letters for the line at the cap.
  const std::string head = "-rw-r--r-- 1 ", tail = " g 1 Jun 5 10:11 ok";
  const std::string atCap = head + std::string(10000 - head.size() - tail.size(), 'o') + tail;
  ASSERT_EQ(atCap.size(), 10000u);
  lp::Entry e;
  ASSERT_TRUE(lp::ParseLine(atCap, kNow, e));
  EXPECT_EQ(e.name, "ok");
  const std::string overCap = head + std::string(10001 - head.size() - tail.size(), 'o') + tail;
  EXPECT_FALSE(lp::ParseLine(overCap, kNow, e));
  lp::Result r = lp::ParseListing(atCap + "\r\n" + overCap + "\r\n", kNow);
  EXPECT_EQ(r.entries.size(), 1u);
  ASSERT_EQ(r.rejected.size(), 1u);
  EXPECT_EQ(r.rejected[0], overCap);
  EXPECT_EQ(r.skipped, 1);
}

// File time counts steps of 100 nanoseconds from 1601-01-01, so one second is 10000000 ticks.
// Dates before that start give 0 ticks, the same number as the start itself; a caller cannot tell
// the two apart from the result.
TEST(ListParse, FileTimeRoundTrip) {
  struct Case {
    DateTime t;
    std::uint64_t ticks;
  };
  // The first and the last row are the ends of the range that converts both ways. The row for 1970
  // is 11644473600 seconds times 10000000.
  const Case cases[] = {
      {D(1601, 1, 1), 0},
      {D(1970, 1, 1), 116444736000000000ULL},
      {D(2024, 6, 5, 10, 11, 12), 133620558720000000ULL},
      {D(9999, 12, 31, 23, 59, 59), 2650467743990000000ULL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.t.ToIso());
    EXPECT_EQ(lp::ToFileTime(c.t), c.ticks);
    EXPECT_EQ(lp::FromFileTime(c.ticks), c.t);
  }
  // Sub-second ticks are dropped.
  EXPECT_EQ(lp::FromFileTime(116444736000000000ULL + 9999999), D(1970, 1, 1));
  // What a calendar cannot show.
  EXPECT_EQ(lp::ToFileTime(D(1600, 12, 31, 23, 59, 59)), 0u);
  // Going back, a count that no date can show gives the zero date: here one with the top bit set,
  // and below one that lies a single second past the end of the year 9999.
  EXPECT_TRUE(lp::FromFileTime(0x8000000000000000ULL).IsZero());
  EXPECT_TRUE(lp::FromFileTime(2650467743990000000ULL + 10000000).IsZero());
  // The zero date (1899-12-30) itself has a file time.
  EXPECT_EQ(lp::FromFileTime(lp::ToFileTime(DateTime::Zero())), DateTime::Zero());
}

}  // namespace
