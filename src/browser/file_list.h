#pragma once
// The file pane (lstFiles): one folder of the console or of its local mirror, three columns (name, size,
// date), items keyed by their full path, the side switch with its colours and carried-over selection, the
// selection count and tooltip, and sorting by the shown text.
#include <QObject>

#include <string>
#include <unordered_map>
#include <vector>

class QLabel;
class QTreeWidget;
class QTreeWidgetItem;

namespace browser {

class BrowserHost;

class FileList : public QObject {
  Q_OBJECT

 public:
  explicit FileList(BrowserHost& host);
  ~FileList() override;

  // --- the commands and events
  void FillFileList(const std::string& path);
  void RefreshFiles();
  void optFiles_Click(int Index);
  int CountSelectedFiles() const;
  void UpdateSelectionTip();
  // Column is 1-based (1 Name, 2 Size, 3 Date), as the clicked header's index.
  void lstFiles_ColumnClick(int Column);
  void lstFiles_ItemClick(QTreeWidgetItem* Item);
  void lstFiles_GotFocus();

  // --- what the pane shows
  // The folder on display, exactly as FillFileList received it (also in the list's "Tag" property).
  const std::string& ListedFolder() const { return listedFolder_; }
  bool ConsoleShown() const;  // optFiles(0) set
  bool LocalShown() const;    // optFiles(1) set
  // The line above the list that names the folder on display ("PS3: /dev_hdd0/..." or "Local: /home/...");
  // while the sync log takes the list's place it names the log file. The layout gives it its place.
  QLabel* PathLine() const { return pathLine_; }
  std::string PathLineText() const { return pathText_; }
  void UpdatePathLine();

  // --- items
  static std::string Key(const QTreeWidgetItem* item);
  static std::string Text(const QTreeWidgetItem* item);  // the name, as bytes
  static int Icon(const QTreeWidgetItem* item);
  static bool IsFolder(const QTreeWidgetItem* item) { return Icon(item) == 1; }
  static std::string SizeText(const QTreeWidgetItem* item);
  static std::string DateText(const QTreeWidgetItem* item);
  // ListedFolder followed by the item's text.
  std::string ItemPath(const QTreeWidgetItem* item) const;

  // Adds an item; nullptr (nothing added) when the key is in the list already.
  QTreeWidgetItem* Add(const std::string& key, const std::string& text, int icon, const std::string& sizeText,
                       const std::string& dateText);
  QTreeWidgetItem* Find(const std::string& key) const;
  bool Remove(const std::string& key);
  void Clear();
  // In list order (top to bottom as shown); items a filter hides are not among them, so no command acts on
  // what the pane does not show.
  std::vector<QTreeWidgetItem*> Items() const;
  std::vector<QTreeWidgetItem*> SelectedItems() const;
  // The list's selected item: the current item when it is selected, else the first selected one.
  QTreeWidgetItem* SelectedItem() const;
  // Makes the item the current and only selected one, and scrolls it into view.
  void SelectOnly(QTreeWidgetItem* item);

  int SortColumn() const { return sortColumn_; }  // 0 Name, 1 Size, 2 Date
  int SortOrder() const { return sortOrder_; }    // 0 ascending, 1 descending
  bool Sorted() const { return sorted_; }

  // The reverse mirror mapping with the window's BackupFolder as it stands.
  std::string ConsolePathOf(const std::string& localPath) const;

 private:
  void FillLocal(const std::string& path);
  void FillConsole(const std::string& path);
  // Titles and pictures of the game, save or PSX folders listed (the console side asks the console).
  void ShowTitles();
  void ApplySort();
  void SetSideColours(int Index);
  // The side switch's fill: the shown folder's counterpart on side Index when it exists there, else the
  // tree's folder.
  void ShowOtherSideOf(const std::string& shown, int Index);
  bool eventFilter(QObject* watched, QEvent* event) override;

  BrowserHost& host_;
  QTreeWidget* list_;
  QLabel* pathLine_ = nullptr;
  std::string pathText_;
  std::string listedFolder_;
  std::unordered_map<std::string, QTreeWidgetItem*> byKey_;
  int sortColumn_ = 0;
  int sortOrder_ = 0;
  bool sorted_ = false;
  bool tipPending_ = false;
};

}  // namespace browser
