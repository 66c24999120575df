#pragma once
// Rename in the pane's menu, on both sides: one item, by its exact name (a "*" or "?" in it is part of the
// name, never a pattern). The new name must be one name that both sides can hold; an existing file of that
// name is replaced only when the user says so (a local one goes to the trash), and a folder is never
// replaced.
#include <QObject>
#include <QString>

#include <string>

class QAction;

namespace browser {

class BrowserHost;
class FileCommands;
class FileList;

// Why a new name cannot be given ("" when it can): empty, "." or "..", a separator or a control character in
// it, longer than one name may be, a name Tessaly keeps for itself (an unfinished transfer's, and at the top
// of the backup its own folder's).
QString RenameProblem(const std::string& name, bool atBackupTop);

class RenameCommand : public QObject {
  Q_OBJECT

 public:
  RenameCommand(BrowserHost& host, FileList& files, FileCommands& commands);
  ~RenameCommand() override;

  // Asks for the new name of the selected item, then renames it.
  void mnuRename_Click();
  // Renames the selected item to newName (asks only before replacing); true when it has the new name.
  bool RenameSelected(const std::string& newName);

  QAction* mnuRename = nullptr;

 private:
  void PrepareMenu();
  bool RenameLocal(const std::string& listed, const std::string& oldName, bool folder, const std::string& newName);
  bool RenameOnConsole(const std::string& listed, const std::string& oldName, bool folder,
                       const std::string& newName);
  // The replace question; true for Yes.
  bool MayReplace(const std::string& listed, const std::string& oldName, const std::string& newName, bool local);
  void Failed(const std::string& name, const std::string& why);

  BrowserHost& host_;
  FileList& files_;
  FileCommands& commands_;
};

}  // namespace browser
