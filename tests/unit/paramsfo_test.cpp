// clsPARAMSFO against images and XML files built here byte by byte.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <QByteArray>
#include <QString>
#include <QXmlStreamReader>

#include "paramsfo/clsPARAMSFO.h"

namespace {

namespace fs = std::filesystem;

// Low byte first, whatever the host's own byte order. 258 is 0x102 and gives 02 01 00 00. The
// braces pick the string constructor that takes a list of characters, so zero bytes are kept as
// content and the result is four characters long for any value.
std::string Le32(std::uint32_t v) {
  return std::string{static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF),
                     static_cast<char>((v >> 16) & 0xFF), static_cast<char>((v >> 24) & 0xFF)};
}
// Same order as Le32 in two bytes. Bits above the sixteenth are dropped, so key offsets passed
// here have to stay below 65536.
std::string Le16(std::uint32_t v) { return std::string{static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)}; }
// Takes ints so that values such as 0xFF can be listed without a cast at each use; the cast here
// maps them to a char. Zeros are appended like other bytes.
std::string Bytes(std::initializer_list<int> list) {
  std::string s;
  for (int b : list) s.push_back(static_cast<char>(b));
  return s;
}

// One field as a test wants it in the image. Build turns a vector of these into index entries,
// keys and value areas in the order given, without sorting, so a field's position in the vector
// plus one is the number by which clsPARAMSFO addresses it.
struct Spec {
  std::string name;
  // Format code as it goes into the index entry: 0 is utf8-S (text without a closing NUL), 2 is
  // utf8, 4 is int32. Other codes can be given on purpose, as the XML refusal test does with 1.
  int type;
  // Width in bytes of the field's value area. It also decides where the next field's value starts,
  // because Build adds these widths up to get the value offsets.
  int maxLen;
  std::string raw;  // the value's bytes; padded with NULs (or cut) to maxLen
};

// A field's value area as the image holds it.
std::string Area(const Spec& f) {
  // Cut first, then pad: "SD" with maxLen 4 becomes SD and two NULs, while "TOOL" with maxLen 4
  // fills the area and leaves no NUL at all. The result is maxLen bytes long in both cases.
  std::string a = f.raw.substr(0, static_cast<std::size_t>(f.maxLen));
  a.resize(static_cast<std::size_t>(f.maxLen), '\0');
  return a;
}

// A PARAM.SFO image in the console's layout. pad < 0: NULs after the keys up to a 4-byte boundary;
// otherwise exactly pad NULs (what odd files do).
struct Layout {
  // The finished bytes. Tests that patch them replace bytes one for one, so that dataStart and
  // valueOffset keep pointing at the same values.
  std::string image;
  std::size_t dataStart = 0;
  std::vector<std::size_t> valueOffset;  // relative to dataStart
};
// Collects the three variable parts (16-byte index entries, NUL-terminated keys, value areas) in
// one pass and puts the 20-byte header before them at the end, when the sizes are known. For
// CATEGORY and TITLE the keys start at 20 + 32 = 52 and take 9 + 6 = 15 bytes; they end at 67, so
// one NUL of padding puts the values at 68. A countField other than 0 is written in place of the
// real number of entries.
Layout Build(const std::vector<Spec>& fields, int pad = -1, std::uint32_t countField = 0) {
  Layout out;
  const std::size_t n = fields.size();
  std::string entries, keys, data;
  std::uint32_t keyOffset = 0, valueOffset = 0;
  for (const Spec& f : fields) {
    // The console counts a utf8 text's NUL; a utf8-S text has none.
    const auto text = static_cast<std::uint32_t>(f.raw.size()) + (f.type == 0 ? 0u : 1u);
    // An int32 uses its full width. A text's count is held to the area: "TOOL" would need 5 bytes
    // with its NUL but gets 4 in an area of 4.
    std::uint32_t used = f.type == 4 ? static_cast<std::uint32_t>(f.maxLen)
                                     : std::min<std::uint32_t>(text, static_cast<std::uint32_t>(f.maxLen));
    // Layout of an entry, which the tests index by hand: key offset at +0 (two bytes), the
    // constant 4 at +2, format code at +3, used length at +4, maximum length at +8, value offset
    // at +12.
    entries += Le16(keyOffset) + Bytes({4, f.type}) + Le32(used) + Le32(static_cast<std::uint32_t>(f.maxLen)) +
               Le32(valueOffset);
    out.valueOffset.push_back(valueOffset);
    // The character '\0' is appended as a real byte; a "\0" literal in its place would append
    // nothing and run the keys together.
    keys += f.name + '\0';
    data += Area(f);
    keyOffset += static_cast<std::uint32_t>(f.name.size() + 1);
    valueOffset += static_cast<std::uint32_t>(f.maxLen);
  }
  const std::size_t keyStart = 20 + 16 * n;
  // The outer % 4 turns a padding of 4 into 0 when the keys already end on a boundary. An explicit
  // pad is taken as it is and may leave the values unaligned.
  std::size_t padding = pad >= 0 ? static_cast<std::size_t>(pad) : (4 - (keyStart + keys.size()) % 4) % 4;
  out.dataStart = keyStart + keys.size() + padding;
  // The explicit length 4 is needed because the signature begins with NUL; without it the string
  // would be empty. Fixed positions that follow from this order: key table start at 8, data table
  // start at 12, entry count at 16.
  out.image = std::string("\0PSF", 4) + Bytes({1, 1, 0, 0}) + Le32(static_cast<std::uint32_t>(keyStart)) +
              Le32(static_cast<std::uint32_t>(out.dataStart)) +
              Le32(countField ? countField : static_cast<std::uint32_t>(n)) + entries + keys +
              std::string(padding, '\0') + data;
  return out;
}

// An EBOOT-style container: header with eight member offsets, the PARAM.SFO first, then an icon.
std::string Pbp(const std::string& sfo, const std::string& icon = "\x89PNG-icon-bytes") {
  // 8 bytes here and eight offsets of 4 bytes make the 40-byte header, which is why the first
  // member starts at 40. The other seven offsets all hold the end of the PARAM.SFO, so the second
  // offset is what bounds the embedded image.
  std::string h = std::string("\0PBP", 4) + Bytes({0, 0, 1, 0});
  const std::uint32_t start = 40, next = start + static_cast<std::uint32_t>(sfo.size());
  h += Le32(start);
  for (int i = 0; i < 7; ++i) h += Le32(next);
  return h + sfo + icon;
}

// A directory of its own for each test or loop round, removed with its contents when the object
// goes out of scope. Declare it before reading back anything written there, and keep it alive as
// long as a path from it is in use.
class TempDir {
 public:
  TempDir() {
    std::string base = (fs::temp_directory_path() / "paramsfo-test-XXXXXX").string();
    // mkdtemp writes the generated name over the X's in place, hence the modifiable base.data(),
    // and base holds the real path only after the call. Without a directory no test here could
    // mean anything, so the run stops.
    if (!mkdtemp(base.data())) std::abort();
    dir_ = base;
  }
  ~TempDir() {
    std::error_code ec;
    // The error_code overload reports a failure through ec instead of throwing, which a destructor
    // must not do.
    fs::remove_all(dir_, ec);
  }
  // An empty name gives the directory itself with a trailing separator; several tests use that as
  // a path that exists but is a folder.
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  // Returns the path so that a call can stand directly as the argument of filename(). The stream
  // is closed when the function returns, so the bytes are in the file before the caller opens it.
  // An existing file of that name is replaced.
  std::string Write(const std::string& name, const std::string& bytes) const {
    std::ofstream out(Path(name), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return Path(name);
  }
  // A file that cannot be opened reads as an empty string, so a comparison with non-empty bytes
  // also fails when the file is missing.
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

 private:
  fs::path dir_;
};

// The fields of a typical save: int32, utf8 with CATEGORY, a long title.
std::vector<Spec> SaveFields() {
  // Tests depend on this order and on the count of seven: TITLE is field 6 (index 5 in
  // valueOffset) and PARENTAL_LEVEL is field 4. The sizes matter as well: the index ends at 132,
  // the keys take 79 bytes up to 211, one NUL follows, and the values start at 212.
  return {
      {"ACCOUNT_ID", 0, 16, "0000000000000000"},
      {"ATTRIBUTE", 4, 4, Le32(8)},
      {"CATEGORY", 2, 4, "SD"},
      {"PARENTAL_LEVEL", 4, 4, Le32(3)},
      {"SAVEDATA_DIRECTORY", 2, 64, "BLUS12345-AUTOSAVE"},
      {"TITLE", 2, 128, "Caf\xC3\xA9 \xE2\x80\x94 Saga"},
      {"TITLE_ID", 2, 16, "BLUS12345"},
  };
}

// Reads the used length straight from the image bytes, independently of what clsPARAMSFO reports.
// index1 counts from 1. Only the low two bytes are read, which covers lengths up to 65535.
std::size_t UsedLength(const std::string& image, int index1) {
  const std::size_t e = 20 + 16 * static_cast<std::size_t>(index1 - 1) + 4;
  return static_cast<unsigned char>(image[e]) | static_cast<unsigned char>(image[e + 1]) << 8;
}

// ---- loading ----

TEST(ParamSfoLoad, FindsTheValuesWhateverTheKeyPadding) {
  // The last name's length sets how many NULs pad the key table: 3, 2, 1, 0. With the header's data table
  // start cleared the start is found by the search alone.
  for (const std::string last : {"A", "AB", "ABC", "ABCD"}) {
    for (bool withCategory : {true, false}) {
      // Without CATEGORY the index is 16 bytes shorter and 9 key bytes fall away, so the same four
      // names give 0, 3, 2 and 1 bytes of padding. Both ways of recognising the first value
      // therefore meet each padding.
      for (bool headerKnowsStart : {true, false}) {
        std::vector<Spec> fields;
        if (withCategory) fields.push_back({"CATEGORY", 2, 4, "GD"});
        fields.push_back({"TITLE", 2, 32, "My Game"});
        fields.push_back({last, 4, 4, Le32(77)});
        Layout l = Build(fields);
        // Bytes 12 to 15 are the data table start. Four bytes replace four, so nothing behind them
        // moves.
        if (!headerKnowsStart) l.image.replace(12, 4, Le32(0));
        TempDir dir;
        clsPARAMSFO s;
        s.filename(dir.Write("PARAM.SFO", l.image));
        SCOPED_TRACE(last + (withCategory ? " with CATEGORY" : " judged by TITLE") +
                     (headerKnowsStart ? "" : ", searched"));
        ASSERT_EQ(s.count(), static_cast<int>(fields.size()));
        EXPECT_FALSE(s.IsSFX);
        EXPECT_EQ(s.RawImage(), l.image);
        // value() returns the whole area including its padding: 7 characters and 25 NULs for a
        // maximum of 32. ValueTrim is the call that drops them.
        EXPECT_EQ(s.value("TITLE"), u"My Game" + std::u16string(25, u'\0'));
        EXPECT_EQ(s.ValueNumber(last), 77);
        if (withCategory) {
          EXPECT_EQ(s.ValueTrim("CATEGORY"), u"GD");
        }
        // The data position found is the real one: a new title lands exactly in its area.
        s.value("TITLE", u"Zed");
        // TITLE is the second field when CATEGORY is there and the first otherwise. The comparison
        // uses Build's own offsets, so a position that was misjudged by even one byte fails here
        // although reading alone might look right.
        EXPECT_EQ(s.RawImage().substr(l.dataStart + l.valueOffset[withCategory ? 1 : 0], 4), std::string("Zed\0", 4));
        EXPECT_EQ(s.RawImage().size(), l.image.size());
      }
    }
  }
}

// Here Build leaves the header's data table start in place and aligned, in contrast to the next
// test, which clears it for a similar CATEGORY.
TEST(ParamSfoLoad, AStandardHeaderPlacesValuesTheJudgementWouldMisplace) {
  // A CATEGORY of another shape, or no CATEGORY and an empty first TITLE: the search would take a later,
  // wrong position; the standard header says where the values are.
  for (const std::string last : {"A", "AB", "ABC", "ABCD"}) {
    for (const Spec& head : {Spec{"CATEGORY", 2, 4, "TOOL"}, Spec{"CATEGORY", 2, 4, "gd"}, Spec{"TITLE", 2, 8, ""}}) {
      std::vector<Spec> fields = {head, {"VERSION", 2, 8, "01.00"}, {last, 4, 4, Le32(77)}};
      TempDir dir;
      clsPARAMSFO s;
      s.filename(dir.Write("PARAM.SFO", Build(fields).image));
      SCOPED_TRACE(last + " after " + head.name + "=" + head.raw);
      // The whole area is compared, so the value must be right to the byte: TOOL without a NUL, gd
      // with two NULs, or eight NULs for the empty title.
      EXPECT_EQ(s.ValueText(1), Area(head));
      EXPECT_EQ(s.ValueTrim("VERSION"), u"01.00");
      EXPECT_EQ(s.ValueNumber(last), 77);
    }
  }
}

TEST(ParamSfoLoad, WithoutAStandardHeaderAnUndecidedSearchEndsThirtyTwoBytesOn) {
  // The title hides a "GD" behind 36 letters. With the values starting at 68 the title starts at
  // 72 and that "GD" lies at 108, outside the stretch of 32 bytes after the keys, so it must not
  // be taken for a CATEGORY.
  Layout l = Build({{"CATEGORY", 2, 4, "TOOL"}, {"TITLE", 2, 40, std::string(36, 'x') + "GD"}});
  l.image.replace(12, 4, Le32(0));
  TempDir dir;
  clsPARAMSFO s;
  s.filename(dir.Write("odd.sfo", l.image));
  // End of the key table: header 20, two entries 32, CATEGORY and its NUL 9, TITLE and its NUL 6,
  // together 67. The values are then taken to start at 99, which is inside the run of x's, so
  // CATEGORY reads as four of them.
  const std::size_t K = 20 + 32 + 9 + 6;
  EXPECT_EQ(s.ValueText("CATEGORY"), l.image.substr(K + 32, 4));
}

TEST(ParamSfoLoad, SearchesPastOddPaddingUpToThirtyTwoBytes) {
  std::vector<Spec> fields = {{"CATEGORY", 2, 4, "HG"}, {"TITLE", 2, 16, "Odd"}};
  // The keys end at 67, so these paddings put the values at 72, 74, 98 and 99. 32 is the far end
  // of the range, the same position at which an undecided search stops. Build writes the real
  // start into the header here as well.
  for (int pad : {5, 7, 31, 32}) {
    TempDir dir;
    clsPARAMSFO s;
    s.filename(dir.Write("odd.sfo", Build(fields, pad).image));
    SCOPED_TRACE(pad);
    EXPECT_EQ(s.ValueTrim("CATEGORY"), u"HG");
    EXPECT_EQ(s.ValueTrim("TITLE"), u"Odd");
  }
}

TEST(ParamSfoLoad, ReadsThePsfInsideAPbpContainerLikeTheStandaloneFile) {
  Layout l = Build(SaveFields());
  TempDir dir;
  // The same image loaded bare and boxed; field by field the two objects must agree, so that code
  // which uses a field need not care where the image came from.
  clsPARAMSFO alone, boxed;
  alone.filename(dir.Write("PARAM.SFO", l.image));
  boxed.filename(dir.Write("EBOOT.PBP", Pbp(l.image)));
  ASSERT_EQ(boxed.count(), 7);
  EXPECT_EQ(boxed.RawImage(), l.image);  // just the embedded image, not the icon after it
  for (int i = 1; i <= 7; ++i) {
    EXPECT_EQ(boxed.Name(i), alone.Name(i));
    EXPECT_EQ(boxed.ValueText(i), alone.ValueText(i));
    EXPECT_EQ(boxed.size(i), alone.size(i));
    EXPECT_EQ(boxed.DataType(i), alone.DataType(i));
  }
  // The object keeps the container's path, which is what later lets Save refuse to write a bare
  // image over it.
  EXPECT_EQ(boxed.filename(), dir.Path("EBOOT.PBP"));
}

TEST(ParamSfoLoad, AcceptsTheVariantThatStartsWithASpaceAndTurnsEverySpaceIntoNul) {
  // The title contains a space on purpose. The replacement is one byte for one byte, so no offset
  // moves, and CATEGORY behind the title is still found in its place.
  std::string image = Build({{"TITLE", 2, 16, "Two words"}, {"CATEGORY", 2, 4, "GD"}}).image;
  image[0] = ' ';
  TempDir dir;
  clsPARAMSFO s;
  s.filename(dir.Write("spaced.sfo", image));
  ASSERT_EQ(s.count(), 2);
  EXPECT_EQ(s.Name(1), "TITLE");
  // The space inside the title becomes a NUL, so the 9 text bytes now hold an embedded NUL and 7
  // padding NULs complete the 16. A trimmed read of this title would end after "Two".
  EXPECT_EQ(s.ValueText("TITLE"), std::string("Two\0words", 9) + std::string(7, '\0'));
  EXPECT_EQ(s.ValueTrim("CATEGORY"), u"GD");
  EXPECT_EQ(s.RawImage().find(' '), std::string::npos);
  EXPECT_EQ(s.RawImage()[0], '\0');
}

TEST(ParamSfoLoad, UsesOnlyTheLowByteOfTheEntryCount) {
  // 258 = 0x102 entries claimed, two present: read as two.
  Layout l = Build({{"CATEGORY", 2, 4, "GD"}, {"TITLE", 2, 8, "Wrap"}}, -1, 258);
  TempDir dir;
  clsPARAMSFO s;
  s.filename(dir.Write("wrap.sfo", l.image));
  ASSERT_EQ(s.count(), 2);
  EXPECT_EQ(s.ValueTrim(2), u"Wrap");
}

TEST(ParamSfoLoad, ReadsTypeAndTheLowSixteenBitsOfTheMaximumLength) {
  Layout l = Build({{"CATEGORY", 2, 4, "GD"}, {"WIDE", 0, 3, "abc"}});
  std::string image = l.image;
  // The second entry starts at 20 + 16 and its maximum length at +8, so +10 is the third byte of
  // that number.
  image[20 + 16 + 10] = 0x01;  // maximum length 0x00010003: the reader takes 3
  TempDir dir;
  clsPARAMSFO s;
  s.filename(dir.Write("wide.sfo", image));
  EXPECT_EQ(s.size("WIDE"), 3);
  EXPECT_EQ(s.DataType("WIDE"), 0);
  EXPECT_EQ(s.value("WIDE"), u"abc");
}

TEST(ParamSfoLoad, AddressesFieldsByNumberNumericTextOrExactName) {
  TempDir dir;
  clsPARAMSFO s;
  s.filename(dir.Write("PARAM.SFO", Build(SaveFields()).image));
  EXPECT_EQ(s.Name(2), "ATTRIBUTE");
  EXPECT_EQ(s.Name("2"), "ATTRIBUTE");
  // Blanks around a number are ignored when the text is taken as a field number.
  EXPECT_EQ(s.Name(" 2 "), "ATTRIBUTE");
  EXPECT_EQ(s.Name("TITLE"), "TITLE");
  // Names are compared by letter case and in full: neither "title" nor a longer name ending in
  // TITLE finds the field.
  EXPECT_EQ(s.Name("title"), "");
  EXPECT_EQ(s.Name("SUBTITLE"), "");
  // Numbers just outside 1 to 7, a negative one, one above 255 and an empty text. Each getter
  // answers with an empty string or 0, so callers may ask for a field that is not there without
  // checking first.
  for (const SfoItem& outside : {SfoItem(0), SfoItem(8), SfoItem(-1), SfoItem("300"), SfoItem("")}) {
    EXPECT_EQ(s.Name(outside), "");
    EXPECT_EQ(s.ValueText(outside), "");
    EXPECT_EQ(s.value(outside), u"");
    EXPECT_EQ(s.ValueTrim(outside), u"");
    EXPECT_EQ(s.ValueNumber(outside), 0);
    EXPECT_EQ(s.size(outside), 0);
    EXPECT_EQ(s.DataType(outside), 0);
  }
}

TEST(ParamSfoLoad, DecodesNumbersAndTexts) {
  TempDir dir;
  clsPARAMSFO s;
  s.filename(dir.Write("n.sfo", Build({{"CATEGORY", 2, 4, "GD"},
                                        {"ONE", 4, 4, Bytes({1, 0, 0, 0})},
                                        {"ALL", 4, 4, Bytes({0xFF, 0xFF, 0xFF, 0xFF})},
                                        {"SHORT", 4, 2, Bytes({0x34, 0x12})},
                                        {"TEXT", 2, 24, "  Caf\xC3\xA9\r\nx \xE2\x82\xAC  "},
                                        {"RAW", 0, 4, std::string("ab\0c", 4)}})
                                      .image));
  EXPECT_EQ(s.value("ONE"), u"1");
  EXPECT_EQ(s.ValueNumber("ONE"), 1);
  // All 32 bits set reads as 4294967295 and not as -1: an int32 field is treated as unsigned, so
  // the result type has to be wider than 32 bits.
  EXPECT_EQ(s.ValueNumber("ALL"), 4294967295LL);
  EXPECT_EQ(s.value("ALL"), u"4294967295");
  // Two bytes are combined low byte first as well: 0x34 + 0x12 * 256 = 4660.
  EXPECT_EQ(s.ValueNumber("SHORT"), 0x1234);
  EXPECT_EQ(s.value("SHORT"), u"\x34\x12");  // not four bytes wide: the raw value
  // value() decodes UTF-8 and turns CR LF into a single LF but keeps blanks and padding. The text
  // takes 16 of 24 bytes, which leaves the 8 NULs expected here.
  EXPECT_EQ(s.value("TEXT"), u"  Caf\u00e9\nx \u20ac  " + std::u16string(8, u'\0'));
  EXPECT_EQ(s.ValueTrim("TEXT"), u"Caf\u00e9\nx \u20ac");
  EXPECT_EQ(s.value("RAW"), std::u16string(u"ab\0c", 4));
  // ValueTrim ends at the first NUL, so the c behind it is lost; value() above keeps both. For
  // fields with binary content only value() or ValueText is complete.
  EXPECT_EQ(s.ValueTrim("RAW"), u"ab");
  // TrimNull cuts at the NUL and nothing else: the blanks around the a stay, unlike with
  // ValueTrim.
  EXPECT_EQ(clsPARAMSFO::TrimNull(std::string(" a \0b", 5)), " a ");
}

// ---- the XML form ----

const char* const kXml =
    "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\"?>\r\n"
    "<paramsfo add_hidden=\"false\">\r\n"
    "\t\t<PARAM Key=\"TITLE\" FMT=\"utf8\" Max_Len=\"128\">Tom &AMP; Jerry &lt;3&GT; &quot;q&quot; &circ;&TILDE;"
    " &mdash; &Ndash; &amp;amp;</Param>  \r\n"
    "  <param key=\"PARENTAL_LEVEL\" fmt=\"INT32\" max_len=\"4\">42abc</param>\r\n"
    "  <param key=\"Lines\" fmt=\"utf8\" max_len=\"12.7\">a\nb</param>\r\n"
    "  <param key=\"BROKEN\" fmt=\"utf8\"\r\n max_len=\"4\">x</param>\r\n"
    "  <param key=\"EMPTY\" fmt=\"whatever\" max_len=\"8\"></param>\r\n"
    "</paramsfo>\r\n\r\n";

// kXml packs the tolerated deviations into one file: tabs and trailing blanks, tag, attribute and
// entity names in mixed case, a number followed by letters, a fractional length and an unknown
// format name.
TEST(ParamSfoXml, ReadsParamLinesWithTabsMixedCaseAndEntities) {
  TempDir dir;
  clsPARAMSFO s;
  s.filename(dir.Write("PARAM.SFX", kXml));  // the extension compares in any letter case
  EXPECT_TRUE(s.IsSFX);
  // Loading the XML form fills the fields only. There is no binary image until AddField or
  // RebuildImage makes one, and Save depends on that difference.
  EXPECT_TRUE(s.RawImage().empty());
  ASSERT_EQ(s.count(), 4);  // the line broken in two is not a field
  EXPECT_EQ(s.Name(1), "TITLE");
  EXPECT_EQ(s.DataType(1), 2);
  EXPECT_EQ(s.size(1), 128);
  // Entities are decoded once: &amp;amp; becomes &amp; and is not decoded again to a bare
  // ampersand.
  EXPECT_EQ(s.ValueText(1), "Tom & Jerry <3> \"q\" ^~ \xE2\x80\x94 \xE2\x80\x93 &amp;");
  EXPECT_EQ(s.value(1), u"Tom & Jerry <3> \"q\" ^~ \u2014 \u2013 &amp;");
  EXPECT_EQ(s.DataType("PARENTAL_LEVEL"), 4);
  EXPECT_EQ(s.ValueNumber("PARENTAL_LEVEL"), 42);
  EXPECT_EQ(s.value("PARENTAL_LEVEL"), u"42");
  EXPECT_EQ(s.Name(3), "Lines");
  // 12.7 is rounded to 13, not cut to 12.
  EXPECT_EQ(s.size("Lines"), 13);
  // In a file with CR LF line ends, a lone line feed inside a value is stored as CR LF. value()
  // folds it back to one LF, so only the raw text shows the difference.
  EXPECT_EQ(s.ValueText("Lines"), "a\r\nb");
  EXPECT_EQ(s.value("Lines"), u"a\nb");
  EXPECT_EQ(s.Name(4), "EMPTY");
  // A format name that is not known falls back to utf8, code 2.
  EXPECT_EQ(s.DataType("EMPTY"), 2);
  EXPECT_EQ(s.ValueText("EMPTY"), "");
}

TEST(ParamSfoXml, KeepsAtMost255FieldsAndCountsOnlyThose) {
  std::string xml;
  // 300 entries against a limit of 255, the largest count that the low byte of the image's entry
  // count can express. Entries after the 255th are dropped, not wrapped round to the start.
  for (int i = 1; i <= 300; ++i) xml += "<param key=\"K" + std::to_string(i) + "\" fmt=\"utf8\" max_len=\"4\">v</param>\r\n";
  TempDir dir;
  clsPARAMSFO s;
  s.filename(dir.Write("many.sfx", xml));
  EXPECT_EQ(s.count(), 255);
  EXPECT_EQ(s.Name(255), "K255");
  EXPECT_EQ(s.Name(256), "");
  // A full object refuses the field and stays as it was.
  EXPECT_FALSE(s.AddField("MORE", u"x", 4, 2));
  EXPECT_EQ(s.count(), 255);
}

TEST(ParamSfoXml, HoldsMaximumLengthsToWhatAnImageCanCarry) {
  TempDir dir;
  clsPARAMSFO s;
  s.filename(dir.Write("huge.sfx", "<param key=\"A\" fmt=\"utf8\" max_len=\"2000000000\">x</param>\r\n"
                                   "<param key=\"B\" fmt=\"utf8\" max_len=\"-5\">xyz</param>\r\n"));
  // Maximum lengths are read from an image as 16 bits, so an XML value above that is held to 65535
  // and a negative one to 0.
  EXPECT_EQ(s.size("A"), 65535);
  EXPECT_EQ(s.size("B"), 0);
  s.RebuildImage();
  // The bound shows that the two billion asked for in the XML were not reserved: 65535 bytes for
  // A, a few for B, and the header, index and keys.
  EXPECT_LT(s.RawImage().size(), 70000u);
  EXPECT_EQ(s.size("B"), 3);  // raised to the text's length when the image is built
}

// ---- editing ----

TEST(ParamSfoEdit, AShorterTitleChangesOnlyItsValueAreaAndUsedLength) {
  Layout l = Build(SaveFields());
  TempDir dir;
  clsPARAMSFO s;
  s.filename(dir.Write("PARAM.SFO", l.image));
  EXPECT_TRUE(s.value("TITLE", u"Short"));
  EXPECT_TRUE(s.Modified);
  ASSERT_TRUE(s.Save(dir.Path("out.sfo")));
  EXPECT_FALSE(s.Modified);
  std::string saved = TempDir::Read(dir.Path("out.sfo"));
  ASSERT_EQ(saved.size(), l.image.size());
  // TITLE is the sixth field, so index 5. The checks below split the image into the bytes before
  // the used length, the used length, the bytes up to the title, the title's 128 bytes and the
  // rest, and so cover each byte of it.
  const std::size_t area = l.dataStart + l.valueOffset[5];
  EXPECT_EQ(saved.substr(area, 128), std::string("Short") + std::string(123, '\0'));
  const std::size_t used = 20 + 16 * 5 + 4;  // TITLE's used length
  // "Short" has 5 bytes and its NUL makes 6. The old title's count was 15, so leaving it alone
  // would also be noticed.
  EXPECT_EQ(saved.substr(used, 4), Le32(6));
  EXPECT_EQ(saved.substr(0, used), l.image.substr(0, used));
  EXPECT_EQ(saved.substr(used + 4, area - used - 4), l.image.substr(used + 4, area - used - 4));  // keys, values
  EXPECT_EQ(saved.substr(area + 128), l.image.substr(area + 128));
}

TEST(ParamSfoEdit, SetsNumbersLittleEndian) {
  Layout l = Build({{"CATEGORY", 2, 4, "GD"}, {"ATTRIBUTE", 4, 4, Le32(0)}, {"NARROW", 4, 2, Le16(0)}});
  TempDir dir;
  clsPARAMSFO s;
  s.filename(dir.Write("n.sfo", l.image));
  s.value("ATTRIBUTE", u"4294967295");
  EXPECT_EQ(s.RawImage().substr(l.dataStart + l.valueOffset[1], 4), Bytes({0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(s.ValueNumber("ATTRIBUTE"), 4294967295LL);
  // Leading blanks are skipped and reading stops at the first character that is not a digit. 258
  // is 0x102, which gives 02 01 00 00.
  s.value("ATTRIBUTE", u"  258 apples");
  EXPECT_EQ(s.ValueText("ATTRIBUTE"), Bytes({2, 1, 0, 0}));
  s.value("NARROW", u"65535");
  EXPECT_EQ(s.RawImage().substr(l.dataStart + l.valueOffset[2], 2), Bytes({0xFF, 0xFF}));
  // An empty name writes back to the file the object was loaded from, which is why the second
  // object can read n.sfo.
  ASSERT_TRUE(s.Save(""));
  clsPARAMSFO back;
  back.filename(dir.Path("n.sfo"));
  EXPECT_EQ(back.ValueNumber("ATTRIBUTE"), 258);
  EXPECT_EQ(back.ValueNumber("NARROW"), 65535);
}

TEST(ParamSfoEdit, StoresUtf8WithLineFeedsAndCutsAtTheMaximumLength) {
  TempDir dir;
  clsPARAMSFO s;
  s.filename(dir.Write("t.sfo", Build({{"CATEGORY", 2, 4, "GD"}, {"TITLE", 2, 8, "x"}}).image));
  // 8 bytes as UTF-8 before the line end is folded (2 + 2 + 3 gives 7, with CR LF), and 6
  // afterwards: C3 A9 0A E2 82 AC. Two NULs fill the area of 8.
  std::u16string text = u"\u00e9\r\n\u20ac";
  s.value("TITLE", text);
  EXPECT_EQ(text, u"\u00e9\r\n\u20ac");  // the caller's text is left alone
  EXPECT_EQ(s.ValueText("TITLE"), std::string("\xC3\xA9\n\xE2\x82\xAC\0\0", 8));
  EXPECT_EQ(s.ValueTrim("TITLE"), u"\u00e9\n\u20ac");
  // Too long for the field with its NUL: refused, nothing changes.
  const std::string before = s.RawImage();
  EXPECT_FALSE(s.value("TITLE", u"01234567"));
  EXPECT_FALSE(s.value("NO_SUCH_FIELD", u"x"));
  EXPECT_FALSE(s.value(9, u"x"));
  EXPECT_EQ(s.RawImage(), before);
  // The boundary from the other side: 7 bytes and the NUL make exactly 8 and fit, where 8 bytes
  // and the NUL would need 9.
  EXPECT_TRUE(s.value("TITLE", u"0123456"));
  EXPECT_EQ(s.ValueText("TITLE"), std::string("0123456\0", 8));
}

TEST(ParamSfoEdit, ContentIdIsAddedWhenMissing) {
  Layout l = Build(SaveFields());
  TempDir dir;
  clsPARAMSFO s;
  s.filename(dir.Write("PARAM.SFO", l.image));
  const std::u16string id = u"UP0001-BLUS12345_00-0123456789ABCDEF";
  // CONTENT_ID is the one name shown here that value() creates when it is absent; NO_SUCH_FIELD
  // above was refused. It is appended as the last field, as utf8 with a maximum length of 48.
  s.value("CONTENT_ID", id);
  ASSERT_EQ(s.count(), 8);
  EXPECT_EQ(s.Name(8), "CONTENT_ID");
  EXPECT_EQ(s.DataType(8), 2);
  EXPECT_EQ(s.size(8), 48);
  EXPECT_EQ(s.ValueTrim("CONTENT_ID"), id);
  EXPECT_TRUE(s.Modified);
  // One index entry, the key and its NUL (then padding to 4), and 48 value bytes.
  std::size_t keys = 0;
  for (const Spec& f : SaveFields()) keys += f.name.size() + 1;
  // Worked through: 20 + 128 + 79 + 11 = 238, so the values move to 240. With 236 old value bytes
  // and 48 new ones the image has 524 bytes, against 448 before.
  std::size_t keyEnd = 20 + 16 * 8 + keys + 11;
  std::size_t newDataStart = keyEnd + (4 - keyEnd % 4) % 4;
  std::size_t data = l.image.size() - l.dataStart;
  EXPECT_EQ(s.RawImage().size(), newDataStart + data + 48);
  // Inserting an entry and a key moves the data table, so each old value is compared over its full
  // area to show that it was moved whole.
  for (int i = 1; i <= 7; ++i) EXPECT_EQ(s.ValueText(i), Area(SaveFields()[static_cast<std::size_t>(i - 1)])) << i;
  ASSERT_TRUE(s.Save(""));
  clsPARAMSFO back;
  back.filename(dir.Path("PARAM.SFO"));
  EXPECT_EQ(back.count(), 8);
  EXPECT_EQ(back.ValueTrim("CONTENT_ID"), id);
  EXPECT_EQ(back.ValueTrim("TITLE"), u"Caf\u00e9 \u2014 Saga");
  // Present already: only its value changes.
  back.value("CONTENT_ID", u"X");
  EXPECT_EQ(back.count(), 8);
  EXPECT_EQ(back.ValueTrim("CONTENT_ID"), u"X");
}

TEST(ParamSfoEdit, AddFieldLaysOutTheConsoleFormat) {
  std::vector<Spec> fields = {{"CATEGORY", 2, 4, "GD"}, {"PARENTAL_LEVEL", 4, 4, Le32(5)}, {"TITLE", 2, 64, "A"}};
  // No file is loaded: an empty object is filled field by field, and its image must equal Build's
  // byte for byte, padding and used lengths included.
  clsPARAMSFO s;
  EXPECT_TRUE(s.AddField("CATEGORY", u"GD", 4, 2));
  EXPECT_TRUE(s.AddField("PARENTAL_LEVEL", u"5", 99, 4));  // int32 is always four bytes
  EXPECT_TRUE(s.AddField("TITLE", u"A", 64, 2));
  // AddField leaves the flag alone, so code that adds fields to an object must not rely on
  // Modified to learn that there is something to save. value() does set it.
  EXPECT_FALSE(s.Modified);
  EXPECT_EQ(s.RawImage(), Build(fields).image);
  EXPECT_EQ(s.ValueNumber("PARENTAL_LEVEL"), 5);
}

TEST(ParamSfoEdit, AddFieldRaisesTheMaximumLengthToTheText) {
  TempDir dir;
  clsPARAMSFO s;
  s.filename(dir.Write("a.sfo", Build({{"CATEGORY", 2, 4, "GD"}}).image));
  // 8 bytes asked for with a maximum of 4: the maximum becomes 8, the text's own length without
  // room for a NUL. The used length is then 8 and not 9, as it may not exceed the maximum.
  ASSERT_TRUE(s.AddField("LONG", u"abcdefgh", 4, 2));
  EXPECT_EQ(s.size("LONG"), 8);
  EXPECT_EQ(s.ValueText("LONG"), "abcdefgh");  // no room left for a NUL
  EXPECT_EQ(UsedLength(s.RawImage(), 2), 8u);
  ASSERT_TRUE(s.AddField("ROOMY", u"ab", 6, 2));
  // Two letters and the NUL, well inside the maximum of 6.
  EXPECT_EQ(UsedLength(s.RawImage(), 3), 3u);
  EXPECT_EQ(s.ValueText("LONG"), "abcdefgh");
}

TEST(ParamSfoEdit, AddFieldRefusesA256thField) {
  clsPARAMSFO s;
  for (int i = 1; i <= 255; ++i) ASSERT_TRUE(s.AddField("F" + std::to_string(i), u"1", 4, 4));
  EXPECT_FALSE(s.AddField("ONE_TOO_MANY", u"1", 4, 4));
  // Adding CONTENT_ID through value() meets the same limit of 255, and a refused addition must not
  // set Modified.
  s.value("CONTENT_ID", u"X");
  EXPECT_EQ(s.count(), 255);
  EXPECT_EQ(s.Name("CONTENT_ID"), "");
  EXPECT_FALSE(s.Modified);
  // Offset 16 is the low byte of the entry count. It is full at 255; one more entry would make it
  // 0.
  EXPECT_EQ(static_cast<unsigned char>(s.RawImage()[16]), 255);
}

TEST(ParamSfoEdit, DeleteFieldRenumbersAndRebuildsTheImage) {
  TempDir dir;
  clsPARAMSFO s;
  const std::string path = dir.Write("d.sfo", Build(SaveFields()).image);
  s.filename(path);
  s.DeleteField("PARENTAL_LEVEL");
  EXPECT_TRUE(s.Modified);
  EXPECT_EQ(s.filename(), path);
  ASSERT_EQ(s.count(), 6);
  // SAVEDATA_DIRECTORY was field 5; the fields behind the deleted one move up by one. Numbers kept
  // from before a DeleteField call no longer fit.
  EXPECT_EQ(s.Name(4), "SAVEDATA_DIRECTORY");
  EXPECT_EQ(s.Name(6), "TITLE_ID");
  EXPECT_EQ(s.ValueTrim("TITLE"), u"Caf\u00e9 \u2014 Saga");
  EXPECT_EQ(s.ValueNumber("ATTRIBUTE"), 8);
  EXPECT_EQ(s.ValueText("ACCOUNT_ID"), "0000000000000000");
  for (int i = 1; i <= 6; ++i)
    if (s.DataType(i) != 4) {
      // The rebuilt entries count each text's whole area, padding included, so the used length
      // equals the maximum: 128 for TITLE, where the loaded file had 15.
      EXPECT_EQ(UsedLength(s.RawImage(), i), static_cast<std::size_t>(s.size(i))) << s.Name(i);
    }
  // The same image as adding the remaining fields one by one.
  clsPARAMSFO fresh;
  // s.value(i) hands over the full area with its NULs, which is why the two images can agree in
  // the used lengths too.
  for (int i = 1; i <= 6; ++i) fresh.AddField(s.Name(i), s.value(i), s.size(i), s.DataType(i));
  EXPECT_EQ(s.RawImage(), fresh.RawImage());
  // A number outside the fields changes nothing.
  s.DeleteField(99);
  EXPECT_EQ(s.count(), 6);
}

TEST(ParamSfoEdit, DeleteFieldKeepsANarrowNumberFieldsValue) {
  TempDir dir;
  clsPARAMSFO s;
  // A number of two bytes is the awkward case: value() returns its raw bytes and not decimal
  // digits, so a rebuild that went through value() would lose 0x1234.
  s.filename(dir.Write("w.sfo", Build({{"CATEGORY", 2, 4, "GD"}, {"GONE", 2, 4, "x"}, {"NARROW", 4, 2, Le16(0x1234)}}).image));
  s.DeleteField("GONE");
  EXPECT_EQ(s.ValueNumber("NARROW"), 0x1234);
}

// ---- saving ----

TEST(ParamSfoSave, WritesTheFivePartXmlFormWithEscapes) {
  clsPARAMSFO s;
  // An &amp; already in the text is written as it stands, not escaped a second time. The caret,
  // tilde and both dashes become named entities, while the accented letter stays plain UTF-8.
  s.AddField("TITLE", u"Tom & Jerry <3> &amp; \"q\" ^~ \u2014\u2013 \u00e9", 128, 2);
  s.AddField("PARENTAL_LEVEL", u"5", 4, 4);
  s.AddField("RAW", u"ab", 2, 0);
  s.value(1, s.value(1));  // marks it modified
  TempDir dir;
  // The upper-case extension selects the XML form too, the same rule as for loading.
  ASSERT_TRUE(s.Save(dir.Path("out.SFX")));
  EXPECT_FALSE(s.Modified);
  EXPECT_EQ(TempDir::Read(dir.Path("out.SFX")),
            "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\"?>\r\n"
            "<paramsfo add_hidden=\"false\">\r\n"
            "  <param key=\"TITLE\" fmt=\"utf8\" max_len=\"128\">Tom &amp; Jerry &lt;3&gt; &amp; &quot;q&quot; "
            "&circ;&tilde; &mdash;&ndash; \xC3\xA9</param>\r\n"
            "  <param key=\"PARENTAL_LEVEL\" fmt=\"int32\" max_len=\"4\">5</param>\r\n"
            "  <param key=\"RAW\" fmt=\"utf8-S\" max_len=\"2\">ab</param>\r\n"
            "</paramsfo>\r\n"
            "\r\n");
}

TEST(ParamSfoSave, XmlFormReadsBackToTheSameFields) {
  TempDir dir;
  clsPARAMSFO s;
  s.filename(dir.Write("PARAM.SFO", Build(SaveFields()).image));
  // Saving under the other extension writes the XML form from an object that was loaded from a
  // binary file. Values are compared trimmed, because the padding NULs are not text that XML could
  // carry.
  ASSERT_TRUE(s.Save(dir.Path("p.sfx")));
  clsPARAMSFO x;
  x.filename(dir.Path("p.sfx"));
  ASSERT_EQ(x.count(), s.count());
  for (int i = 1; i <= s.count(); ++i) {
    EXPECT_EQ(x.Name(i), s.Name(i));
    EXPECT_EQ(x.ValueTrim(i), s.ValueTrim(i));
    EXPECT_EQ(x.size(i), s.size(i));
  }
}

// kXml without its broken line: a file that loads whole.
std::string WholeXml() {
  std::string xml = kXml;
  // Finds the entry whose tag is split over two lines and removes it up to and including its
  // "</param>" and CR LF, which are the 10 characters added below. Four entries remain.
  const std::size_t at = xml.find("  <param key=\"BROKEN\"");
  xml.erase(at, xml.find("</param>\r\n", at) + 10 - at);
  return xml;
}

TEST(ParamSfoSave, AnXmlObjectSavedUnderABinaryNameWritesNothing) {
  TempDir dir;
  clsPARAMSFO s;
  s.filename(dir.Write("p.sfx", WholeXml()));
  ASSERT_TRUE(s.LoadedWhole());
  s.value("TITLE", u"changed");
  EXPECT_TRUE(s.Modified);
  // An object from XML has no binary image yet, and Save does not build one by itself. It returns
  // false, creates no file and keeps Modified set, so the change can still be saved as XML.
  EXPECT_FALSE(s.Save(dir.Path("PARAM.SFO")));
  EXPECT_FALSE(fs::exists(dir.Path("PARAM.SFO")));
  EXPECT_TRUE(s.Modified);
  // The XML form takes the new value.
  ASSERT_TRUE(s.Save(""));
  clsPARAMSFO back;
  back.filename(dir.Path("p.sfx"));
  EXPECT_EQ(back.ValueTrim("TITLE"), u"changed");
}

TEST(ParamSfoSave, AddFieldOnAnXmlObjectBuildsAValidImage) {
  TempDir dir;
  clsPARAMSFO s;
  s.filename(dir.Write("p.sfx", kXml));
  // Cleared by hand so that the check after AddField speaks about AddField alone.
  s.Modified = false;
  ASSERT_TRUE(s.AddField("CATEGORY", u"SD", 4, 2));
  // AddField builds the image from the four loaded fields and the new one, and from then on the
  // object counts as binary. That is what makes the following Save under a binary name succeed.
  EXPECT_FALSE(s.IsSFX);
  EXPECT_FALSE(s.Modified);
  ASSERT_EQ(s.count(), 5);
  ASSERT_TRUE(s.Save(dir.Path("PARAM.SFO")));
  clsPARAMSFO back;
  back.filename(dir.Path("PARAM.SFO"));
  ASSERT_EQ(back.count(), 5);
  EXPECT_EQ(back.ValueTrim("TITLE"), u"Tom & Jerry <3> \"q\" ^~ \u2014 \u2013 &amp;");
  EXPECT_EQ(back.ValueNumber("PARENTAL_LEVEL"), 42);
  EXPECT_EQ(back.ValueTrim("Lines"), u"a\nb");
  EXPECT_EQ(back.ValueTrim("CATEGORY"), u"SD");
  // Setting a value afterwards reaches the image, not just the field.
  s.value("PARENTAL_LEVEL", u"9");
  EXPECT_EQ(s.ValueNumber("PARENTAL_LEVEL"), 9);
  ASSERT_TRUE(s.Save(dir.Path("PARAM.SFO")));
  back.filename(dir.Path("PARAM.SFO"));
  EXPECT_EQ(back.ValueNumber("PARENTAL_LEVEL"), 9);
}

TEST(ParamSfoSave, ContentIdOnAnXmlObjectReachesBothForms) {
  TempDir dir;
  clsPARAMSFO s;
  s.filename(dir.Write("p.sfx", WholeXml()));
  // Adding through value() builds the image as well, but unlike AddField it sets Modified.
  // Afterwards the object can be saved in either form, and the loop below reads both back.
  s.value("CONTENT_ID", u"EP0001-NPEB00001_00-0000000000000001");
  EXPECT_TRUE(s.Modified);
  ASSERT_EQ(s.count(), 5);
  EXPECT_EQ(s.size("CONTENT_ID"), 48);
  ASSERT_TRUE(s.Save(dir.Path("PARAM.SFO")));
  ASSERT_TRUE(s.Save(""));
  for (const char* name : {"PARAM.SFO", "p.sfx"}) {
    clsPARAMSFO back;
    back.filename(dir.Path(name));
    SCOPED_TRACE(name);
    EXPECT_EQ(back.count(), 5);
    EXPECT_EQ(back.ValueTrim("CONTENT_ID"), u"EP0001-NPEB00001_00-0000000000000001");
    EXPECT_EQ(back.ValueNumber("PARENTAL_LEVEL"), 42);
  }
}

TEST(ParamSfoSave, EmptyNameMeansTheLoadedFile) {
  TempDir dir;
  const std::string path = dir.Write("PARAM.SFO", Build(SaveFields()).image);
  clsPARAMSFO s;
  s.filename(path);
  s.value("TITLE_ID", u"NPEB00001");
  ASSERT_TRUE(s.Save(""));
  EXPECT_EQ(TempDir::Read(path), s.RawImage());
  for (const auto& e : fs::directory_iterator(fs::path(path).parent_path()))
    EXPECT_EQ(e.path().filename(), "PARAM.SFO");  // no temporary file left behind
  clsPARAMSFO empty;
  // No file was loaded and no name given, so there is nowhere to write to.
  EXPECT_FALSE(empty.Save(""));
}

TEST(ParamSfoSave, NeverReplacesAPbpContainer) {
  TempDir dir;
  const std::string image = Build(SaveFields()).image;
  const std::string box = Pbp(image);
  const std::string path = dir.Write("EBOOT.PBP", box);
  // A second container, which the object never loaded: the refusal has to hold for any container
  // in the way and not just for the one the image came from.
  const std::string other = dir.Write("OTHER.PBP", Pbp(image, "other"));
  clsPARAMSFO s;
  s.filename(path);
  s.value("TITLE", u"New");
  EXPECT_FALSE(s.Save(""));
  EXPECT_FALSE(s.Save(other));
  // After both refusals the change is still marked as unsaved, and the first container is
  // unchanged byte for byte.
  EXPECT_TRUE(s.Modified);
  EXPECT_EQ(TempDir::Read(path), box);
  ASSERT_TRUE(s.Save(dir.Path("PARAM.SFO")));  // the bare image goes elsewhere
  clsPARAMSFO back;
  back.filename(dir.Path("PARAM.SFO"));
  EXPECT_EQ(back.ValueTrim("TITLE"), u"New");
}

TEST(ParamSfoSave, AFailedWriteLeavesTheObjectModified) {
  TempDir dir;
  clsPARAMSFO s;
  s.filename(dir.Write("PARAM.SFO", Build(SaveFields()).image));
  s.value("TITLE", u"x");
  // Save does not create missing folders. Both forms are tried because each must report its own
  // failure and leave Modified set.
  EXPECT_FALSE(s.Save(dir.Path("missing-folder/PARAM.SFO")));
  EXPECT_FALSE(s.Save(dir.Path("missing-folder/p.sfx")));
  EXPECT_TRUE(s.Modified);
}

TEST(ParamSfoState, ClearAndLoadsResetTheObject) {
  TempDir dir;
  clsPARAMSFO s;
  s.filename(dir.Write("p.sfx", kXml));
  // Leaves the object changed and in XML state, so that the load after it has something to reset:
  // the flags, the fields and the missing image.
  s.value(1, u"y");
  s.filename(dir.Write("PARAM.SFO", Build(SaveFields()).image));
  EXPECT_FALSE(s.Modified);
  EXPECT_FALSE(s.IsSFX);
  EXPECT_EQ(s.count(), 7);
  s.Clear();
  EXPECT_EQ(s.count(), 0);
  EXPECT_EQ(s.filename(), "");
  EXPECT_TRUE(s.RawImage().empty());
  EXPECT_EQ(s.Name(1), "");
}

TEST(ParamSfoFiles, LengthAndExistence) {
  TempDir dir;
  EXPECT_EQ(clsPARAMSFO::FileLengthEx(dir.Write("five", "12345")), 5.0);
  // A file of 0 bytes counts as not there, and so does a folder.
  EXPECT_FALSE(clsPARAMSFO::FileExists(dir.Write("empty", "")));
  EXPECT_FALSE(clsPARAMSFO::FileExists(dir.Path("absent")));
  EXPECT_FALSE(clsPARAMSFO::FileExists(dir.Path("")));  // a folder
  // The first argument is the low 32 bits and the second the high ones: 5 + 2 * 4294967296 =
  // 8589934597. The low part is unsigned, as the next check shows.
  EXPECT_EQ(clsPARAMSFO::LongIntToDouble(5, 2), 5.0 + 2.0 * 4294967296.0);
  EXPECT_EQ(clsPARAMSFO::LongIntToDouble(0xFFFFFFFFu, 0), 4294967295.0);
}

// ---- outside input ----

struct Malformed {
  const char* what;
  std::string bytes;
  int fields;      // what loads
  bool keepsImage;  // a PSF image was taken (and could be saved elsewhere)
};

// Each case is cut or patched from one good image: index from 20 to 52, keys up to 67, one NUL,
// CATEGORY at 68 and TITLE at 72 to 104. The expected results depend on these positions, so a
// change to the two fields shifts what the cuts mean.
std::vector<Malformed> MalformedFiles() {
  const std::string good = Build({{"CATEGORY", 2, 4, "GD"}, {"TITLE", 2, 32, "Title"}}).image;
  const std::size_t keysAt = 20 + 16 * 2;
  std::string countBeyond = good;
  // 200 entries would need 3200 bytes of index, far beyond the end. Such a file is refused as a
  // whole and not read up to where it ends.
  countBeyond[16] = static_cast<char>(200);
  std::string hugeMax = good;
  hugeMax[20 + 16 + 8] = static_cast<char>(0xFF);  // TITLE's maximum length 65535 in a file of 100 bytes
  hugeMax[20 + 16 + 9] = static_cast<char>(0xFF);
  std::string firstHuge = good;
  firstHuge[20 + 8] = static_cast<char>(0xFF);
  firstHuge[20 + 9] = static_cast<char>(0xFF);
  // Header with free choice of the first two offsets. The 24 NULs stand for the other six, so the
  // body starts at 40, and an offset of 40 is the one that points at it.
  auto pbp = [&](std::uint32_t start, std::uint32_t end, const std::string& body) {
    return std::string("\0PBP", 4) + Bytes({0, 0, 1, 0}) + Le32(start) + Le32(end) + std::string(24, '\0') + body;
  };
  return {
      {"a 0-byte file", "", 0, false},
      {"a signature cut short", std::string("\0PS", 3), 0, false},
      {"a header cut short", good.substr(0, 18), 0, false},
      {"a header without entries", good.substr(0, 16) + Le32(0), 0, true},
      {"an entry count beyond the file", countBeyond, 0, false},
      {"an index cut in the middle of an entry", good.substr(0, 20 + 16 + 9), 0, false},
      {"a key without its terminator", good.substr(0, keysAt + 12), 2, true},
      {"values cut short", good.substr(0, good.size() - 20), 2, true},
      {"a maximum length larger than the file", hugeMax, 2, true},
      {"every value pushed past the end", firstHuge, 2, true},
      {"an unknown signature", "JUNK" + good.substr(4), 0, false},
      {"a PBP with reversed member offsets", pbp(200, 40, good), 0, false},
      {"a PBP whose image starts past the end", pbp(5000, 6000, good), 0, false},
      {"a PBP whose image runs past the end", pbp(40, 100000, good), 2, true},
      {"a PBP header cut short", std::string("\0PBP", 4) + Bytes({0, 0, 1, 0, 40}), 0, false},
      {"a PBP whose member is not a PSF", pbp(40, 60, std::string(20, 'x')), 0, false},
  };
}

TEST(ParamSfoOutsideInput, LoadsWhatItSafelyCanAndNeverWritesWhatItDidNotLoad) {
  for (const Malformed& m : MalformedFiles()) {
    SCOPED_TRACE(m.what);
    TempDir dir;
    // The extension follows the signature, so that a container is also named like one.
    const std::string path = dir.Write(std::string("in.") + (m.bytes.substr(0, 4) == std::string("\0PBP", 4) ? "pbp" : "sfo"), m.bytes);
    clsPARAMSFO s;
    s.filename(path);
    EXPECT_EQ(s.filename(), path);
    EXPECT_EQ(s.count(), m.fields);
    EXPECT_EQ(!s.RawImage().empty(), m.keepsImage);
    EXPECT_LE(s.RawImage().size(), m.bytes.size());
    // Starts at 0 and goes one past the count, so both numbers just outside the fields are asked
    // for on damaged input too. The casts to void only make sure that the calls return.
    for (int i = 0; i <= s.count() + 1; ++i) {
      EXPECT_LE(s.ValueText(i).size(), m.bytes.size());
      (void)s.value(i);
      (void)s.ValueTrim(i);
      (void)s.ValueNumber(i);
    }
    // Setting values never writes past the end of the image or grows it.
    const std::size_t before = s.RawImage().size();
    // 300 letters are more than the undamaged fields can hold and more than is left in the damaged
    // files. Whether a call accepts or refuses them is left open; only the size of the image is
    // held to.
    for (int i = 1; i <= s.count(); ++i) s.value(i, std::u16string(300, u'W'));
    EXPECT_EQ(s.RawImage().size(), before);
    // The file itself is only ever replaced by an image that was loaded.
    s.Save("");
    // Where no image was taken there is nothing to write: the input stays as it was, and saving
    // under another name fails as well.
    if (!m.keepsImage) {
      EXPECT_EQ(TempDir::Read(path), m.bytes);
      EXPECT_FALSE(s.Save(dir.Path("copy.sfo")));
    }
    // Rebuilding what was loaded gives an image that loads back with the same fields.
    if (s.count() > 0) {
      // Replaces the damaged image by one laid out afresh from the fields, with every offset
      // inside it. It goes to a new name, since the damaged file itself may not be overwritten.
      s.RebuildImage();
      ASSERT_TRUE(s.Save(dir.Path("rebuilt.sfo")));
      clsPARAMSFO back;
      back.filename(dir.Path("rebuilt.sfo"));
      EXPECT_EQ(back.count(), s.count());
    }
  }
}

TEST(ParamSfoOutsideInput, AKeyCutShortKeepsTheCompleteKeysOnly) {
  const std::string good = Build({{"CATEGORY", 2, 4, "GD"}, {"TITLE", 2, 32, "Title"}}).image;
  TempDir dir;
  clsPARAMSFO s;
  // The cut at 64 keeps CATEGORY with its NUL (52 to 61) and the letters TIT. The index still
  // names two fields, so the count is 2, but the second has no name and neither has a value.
  s.filename(dir.Write("cut.sfo", good.substr(0, 20 + 32 + 12)));
  ASSERT_EQ(s.count(), 2);
  EXPECT_EQ(s.Name(1), "CATEGORY");
  EXPECT_EQ(s.Name(2), "");
  EXPECT_EQ(s.ValueText(1), "");
}

TEST(ParamSfoOutsideInput, ValuesPastTheEndAreCutThere) {
  const std::string good = Build({{"CATEGORY", 2, 4, "GD"}, {"TITLE", 2, 32, "Title"}}).image;
  TempDir dir;
  clsPARAMSFO s;
  // 104 - 20 leaves 84 bytes. TITLE starts at 72, so 12 of its 32 bytes exist: five letters and
  // seven NULs.
  s.filename(dir.Write("short.sfo", good.substr(0, good.size() - 20)));
  ASSERT_EQ(s.count(), 2);
  EXPECT_EQ(s.ValueTrim("CATEGORY"), u"GD");
  EXPECT_EQ(s.ValueText("TITLE"), std::string("Title") + std::string(7, '\0'));
  s.value("TITLE", u"0123456789ABCDEF");
  // The new text would fit the stated maximum of 32 but not the 12 bytes that exist, so it is cut
  // there and the image does not grow.
  EXPECT_EQ(s.ValueText("TITLE"), "0123456789AB");
  EXPECT_EQ(s.RawImage().size(), good.size() - 20);
}

TEST(ParamSfoOutsideInput, NothingOrAFolderLoadsNothing) {
  TempDir dir;
  for (const std::string& path : {dir.Path("absent.sfo"), dir.Path("absent.sfx"), dir.Path("")}) {
    clsPARAMSFO s;
    s.filename(path);
    EXPECT_EQ(s.count(), 0);
    // The path is kept even though nothing was loaded.
    EXPECT_EQ(s.filename(), path);
    EXPECT_FALSE(s.IsSFX);
  }
  clsPARAMSFO x;
  x.filename(dir.Write("empty.sfx", ""));
  // The extension alone does not make an XML object; an empty file leaves the flag false.
  EXPECT_FALSE(x.IsSFX);
}

TEST(ParamSfoOutsideInput, SixteenMebibyteFilesLoadWithinTheirOwnSize) {
  const std::size_t big = 16u << 20;
  TempDir dir;
  // 255 entries of maximum length 65535 that ask for more data than there is, in a file of 16 MiB.
  {
    std::vector<Spec> fields;
    for (int i = 0; i < 255; ++i) fields.push_back({"K" + std::to_string(i), 2, 65535, "v"});
    std::string image = Build(fields).image.substr(0, big);
    clsPARAMSFO s;
    s.filename(dir.Write("wide.sfo", image));
    EXPECT_EQ(s.count(), 255);
    EXPECT_EQ(s.RawImage().size(), image.size());
    std::size_t total = 0;
    // Added up over the fields, the values must not exceed the image. Copying the stated maximum
    // for each field without regard to what is there would break this.
    for (int i = 1; i <= 255; ++i) total += s.ValueText(i).size();
    EXPECT_LE(total, image.size());
  }
  // A PSF header followed by one endless key.
  {
    // Header and one entry take 36 bytes, which is where the header says the keys start, so the
    // name begins at once and no NUL ever ends it. The field counts, but with an empty name.
    std::string image = Build({{"CATEGORY", 2, 4, "GD"}}).image.substr(0, 20 + 16) + std::string(big, 'A');
    clsPARAMSFO s;
    s.filename(dir.Write("key.sfo", image));
    EXPECT_EQ(s.count(), 1);
    EXPECT_EQ(s.Name(1), "");
  }
  // XML: one line without an end, and one long matching line.
  {
    // Millions of quotes where the key should end, and no closing tag: a matcher that tried each
    // quote as the end of the key and then scanned on would take far too long. No field may come
    // of it.
    std::string endless = "<param key=\"" + std::string(big, '"') + "\" fmt=\"x\" max_len=\"1\">v";
    clsPARAMSFO s;
    s.filename(dir.Write("endless.sfx", endless));
    EXPECT_EQ(s.count(), 0);
    // (1 MiB of ampersands: every entity pass looks at each of them.)
    std::string longLine = "<param key=\"LONG\" fmt=\"utf8\" max_len=\"4\">" + std::string(1u << 20, '&') + "</param>";
    s.filename(dir.Write("long.sfx", longLine));
    ASSERT_EQ(s.count(), 1);
    // Loading does not cut the text to its max_len of 4; the whole 1 MiB is kept.
    EXPECT_EQ(s.ValueText(1).size(), 1u << 20);
  }
}

// ---- what real files and their readers need ----

// The console's way of reading a value: the used length from the index entry, the value offset from the data
// table start in the header.
std::string HonouredValue(const std::string& image, int index1) {
  auto u32 = [&](std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(image[at])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(image[at + 1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(image[at + 2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(image[at + 3])) << 24;
  };
  const std::size_t entry = 20 + 16 * static_cast<std::size_t>(index1 - 1);
  return image.substr(u32(12) + u32(entry + 12), u32(entry + 4));
}

TEST(ParamSfoRealFiles, ASetValuesUsedLengthFollowsItWhileItFits) {
  const std::vector<Spec> fields = {{"ACCOUNT_ID", 0, 16, "0000000000000000"},
                                    {"ATTRIBUTE", 4, 4, Le32(8)},
                                    {"CATEGORY", 2, 4, "SD"},
                                    {"TITLE", 2, 16, "Short"}};
  struct Case {
    const char* what;
    std::string field;
    std::u16string text;
    // The result expected of value(), and also of Modified: a refused value must not mark the
    // object as changed.
    bool accepted;
    std::string honoured;  // what a reader that honours the used length reads afterwards
  };
  const std::string nul(1, '\0');
  // The boundary cases in numbers: "Something long" has 14 bytes and with its NUL 15 of 16, while
  // "Something longer" has 16 and would need 17. utf8-S needs no NUL, so 16 letters fit exactly
  // and 17 do not.
  const std::vector<Case> cases = {
      {"a longer title is read whole", "TITLE", u"Something long", true, "Something long" + nul},
      {"UTF-8 bytes are counted", "TITLE", u"Caf\u00e9\u2014Saga", true, "Caf\xC3\xA9\xE2\x80\x94Saga" + nul},
      {"a shorter title", "TITLE", u"Go", true, "Go" + nul},
      {"an empty title keeps its NUL", "TITLE", u"", true, nul},
      {"a title without room for its NUL is refused", "TITLE", u"Something longer", false, "Short" + nul},
      {"a title over the maximum is refused", "TITLE", u"Something much longer", false, "Short" + nul},
      {"three letters fill a CATEGORY of 4", "CATEGORY", u"SDX", true, "SDX" + nul},
      {"four letters do not", "CATEGORY", u"SDXY", false, "SD" + nul},
      {"utf8-S fills its area, no NUL", "ACCOUNT_ID", u"0123456789abcdef", true, "0123456789abcdef"},
      {"a shorter utf8-S", "ACCOUNT_ID", u"00ff", true, "00ff"},
      {"a utf8-S over the maximum is refused", "ACCOUNT_ID", u"0123456789abcdef0", false, "0000000000000000"},
      {"an int32 keeps its width", "ATTRIBUTE", u"7", true, Le32(7)},
  };
  const Layout l = Build(fields);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string path = dir.Write("PARAM.SFO", l.image);
    clsPARAMSFO s;
    s.filename(path);
    EXPECT_EQ(s.value(c.field, c.text), c.accepted);
    EXPECT_EQ(s.Modified, c.accepted);
    EXPECT_EQ(s.RawImage().size(), l.image.size());
    if (!c.accepted) {
      EXPECT_EQ(s.RawImage(), l.image);
    }
    // Also called after a refused value: saving an unchanged object succeeds and must leave the
    // old text readable.
    ASSERT_TRUE(s.Save(""));
    const std::string saved = TempDir::Read(path);
    int index = 0;
    for (int i = 1; i <= 4; ++i)
      if (s.Name(i) == c.field) index = i;
    EXPECT_EQ(HonouredValue(saved, index), c.honoured);
  }
  // The XML form is held to its stated maximum length the same way.
  TempDir dir;
  clsPARAMSFO x;
  x.filename(dir.Write("p.sfx", "<param key=\"TITLE\" fmt=\"utf8\" max_len=\"8\">Old</param>\r\n"));
  // 8 letters and a NUL need 9 bytes where max_len says 8. The rule holds although this object has
  // no image that could overflow.
  EXPECT_FALSE(x.value("TITLE", u"12345678"));
  EXPECT_EQ(x.ValueText("TITLE"), "Old");
  EXPECT_TRUE(x.value("TITLE", u"1234567"));
  // A CONTENT_ID that does not fit its 48 bytes is not added either.
  clsPARAMSFO b;
  b.filename(dir.Write("PARAM.SFO", l.image));
  // 48 letters need 49 bytes with the NUL. Neither the field nor any change to the image may
  // remain from the failed attempt.
  EXPECT_FALSE(b.value("CONTENT_ID", std::u16string(48, u'X')));
  EXPECT_EQ(b.count(), 4);
  EXPECT_EQ(b.RawImage(), l.image);
}

TEST(ParamSfoRealFiles, BinaryToXmlToBinaryKeepsEveryFieldAndByte) {
  // Formats, blanks at both ends, TAB, LF, a lone CR and markup: all of it comes back, byte for byte.
  const std::vector<Spec> fields = {
      {"ACCOUNT_ID", 0, 16, "0123456789abcdef"},
      {"ATTRIBUTE", 4, 4, Le32(0x80000001u)},
      {"CATEGORY", 2, 4, "SD"},
      {"DETAIL", 2, 64, "  Line one\n\tLine two, x\ry  "},
      {"SUB", 0, 12, "a<b&c\"d>"},
      {"TITLE", 2, 128, "Caf\xC3\xA9 <Tom & Jerry> \"q\""},
      {"TITLE_ID", 2, 16, "BLUS12345"},
  };
  const Layout l = Build(fields);
  TempDir dir;
  clsPARAMSFO s;
  s.filename(dir.Write("PARAM.SFO", l.image));
  // An empty refusal means that each field can be written as XML without loss; otherwise the text
  // names the reason.
  EXPECT_EQ(s.XmlRefusal(), "");
  ASSERT_TRUE(s.Save(dir.Path("p.sfx")));
  const std::string xml = TempDir::Read(dir.Path("p.sfx"));

  // Well-formed XML, read by a parser nobody here wrote, with the values exactly as the fields hold them.
  QXmlStreamReader reader(QByteArray::fromStdString(xml));
  std::size_t seen = 0;
  while (reader.readNextStartElement()) {
    // The root element is stepped into and not skipped, so the next call finds its first child.
    // readElementText further down consumes each child up to its end tag, which the loop needs in
    // order to reach the next one.
    if (reader.name() == QStringLiteral("paramsfo")) continue;
    ASSERT_EQ(reader.name(), QStringLiteral("param"));
    ASSERT_LT(seen, fields.size());
    const Spec& f = fields[seen++];
    const auto attributes = reader.attributes();
    EXPECT_EQ(attributes.value("key").toString().toStdString(), f.name);
    EXPECT_EQ(attributes.value("fmt").toString().toStdString(), f.type == 0 ? "utf8-S" : f.type == 2 ? "utf8" : "int32");
    EXPECT_EQ(attributes.value("max_len").toString().toStdString(), std::to_string(f.maxLen));
    const std::string text = reader.readElementText().toStdString();
    // Compares with the raw bytes, so the lone CR must have been written as a character reference:
    // XML parsers turn a literal CR into LF. 0x80000001 appears as the unsigned decimal
    // 2147483649.
    EXPECT_EQ(text, f.type == 4 ? "2147483649" : f.raw) << f.name;
  }
  EXPECT_FALSE(reader.hasError()) << reader.errorString().toStdString();
  EXPECT_EQ(seen, fields.size());

  clsPARAMSFO x;
  x.filename(dir.Path("p.sfx"));
  ASSERT_TRUE(x.LoadedWhole());
  ASSERT_EQ(x.count(), static_cast<int>(fields.size()));
  for (int i = 1; i <= x.count(); ++i) {
    EXPECT_EQ(x.DataType(i), fields[static_cast<std::size_t>(i - 1)].type) << x.Name(i);
    EXPECT_EQ(x.size(i), fields[static_cast<std::size_t>(i - 1)].maxLen) << x.Name(i);
  }
  // Needed because an object loaded from XML has no image; without it Save would refuse the binary
  // name.
  x.RebuildImage();
  ASSERT_TRUE(x.Save(dir.Path("back.sfo")));
  // Equality with Build's image covers the used lengths and the padding too, not just the values.
  EXPECT_EQ(TempDir::Read(dir.Path("back.sfo")), l.image);
}

TEST(ParamSfoRealFiles, RefusesAnXmlFormThatWouldLoseOrBreakAField) {
  struct Case {
    const char* what;
    Spec field;
    // A fragment that the refusal text must contain, so the rest of its wording may change.
    const char* reason;
  };
  const std::vector<Case> cases = {
      {"binary data, as a save's PARAMS", {"PARAMS", 0, 1024, Bytes({1, 0, 0, 0, 0x40, 0, 0, 0}) + "xyz"}, "binary data"},
      {"a control byte in a title", {"TITLE", 2, 32, "Bell\x07"}, "control characters"},
      {"a Latin-1 title", {"TITLE", 2, 32, "Caf\xE9"}, "not UTF-8"},
      {"a character beyond U+FFFF", {"TITLE", 2, 32, "\xF0\x9F\x8E\xAE"}, "beyond U+FFFF"},
      {"a utf8-S that is not UTF-8", {"ACCOUNT_ID", 0, 16, "\xFF\xFE"}, "not UTF-8"},
      {"a format code the XML form has no name for", {"ODD", 1, 4, "ab"}, "format code 1"},
      {"an int32 two bytes wide", {"NARROW", 4, 2, Le16(5)}, "int32 of 2 bytes"},
      {"a name holding a double quote", {"A\"B", 2, 4, "x"}, "name of field"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    clsPARAMSFO s;
    // The doubtful field comes second, after a harmless CATEGORY, so one bad field is enough to
    // refuse the whole XML form.
    s.filename(dir.Write("PARAM.SFO", Build({{"CATEGORY", 2, 4, "SD"}, c.field}).image));
    ASSERT_EQ(s.count(), 2);
    const std::string refusal = s.XmlRefusal();
    EXPECT_NE(refusal.find(c.reason), std::string::npos) << refusal;
    // A name with a quote in it is left out of this check; for the other names the message must
    // say which field is at fault.
    if (c.field.name.find('"') == std::string::npos) {
      EXPECT_NE(refusal.find(c.field.name), std::string::npos);
    }
    EXPECT_FALSE(s.Save(dir.Path("out.sfx")));
    EXPECT_FALSE(fs::exists(dir.Path("out.sfx")));
    EXPECT_TRUE(s.Save(dir.Path("copy.sfo")));  // the binary form still takes it
  }
}

TEST(ParamSfoRealFiles, ReadsTheXmlFormsItMeetsAndSaysWhenItReadNothing) {
  const std::string whole = WholeXml();
  std::string lf = whole;
  // Erases only the CR of each pair and searches again from the start until no pair is left, which
  // gives the same file with LF line ends.
  for (std::size_t at; (at = lf.find("\r\n")) != std::string::npos;) lf.erase(at, 1);
  struct Case {
    const char* what;
    std::string xml;
    int fields;
    // False when any entry was not understood or nothing was read. It decides whether Save may
    // replace the file.
    bool loadedWhole;
    std::string firstName;
    int firstType;
    std::string firstRaw;
  };
  const std::string title = "Tom & Jerry <3> \"q\" ^~ \xE2\x80\x94 \xE2\x80\x93 &amp;";
  // In the reference case, &#9; and &#13; become TAB and CR, &#0; stays as written because NUL is
  // not allowed in XML, and &amp;#9; ends as the text &#9; after one decoding. A cut value with no
  // closing tag yields no field.
  const std::vector<Case> cases = {
      {"CR LF lines", whole, 4, true, "TITLE", 2, title},
      {"LF lines", lf, 4, true, "TITLE", 2, title},
      {"a line feed inside a value (CR LF lines)",
       "<paramsfo>\r\n  <param key=\"TITLE\" fmt=\"utf8\" max_len=\"32\">Saga \nPart 2</param>\r\n</paramsfo>\r\n", 1, true,
       "TITLE", 2, "Saga \r\nPart 2"},
      {"a value that runs on to the end", "<param key=\"T\" fmt=\"utf8\" max_len=\"8\">a\n", 0, false, "", 0, ""},
      {"utf8-S is read as bytes", "<param key=\"ID\" fmt=\"UTF8-S\" max_len=\"8\">a\nb</param>\n", 1, true, "ID", 0,
       "a\nb"},
      {"character references", "<param key=\"T\" fmt=\"utf8\" max_len=\"32\">&#9;&#x2014;&#13;&#0;&amp;#9;</param>\n", 1,
       true, "T", 2, "\t\xE2\x80\x94\r&#0;&#9;"},
      {"entries without fmt and max_len",
       "<?xml version=\"1.0\"?>\n<paramsfo>\n  <param key=\"TITLE\">Game</param>\n  <param key=\"CATEGORY\">DG</param>\n"
       "</paramsfo>\n",
       0, false, "", 0, ""},
      {"one line in another form among good ones",
       "<param key=\"A\" fmt=\"utf8\" max_len=\"4\">x</param>\n<param key=\"B\">y</param>\n", 1, false, "A", 2, "x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string path = dir.Write("in.sfx", c.xml);
    const std::string other = dir.Write("other.sfo", Build({{"CATEGORY", 2, 4, "SD"}}).image);
    clsPARAMSFO s;
    s.filename(path);
    EXPECT_EQ(s.count(), c.fields);
    EXPECT_EQ(s.LoadedWhole(), c.loadedWhole);
    EXPECT_EQ(s.Name(1), c.firstName);
    EXPECT_EQ(s.DataType(1), c.firstType);
    EXPECT_EQ(s.ValueText(1), c.firstRaw);
    if (c.fields == 0) {
      // Nothing read: nothing written, nothing replaced, in either form.
      s.RebuildImage();
      EXPECT_FALSE(s.Save(dir.Path("new.sfo")));
      // This target is a good file the object has nothing to do with; an empty object must not
      // wipe it out.
      EXPECT_FALSE(s.Save(other));
      EXPECT_FALSE(s.Save(dir.Path("new.sfx")));
      EXPECT_FALSE(fs::exists(dir.Path("new.sfo")));
      EXPECT_FALSE(fs::exists(dir.Path("new.sfx")));
      EXPECT_EQ(TempDir::Read(other), Build({{"CATEGORY", 2, 4, "SD"}}).image);
    }
    // Only what loaded whole is saved over itself.
    EXPECT_EQ(s.Save(""), c.loadedWhole);
    if (!c.loadedWhole) {
      EXPECT_EQ(TempDir::Read(path), c.xml);
    }
  }
}

TEST(ParamSfoRealFiles, OnlyAFileThatLoadedWholeIsSavedOverItself) {
  const Layout good = Build({{"CATEGORY", 2, 4, "GD"}, {"TITLE", 2, 32, "Title"}});
  Layout guessed = Build({{"CATEGORY", 2, 4, "TOOL"}, {"TITLE", 2, 40, std::string(36, 'x') + "GD"}});
  // The "GD" in the title lies too far on to be found, as in the undecided search above. The
  // fields load, but their place is a guess, and writing the file back could damage it.
  guessed.image.replace(12, 4, Le32(0));  // no standard header, and no position passes the judgement
  struct Case {
    const char* what;
    std::string bytes;
    int fields;
    bool whole;
  };
  // The strictest case lacks one byte, and that byte is only a padding NUL of TITLE: 103 bytes
  // where 104 belong are enough to count as not whole.
  const std::vector<Case> cases = {
      {"a whole file", good.image, 2, true},
      {"cut short after its index", good.image.substr(0, 20 + 32), 2, false},
      {"keys cut short", good.image.substr(0, 20 + 32 + 12), 2, false},
      {"values cut short", good.image.substr(0, good.image.size() - 20), 2, false},
      {"the last value's last byte missing", good.image.substr(0, good.image.size() - 1), 2, false},
      {"values placed by a guess", guessed.image, 2, false},
      {"a header without entries", good.image.substr(0, 16) + Le32(0), 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string path = dir.Write("PARAM.SFO", c.bytes);
    clsPARAMSFO s;
    s.filename(path);
    ASSERT_EQ(s.count(), c.fields);
    EXPECT_EQ(s.LoadedWhole(), c.whole);
    if (c.fields > 0) s.value(1, u"AB");
    EXPECT_EQ(s.Save(""), c.whole);
    // The path text differs from the one loaded, so a plain comparison of names would miss that
    // this is the same file and let the write through.
    EXPECT_EQ(s.Save(dir.Path("./PARAM.SFO")), c.whole);  // the same file by another spelling
    if (!c.whole) {
      EXPECT_EQ(TempDir::Read(path), c.bytes);
      // What was read can still be saved elsewhere, when there is any.
      EXPECT_EQ(s.Save(dir.Path("salvaged.sfo")), c.fields > 0);
    }
    // Deleting a field keeps the judgement about the loaded file.
    if (c.fields > 1) {
      // DeleteField lays out a complete new image, yet the file on disk still holds bytes that
      // were not read. A fresh image must therefore not lift the ban on replacing it.
      s.DeleteField(2);
      EXPECT_EQ(s.Save(""), c.whole);
    }
  }
}

TEST(ParamSfoRealFiles, ACategoryOfThreeBytesPassesTheJudgementWhereItStands) {
  // The header does not give the data table start, and the keys are followed by one byte of padding:
  // "GD" and its NUL at K + 1 are the values' place.
  Layout l = Build({{"CATEGORY", 2, 3, "GD"}, {"TITLE", 2, 16, "Three"}, {"AB", 4, 4, Le32(9)}}, 1);
  l.image.replace(12, 4, Le32(0));
  TempDir dir;
  clsPARAMSFO s;
  s.filename(dir.Write("PARAM.SFO", l.image));
  EXPECT_EQ(s.ValueText("CATEGORY"), std::string("GD\0", 3));
  EXPECT_EQ(s.ValueTrim("TITLE"), u"Three");
  EXPECT_EQ(s.ValueNumber("AB"), 9);
  // A position that passes the judgement counts as found, not guessed, so this file may be saved
  // over itself, unlike the one whose search stayed undecided.
  EXPECT_TRUE(s.LoadedWhole());
}

}  // namespace
