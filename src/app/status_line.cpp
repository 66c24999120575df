#include "app/status_line.h"

#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>

#include <cstdio>

#include "app/command_line.h"
#include "app/formMain.h"
#include "app/shown_text.h"
#include "app/start_up.h"
#include "ftp/detail.h"
#include "platform/filesystem.h"
#include "util/text.h"

namespace app {
namespace {

QString Q(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

bool StartsWith(const std::string& text, const std::string& head) { return text.rfind(head, 0) == 0; }

}  // namespace

StatusLine::StatusLine(formMain& form) : form_(form) {
  flushTimer_ = new QTimer(this);
  flushTimer_->setSingleShot(true);
  connect(flushTimer_, &QTimer::timeout, this, &StatusLine::Flush);
  ApplyColours();
}

StatusLine::~StatusLine() = default;

// Splits at CR LF and escapes the pieces between, so only complete pairs survive as line ends.
// "a\r\nb\nc" gives "a", CR LF, then "b" and "c" with the lone line feed between them escaped. A
// text ending in CR LF yields an empty last piece, which keeps that line end.
std::string StatusLine::Escaped(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find("\r\n", start);
    out += ftp::detail::Printable(std::string_view(text).substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    out += "\r\n";
    start = end + 2;
  }
  return out;
}

bool StatusLine::ReportsFailure(const QString& line) {
  for (const char* head : {"Failed ", "Conflict ", "Skipping ", "Skipped ", "Completed with ", "Damaged ", "Changed ",
                           "Missing ", "Differs ", "Verified with "})
    if (line.startsWith(QLatin1String(head))) return true;
  return false;
}

StatusLine::Colours StatusLine::LogColours(const QColor& base) {
  if (base.lightnessF() < 0.5) return {QColor(0x9E, 0xC5, 0xFF), QColor(0xFF, 0x8A, 0x80)};  // dark themes
  return {QColor(0, 0, 128), QColor(0xB0, 0x00, 0x20)};  // dark blue text; failures dark red
}

void StatusLine::ApplyColours() {
  QPlainTextEdit* view = form_.Controls().txtLog;
  colours_ = LogColours(view->palette().color(QPalette::Base));
  QPalette p = view->palette();
  p.setColor(QPalette::Text, colours_.normal);
  view->setPalette(p);
}

bool StatusLine::Unattended() const { return UnattendedSwitch(form_.State().CommandLine); }

void StatusLine::UpdateStatus(const std::string& text) {
  // A caption is one line: every control character is escaped, line ends too.
  form_.setWindowTitle(text.empty() ? QString::fromLatin1(kIdleCaption) : ShownMessageQ(ftp::detail::Printable(text)));
}

// The repeated word is looked for in the strings as given, which ShowProgress has already
// translated. It is the prefix up to its first blank, or all of it when there is none; a suffix
// such as "/x" that does not start with it stays whole.
std::string StatusLine::ProgressText(const std::string& prefix, float fraction, const std::string& suffix) {
  char percent[64];
  std::snprintf(percent, sizeof percent, "%.1f%%", static_cast<double>(fraction) * 100.0);
  // "Downloading" and "Downloading /x" say the word once.
  const std::string word = prefix.substr(0, prefix.find(' '));
  std::string rest = suffix;
  if (!word.empty() && StartsWith(rest, word + " ")) rest.erase(0, word.size() + 1);
  return prefix + " " + percent + " " + rest;
}

void StatusLine::ShowProgress(float fraction) {
  const WindowState& s = form_.State();
  // The words before and after the percentage are messages of their own.
  form_.setWindowTitle(Q(
      ftp::detail::Printable(ProgressText(ShownMessage(s.ProgressPrefix), fraction, ShownMessage(s.ProgressSuffix)))));
}

std::string StatusLine::LogFilePath() const { return AppPath() + "ftp.log"; }

namespace {

// Opened and closed for every line, so the file holds what happened up to a crash.
void AppendTo(const std::string& file, const std::string& line) {
  const std::string native = platform::fs::ToNative(file);
  if (FILE* f = std::fopen(native.c_str(), "ab")) {
    std::fwrite(line.data(), 1, line.size(), f);
    std::fclose(f);
  }
}

}  // namespace

void StatusLine::PrintLine(std::FILE* to, const std::string& english) {
  const std::string text = util::ReplaceText(Escaped(english), "\r\n", "\n") + "\n";
  std::fwrite(text.data(), 1, text.size(), to);
  std::fflush(to);
}

void StatusLine::WriteRunLog(const std::string& text) {
  if (!runLog_.empty()) AppendTo(runLog_, Escaped(text) + "\r\n");
}

void StatusLine::WriteLog(const std::string& text) { WriteLog(util::Message::Composed(text)); }

void StatusLine::WriteLog(const util::Message& message) {
  const std::string escaped = Escaped(message.English());
  const std::string line = escaped + "\r\n";
  AppendTo(LogFilePath(), line);
  if (!runLog_.empty()) AppendTo(runLog_, line);
  if (echo_) PrintLine(stdout, message.English());
  AddPending(escaped, message);
}

void StatusLine::ShowLine(const std::string& text) { ShowLine(util::Message::Composed(text)); }

void StatusLine::ShowLine(const util::Message& message) {
  const std::string escaped = Escaped(message.English());
  if (!runLog_.empty()) AppendTo(runLog_, escaped + "\r\n");
  AddPending(escaped, message);
}

namespace {

std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find("\r\n", start);
    lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return lines;
    start = end + 2;
  }
}

}  // namespace

void StatusLine::AddPending(const std::string& escaped, const util::Message& message) {
  // Each line is told a failure by its English and shown in the user's language: a message as it was made,
  // composed English by matching its lines against the templates.
  const std::vector<std::string> english = LinesOf(escaped);
  const bool made = message.kind() != util::Message::Kind::Composed;
  const std::vector<std::string> shown = made ? LinesOf(Escaped(ShownMessage(message))) : english;
  for (std::size_t i = 0; i < english.size(); ++i) {
    const QString line = made ? (i < shown.size() ? Q(shown[i]) : QString()) : ShownMessageQ(english[i]);
    pending_.push_back({line, ReportsFailure(Q(english[i]))});
    pendingChars_ += line.size() + 1;
  }
  // Lines that the flush would cut off again as a whole are dropped now: a sync that queues thousands of
  // files between two flushes would otherwise lay them all out in txtLog only to remove them.
  while (pending_.size() > 1 && pendingChars_ - (pending_.front().shown.size() + 1) >= kLogCapacity) {
    pendingChars_ -= pending_.front().shown.size() + 1;
    pending_.removeFirst();
  }
  if (!flushTimer_->isActive()) flushTimer_->start(Unattended() ? kUnattendedFlushIntervalMs : kFlushIntervalMs);
}

void StatusLine::ClearLog() {
  pending_.clear();
  pendingChars_ = 0;
  flushTimer_->stop();
  form_.Controls().txtLog->clear();
}

void StatusLine::DeleteLogFile() { platform::fs::RemoveFile(LogFilePath()); }

void StatusLine::Flush() {
  flushTimer_->stop();
  if (pending_.isEmpty()) return;
  QPlainTextEdit* view = form_.Controls().txtLog;
  QTextDocument* doc = view->document();
  // Lines written since the last flush are appended; what the view holds already is never laid out again.
  QTextCursor cursor(doc);
  cursor.beginEditBlock();
  cursor.movePosition(QTextCursor::End);
  QTextCharFormat normal;
  normal.setForeground(colours_.normal);
  QTextCharFormat failure;
  failure.setForeground(colours_.failure);
  for (const Pending& line : pending_) {
    cursor.insertText(line.shown, line.failure ? failure : normal);
    cursor.insertBlock(QTextBlockFormat(), normal);
  }
  pending_.clear();
  pendingChars_ = 0;
  // The view keeps the last kLogCapacity characters.
  const int excess = doc->characterCount() - 1 - kLogCapacity;
  if (excess > 0) {
    cursor.setPosition(0);
    cursor.setPosition(excess, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
  }
  cursor.endEditBlock();
  if (view->isVisible()) view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum());
}

std::string StatusLine::LogText() {
  Flush();
  QByteArray b = form_.Controls().txtLog->toPlainText().toUtf8();
  return std::string(b.constData(), static_cast<std::size_t>(b.size()));
}

}  // namespace app
