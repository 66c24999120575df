/*
 * Completes a local path while it is being typed, in a text box or an editable combo box.
 * AutoComplete first rejects keys and edit states that should not trigger a completion, then asks
 * Matches for the entries of the typed folder in name order. A text box takes the first of them; a
 * combo box also fills its list with those that fit the filter. The result is written back with
 * the untyped part selected, so the next key typed replaces it.
 */
#include "browser/autocomplete.h"

#include <QComboBox>
#include <QLineEdit>
#include <QWidget>

#include <algorithm>
#include <vector>

#include "browser/pane_text.h"
#include "browser/qt_text.h"
#include "platform/filesystem.h"
#include "util/console_path.h"
#include "util/text.h"
#include "util/wildcard.h"

namespace browser {
namespace {

// Counts the matches looked at, fitting or not: with folders only, 1000 files sorted first use up
// the cap and a folder after them is not listed.
constexpr int kMaxExamined = 1000;

// Only the name is lowered here; the filter is used as passed, so the caller gives it in lower
// case.
bool NameFits(const std::string& name, const std::string& filter) {
  if (filter == "*.*" || filter == "*") return true;  // every name, with or without a dot
  return util::WildcardMatch(util::LowerAscii(name), filter);
}

// The entries of the text's folder whose names begin with what follows the folder, in name order.
std::vector<platform::fs::DirEntry> Matches(const std::string& text) {
  // For "Z:\home\me\Do" the folder is "Z:\home\me\" and the prefix "Do". The folder must be an
  // unchanged start of the text and keep its separator, since names are appended to it directly.
  const std::string folder = util::ParentFolder(text);
  const std::string prefix = text.substr(folder.size());
  std::vector<platform::fs::DirEntry> found;
  if (folder.empty()) return found;
  for (platform::fs::DirEntry& entry : platform::fs::Enumerate(folder, "*")) {
    // Right after a separator the prefix is empty, so every entry passes.
    if (!util::StartsWith(entry.name, prefix)) continue;
    if (entry.name == kStateFolderName) continue;  // a backup's own folder is never offered
    if (entry.info.isLink) entry.info = platform::fs::Stat(folder + entry.name);  // a typed path follows links
    found.push_back(std::move(entry));
  }
  // The first entry becomes the completion, so the order decides it. Names compare byte by byte:
  // "Zoo" comes before "apple".
  std::sort(found.begin(), found.end(),
            [](const platform::fs::DirEntry& a, const platform::fs::DirEntry& b) { return a.name < b.name; });
  return found;
}

}  // namespace

void AutoComplete(QWidget* ThisForm, QWidget* ctl, int& KeyCode, int Shift, bool dironly, std::string filter) {
  if (filter.empty()) filter = "*.*";
  // Backspace, Delete and the arrows are not among these keys; otherwise a part just deleted would
  // be completed again at once.
  const bool letter = KeyCode >= 65 && KeyCode <= 90;
  const bool digit = KeyCode >= 48 && KeyCode <= 57 && Shift == 0;
  // 191 is "/", the separator of the paths typed here, beside the backslash (220).
  const bool separator = KeyCode == 220 || KeyCode == 191;
  if (!letter && !digit && !separator && KeyCode != 186 && KeyCode != 190) return;

  auto* edit = qobject_cast<QLineEdit*>(ctl);
  auto* combo = qobject_cast<QComboBox*>(ctl);
  if (combo != nullptr && combo->lineEdit() == nullptr) return;
  QLineEdit* line = edit != nullptr ? edit : (combo != nullptr ? combo->lineEdit() : nullptr);
  if (line == nullptr) return;

  const QString typedText = line->text();
  // Completion only extends the end of the text; with the cursor further left the user is editing
  // the middle.
  if (line->cursorPosition() != typedText.size()) return;
  if (typedText.size() <= 2 || typedText.size() >= 250) return;
  const std::string typed = U(typedText);
  const std::string folder = util::ParentFolder(typed);
  const std::vector<platform::fs::DirEntry> found = Matches(typed);

  std::string completion;
  if (edit != nullptr) {
    if (!found.empty()) completion = folder + found.front().name;
  } else {
    // Emptying and refilling the list can change the edit's text, which is why typedText was read
    // before and is written back below.
    combo->clear();
    if (ThisForm != nullptr) ThisForm->setUpdatesEnabled(false);
    int examined = 0;
    for (const platform::fs::DirEntry& entry : found) {
      if (++examined > kMaxExamined) break;
      // With dironly a folder must also fit the filter; without it folders pass whatever the
      // filter, so that the user can go on into them.
      const bool fits = dironly ? entry.info.isFolder && NameFits(entry.name, filter)
                                : NameFits(entry.name, filter) || entry.info.isFolder;
      if (fits) combo->addItem(Q(folder + entry.name));
    }
    // With no match the typed text itself becomes the only item, so itemText(0) below exists and
    // completes to what is already there.
    if (combo->count() == 0)
      combo->addItem(typedText);
    else
      combo->showPopup();
    completion = U(combo->itemText(0));
    if (ThisForm != nullptr) ThisForm->setUpdatesEnabled(true);
  }

  if (!separator && !completion.empty()) {
    const QString shown = Q(completion);
    line->setText(shown);
    // "Z:\home\me\Do" completed to "Z:\home\me\Documents" keeps its 13 typed characters and
    // selects the 7 of "cuments".
    if (shown != typedText && shown.startsWith(typedText))
      line->setSelection(static_cast<int>(typedText.size()), static_cast<int>(shown.size() - typedText.size()));
    else
      line->setCursorPosition(static_cast<int>(shown.size()));
  } else {
    line->setText(typedText);
    line->setCursorPosition(static_cast<int>(typedText.size()));
    if (ThisForm != nullptr) ThisForm->update();
  }
  KeyCode = 0;
}

}  // namespace browser
