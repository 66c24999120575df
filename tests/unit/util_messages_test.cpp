// Filling message templates: the English a template gives must be what the program always wrote, whatever
// the parts bring in.
#include <gtest/gtest.h>

#include "util/messages.h"

namespace {

TEST(MessagesTest, FillPutsEachPartInItsPlaceOnce) {
  struct Case {
    const char* text;
    std::vector<std::string> args;
    std::string want;
  };
  const Case cases[] = {
      {"Failed %1: %2", {"/dev_hdd0/a", "not found on the console"}, "Failed /dev_hdd0/a: not found on the console"},
      {"%2 before %1", {"one", "two"}, "two before one"},
      {"%1 and %1", {"x"}, "x and x"},
      // What a part brings in is never read again: a name holding "%2" stays as it is.
      {"Downloading %1 (%2)", {"/x/%2%n.dat", "1 MB"}, "Downloading /x/%2%n.dat (1 MB)"},
      // A placeholder without a part, a lone or trailing "%", and %0 or %a are text.
      {"%1 of %2", {"3"}, "3 of %2"},
      {"100% done %", {}, "100% done %"},
      {"%0 %a %", {"x"}, "%0 %a %"},
      {"", {"x"}, ""},
  };
  for (const Case& c : cases) {
    std::string got;
    switch (c.args.size()) {
      case 0:
        got = util::Fill(c.text, {});
        break;
      case 1:
        got = util::Fill(c.text, {c.args[0]});
        break;
      default:
        got = util::Fill(c.text, {c.args[0], c.args[1]});
        break;
    }
    EXPECT_EQ(got, c.want) << c.text;
    EXPECT_EQ(util::FillFrom(c.text, c.args, nullptr), c.want) << c.text;
  }
}

TEST(MessagesTest, FillNGivesTheCountAndLeavesOtherPartsAlone) {
  EXPECT_EQ(util::FillN("%n files already updated", 3), "3 files already updated");
  EXPECT_EQ(util::FillN("Kept %n replaced copies as versions in %1", 12, {"/b/%n"}),
            "Kept 12 replaced copies as versions in /b/%n");
  EXPECT_EQ(util::FillN("%n byte", 1), "1 byte");
  EXPECT_EQ(util::FillN("%n bytes", -1), "-1 bytes");
  // Without a count %n is text.
  EXPECT_EQ(util::Fill("%n files", {}), "%n files");
  const std::string count = "7";
  EXPECT_EQ(util::FillFrom("%n of %1", {"x"}, &count), "7 of x");
}

TEST(MessagesTest, TheMarkersAreTheTextItself) {
  constexpr const char* marked = TS_NOOP("Messages", "Completed.");
  EXPECT_STREQ(marked, "Completed.");
  EXPECT_STREQ(TS_N_NOOP("Messages", "%n files"), "%n files");
}

// A message kept as it was made says in English exactly what Fill would have made of it; its template, its
// parts (values and messages of their own) and its count stay apart for whoever shows it.
TEST(MessagesTest, AMessageKeepsItsTemplateAndPartsAndSaysWhatFillWouldSay) {
  using util::Message;
  const Message reason = Message::OfN("the console lists it empty, but it held %n files at the last sync", 2);
  const Message line = Message::Of("Skipping %1: %2", {Message::Value("/dev_hdd0/a: b/"), reason});
  EXPECT_EQ(line.English(), util::Fill("Skipping %1: %2", {"/dev_hdd0/a: b/", reason.English()}));
  EXPECT_EQ(line.English(), "Skipping /dev_hdd0/a: b/: the console lists it empty, but it held 2 files at the last sync");
  ASSERT_EQ(line.parts().size(), 2u);
  EXPECT_EQ(line.kind(), Message::Kind::Template);
  EXPECT_EQ(line.parts()[0].kind(), Message::Kind::Value);
  EXPECT_EQ(line.parts()[1].count(), 2);
  // What a value brings in is never read as a placeholder; a placeholder without its part stays.
  EXPECT_EQ(Message::Of("Failed %1: %2", {Message::Value("%2 100%")}).English(), "Failed %2 100%: %2");
  // A message without parts is its text; composed English and values are as they came.
  EXPECT_EQ(Message("Completed.").English(), "Completed.");
  EXPECT_EQ(Message::Composed("FtpGetFile: 550 No (not found on the console)").kind(), Message::Kind::Composed);
  EXPECT_TRUE(Message::Composed("").empty());
  EXPECT_FALSE(Message::Of("%1", {Message::Value("")}).empty());
}

}  // namespace
