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

bool NoCarriageReturns(const clsPARAMSFO& s) {
  for (int i = 1; i <= s.count(); ++i)
    if (s.Name(i).find('\r') != std::string::npos || s.ValueText(i).find('\r') != std::string::npos) return false;
  return true;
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
  if (s.RawImage().empty()) {
    Check(s.count() == 0, "no image, no fields");
    Check(!s.Save(scratch.Path("none.sfo")), "nothing to save without an image");
    return;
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

  // Setting a value never changes the image's length.
  if (s.count() > 0) {
    const std::size_t before = s.RawImage().size();
    s.value(1, u"fuzz \u00e9\u2014");
    s.value(s.count(), u"4294967295");
    Check(s.RawImage().size() == before, "value let keeps the image length");
    Check(s.Modified, "value let marks the object modified");
  }

  // The XML form saves and loads back without harm.
  const std::string xml = scratch.Path("out.sfx");
  Check(s.Save(xml), "XML save");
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

  const std::string out = scratch.Path("again.sfx");
  Check(s.Save(out), "XML save");
  clsPARAMSFO back;
  back.filename(out);
  ReadEverything(back);
  if (NoCarriageReturns(s)) {
    Check(back.count() == s.count(), "XML save keeps the field count");
    for (int i = 1; i <= s.count(); ++i) Check(back.Name(i) == s.Name(i), "XML save keeps the names");
  }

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
