#pragma once
// The window's one menu: a button in the header, beside the backup folder's picture, with Settings,
// Versions, History, Preview, the two checks of the backup (its bytes against their records; and against the
// console's copies), Help (the README) and About (version, licence, credits).
#include <QObject>

#include <string>

class QAction;
class QMenu;
class QToolButton;

namespace app {

class formMain;

class MainMenu : public QObject {
  Q_OBJECT

 public:
  explicit MainMenu(formMain& form);
  ~MainMenu() override;

  void mnuSettings_Click();
  void mnuVersions_Click();
  void mnuHistory_Click();
  void mnuPreview_Click();
  void mnuVerify_Click();
  void mnuVerifyConsole_Click();
  void mnuHelp_Click();
  void mnuAbout_Click();

  // The About box's words: program and version, what it does, the licence, the credits.
  static QString AboutText();

  QToolButton* btnMenu = nullptr;
  QMenu* mnuMain = nullptr;
  QAction* mnuSettings = nullptr;
  QAction* mnuVersions = nullptr;
  QAction* mnuHistory = nullptr;
  QAction* mnuPreview = nullptr;
  QAction* mnuVerify = nullptr;
  QAction* mnuVerifyConsole = nullptr;
  QAction* mnuHelp = nullptr;
  QAction* mnuAbout = nullptr;

 private:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void Place();
  void UpdateEntries();

  formMain& form_;
};

}  // namespace app
