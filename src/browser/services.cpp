/*
 * Puts questions and desktop requests to whichever service is installed, falling back to a Qt
 * message box and the platform shell. Callers reach them through Questions() and Shell(), which
 * look at the installed pointer on each call, so a replacement takes effect from the next call.
 * The free Ask goes the same way, and the built-in plain question is the one with facts, given
 * empty extras.
 */
#include "browser/services.h"

#include <QCheckBox>
#include <QMessageBox>
#include <QString>

#include "platform/qt/folder_picker.h"
#include "platform/shell.h"

namespace browser {
namespace {

QString Q(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

class MessageBoxQuestions : public QuestionService {
 public:
  Answer Ask(QWidget* owner, const std::string& text, Buttons buttons, const std::string& title,
             Answer focused) override {
    return AskWithFacts(owner, text, buttons, title, focused, "", "", nullptr);
  }
  Answer AskWithFacts(QWidget* owner, const std::string& text, Buttons buttons, const std::string& title,
                      Answer focused, const std::string& facts, const std::string& forAll,
                      bool* forAllChecked) override {
    const bool withCancel = buttons == Buttons::YesNoCancel;
    // The texts end their lines with CR LF; the box wants plain line feeds.
    QString shown = Q(text);
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    QMessageBox box(QMessageBox::Question, Q(title.empty() ? std::string(kProgramTitle) : title), shown,
                    withCancel ? (QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel)
                               : (QMessageBox::Yes | QMessageBox::No),
                    owner);
    // Cancel can take the focus only where the box has that button; asked for on a Yes/No box, it
    // falls through to Yes.
    box.setDefaultButton(focused == Answer::No       ? QMessageBox::No
                         : focused == Answer::Cancel && withCancel ? QMessageBox::Cancel
                                                                   : QMessageBox::Yes);
    box.setEscapeButton(withCancel ? QMessageBox::Cancel : QMessageBox::No);
    if (!facts.empty()) box.setInformativeText(Q(facts).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    // The box is the parent and deletes the check box with itself, so its state has to be read
    // before this method returns.
    QCheckBox* all = forAll.empty() ? nullptr : new QCheckBox(Q(forAll), &box);
    if (all != nullptr) box.setCheckBox(all);
    const int pressed = box.exec();
    // Written whichever button was pressed, Cancel included, and false when there is no check box.
    if (forAllChecked != nullptr) *forAllChecked = all != nullptr && all->isChecked();
    switch (pressed) {
      case QMessageBox::Yes:
        return Answer::Yes;
      case QMessageBox::No:
        return Answer::No;
      default:
        return withCancel ? Answer::Cancel : Answer::No;
    }
  }
};

class DesktopShell : public ShellService {
 public:
  bool Open(const std::string& pathOrAddress, std::function<void()> noAnswer) override {
    return platform::shell::Open(pathOrAddress, std::move(noAnswer));
  }
  std::string BrowseForFolder(QWidget* owner, const std::string& title) override {
    return platform::qt::BrowseForFolder(title, owner, "", true);
  }
};

MessageBoxQuestions g_messageBoxes;
DesktopShell g_desktop;
// Not owned: an installed service must outlive its use here, and null selects the built-in one.
QuestionService* g_questions = nullptr;
ShellService* g_shell = nullptr;

}  // namespace

QuestionService& Questions() { return g_questions != nullptr ? *g_questions : g_messageBoxes; }

// Returns null when the built-in service was in use; passing the result back in restores the
// earlier state either way, so replacements can be nested.
QuestionService* SetQuestionService(QuestionService* service) {
  QuestionService* previous = g_questions;
  g_questions = service;
  return previous;
}

ShellService& Shell() { return g_shell != nullptr ? *g_shell : g_desktop; }

ShellService* SetShellService(ShellService* service) {
  ShellService* previous = g_shell;
  g_shell = service;
  return previous;
}

Answer Ask(QWidget* owner, const std::string& text, Buttons buttons, const std::string& title, Answer focused) {
  return Questions().Ask(owner, text, buttons, title, focused);
}

}  // namespace browser
