#pragma once
// Titles and pictures of game, save and PSX folders for the folder tree and the file pane: "BLUS30443 ·
// Demon's Souls" beside the code, the folder's ICON0.PNG scaled down as its picture and larger in its
// tooltip. The words come from the backup's copy of the folder's PARAM.SFO, else from the console once and
// then from the backup's state database (see titles/folder_info.h). Keys, check marks and everything the
// commands act on stay the console paths and names; only what is shown changes.
#include <QIcon>
#include <QString>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "titles/folder_info.h"

class QTreeWidget;

namespace app {

class formMain;
class BackupState;
class FindBar;

class FolderTitles {
 public:
  FolderTitles(formMain& form, BackupState& backup);
  ~FolderTitles();
  FolderTitles(const FolderTitles&) = delete;
  FolderTitles& operator=(const FolderTitles&) = delete;

  // What a folder shows.
  struct Shown {
    QString label;    // "code · title", or the code alone
    QIcon icon;       // the folder's picture, scaled down; null: the theme's picture stays
    QString toolTip;  // the picture larger with the words; "" without a title
    bool titled = false;
  };

  // The setting "FolderTitles" (default 1); 0 shows codes only and never asks the console for titles.
  static bool Enabled();

  enum class Target { Tree, Pane };
  // Resolves the folders one by one and hands each to apply (also those without a title, so that a stale
  // label goes). With console set, a folder without a backup copy is checked against the console. Pending
  // window events run between folders; the pass ends early when apply returns false, on Escape, or when a
  // newer pass for the same target has started meanwhile.
  void Run(Target target, const std::vector<std::string>& folders, bool console,
           const std::function<bool(const std::string& folder, const Shown& shown)>& apply);

  // The tree's title folders, from the console (a refresh) or from the backup and the cache only (at load).
  void ShowInTree(bool console);

  // The find boxes of the tree and the pane (Ctrl+F): they find folders by title as well as by code.
  FindBar& TreeFind() { return *treeFind_; }
  FindBar& PaneFind() { return *paneFind_; }

  // The counts of the last pass (for the status line and the benchmarks).
  const titles::FolderInfoSource::Counts& LastCounts() const { return last_; }

  // How a resolved folder shows; exposed for the pane and for tests.
  Shown Describe(const titles::FolderInfo& info);

  // The width of a title's picture in a row: ICON0.PNG is 320 by 176, so a 16-pixel row fits 29 by 16.
  static constexpr int kIconWidth = 29;
  static constexpr int kIconHeight = 16;

 private:
  struct Picture {
    QIcon icon;
    QString large;  // the tooltip's <img> element
  };
  // By folder and picture stamp, for the life of the program.
  QIcon IconOf(const titles::FolderInfo& info, QString* toolTipPicture);

  formMain& form_;
  BackupState& backup_;
  std::unique_ptr<FindBar> treeFind_;
  std::unique_ptr<FindBar> paneFind_;
  int treePass_ = 0;
  int panePass_ = 0;
  titles::FolderInfoSource::Counts last_;
};

// Lets a view draw each row's picture at its own size (a title's picture is wider than the theme's).
void UseTitlePictures(QTreeWidget* view);

}  // namespace app
