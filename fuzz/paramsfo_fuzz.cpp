// libFuzzer target for the PARAM.SFO codec: the same bytes are loaded as a binary file and as an .sfx file,
// every accessor is read, and the object is edited, saved and loaded back with checks on what must survive.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "paramsfo/clsPARAMSFO.h"
#include "util/text.h"

namespace {

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "paramsfo invariant broken: %s\n", what);
    std::abort();
  }
}

struct Scratch {
  std::string dir;
  Scratch() {
    std::string base = (std::filesystem::temp_directory_path() / "paramsfo-fuzz-XXXXXX").string();
    Check(mkdtemp(base.data()) != nullptr, "scratch folder");
    dir = base;
  }
  ~Scratch() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  std::string Path(const char* name) const { return dir + "/" + name; }
};

void Write(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void ReadEverything(const clsPARAMSFO& s) {
  Check(s.count() >= 0 && s.count() <= clsPARAMSFO::kMaxFields, "count within 0..255");
  for (int i = 0; i <= s.count() + 1; ++i) {
    std::string name = s.Name(i);
    (void)s.DataType(i);
    (void)s.ValueNumber(i);
    (void)s.ValueTrim(i);
    (void)s.value(i);
    std::string raw = s.ValueText(i);
    if (i >= 1 && i <= s.count()) {
      Check(s.size(i) >= 0, "maximum length not negative");
      if (!s.IsSFX) Check(raw.size() <= static_cast<std::size_t>(s.size(i)), "raw value within its maximum length");
      // A name that reads as a number addresses by index instead.
      if (name.find_first_not_of(" +-.0123456789") != std::string::npos)
        Check(s.Name(name) == name, "lookup by name finds a field of that name");
    } else {
      Check(name.empty() && raw.empty() && s.size(i) == 0, "items out of range are empty");
    }
  }
}

// Names the key table carries back unchanged.
bool CleanNames(const clsPARAMSFO& s) {
  for (int i = 1; i <= s.count(); ++i) {
    std::string n = s.Name(i);
    if (n.empty() || n.find('\0') != std::string::npos) return false;
  }
  return true;
}

// A field's value as the XML form must carry it: a utf8 text up to its NUL with its lines as LF (and the
// entity "&amp;" taken as "&", as the writer does on purpose), a utf8-S value without its NUL padding, a number.
std::string XmlValue(const clsPARAMSFO& s, int i) {
  const std::string raw = s.ValueText(i);
  if (s.DataType(i) == clsPARAMSFO::kInt32) return std::to_string(s.ValueNumber(i));
  if (s.DataType(i) == clsPARAMSFO::kUtf8) {
    std::string text = util::ReplaceText(clsPARAMSFO::TrimNull(raw), "\r\n", "\n");
    return util::ReplaceText(text, "&amp;", "&", util::TextCompare);
  }
  std::string bytes = raw;
  while (!bytes.empty() && bytes.back() == '\0') bytes.pop_back();
  return bytes;
}

// An XML save either is refused with a reason and writes nothing, or carries every field unchanged.
void CheckXmlSave(clsPARAMSFO& s, const std::string& path) {
  std::filesystem::remove(path);
  const bool modified = s.Modified;
  const std::string refusal = s.XmlRefusal();
  const bool saved = s.Save(path);
  Check(saved == (refusal.empty() && s.count() > 0), "XML save refused exactly when a field cannot be carried");
  if (!saved) {
    Check(!std::filesystem::exists(path), "a refused XML save writes nothing");
    Check(s.Modified == modified, "a refused save leaves the object as it was");
    return;
  }
  clsPARAMSFO back;
  back.filename(path);
  Check(back.IsSFX && back.LoadedWhole(), "a saved XML file loads whole");
  Check(back.count() == s.count(), "XML save keeps the field count");
  for (int i = 1; i <= s.count(); ++i) {
    Check(back.Name(i) == s.Name(i), "XML save keeps the names");
    Check(back.DataType(i) == s.DataType(i), "XML save keeps the formats");
    Check(back.size(i) == s.size(i), "XML save keeps the maximum lengths");
    Check(XmlValue(back, i) == XmlValue(s, i), "XML save keeps the values");
  }
}

std::int64_t DataBytes(const clsPARAMSFO& s) {
  std::int64_t total = 0;
  for (int i = 1; i <= s.count(); ++i) total += s.size(i);
  return total;
}

// A fresh image keeps count and names, and reads back the same way it was written.
void CheckRebuilt(clsPARAMSFO& s, const Scratch& scratch) {
  const std::string out = scratch.Path("rebuilt.sfo");
  std::filesystem::remove(out);
  s.RebuildImage();
  Check(!s.IsSFX && !s.RawImage().empty(), "rebuild gives an image");
  if (s.count() == 0) {
    Check(!s.Save(out), "an image without fields is never written");
    return;
  }
  Check(s.Save(out), "rebuilt image saved");
  Check(Read(out) == s.RawImage(), "saved file is the image");
  clsPARAMSFO back;
  back.filename(out);
  Check(back.count() == s.count(), "rebuilt image keeps the field count");
  if (CleanNames(s))
    for (int i = 1; i <= s.count(); ++i) Check(back.Name(i) == s.Name(i), "rebuilt image keeps the names");
}

void Binary(const std::string& bytes, const Scratch& scratch) {
  const std::string in = scratch.Path("in.sfo");
  Write(in, bytes);
  clsPARAMSFO s;
  s.filename(in);
  Check(!s.IsSFX && !s.Modified, "binary load flags");
  Check(s.RawImage().size() <= bytes.size(), "image no larger than the file");
  ReadEverything(s);
  Check(!s.LoadedWhole() || s.count() > 0, "a whole load has fields");
  if (s.RawImage().empty()) {
    Check(s.count() == 0, "no image, no fields");
    Check(!s.Save(scratch.Path("none.sfo")), "nothing to save without an image");
    return;
  }
  if (s.count() == 0) {
    Check(!s.Save(scratch.Path("none.sfo")) && !std::filesystem::exists(scratch.Path("none.sfo")),
          "an image without fields is never written");
    return;
  }
  // Only what loaded whole goes back over its own file.
  if (!s.LoadedWhole()) {
    clsPARAMSFO partly = s;
    partly.value(1, u"x");
    Check(!partly.Save("") && Read(in) == bytes, "a file read in part is never written over");
  }

  // Saved as it is: the same bytes, the same fields.
  const std::string copy = scratch.Path("copy.sfo");
  Check(s.Save(copy), "binary save");
  Check(Read(copy) == s.RawImage(), "saved file is the image");
  clsPARAMSFO again;
  again.filename(copy);
  Check(again.RawImage() == s.RawImage() && again.count() == s.count(), "reload gives the same image");
  for (int i = 1; i <= s.count(); ++i)
    Check(again.Name(i) == s.Name(i) && again.ValueText(i) == s.ValueText(i) && again.size(i) == s.size(i) &&
              again.DataType(i) == s.DataType(i),
          "reload gives the same fields");

  // Setting a value never changes the image's length; a text that fits is stored whole with its used length.
  {
    const std::size_t before = s.RawImage().size();
    const std::u16string text = u"fuzz \u00e9\u2014";
    const std::size_t utf8Bytes = 10, narrowBytes = 7;  // its UTF-8 bytes; one byte per code unit
    const bool first = s.value(1, text);
    const bool last = s.value(s.count(), u"4294967295");
    Check(s.RawImage().size() == before, "value let keeps the image length");
    Check(s.Modified == (first || last), "an accepted value let marks the object modified");
    const std::int32_t type = s.DataType(1);
    if (type != clsPARAMSFO::kInt32) {
      const std::size_t need = type == clsPARAMSFO::kUtf8 ? utf8Bytes + 1 : narrowBytes;
      Check(first == (need <= static_cast<std::size_t>(s.size(1))), "a text is set exactly when it fits");
      const std::size_t entry = 20 + 4;
      if (first && s.count() > 1 && entry + 4 <= s.RawImage().size()) {
        const std::string& img = s.RawImage();
        const auto byte = [&](std::size_t i) { return static_cast<std::size_t>(static_cast<unsigned char>(img[i])); };
        const std::size_t used = byte(entry) | byte(entry + 1) << 8 | byte(entry + 2) << 16 | byte(entry + 3) << 24;
        Check(used == need, "the used length follows the text");
      }
    }
  }

  // The XML form carries every field unchanged, or is refused.
  const std::string xml = scratch.Path("out.sfx");
  CheckXmlSave(s, xml);
  clsPARAMSFO fromXml;
  fromXml.filename(xml);
  ReadEverything(fromXml);

  // Rebuilding is bounded by what the fields ask for; skip large ones to keep the fuzzer fast.
  if (DataBytes(s) <= (1 << 16)) {
    const int n = s.count();
    if (n > 0) {
      s.DeleteField(1);
      Check(s.count() == n - 1, "delete removes one field");
      ReadEverything(s);
    }
    if (s.count() < clsPARAMSFO::kMaxFields) {
      const int before = s.count();
      Check(s.AddField("FUZZ_ADDED", u"x", 8, clsPARAMSFO::kUtf8), "add below 255 fields");
      Check(s.count() == before + 1 && s.Name(s.count()) == "FUZZ_ADDED", "added field is last");
    } else {
      Check(!s.AddField("FUZZ_ADDED", u"x", 8, clsPARAMSFO::kUtf8), "a 256th field is refused");
    }
    CheckRebuilt(s, scratch);
  }
}

void Xml(const std::string& bytes, const Scratch& scratch) {
  const std::string in = scratch.Path("in.sfx");
  Write(in, bytes);
  clsPARAMSFO s;
  s.filename(in);
  ReadEverything(s);
  if (bytes.empty()) {
    Check(!s.IsSFX && s.count() == 0, "empty file loads nothing");
    return;
  }
  Check(s.IsSFX && s.RawImage().empty(), "XML load flags");
  Check(!s.Save(scratch.Path("bare.sfo")), "no binary save without an image");
  if (!s.LoadedWhole()) {
    clsPARAMSFO partly = s;
    Check(!partly.Save("") && Read(in) == bytes, "a file read in part is never written over");
  }

  CheckXmlSave(s, scratch.Path("again.sfx"));

  if (DataBytes(s) <= (1 << 16)) {
    if (s.count() < clsPARAMSFO::kMaxFields) {
      clsPARAMSFO added = s;
      Check(added.AddField("FUZZ_ADDED", u"7", 4, clsPARAMSFO::kInt32), "add below 255 fields");
      Check(!added.IsSFX && added.ValueNumber(added.count()) == 7, "add on XML rebuilds a binary image");
    }
    CheckRebuilt(s, scratch);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Scratch scratch;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  Binary(bytes, scratch);
  Xml(bytes, scratch);
  return 0;
}
