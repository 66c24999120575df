// Shared pieces of the file browser tests: the window with its browser on the console simulator, a question
// service that answers from a script (and says whether Shift was held at the answer), a desktop shell that
// records what it was asked to open, a key state the test sets, and real mouse and key events.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QTreeWidgetItem>

#include <deque>
#include <optional>

#include "app_fixture.h"
#include "browser/browser.h"
#include "browser/file_commands.h"
#include "browser/file_list.h"
#include "browser/form_host.h"
#include "browser/layout.h"
#include "browser/progress_bar.h"
#include "browser/services.h"
#include "browser/transfers.h"
#include "util/text.h"

namespace browsertest {

using namespace apptest;  // NOLINT: the window fixture's helpers
using browser::Answer;
using browser::Buttons;

// The key state and the pumped events, both under the test's control.
class Keys : public platform::events::Source {
 public:
  Keys() { previous_ = platform::events::SetSource(this); }
  ~Keys() override { platform::events::SetSource(previous_); }
  Keys(const Keys&) = delete;
  Keys& operator=(const Keys&) = delete;

  bool shift = false;
  bool control = false;
  std::function<void()> onPump;

  void ProcessPending() override {
    if (onPump) onPump();
    platform::events::DefaultSource()->ProcessPending();
  }
  std::uint64_t TickMs() override { return platform::events::DefaultSource()->TickMs(); }
  bool KeyDown(platform::events::Key key) override {
    if (key == platform::events::Key::Shift) return shift;
    if (key == platform::events::Key::Control) return control;
    return platform::events::DefaultSource()->KeyDown(key);
  }

 private:
  platform::events::Source* previous_ = nullptr;
};

struct Asked {
  std::string text;
  Buttons buttons;
  std::string title;
  Answer focused;  // the button with the focus
  std::string facts;   // shown below the question ("" for none)
  std::string forAll;  // the caption of its "same answer for all" box ("" for none)
};

// Answers questions from a script; a question beyond the script fails the test and answers Cancel.
class ScriptedQuestions : public browser::QuestionService {
 public:
  explicit ScriptedQuestions(Keys& keys) : keys_(keys) { previous_ = browser::SetQuestionService(this); }
  ~ScriptedQuestions() override { browser::SetQuestionService(previous_); }
  ScriptedQuestions(const ScriptedQuestions&) = delete;
  ScriptedQuestions& operator=(const ScriptedQuestions&) = delete;

  // The next answers, each with the Shift key as it is held when the box closes.
  void Answer(browser::Answer a, bool withShift = false) { script_.push_back({a, withShift}); }
  // The next answer with the question's "Do this for all" box ticked.
  void AnswerForAll(browser::Answer a) {
    script_.push_back({a, false});
    boxes_.push_back(script_.size() - 1 + answered_);
  }
  std::vector<Asked> asked;
  std::size_t Pending() const { return script_.size(); }

  browser::Answer Ask(QWidget* /*owner*/, const std::string& text, Buttons buttons, const std::string& title,
                      browser::Answer focused) override {
    asked.push_back({text, buttons, title, focused, "", ""});
    if (script_.empty()) {
      ADD_FAILURE() << "unexpected question: " << text;
      return browser::Answer::Cancel;
    }
    auto [answer, shift] = script_.front();
    script_.pop_front();
    keys_.shift = shift;
    ++answered_;
    return answer;
  }

  browser::Answer AskWithFacts(QWidget* owner, const std::string& text, Buttons buttons, const std::string& title,
                               browser::Answer focused, const std::string& facts, const std::string& forAll,
                               bool* forAllChecked) override {
    const std::size_t number = answered_;
    const browser::Answer answer = Ask(owner, text, buttons, title, focused);
    asked.back().facts = facts;
    asked.back().forAll = forAll;
    const bool ticked = std::find(boxes_.begin(), boxes_.end(), number) != boxes_.end();
    if (forAllChecked != nullptr) *forAllChecked = ticked && !forAll.empty();
    return answer;
  }

 private:
  Keys& keys_;
  std::deque<std::pair<browser::Answer, bool>> script_;
  std::vector<std::size_t> boxes_;  // the answers (counted from 0) given with the box ticked
  std::size_t answered_ = 0;
  browser::QuestionService* previous_ = nullptr;
};

// Records what the program asked the desktop to open; the folder picker gives the chosen folder.
class RecordingShell : public browser::ShellService {
 public:
  RecordingShell() { previous_ = browser::SetShellService(this); }
  ~RecordingShell() override { browser::SetShellService(previous_); }
  RecordingShell(const RecordingShell&) = delete;
  RecordingShell& operator=(const RecordingShell&) = delete;

  std::vector<std::string> opened;  // native paths or addresses
  std::vector<std::string> pickerTitles;
  std::string pick;  // program notation; "" cancels
  // How the desktop answers: taken, refused at once, or taken and then failed (no program for it).
  enum class Answers { Taken, Refused, FailsLater } answers = Answers::Taken;

  bool Open(const std::string& pathOrAddress, std::function<void()> noAnswer) override {
    opened.push_back(clsFTP::IsLocalPath(pathOrAddress) ? platform::fs::ToNative(pathOrAddress) : pathOrAddress);
    if (answers == Answers::Refused) return false;
    if (answers == Answers::FailsLater) QTimer::singleShot(0, [noAnswer] { noAnswer(); });
    return true;
  }
  std::string BrowseForFolder(QWidget* /*owner*/, const std::string& title) override {
    pickerTitles.push_back(title);
    return pick;
  }

 private:
  browser::ShellService* previous_ = nullptr;
};

// --- real input events

inline void Press(QWidget* target, Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier, const QString& text = {}) {
  QKeyEvent down(QEvent::KeyPress, key, mods, text);
  QApplication::sendEvent(target, &down);
  QKeyEvent up(QEvent::KeyRelease, key, mods, text);
  QApplication::sendEvent(target, &up);
}

inline void Mouse(QWidget* target, QEvent::Type type, QPoint at, Qt::MouseButton button,
                  Qt::KeyboardModifiers mods = Qt::NoModifier) {
  const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
  QMouseEvent e(type, QPointF(at), QPointF(target->mapToGlobal(at)), button, held, mods);
  QApplication::sendEvent(target, &e);
}

inline void Click(QWidget* target, QPoint at, Qt::MouseButton button = Qt::LeftButton,
                  Qt::KeyboardModifiers mods = Qt::NoModifier) {
  Mouse(target, QEvent::MouseButtonPress, at, button, mods);
  Mouse(target, QEvent::MouseButtonRelease, at, button, mods);
}

inline void DoubleClick(QWidget* target, QPoint at) {
  Click(target, at);
  Mouse(target, QEvent::MouseButtonDblClick, at, Qt::LeftButton);
  Mouse(target, QEvent::MouseButtonRelease, at, Qt::LeftButton);
}

// The pane's date text of a time: "YYYY-MM-DD HH:MM" in local time.
inline std::string DateText(std::time_t t) {
  std::tm local{};
  localtime_r(&t, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local);
  return text;
}

inline QPoint Centre(QTreeWidget* view, QTreeWidgetItem* item) { return view->visualItemRect(item).center(); }

// --- the window with its browser

class BrowserTest : public WindowTest {
 protected:
  void TearDown() override {
    browser_ = nullptr;
    WindowTest::TearDown();
  }

  // The window on the simulator (started when not yet), with a saved tree, backing up into Backup().
  app::formMain& OpenBrowser(const std::vector<std::pair<std::string, std::string>>& nodes = DefaultTree(),
                             const std::string& backup = "") {
    if (!sim_) StartConsole();
    StoreProfile(nodes);
    if (!backup.empty()) Store("Settings", "LocalPath", backup);
    form_ = std::make_unique<app::formMain>();
    std::unique_ptr<browser::Browser> made = browser::MakeBrowser(*form_);
    browser_ = made.get();
    form_->SetFilePane(std::move(made));
    form_->Form_Load("");
    form_->activateWindow();
    QApplication::processEvents();
    return *form_;
  }

  static std::vector<std::pair<std::string, std::string>> DefaultTree() {
    return {{"/dev_hdd0/", "10"}, {"/dev_hdd0/game/", "10"}, {"/dev_hdd0/savedata/", "10"}};
  }

  browser::Browser& B() { return *browser_; }
  browser::FileList& Files() { return browser_->Files(); }
  QTreeWidget* List() { return form_->Controls().lstFiles; }

  // The pane's items as (text, size text, date text, icon), in list order.
  struct Row {
    std::string text, size, date;
    int icon;
    bool operator==(const Row&) const = default;
  };
  std::vector<Row> Rows() {
    std::vector<Row> rows;
    for (QTreeWidgetItem* item : Files().Items())
      rows.push_back({browser::FileList::Text(item), browser::FileList::SizeText(item),
                      browser::FileList::DateText(item), browser::FileList::Icon(item)});
    return rows;
  }
  std::vector<std::string> Names() {
    std::vector<std::string> names;
    for (QTreeWidgetItem* item : Files().Items()) names.push_back(browser::FileList::Text(item));
    return names;
  }
  std::vector<std::string> SelectedNames() {
    std::vector<std::string> names;
    for (QTreeWidgetItem* item : Files().SelectedItems()) names.push_back(browser::FileList::Text(item));
    return names;
  }
  QTreeWidgetItem* Item(const std::string& text) {
    for (QTreeWidgetItem* item : Files().Items())
      if (browser::FileList::Text(item) == text) return item;
    return nullptr;
  }
  // Selects the named items as the user does: a click on the first, Ctrl+clicks on the others.
  void Select(const std::vector<std::string>& texts) {
    List()->setFocus();
    List()->clearSelection();
    for (std::size_t i = 0; i < texts.size(); ++i) {
      QTreeWidgetItem* item = Item(texts[i]);
      ASSERT_NE(item, nullptr) << texts[i];
      Click(List()->viewport(), Centre(List(), item), Qt::LeftButton, i == 0 ? Qt::NoModifier : Qt::ControlModifier);
    }
  }
  // Selects the tree node and shows it on the given side (0 console, 1 local) with real clicks.
  void Show(const std::string& key, int side) {
    app::FolderTree::Node* node = Node(key);
    ASSERT_NE(node, nullptr) << key;
    form_->Tree().Select(node);
    if (form_->Controls().optFiles[static_cast<std::size_t>(side)]->isChecked())
      form_->Controls().btnRefreshFiles->click();
    else
      form_->Controls().optFiles[static_cast<std::size_t>(side)]->click();
  }
  std::string Caption() { return form_->windowTitle().toStdString(); }
  // The backup folder in program notation as the window holds it.
  std::string ProgramBackup() { return form_->State().BackupFolder; }
  std::string Native(const std::string& program) { return platform::fs::ToNative(program); }

  browser::Browser* browser_ = nullptr;
};

}  // namespace browsertest
