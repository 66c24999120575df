#pragma once
// What the FTP client calls back into the one window. The window implements it; tests use recording doubles.
#include <cstdint>
#include <string>

#include "util/datetime.h"

class WindowCallbacks {
 public:
  virtual ~WindowCallbacks() = default;
  virtual void UpdateStatus(const std::string& text) = 0;
  virtual void ShowProgress(float fraction) = 0;
  virtual void EnableProgressBar(bool enabled) = 0;
  virtual void AnimateGUI() = 0;
  virtual void AddTreeNode(const std::string& path) = 0;
  virtual std::string SvrPath() = 0;
  // All five by reference, as the listing engine hands them.
  virtual void DirEntryAdded(std::string& filename, std::int64_t& size, util::DateTime& modificationDate,
                             bool& isFind, bool& cancelEntry) = 0;
  virtual std::string GetItemDescription(const std::string& item) = 0;
  // An entry the listing engine or a local walk left out, one call per entry, for the host's log: `path` as
  // the server or the disk named it, `reason` a short text. `failed` is true for a folder that could not be
  // listed (the result is incomplete), false for an entry that is no data (a name that would re-enter or
  // leave its folder, a linked local file).
  virtual void EntrySkipped(const std::string& /*path*/, const std::string& /*reason*/, bool /*failed*/) {}
};
