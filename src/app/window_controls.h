#pragma once
// The window's controls, named as in the design table: made and owned by formMain, which holds them
// privately and hands this one list, read-only, to its components and to the file browser.
#include <array>

class QAction;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QToolButton;
class QTreeWidget;
class QWidget;

namespace app {

struct WindowControls {
  QWidget* form = nullptr;  // the window itself
  QFrame* Shape1 = nullptr;
  QLabel* imgPS3 = nullptr;
  QLabel* lblTitle = nullptr;
  QLabel* lblVersion = nullptr;
  QLabel* lblSubTitle = nullptr;
  QToolButton* btnOpen = nullptr;
  std::array<QLabel*, 1> lblPrompt{};
  std::array<QComboBox*, 1> cmbText{};
  QToolButton* btnRefresh = nullptr;
  QToolButton* btnRefreshFiles = nullptr;
  QLabel* lblBackupFolder = nullptr;
  QLineEdit* txtBackupFolder = nullptr;
  QPushButton* btnBackupFolder = nullptr;
  QTreeWidget* tvFolders = nullptr;
  QFrame* shpSplit = nullptr;
  QTreeWidget* lstFiles = nullptr;
  QPlainTextEdit* txtLog = nullptr;
  QLabel* imgBottom = nullptr;
  QFrame* frmBottom = nullptr;
  std::array<QLabel*, 2> lblCredits{};  // index 1 is the one on the window
  std::array<QPushButton*, 2> optFiles{};
  QPushButton* btnSync = nullptr;
  QMenu* mnuSyncModes = nullptr;
  std::array<QAction*, 4> mnuSyncMode{};
  QAction* mnuSyncPreview = nullptr;
};

}  // namespace app
