#pragma once
// Sizes in the folder tree: each folder's size on the console, from what a sync or a preview listed (no
// listing of its own), and, where the backup has the folder, the backup's; the console's free space where a
// listing reply states it (app/free_space.h), at its disk's node. Each row shows them at its right end where
// the row has room beside the name; a tooltip over them says what each number is.
#include <QObject>
#include <QString>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/free_space.h"
#include "sync/model.h"

namespace app {

class formMain;

class FolderSizes : public QObject {
  Q_OBJECT

 public:
  explicit FolderSizes(formMain& form);
  ~FolderSizes() override;

  // What a sync or preview of the roots listed of the console (its plan says what it sent); the backup's
  // mirror of the roots is read as it stands now.
  void Learn(const tsync::ConsoleSide& console, const std::vector<std::string>& roots, const tsync::Plan& plan);
  // A reply that ended a listing of the console: its free space, if it states one.
  void HeardReply(const std::string& reply);

  struct Sizes {
    bool consoleKnown = false;  // the console listed everything below the folder
    std::int64_t consoleBytes = 0, consoleFiles = 0;
    bool localKnown = false;    // the backup has the folder and everything below it was read
    std::int64_t localBytes = 0, localFiles = 0;
  };
  std::optional<Sizes> Of(const std::string& folder) const;
  std::optional<FreeSpace> FreeOn(const std::string& device) const;

  // The size column's text and tooltip of a tree folder ("" when nothing is known).
  QString Text(const std::string& folder) const;
  QString ToolTip(const std::string& folder) const;
  // Shows what is known in the tree (also after a refresh has rebuilt it).
  void Apply();

 private:
  void ApplySoon();

  formMain& form_;
  std::unordered_map<std::string, Sizes> sizes_;
  std::map<std::string, FreeSpace> free_;  // by disk folder ("/dev_hdd0/")
  bool applyPending_ = false;
};

}  // namespace app
