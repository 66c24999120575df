#pragma once
// A find box for the folder tree and the file pane: Ctrl+F in the view opens it at the view's foot, and as
// the words are typed the view shows only what they name, by code or by title (letter case and accents do
// not matter; every word must be found). In the tree a folder stays when it or a folder below it is named,
// and folders on the way to a find are opened for as long as the box is. Escape, or a new filling of the
// view, closes it and shows everything again.
#include <QObject>
#include <QString>

#include <vector>

class QLineEdit;
class QTreeWidget;
class QTreeWidgetItem;

namespace app {

class FindBar : public QObject {
  Q_OBJECT

 public:
  // flat: a list of top-level items (the pane); otherwise a tree.
  FindBar(QTreeWidget* view, bool flat);
  ~FindBar() override;

  void Open();
  void Close();
  bool IsOpen() const;
  // Shows only what the text names (the box's text changes too).
  void SetText(const QString& text);
  QString Text() const;
  QLineEdit* Edit() const { return edit_; }

  // The comparable form of a text: accents dropped, letter case folded.
  static QString Folded(const QString& text);
  // Every word of the query is found in the shown text.
  static bool Matches(const QString& query, const QString& shown);

 private:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void Apply();
  bool ApplyTo(QTreeWidgetItem* item, const QStringList& words);  // true when the item stays
  void ShowAll();
  void UndoOpened();
  void Place();

  QTreeWidget* view_;
  bool flat_;
  QLineEdit* edit_;
  std::vector<QTreeWidgetItem*> opened_;  // folders opened to show a find
  bool closing_ = false;
};

}  // namespace app
