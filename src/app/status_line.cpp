#include "app/status_line.h"

#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextCursor>
#include <QTimer>

#include <cstdio>

#include "app/formMain.h"
#include "app/start_up.h"
#include "platform/filesystem.h"
#include "util/text.h"

namespace app {
namespace {

QString Q(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// Lines of a log text as the views show them: CR LF becomes LF.
std::string WithLf(const std::string& text) { return util::ReplaceText(text, "\r\n", "\n"); }

// How often pending log lines reach txtLog while work goes on.
constexpr int kFlushIntervalMs = 100;

}  // namespace

StatusLine::StatusLine(formMain& form) : form_(form) {
  flushTimer_ = new QTimer(this);
  flushTimer_->setSingleShot(true);
  flushTimer_->setInterval(kFlushIntervalMs);
  connect(flushTimer_, &QTimer::timeout, this, &StatusLine::Flush);
}

StatusLine::~StatusLine() = default;

void StatusLine::UpdateStatus(const std::string& text) { form_.setWindowTitle(Q(text)); }

std::string StatusLine::ProgressText(const std::string& prefix, float fraction, const std::string& suffix) {
  char percent[64];
  std::snprintf(percent, sizeof percent, "%.1f%%", static_cast<double>(fraction) * 100.0);
  return prefix + " " + percent + " " + suffix;
}

void StatusLine::ShowProgress(float fraction) {
  const WindowState& s = form_.State();
  form_.setWindowTitle(Q(ProgressText(s.ProgressPrefix, fraction, s.ProgressSuffix)));
}

std::string StatusLine::LogFilePath() const { return AppPath() + "ftp.log"; }

void StatusLine::WriteLog(const std::string& text) {
  const std::string line = text + "\r\n";
  // Opened and closed for every line, so the file holds what happened up to a crash.
  const std::string native = platform::fs::ToNative(LogFilePath());
  if (FILE* f = std::fopen(native.c_str(), "ab")) {
    std::fwrite(line.data(), 1, line.size(), f);
    std::fclose(f);
  }
  const std::string lf = WithLf(line);
  if (echo_) {
    std::fwrite(lf.data(), 1, lf.size(), stdout);
    std::fflush(stdout);
  }
  log_ += Q(lf);
  if (log_.size() > 2 * kLogCapacity) log_ = log_.right(kLogCapacity);
  pending_ = true;
  if (!flushTimer_->isActive()) flushTimer_->start();
}

void StatusLine::ClearLog() {
  log_.clear();
  pending_ = false;
  flushTimer_->stop();
  form_.txtLog->clear();
}

void StatusLine::DeleteLogFile() { platform::fs::RemoveFile(LogFilePath()); }

void StatusLine::Flush() {
  if (!pending_) return;
  pending_ = false;
  flushTimer_->stop();
  if (log_.size() > kLogCapacity) log_ = log_.right(kLogCapacity);
  QPlainTextEdit* view = form_.txtLog;
  view->setPlainText(log_);
  QTextCursor end = view->textCursor();
  end.movePosition(QTextCursor::End);
  view->setTextCursor(end);
  view->ensureCursorVisible();
}

std::string StatusLine::LogText() {
  Flush();
  QByteArray b = form_.txtLog->toPlainText().toUtf8();
  return std::string(b.constData(), static_cast<std::size_t>(b.size()));
}

}  // namespace app
