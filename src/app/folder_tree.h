#pragma once
// The console folder tree (tvFolders): nodes keyed by their console folder path, kept in one list in the
// order they were added, with check marks and expanded flags; the refresh from the console, the spreading
// of a check mark, and the lookup of the node that governs a console path.
#include <QObject>
#include <QHeaderView>
#include <QTreeWidget>

#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

class QIcon;
class QLabel;
class QString;
class QTreeWidgetItem;
class clsFTP;

namespace app {

// The tree view of tvFolders: a QTreeWidget that can keep a strip above its rows for a note.
class FolderView : public QTreeWidget {
 public:
  using QTreeWidget::QTreeWidget;
  void SetTopMargin(int height) {
    top_ = height;
    updateGeometries();
  }

 protected:
  // The view sets its margins for its (hidden) header here; the note's strip takes the top instead.
  void updateGeometries() override {
    QTreeWidget::updateGeometries();
    if (header()->isHidden()) setViewportMargins(0, top_, 0, 0);
  }

 private:
  int top_ = 0;
};

class formMain;

class FolderTree : public QObject {
  Q_OBJECT

 public:
  using Node = QTreeWidgetItem;

  FolderTree(formMain& form, QTreeWidget* view);
  ~FolderTree() override;

  // --- the keyed node list
  void Clear();
  // Adds a node as the last child of parent (nullptr: at the end of the top level). Fails (nullptr) when the
  // key is empty or present already.
  Node* Add(Node* parent, const std::string& key, const std::string& text, int image);
  // Removes the node with all its descendants.
  void Remove(Node* node);
  Node* Find(const std::string& key) const;
  std::size_t Count() const { return order_.size(); }
  // The nodes in the order they were added.
  const std::vector<Node*>& Nodes() const { return order_; }
  std::vector<std::string> Keys() const;

  static std::string Key(const Node* node);
  // The folder's own name (what the node was added with; the node may show more, see SetShown).
  static std::string Text(const Node* node);
  static int Image(const Node* node);
  static Node* Parent(const Node* node);
  bool Checked(const Node* node) const;
  void SetChecked(Node* node, bool checked);  // does not run NodeCheck
  bool Expanded(const Node* node) const;
  void SetExpanded(Node* node, bool expanded);
  void Select(Node* node);
  Node* Selected() const;

  // --- commands and events
  void Refresh();                  // btnRefresh Click
  void NodeCheck(Node* node);      // every descendant takes the node's checked state
  std::string FindFolderNode(const std::string& path) const;
  // What the node shows: a label (a title beside the name), a picture (null: the node's image number's)
  // and a tooltip. Key, name and check mark stay.
  void SetShown(Node* node, const QString& label, const QIcon& icon, const QString& toolTip);

  // The three flash folders go to the end of the top level, collapsed and unchecked, without children.
  void MoveFlashFoldersToEnd();

  // A note across the top of the tree area ("Could not connect to ..."), shown until the next refresh
  // that reaches the console; "" when none is shown.
  void ShowNote(const std::string& text);
  void HideNote();
  std::string Note() const;
  // "Could not connect to HOST:PORT: " and the reason in words of the client's last error.
  static std::string CouldNotConnect(const clsFTP& ftp);
  // Why a listing failed, in words (never "Error 12003"), from the client's error line.
  static std::string ListingFailure(const std::string& error);

 private:
  void OnItemChanged(QTreeWidgetItem* item, int column);
  void Forget(Node* node);
  void PlaceNote();
  bool eventFilter(QObject* watched, QEvent* event) override;

  formMain& form_;
  QTreeWidget* view_;
  std::vector<Node*> order_;
  std::unordered_map<std::string, Node*> byKey_;
  int quiet_ = 0;  // > 0 while the code itself changes check marks
  QLabel* note_ = nullptr;
};

}  // namespace app
