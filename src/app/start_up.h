#pragma once
// Start-up and shutdown: the start routine, InitApp (one instance per user, AppPath), and the window's load
// and unload sequences with the settings they read and write.
#include <string>

namespace app {

class formMain;

// The program's folder in program notation with a trailing backslash; set by InitApp.
std::string AppPath();

// Ends nothing itself: false when another instance of the program runs (the caller ends), else true with
// AppPath set. Calling it again in the same process gives the same answer.
bool InitApp();
// Gives up this process's instance guard (for tests that play a second program).
void ReleaseInstance();
// While this process holds the instance guard, another start of the program brings the window forward
// (restored, raised and activated); nullptr stops that.
void BringForwardOnAnotherStart(formMain* form);

// The text of lblVersion: major "." minor, and "." revision only when it is not 0.
std::string VersionText(int major, int minor, int revision);

// The program's entry: a headless machine gets Qt's offscreen platform, then the window runs. The exit code:
// 3 when another instance runs (it prints "Tessaly is already running." and the running one comes forward); for "/start" runs 0 when the sync completed with every transfer done, 1 when
// it was cancelled, 2 when a transfer or a folder listing failed; for "/start /preview" 0 when the plan was
// made, 1 cancelled, 2 when a folder could not be listed; 0 otherwise.
int StartRoutine(int argc, char** argv);

class StartUp {
 public:
  explicit StartUp(formMain& form) : form_(form) {}

  void Form_Load(const std::string& commandLine);
  void Form_Unload();
  // Load step 10: node i from the settings pairs "000if" and "000is".
  void RestoreTree(long long count);

 private:
  formMain& form_;
};

}  // namespace app
