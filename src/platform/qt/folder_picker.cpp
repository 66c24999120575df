#include "platform/qt/folder_picker.h"

#include <QApplication>
#include <QFileDialog>
#include <QString>
#include <QWidget>

#include "platform/filesystem.h"

namespace platform::qt {

std::string BrowseForFolder(const std::string& title, QWidget* owner, const std::string& initialFolder,
                            bool /*newStyle*/) {
  if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) return "";
  const QString start = initialFolder.empty() ? QString() : QString::fromStdString(fs::ToNative(initialFolder));
  const QString chosen = QFileDialog::getExistingDirectory(owner, QString::fromStdString(title), start);
  if (chosen.isEmpty()) return "";
  return fs::FromNative(chosen.toStdString());
}

}  // namespace platform::qt
