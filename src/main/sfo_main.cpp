// tessaly-sfo: shows and edits the fields of a PARAM.SFO file (also inside a PBP container) or its XML form.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "paramsfo/clsPARAMSFO.h"
#include "tessaly_version.h"
#include "util/text.h"

namespace {

// Parses the arguments first, then loads FILE into one clsPARAMSFO object that the rest of main
// reads and edits. Damaged, empty or field-less input ends the run before any edit. The edits are
// applied to that object in argument order, and Save runs only after all of them have succeeded,
// so a refused value leaves the disk untouched. With neither an edit nor an output name the fields
// are printed instead. Failures go through Fail, whose result becomes the exit status.
const char* const kUsage =
    "usage: tessaly-sfo FILE [--set NAME=VALUE]... [--to OUT]\n"
    "\n"
    "Shows the fields of a PARAM.SFO file, a PBP container (its embedded PARAM.SFO) or an .sfx file\n"
    "(the XML form): one line per field with its name, format, maximum length and value.\n"
    "\n"
    "  --set NAME=VALUE  change a field (NAME may also be its 1-based number); setting CONTENT_ID adds it\n"
    "                    when missing. A text must fit the field (a utf8 text with its NUL). Without --to\n"
    "                    the file is changed in place, every other byte kept; only a file read whole is.\n"
    "  --to OUT          write the fields to OUT: the XML form when OUT ends in .sfx, else a binary\n"
    "                    PARAM.SFO (built afresh from an .sfx source). A PBP container is never replaced;\n"
    "                    a field the XML form cannot carry unchanged (binary data) is refused.\n"
    "                    A file written keeps its mode, its other names (hard links) and, for a symbolic\n"
    "                    link, the link (its target is written); a pipe, a device or a folder is refused.\n"
    "  --help            show this text\n"
    "  --version         show the program's name and version\n"
    "\n"
    "A file whose index does not hold together (damaged) is not read.\n"
    "\n"
    "Exit status: 0 done, 1 a file could not be read or written, 2 wrong usage.\n";

std::string FormatName(std::int32_t type) {
  switch (type) {
    case clsPARAMSFO::kUtf8S: return "utf8-S";
    case clsPARAMSFO::kUtf8: return "utf8";
    case clsPARAMSFO::kInt32: return "int32";
    // A format code without a name is still shown by its number, so code 7 prints as "type7".
    default: return "type" + std::to_string(type);
  }
}

// A utf8 field's text as UTF-8; any other field's bytes as they are.
std::string ValueBytes(const clsPARAMSFO& sfo, int i) {
  std::u16string v = sfo.ValueTrim(i);
  if (sfo.DataType(i) == clsPARAMSFO::kUtf8) return util::EncodeUtf8(v);
  std::string bytes;
  // The library widens these bytes one per code unit, so keeping the low eight bits gives each
  // byte back unchanged.
  for (char16_t c : v) bytes.push_back(static_cast<char>(c & 0xFF));
  return bytes;
}

// One line per field: control characters and backslashes are written as escapes.
std::string Printable(const std::string& bytes) {
  std::string out;
  for (char ch : bytes) {
    // Where char is signed, a byte from 0x80 up would be negative and pass the test for control
    // characters below; unsigned, it reaches the last branch and UTF-8 text is printed intact.
    auto c = static_cast<unsigned char>(ch);
    if (c == '\\') {
      // Doubled so that the output stays unambiguous: a backslash followed by the letter n in a
      // value prints as \\n, a real line feed as \n.
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    } else {
      out += ch;
    }
  }
  return out;
}

void PrintFields(const clsPARAMSFO& sfo) {
  std::size_t nameWidth = 4;
  for (int i = 1; i <= sfo.count(); ++i) nameWidth = std::max(nameWidth, sfo.Name(i).size());
  for (int i = 1; i <= sfo.count(); ++i) {
    std::string name = Printable(sfo.Name(i));
    std::string format = FormatName(sfo.DataType(i));
    std::string maxLen = std::to_string(sfo.size(i));
    // Escapes can make the printed name longer than the width measured from the raw names; the min
    // keeps the unsigned subtraction from wrapping, and at least two blanks always follow the
    // name.
    std::string line = name + std::string(nameWidth + 2 - std::min(nameWidth, name.size()), ' ');
    line += format + std::string(format.size() < 8 ? 8 - format.size() : 1, ' ');
    line += std::string(maxLen.size() < 5 ? 5 - maxLen.size() : 0, ' ') + maxLen + "  ";
    line += Printable(ValueBytes(sfo, i));
    std::cout << line << '\n';
  }
}

bool IsSfxName(const std::string& path) { return util::EndsWith(util::LowerAscii(path), ".sfx"); }

// Strict where the library is lenient: value() takes the leading number of a text, so "12abc"
// would be stored as 12 without this check.
bool IsWholeNumber(const std::string& text) {
  std::size_t i = text[0] == '-' ? 1 : 0;
  // Refuses an empty text and a lone "-". At most ten digits pass, so stoll cannot overflow a long
  // long and throw.
  if (i == text.size() || text.size() - i > 10) return false;
  for (; i < text.size(); ++i)
    if (text[i] < '0' || text[i] > '9') return false;
  long long v = std::stoll(text);
  // Accepts the signed and the unsigned reading of 32 bits: -1 and 4294967295 both end up as the
  // four bytes FF FF FF FF.
  return v >= -2147483648LL && v <= 4294967295LL;
}

bool IsContainer(const std::string& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return false;  // a pipe is never opened
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  char b[4] = {};
  // Both strings are built with an explicit length because the magic begins with a NUL, which
  // would otherwise end them at once.
  bool pbp = std::fread(b, 1, 4, f) == 4 && std::string(b, 4) == std::string("\0PBP", 4);
  std::fclose(f);
  return pbp;
}

int Fail(const std::string& message, int code = 1) {
  std::cerr << "tessaly-sfo: " << message << '\n';
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  std::string file, out;
  bool haveOut = false;
  std::vector<std::pair<std::string, std::string>> sets;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::cout << kUsage;
      return 0;
    }
    if (a == "--version") {
      std::cout << "tessaly-sfo " << tessaly::kVersionText << '\n';
      return 0;
    }
    if (a == "--to" || a == "--set") {
      if (i + 1 >= argc) return Fail(a + " needs a value (see --help)", 2);
      std::string v = argv[++i];
      if (a == "--to") {
        if (v.empty()) return Fail("--to needs a file name", 2);
        out = v;
        haveOut = true;
      } else {
        // Splits at the first equals sign, so TITLE=A=B sets TITLE to "A=B" and TITLE= sets it to
        // an empty text.
        std::size_t eq = v.find('=');
        if (eq == std::string::npos || eq == 0) return Fail("--set takes NAME=VALUE, not \"" + v + "\"", 2);
        sets.emplace_back(v.substr(0, eq), v.substr(eq + 1));
      }
    } else if (a.size() > 1 && a[0] == '-' && a != "-") {
      return Fail("unknown option " + a + " (see --help)", 2);
    } else if (file.empty()) {
      file = a;
    } else {
      return Fail("more than one FILE given (see --help)", 2);
    }
  }
  if (file.empty()) {
    std::cerr << kUsage;
    return 2;
  }

  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) return Fail("cannot read " + file + ": no such file");
  if (!std::filesystem::is_regular_file(file, ec)) return Fail("cannot read " + file + ": not a regular file");
  if (!clsPARAMSFO::FileExists(file)) return Fail("cannot read " + file + ": empty or not readable");

  clsPARAMSFO sfo;
  sfo.filename(file);
  if (!sfo.IsSFX && sfo.RawImage().empty())
    return Fail(file + " holds no readable PARAM.SFO (not one, cut short or damaged)");
  // Names and values read through an index that does not hold together are no fields of the file.
  if (!sfo.IsSFX && !sfo.IndexFault().empty())
    return Fail(file + " is damaged and is not read: " + sfo.IndexFault());
  if (sfo.count() == 0) {
    if (sfo.IsSFX)
      return Fail(file + " holds no field this tool reads (lines of the form <param key=\"...\" fmt=\"...\" "
                         "max_len=\"...\">value</param>)");
    return Fail(file + " holds no fields");
  }
  const std::string partly = file + " was read only in part (cut short, damaged, or lines in another form)";
  const std::string target = haveOut ? out : file;
  std::error_code same;
  // Writing a partly read file over itself would lose what was not read. Comparing the names is
  // not enough: equivalent() also recognises the source through another path or a link, and yields
  // false when the target does not exist yet.
  if ((!sets.empty() || haveOut) && !sfo.LoadedWhole() &&
      (!haveOut || target == file || std::filesystem::equivalent(target, file, same)))
    return Fail(partly + "; it is not written over, use --to OUT");

  for (const auto& [name, text] : sets) {
    // An empty name means no such field. The lookup also takes a number, so --set 2=abc edits the
    // second field.
    const bool exists = !sfo.Name(name).empty();
    if (!exists && name != "CONTENT_ID") return Fail("no field " + name + " in " + file);
    const std::int32_t type = exists ? sfo.DataType(name) : clsPARAMSFO::kUtf8;
    std::u16string value;
    if (type == clsPARAMSFO::kInt32) {
      if (!IsWholeNumber(text)) return Fail(name + " is an int32 field; \"" + text + "\" is not a whole number");
      value = util::DecodeUtf8(text);
    } else if (type == clsPARAMSFO::kUtf8) {
      // A lead byte from 0xF0 up starts a four-byte UTF-8 sequence, which does not fit one 16-bit
      // code unit.
      for (char c : text)
        if (static_cast<unsigned char>(c) >= 0xF0)
          return Fail("the value for " + name + " holds a character beyond U+FFFF, which the format cannot store");
      value = util::DecodeUtf8(text);
    } else {
      // One unit per byte, all below 0x100, so the library narrows them back without putting a "?"
      // in place of any.
      for (char c : text) value.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
    }
    if (!sfo.value(name, value)) {
      if (!exists && sfo.count() >= clsPARAMSFO::kMaxFields)
        return Fail("cannot add " + name + " (the file holds 255 fields)");
      // 48 is the length value() gives a CONTENT_ID it adds; with the NUL counted, the longest
      // text that fits is 47 bytes.
      const std::size_t room = exists ? static_cast<std::size_t>(sfo.size(name)) : 48;
      const std::size_t bytes = type == clsPARAMSFO::kUtf8 ? util::EncodeUtf8(value).size() : text.size();
      return Fail("the value for " + name + " takes " + std::to_string(bytes) + " bytes" +
                  (type == clsPARAMSFO::kUtf8 ? " and its NUL" : "") + "; the field holds " + std::to_string(room) +
                  "; nothing was changed");
    }
  }

  if (sets.empty() && !haveOut) {
    // Goes to stderr so that stdout carries field lines only; the exit status stays 0.
    if (!sfo.LoadedWhole()) std::cerr << "tessaly-sfo: " << partly << '\n';
    PrintFields(sfo);
    return 0;
  }
  if (IsSfxName(target)) {
    // Asked before saving because SaveXml refuses the same fields without leaving a reason in
    // SaveError.
    const std::string refusal = sfo.XmlRefusal();
    if (!refusal.empty()) return Fail("cannot write " + target + ": " + refusal);
  }
  // Fields read from XML have no binary image, and SaveBinary fails on an empty one. If a
  // CONTENT_ID was added, the library has already built the image and cleared IsSFX, so this step
  // is skipped.
  if (!IsSfxName(target) && sfo.IsSFX) sfo.RebuildImage();
  if (!sfo.Save(target)) {
    // Save gives no reason when it declines to replace a container, so the target is looked at
    // again to choose the message.
    if (IsContainer(target))
      return Fail(target + " is a PBP container and is not replaced by a bare PARAM.SFO; use --to OUT");
    return Fail("cannot write " + target + (sfo.SaveError().empty() ? std::string() : ": " + sfo.SaveError()));
  }
  return 0;
}
