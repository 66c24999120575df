#pragma once
// Completion of a typed local path in a text box or a combo box: after a letter, digit, ";", "." or a path
// separator, the text is completed with the first matching entry of its folder (the added part selected);
// a combo box also lists the matches (at most 1000 looked at) and drops its list down.
#include <string>

class QWidget;

namespace browser {

// ThisForm: the window (its drawing is held while the list fills); ctl: a QLineEdit or an editable
// QComboBox; KeyCode and Shift: the key just handled (KeyCode becomes 0 when the routine acts); dironly:
// folders only; filter: a wildcard pattern for the lower-cased names ("" is "*.*", every name).
void AutoComplete(QWidget* ThisForm, QWidget* ctl, int& KeyCode, int Shift, bool dironly, std::string filter);

}  // namespace browser
