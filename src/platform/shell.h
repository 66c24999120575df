#pragma once
// The desktop shell: open a path or address with its default handler, start a program, show a file in the
// file manager. The folder picker, which needs its owner window, is platform/qt/folder_picker.h.
#include <functional>
#include <string>
#include <vector>

namespace platform::shell {

// Opens a file, folder or web address with the desktop's default handler. True when it was handed over;
// noAnswer (when given) runs later on the event loop if the desktop's opener then says that nothing could
// take it.
bool Open(const std::string& pathOrUrl, std::function<void()> noAnswer = {});
// Starts a program with its arguments (no shell involved) in a working folder; the process id, 0 on failure.
long long Start(const std::string& program, const std::vector<std::string>& arguments,
                const std::string& workingFolder = "");
bool IsRunning(long long pid);
// Shows the folder of a file with the file selected where the file manager offers it.
bool ShowInFolder(const std::string& path);

}  // namespace platform::shell
