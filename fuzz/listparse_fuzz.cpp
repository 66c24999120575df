// libFuzzer target for the LIST parser: any bytes in, only well-formed entries out.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/listparse.h"

namespace {

// Feeds arbitrary bytes to the listing parser and checks what comes back, first the line counts
// and refused lines, then each entry's fields. A broken rule prints its name and aborts, which
// libFuzzer records as a crash together with the input. Input that is merely malformed is no
// failure, as long as the results keep the rules.
void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "listparse invariant broken: %s\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace lp = platform::listparse;
  // A fixed current time, so the same input gives the same result on any day and a saved crash can
  // be replayed.
  static const util::DateTime now = util::DateTime::FromCivil(2024, 6, 15, 12, 0, 0);
  static const util::DateTime first = util::DateTime::FromCivil(1601, 1, 1);
  static const util::DateTime last = util::DateTime::FromCivil(9999, 12, 31, 23, 59, 59);
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const lp::Result result = lp::ParseListing(text, now);
  std::size_t lines = 0;
  for (char c : text) lines += c == '\n';
  // Counts a last line without LF: "a\nb" has one LF but two lines, while "a\n" stays at one.
  if (!text.empty() && text.back() != '\n') ++lines;
  Check(result.skipped >= 0, "negative skip count");
  Check(static_cast<std::size_t>(result.skipped) == result.rejected.size(), "skip count is not the refused lines");
  Check(result.entries.size() + result.rejected.size() <= lines, "more results than lines");
  for (const std::string& line : result.rejected) {
    Check(line.find('\n') == std::string::npos, "LF inside a refused line");
    Check(text.find(line) != std::string_view::npos, "refused line not taken from the input");
  }

  for (const lp::Entry& e : result.entries) {
    Check(!e.name.empty(), "empty name");
    Check(e.name.size() <= 259, "name over 259 bytes");
    Check(e.name.find_first_not_of(" \t") != std::string::npos, "name of blanks only");
    // The explicit length 3 keeps the NUL in the set; a plain literal would end before it.
    Check(e.name.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos, "CR, LF or NUL in a name");
    Check(e.linkTarget.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos, "CR, LF or NUL in a target");
    Check(e.isLink || e.linkTarget.empty(), "target without a link");
    Check(!(e.isFolder && e.isLink), "folder and link at once");
    Check(e.size >= 0, "negative size");
    Check(e.modified >= first && e.modified <= last, "date outside 1601..9999");
    // Converting to a file time and back must lose nothing for any date the parser lets through.
    Check(lp::FromFileTime(lp::ToFileTime(e.modified)) == e.modified, "file time round trip");
    Check(!e.dateText.empty() && e.dateText.front() != ' ' && e.dateText.back() != ' ' &&
              e.dateText.find("  ") == std::string::npos && e.dateText.find('\t') == std::string::npos,
          "date text not single-blank joined tokens");
    Check(e.yearGiven || e.dateText.find(':') != std::string::npos, "a guessed year without a time");
    // The listing is the sum of its lines.
    const std::size_t at = text.find(e.name);
    Check(at != std::string_view::npos, "name not taken from the input");
  }
  return 0;
}
