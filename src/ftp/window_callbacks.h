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
};
