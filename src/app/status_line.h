#pragma once
// The window's status line (its caption, "Tessaly" when idle) and the sync log: txtLog keeps the last 65535
// characters, lines that report failures in a colour of their own; "ftp.log" in the program's folder gets
// every line as plain text with CR LF (UTF-8), and "/start" runs echo each line to stdout. Control characters
// of every line and caption are shown escaped (\xNN), so a console name cannot split a line or the caption.
// Captions and lines come in as English messages (util/messages.h); the caption and txtLog show them in the
// user's language, ftp.log and stdout keep the English.
#include <QColor>
#include <QObject>
#include <QString>
#include <QList>

#include <cstdio>
#include <string>

#include "util/messages.h"

class QPalette;
class QTimer;

namespace app {

class formMain;

// The caption of the idle window.
inline constexpr const char* kIdleCaption = "Tessaly";

class StatusLine : public QObject {
  Q_OBJECT

 public:
  static constexpr int kLogCapacity = 65535;
  // How often pending log lines reach txtLog: while the window is used, and in unattended ("/start") runs,
  // whose window nobody watches.
  static constexpr int kFlushIntervalMs = 100;
  static constexpr int kUnattendedFlushIntervalMs = 200;

  explicit StatusLine(formMain& form);
  ~StatusLine() override;

  void UpdateStatus(const std::string& text);
  // ProgressPrefix, the percentage with one decimal, ProgressSuffix; a suffix that begins with the prefix's
  // word ("Downloading" and "Downloading /x") gives the word once: "Downloading 0.7% /x".
  void ShowProgress(float fraction);
  static std::string ProgressText(const std::string& prefix, float fraction, const std::string& suffix);

  void WriteLog(const std::string& text);
  void WriteLog(const util::Message& message);
  void WriteLog(const char* text) { WriteLog(std::string(text)); }
  // A line for the log view only, neither in ftp.log nor echoed (a preview's: ftp.log stays the last sync's).
  void ShowLine(const std::string& text);
  void ShowLine(const util::Message& message);
  void ShowLine(const char* text) { ShowLine(std::string(text)); }
  void ClearLog();        // empties txtLog
  void DeleteLogFile();   // removes ftp.log
  std::string LogFilePath() const;  // program notation
  // Shows pending lines in txtLog now (they are otherwise shown at the next pass of the timer).
  void Flush();
  std::string LogText();
  void SetEchoToStdout(bool on) { echo_ = on; }
  // While set, every line written or shown goes to this file too (a run's own log); "" ends it.
  void SetRunLog(const std::string& path) { runLog_ = path; }
  const std::string& RunLog() const { return runLog_; }
  // A line for the run's own log only.
  void WriteRunLog(const std::string& text);

  // A log line as every output shows it: CR LF pairs end lines, any other control character is escaped.
  static std::string Escaped(const std::string& text);
  // A log line as an unattended run prints it: escaped, with plain line ends.
  static void PrintLine(std::FILE* to, const std::string& english);
  // True for the lines that report a failure ("Failed ...", "Conflict ...", "Skipping ...", "Skipped ...", and a
  // check's "Damaged ...", "Changed ...", "Missing ...", "Differs ...").
  static bool ReportsFailure(const QString& line);
  // The log's text colours for a background: dark ones on a light base, light ones on a dark base.
  struct Colours {
    QColor normal;
    QColor failure;
  };
  static Colours LogColours(const QColor& base);

 private:
  bool Unattended() const;
  void ApplyColours();
  void AddPending(const std::string& escaped, const util::Message& message);

  formMain& form_;
  struct Pending {
    QString shown;
    bool failure;
  };
  QList<Pending> pending_;  // lines written since the last flush, no more of them than txtLog would keep
  qsizetype pendingChars_ = 0;  // their characters, one line end each
  QTimer* flushTimer_ = nullptr;
  bool echo_ = false;
  std::string runLog_;  // program notation
  Colours colours_;
};

}  // namespace app
