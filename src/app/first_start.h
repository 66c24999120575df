#pragma once
// A first start that guides: the empty tree says what to do, a connect says where it goes (and the error of
// an earlier attempt goes away meanwhile), and the first sync without a chosen backup folder asks where to
// back up, suggesting a folder people find (~/PS3 Backup). Unattended runs ask nothing.
#include <QDialog>
#include <QObject>

#include <functional>
#include <string>

class QLabel;
class QLineEdit;
class QPushButton;
class clsFTP;

namespace app {

class formMain;

// Connects the client when it is not connected, saying "Connecting to HOST:PORT..." meanwhile and clearing
// that again once it is connected; a failed connect leaves the reason in words. True when connected.
bool ConnectSaying(clsFTP& ftp, const std::function<void(const std::string&)>& say);

// The question of the first sync: where the backup goes.
class BackupFolderDialog : public QDialog {
  Q_OBJECT

 public:
  BackupFolderDialog(QWidget* parent, const std::string& suggested);
  QLineEdit* txtFolder = nullptr;
  QPushButton* btnChoose = nullptr;
  QPushButton* btnBackUpHere = nullptr;
};

class FirstStart : public QObject {
  Q_OBJECT

 public:
  explicit FirstStart(formMain& form);
  ~FirstStart() override;

  // The hint across an empty tree; "" while the tree has folders (or a note says more).
  QString Hint() const;
  // Before a sync: true to go on. Asks for the backup folder when none was ever chosen (no stored one, and
  // the default one holds no backup yet); false when the question was cancelled.
  bool BackupFolderChosen();
  // The folder suggested: "PS3 Backup" in the home folder (native).
  static std::string SuggestedFolder();

 private:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void UpdateHint();

  formMain& form_;
  QLabel* hint_ = nullptr;
};

}  // namespace app
