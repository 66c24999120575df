#pragma once
// The two outside services of the file browser that a person or the desktop answers: the one question
// service (message boxes with the question icon) and the desktop shell (open a path or address, pick a
// folder). The program uses the real ones; tests install their own so that nobody has to click.
#include <functional>
#include <string>

class QWidget;

namespace browser {

enum class Answer { Yes, No, Cancel };
enum class Buttons { YesNo, YesNoCancel };

// The title of a question that names none.
inline constexpr const char* kProgramTitle = "Tessaly";

class QuestionService {
 public:
  virtual ~QuestionService() = default;
  // Shows the text with the question icon and the buttons; title "" means the program's own; `focused` is the
  // button that has the focus (Enter answers it). A box closed without a button (Escape, the window's close
  // box) answers No for Yes/No and Cancel for Yes/No/Cancel.
  virtual Answer Ask(QWidget* owner, const std::string& text, Buttons buttons, const std::string& title,
                     Answer focused) = 0;
  // The same question with facts shown below it and, when forAll names one, a check box of that caption
  // whose state comes back in *forAllChecked. A service without the facts asks the plain question.
  virtual Answer AskWithFacts(QWidget* owner, const std::string& text, Buttons buttons, const std::string& title,
                              Answer focused, const std::string& /*facts*/, const std::string& /*forAll*/,
                              bool* forAllChecked) {
    if (forAllChecked != nullptr) *forAllChecked = false;
    return Ask(owner, text, buttons, title, focused);
  }
};

class ShellService {
 public:
  virtual ~ShellService() = default;
  // Opens a local path (program notation) or a web address with the desktop's default handler. False when
  // nothing could take it; noAnswer runs later (on the event loop) when the handler that took it failed.
  virtual bool Open(const std::string& pathOrAddress, std::function<void()> noAnswer) = 0;
  // The folder chooser; "" when cancelled. Paths in program notation.
  virtual std::string BrowseForFolder(QWidget* owner, const std::string& title) = 0;
};

// The services in use; installing nullptr brings back the real ones. Each setter returns the previous one.
QuestionService& Questions();
QuestionService* SetQuestionService(QuestionService* service);
ShellService& Shell();
ShellService* SetShellService(ShellService* service);

// Shorthand for the questions of the file pane: text, buttons, title, the focused button.
Answer Ask(QWidget* owner, const std::string& text, Buttons buttons = Buttons::YesNoCancel,
           const std::string& title = "", Answer focused = Answer::Yes);

}  // namespace browser
