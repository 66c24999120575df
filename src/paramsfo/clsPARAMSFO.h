#pragma once
// clsPARAMSFO: the fields of one PARAM.SFO metadata file of the console, read from the binary form (a "PSF"
// image, standalone or inside a PBP container) or from the XML form (.sfx), edited in memory and written back
// in either form.
//
// Texts a person reads or types (value, ValueTrim, new values) are UTF-16 (std::u16string); names, raw values
// and the image are byte strings (std::string, one byte per element). A byte string handed over as UTF-16 text
// (the raw value of a utf8-S field) carries one byte per code unit. Paths are native file system paths.
//
// Files are outside input: every read is bounds-checked, nothing is read or allocated beyond what the file
// holds, and no member throws.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The address of a field: a 1-based index, or a text that is an index when it reads as a number and a field
// name (compared exactly) otherwise.
class SfoItem {
 public:
  SfoItem(int index) : isIndex_(true), index_(index) {}
  SfoItem(const char* text) : text_(text ? text : "") {}
  SfoItem(std::string text) : text_(std::move(text)) {}

  bool IsIndex() const { return isIndex_; }
  int Index() const { return index_; }
  const std::string& Text() const { return text_; }

 private:
  bool isIndex_ = false;
  int index_ = 0;
  std::string text_;
};

class clsPARAMSFO {
 public:
  static constexpr int kMaxFields = 255;
  // Type codes (second byte of an index entry's format field).
  static constexpr std::int32_t kUtf8S = 0;  // text, not NUL-terminated
  static constexpr std::int32_t kUtf8 = 2;   // text, NUL-terminated
  static constexpr std::int32_t kInt32 = 4;  // little-endian unsigned number

  bool Modified = false;  // a change that has not been saved
  bool IsSFX = false;     // the fields came from the XML form

  clsPARAMSFO();

  void Clear();

  // The path last loaded. Assigning a path loads that file (the only way to load): the XML form when the name
  // ends in ".sfx" (any letter case), else the binary form.
  const std::string& filename() const { return filename_; }
  void filename(const std::string& FullPath);
  // The last load read the file whole: at least one field, every key and value inside the file, the values'
  // position settled (binary), every param line read and none beyond the 255th (XML). Only such a file may be
  // saved over itself.
  bool LoadedWhole() const { return loadedWhole_; }
  // Empty when the binary image's index holds together; otherwise why not (a key outside the key table or
  // without its NUL, a value outside the data table): such an image is damaged (shifted by a conversion,
  // say), what was read of it is no field of the file, and it never loads whole.
  const std::string& IndexFault() const { return indexFault_; }

  int count() const { return count_; }
  std::string Name(const SfoItem& item) const;
  std::int32_t DataType(const SfoItem& item) const;
  std::int32_t size(const SfoItem& item) const;  // maximum length
  std::string ValueText(const SfoItem& item) const;  // the raw value, unchanged
  std::u16string value(const SfoItem& item) const;
  std::int64_t ValueNumber(const SfoItem& item) const;
  std::u16string ValueTrim(const SfoItem& item) const;

  // Sets one field. A utf8 field stores the UTF-8 bytes of the text (CR LF as LF); setting "CONTENT_ID" on an
  // object without it adds the field (maximum length 48, utf8) first. A text's used length becomes its length
  // (with its NUL for utf8), so readers that honour it see the whole value. False, and nothing changed, when
  // no such field exists or the text does not fit the maximum length (a utf8 text needs room for its NUL).
  bool value(const SfoItem& item, const std::u16string& newvalue);
  // Appends a field and rebuilds the binary image (an object read from XML is rebuilt from all its fields).
  // False when the object already holds 255 fields.
  bool AddField(const std::string& FieldName, const std::u16string& FieldValue, std::int32_t FieldMaxLen,
                std::int32_t FieldDataType);
  void DeleteField(const SfoItem& item);
  // Builds a fresh binary image from the fields as they read now (as DeleteField does, keeping every field),
  // so that an object read from XML can be saved in the binary form.
  void RebuildImage();

  // Writes the XML form when the name ends in ".sfx" (any letter case), else the binary image; an empty name
  // means the loaded file. The file is replaced only once the new content is complete. Nothing is written
  // for an object without fields, over the loaded file unless it loaded whole, in the XML form when
  // XmlRefusal() names a field, or in the binary form while the image is empty or over a PBP container.
  // True when the file was written.
  bool Save(const std::string& filename);
  // Why the last Save wrote nothing, when the file system said so ("not a regular file (a named pipe)",
  // "Permission denied"); "" otherwise.
  const std::string& SaveError() const { return saveError_; }
  // Empty when the XML form can carry every field unchanged; otherwise why the first field that it cannot
  // (binary data, control characters, text that is not UTF-8, a format the form has no name for).
  std::string XmlRefusal() const;

  const std::string& RawImage() const { return image_; }

  // The text up to, not including, its first NUL.
  static std::string TrimNull(const std::string& startstr);
  static bool FileExists(const std::string& filename);
  static double FileLengthEx(const std::string& filename);
  static double LongIntToDouble(std::uint32_t highpart, std::uint32_t lowpart);

 private:
  struct Pending {  // a field as AddField takes it
    std::string name;
    std::u16string text;
    std::int32_t maxLen = 0;
    std::int32_t type = 0;
    bool useRaw = false;  // take raw as the value bytes instead of text
    std::string raw;
  };
  struct Field {
    std::string name;
    std::string raw;
    std::int32_t type = 0;
    std::int32_t maxLen = 0;
    std::int64_t dataPos = 0;  // 1-based position of the value in the image; 0 when not in an image
  };

  int FindField(std::string_view name) const;  // 1-based, 0 when absent
  int Resolve(const SfoItem& item) const;      // 1-based, may be out of range
  const Field* At(const SfoItem& item) const;

  void LoadBinary(const std::string& path);
  void LoadXml(const std::string& path);
  void AppendFields(const std::vector<Pending>& added);
  // Every field as it reads now, except the 1-based skip.
  std::vector<Pending> Snapshot(int skip) const;
  // Clears the object and builds a fresh image from the given fields; the file name survives.
  void Rebuild(const std::vector<Pending>& fields);
  void RefreshRawValues();
  bool SaveXml(const std::string& path);
  bool SaveBinary(const std::string& path);
  bool IsLoadedFile(const std::string& path) const;

  static std::string LongToBytes(std::int64_t number);
  static std::string WordToBytes(std::int64_t number);

  std::string filename_;
  bool loadedWhole_ = false;
  std::string indexFault_;
  std::string saveError_;
  std::string image_;
  int count_ = 0;
  std::array<Field, kMaxFields> fields_;
  std::string magicPSF_;
  std::string magicPBP_;
};
