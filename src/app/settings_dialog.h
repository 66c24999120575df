#pragma once
// The settings without an editor: the console's address, port, user, password (as dots), proxy, the sync's
// connections, the days versions are kept, titles on or off, and the backup folder. OK writes them where
// the settings file keeps them and hands the login to the window's FTP client at once.
#include <QDialog>

#include <string>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace app {

class formMain;

class SettingsDialog : public QDialog {
  Q_OBJECT

 public:
  explicit SettingsDialog(formMain& form);
  ~SettingsDialog() override;

  // The fields, filled from the window and the settings when the dialog is made.
  QLineEdit* txtAddress = nullptr;
  QSpinBox* spnPort = nullptr;
  QLineEdit* txtUser = nullptr;
  QLineEdit* txtPassword = nullptr;
  QLineEdit* txtProxy = nullptr;
  QSpinBox* spnConnections = nullptr;
  QSpinBox* spnKeepVersionsDays = nullptr;
  QCheckBox* chkFolderTitles = nullptr;
  QLineEdit* txtBackupFolder = nullptr;
  QPushButton* btnBackupFolder = nullptr;
  QLabel* lblProblem = nullptr;  // why OK did not close the dialog

  // OK: checks the fields, writes them and closes; false (the reason in lblProblem) when a field is wrong.
  bool Save();

 private:
  void ChooseBackupFolder();

  formMain& form_;
  bool passwordEdited_ = false;
};

}  // namespace app
