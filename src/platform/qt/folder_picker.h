#pragma once
// The toolkit's folder chooser. It belongs to the window's side: its owner is the window itself, so it takes
// the widget as what it is.
#include <string>

class QWidget;

namespace platform::qt {

// The folder chooser, modal to owner (or to nothing), starting in initialFolder (program notation; "" for the
// toolkit's choice); the chosen folder in program notation, "" when cancelled or without a QApplication. The
// toolkit's chooser always has the new style with an edit box: newStyle changes nothing.
std::string BrowseForFolder(const std::string& title, QWidget* owner, const std::string& initialFolder,
                            bool newStyle);

}  // namespace platform::qt
