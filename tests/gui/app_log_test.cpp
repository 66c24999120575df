// The sync log as the window shows it: failure lines in their own colour (readable on light and dark
// backgrounds), control characters escaped in every output, and unattended runs that never show their
// window and only append to the log view, at most every 200 ms.
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include <cmath>

#include "app_fixture.h"
#include "app/status_line.h"

namespace apptest {
namespace {

const std::string kSave = "/dev_hdd0/home/00000001/savedata/";

std::vector<std::pair<std::string, std::string>> SaveTree() {
  return {{"/dev_hdd0/", "10"}, {"/dev_hdd0/home/", "10"}, {"/dev_hdd0/home/00000001/", "10"}, {kSave, "11"}};
}

// The text colour of a line of the log view (its first character's).
QColor LineColour(QPlainTextEdit* view, const std::string& line) {
  for (QTextBlock b = view->document()->begin(); b.isValid(); b = b.next()) {
    if (b.text().toStdString() != line) continue;
    for (const QTextLayout::FormatRange& r : b.textFormats())
      if (r.start == 0) return r.format.foreground().color();
  }
  return QColor();
}

double Luminance(const QColor& c) {
  auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
  return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

// The contrast ratio of two colours (1 to 21); 4.5 is the usual floor for text.
double Contrast(const QColor& a, const QColor& b) {
  const double x = Luminance(a) + 0.05, y = Luminance(b) + 0.05;
  return x > y ? x / y : y / x;
}

using LogTest = WindowTest;

TEST_F(LogTest, FailureLinesHaveTheirOwnColourAndTheFileStaysPlain) {
  const std::time_t t = MinuteDaysAgo(2);
  Put(OnConsole(kSave + "A/a.dat"), "alpha", t);
  Put(OnConsole(kSave + "B/b.dat"), "beta", t);
  StartConsole();
  sim_->setFaults(R"({"refuse": ["RETR"]})");
  StoreProfile(SaveTree(), 2);
  Open();
  const std::vector<std::string> log = Sync(2);

  const auto failed = std::find_if(log.begin(), log.end(), [](const std::string& l) { return l.rfind("Failed ", 0) == 0; });
  ASSERT_NE(failed, log.end()) << form_->LogText();
  const auto queued = std::find_if(log.begin(), log.end(), [](const std::string& l) { return l.rfind("Queuing ", 0) == 0; });
  ASSERT_NE(queued, log.end());
  const app::StatusLine::Colours colours =
      app::StatusLine::LogColours(form_->Controls().txtLog->palette().color(QPalette::Base));
  EXPECT_EQ(LineColour(form_->Controls().txtLog, *failed), colours.failure);
  EXPECT_EQ(LineColour(form_->Controls().txtLog, *queued), colours.normal);
  EXPECT_NE(colours.failure, colours.normal);
  EXPECT_EQ(Lines(Slurp(FtpLog()), "\r\n"), log) << "ftp.log holds the same lines as plain text";
}

TEST_F(LogTest, BothColoursReadWellOnLightAndDarkBackgrounds) {
  for (const QColor& base : {QColor(Qt::white), QColor(0xF0, 0xF0, 0xF0), QColor(0x1E, 0x1E, 0x1E), QColor(Qt::black),
                             QColor(0x2B, 0x2B, 0x40)}) {
    const app::StatusLine::Colours c = app::StatusLine::LogColours(base);
    EXPECT_GE(Contrast(c.normal, base), 4.5) << base.name().toStdString();
    EXPECT_GE(Contrast(c.failure, base), 4.5) << base.name().toStdString();
    EXPECT_NE(c.normal, c.failure);
  }
  EXPECT_TRUE(app::StatusLine::ReportsFailure(QStringLiteral("Failed /x: FtpGetFile: Error 29")));
  EXPECT_TRUE(app::StatusLine::ReportsFailure(QStringLiteral("Skipping /x\\x01: the name cannot be a local file name")));
  EXPECT_TRUE(app::StatusLine::ReportsFailure(QStringLiteral("Conflict /x")));
  EXPECT_FALSE(app::StatusLine::ReportsFailure(QStringLiteral("Downloading /x/Failed y")));
}

TEST_F(LogTest, ControlCharactersAreEscapedInTheViewTheFileAndTheCaption) {
  Open();
  form_->WriteLog("Uploading /dev_hdd0/a\x1b[2Jb");
  form_->WriteLog("Failed /dev_hdd0/c\rd\te\x7f: FtpPutFile: Error 12031");
  form_->WriteLog("\r\nCompleted.");  // CR LF pairs end lines
  const std::vector<std::string> expected = {"Uploading /dev_hdd0/a\\x1b[2Jb",
                                             "Failed /dev_hdd0/c\\x0dd\\x09e\\x7f: FtpPutFile: Error 12031", "",
                                             "Completed."};
  EXPECT_EQ(Lines(form_->LogText()), expected);
  EXPECT_EQ(Lines(Slurp(FtpLog()), "\r\n"), expected);
  form_->UpdateStatus("Could not download /x\r\ny");
  EXPECT_EQ(form_->windowTitle().toStdString(), "Could not download /x\\x0d\\x0ay");
  form_->UpdateStatus("");
  EXPECT_EQ(form_->windowTitle().toStdString(), "Tessaly");
}

TEST_F(LogTest, TheViewKeepsTheLastCharactersAndTheFileEverything) {
  Open();
  const std::string line(99, 'q');
  for (int i = 0; i < 1000; ++i) {
    form_->WriteLog(std::to_string(1000 + i) + line);
    if (i % 100 == 0) form_->LogText();  // flushed along the way, as the timer does
  }
  const std::string view = form_->LogText();
  EXPECT_EQ(view.size(), static_cast<std::size_t>(app::StatusLine::kLogCapacity));
  EXPECT_EQ(Lines(view).back(), "1999" + line);
  EXPECT_EQ(Lines(Slurp(FtpLog()), "\r\n").size(), 1000u);
}

// Thousands of lines between two flushes (a sync queuing its files): the view shows the same last characters,
// in the same colours, as when each line had been shown on its own.
TEST_F(LogTest, ManyLinesBetweenFlushesLeaveTheSameLastCharacters) {
  Open();
  form_->WriteLog("shown before");
  form_->LogText();
  std::vector<std::string> lines;
  for (int i = 0; i < 300; ++i) lines.push_back("Queuing /dev_hdd0/early/" + std::to_string(10000 + i));
  lines.push_back("Failed /dev_hdd0/x: " + std::string(200, 'f'));  // the cut falls inside this line
  for (int i = 0; i < 648; ++i) lines.push_back("n" + std::to_string(10000 + i) + std::string(94, 'q'));
  std::string all = "shown before\n";
  for (const std::string& l : lines) {
    form_->WriteLog(l);
    all += l + "\n";
  }
  const std::string view = form_->LogText();
  ASSERT_EQ(view.size(), static_cast<std::size_t>(app::StatusLine::kLogCapacity));
  EXPECT_EQ(view, all.substr(all.size() - view.size()));
  const std::string first = Lines(view).front();
  EXPECT_EQ(first, std::string(86, 'f'));
  const app::StatusLine::Colours colours =
      app::StatusLine::LogColours(form_->Controls().txtLog->palette().color(QPalette::Base));
  EXPECT_EQ(LineColour(form_->Controls().txtLog, first), colours.failure) << "the cut line keeps its colour";
  EXPECT_EQ(LineColour(form_->Controls().txtLog, lines.back()), colours.normal);
  EXPECT_EQ(Lines(Slurp(FtpLog()), "\r\n").size(), lines.size() + 1) << "ftp.log gets every line";
}

TEST_F(LogTest, AnUnattendedRunShowsNoWindowAndOnlyAppendsToItsLog) {
  const std::time_t t = MinuteDaysAgo(2);
  for (int i = 0; i < 16; ++i) Put(OnConsole(kSave + "MANY/f" + std::to_string(i) + ".dat"), std::string(2000, 'x'), t);
  StartConsole();
  // Each file takes a tenth of a second, so the run spans several flush intervals.
  sim_->setFaults(R"({"stall_after_bytes": 1000, "stall_seconds": 0.1})");
  StoreProfile(SaveTree(), 2);

  form_ = std::make_unique<app::formMain>();
  struct Change {
    int from, removed, added;
    std::chrono::steady_clock::time_point at;
  };
  std::vector<Change> changes;
  QObject::connect(form_->Controls().txtLog->document(), &QTextDocument::contentsChange,
                   [&](int from, int removed, int added) {
                     changes.push_back({from, removed, added, std::chrono::steady_clock::now()});
                   });
  bool everVisible = false;
  ScriptedEvents events;
  events.onPump = [&] { everVisible = everVisible || (form_ && form_->isVisible()); };
  form_->Form_Load("/start");

  ASSERT_TRUE(form_->Unloaded()) << "the run completed and closed the window";
  EXPECT_FALSE(everVisible);
  EXPECT_EQ(form_->windowHandle(), nullptr) << "no window was ever made for the screen";
  EXPECT_EQ(Count(Lines(form_->LogText()), "Downloading "), 16);
  // Only appended: every change begins where the text ended and removes nothing; the lines reach the view
  // at most every 200 ms (a timer may fire up to 5 % early), the closing flush at the end aside.
  // The empty document's own paragraph as the log is emptied at the start is no line of the run.
  while (!changes.empty() && changes.front().from == 0 && changes.front().added + changes.front().removed <= 1)
    changes.erase(changes.begin());
  ASSERT_GE(changes.size(), 4u) << "the run lasted several flush intervals";
  int end = 0;
  for (std::size_t i = 0; i < changes.size(); ++i) {
    EXPECT_EQ(changes[i].removed, 0) << i;
    EXPECT_EQ(changes[i].from, i == 0 ? 0 : end) << i;
    end = changes[i].from + changes[i].added;
  }
  for (std::size_t i = 1; i + 1 < changes.size(); ++i) {
    const auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(changes[i].at - changes[i - 1].at).count();
    EXPECT_GE(gap, 190) << "flush " << i;
  }
}

}  // namespace
}  // namespace apptest
