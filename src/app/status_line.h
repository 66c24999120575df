#pragma once
// The window's status line (its caption) and the sync log: txtLog keeps the last 65535 characters, "ftp.log"
// in the program's folder gets every line with CR LF (UTF-8), and "/start" runs echo each line to stdout.
#include <QObject>
#include <QString>

#include <string>

class QTimer;

namespace app {

class formMain;

class StatusLine : public QObject {
  Q_OBJECT

 public:
  static constexpr int kLogCapacity = 65535;

  explicit StatusLine(formMain& form);
  ~StatusLine() override;

  void UpdateStatus(const std::string& text);
  // ProgressPrefix, the percentage with one decimal, ProgressSuffix.
  void ShowProgress(float fraction);
  static std::string ProgressText(const std::string& prefix, float fraction, const std::string& suffix);

  void WriteLog(const std::string& text);
  void ClearLog();        // empties txtLog
  void DeleteLogFile();   // removes ftp.log
  std::string LogFilePath() const;  // program notation
  // Shows pending lines in txtLog now (they are otherwise shown at the next pass of the event loop).
  void Flush();
  std::string LogText();
  void SetEchoToStdout(bool on) { echo_ = on; }

 private:
  formMain& form_;
  QString log_;        // the log view's text, "\n" line ends, trimmed to the capacity when shown
  bool pending_ = false;
  QTimer* flushTimer_ = nullptr;
  bool echo_ = false;
};

}  // namespace app
