// Translation-ready: the template the build writes holds the window's texts and every layer's messages; with a
// translation installed every widget text, question, caption and log line reaches the user's language while
// ftp.log keeps the English; with none, messages are shown exactly as the program made them.
#include "browser_fixture.h"

#include <QAction>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTranslator>
#include <QXmlStreamReader>

#include <filesystem>
#include <map>
#include <set>

#include "app/shown_text.h"
#include "app/translations.h"
#include "browser/file_commands.h"

namespace browsertest {
namespace {

const std::string kSave = "/dev_hdd0/savedata/";

// A pseudo translation: every text of the program comes back inside « ». Qt's own texts are left alone.
class Pseudo : public QTranslator {
 public:
  QString translate(const char* context, const char* source, const char* /*disambiguation*/, int /*n*/) const override {
    if (source == nullptr || *source == '\0' || context == nullptr || context[0] == 'Q') return {};
    return QStringLiteral("\u00AB") + QString::fromUtf8(source) + QStringLiteral("\u00BB");
  }
  bool isEmpty() const override { return false; }
};

// Installs the pseudo translation for the life of the object.
class PseudoTranslation {
 public:
  PseudoTranslation() { app::translations::Install(&pseudo_); }
  ~PseudoTranslation() { app::translations::Remove(&pseudo_); }
  PseudoTranslation(const PseudoTranslation&) = delete;
  PseudoTranslation& operator=(const PseudoTranslation&) = delete;

 private:
  Pseudo pseudo_;
};

std::string P(const std::string& english) { return "\u00AB" + english + "\u00BB"; }

struct Message {
  std::string context;
  std::string source;
  bool numerus = false;
  std::string translationType;
};

// The template's messages; the error text of the XML reader when it is not well-formed.
std::vector<Message> ReadTemplate(const std::string& path, std::string& error, std::string& root) {
  QFile file(QString::fromStdString(path));
  if (!file.open(QIODevice::ReadOnly)) {
    error = "cannot open " + path;
    return {};
  }
  std::vector<Message> messages;
  QXmlStreamReader xml(&file);
  std::string context;
  while (!xml.atEnd()) {
    xml.readNext();
    if (!xml.isStartElement()) continue;
    if (root.empty()) root = xml.name().toString().toStdString();
    if (xml.name() == QLatin1String("name")) {
      context = xml.readElementText().toStdString();
    } else if (xml.name() == QLatin1String("message")) {
      messages.push_back({context, "", xml.attributes().value(QLatin1String("numerus")) == QLatin1String("yes"), ""});
    } else if (xml.name() == QLatin1String("source") && !messages.empty()) {
      messages.back().source = xml.readElementText(QXmlStreamReader::IncludeChildElements).toStdString();
    } else if (xml.name() == QLatin1String("translation") && !messages.empty()) {
      messages.back().translationType = xml.attributes().value(QLatin1String("type")).toString().toStdString();
    }
  }
  if (xml.hasError()) error = xml.errorString().toStdString();
  return messages;
}

class TranslationTest : public BrowserTest {};

TEST_F(TranslationTest, TheBuildWritesATemplateWithTheWindowsTextsAndEveryLayersMessages) {
  const std::string path = std::string(TESSALY_BINARY_DIR) + "/translations/tessaly.ts";
  std::string error;
  std::string root;
  const std::vector<Message> messages = ReadTemplate(path, error, root);
  ASSERT_EQ(error, "") << path;
  EXPECT_EQ(root, "TS");
  std::map<std::pair<std::string, std::string>, Message> byText;
  for (const Message& m : messages) byText[{m.context, m.source}] = m;
  auto has = [&](const std::string& context, const std::string& source) {
    return byText.count({context, source}) == 1;
  };
  auto numerus = [&](const std::string& context, const std::string& source) {
    auto at = byText.find({context, source});
    return at != byText.end() && at->second.numerus;
  };

  // The window's own: labels, a menu entry of the window and one of the pane, the sync button, a question,
  // a dialog's caption, the find box, the command line's help.
  EXPECT_TRUE(has("app::formMain", "Backup to:"));
  EXPECT_TRUE(has("app::formMain", "Preview..."));
  EXPECT_TRUE(has("browser::FileCommands", "Show in folder"));
  EXPECT_TRUE(has("SyncButton", "Sync >"));
  EXPECT_TRUE(has("Transfers", "Do you want to download the selected files?\nTo: %1"));
  EXPECT_TRUE(has("browser::FileCommands", "Do you want to delete %n items?\nPath: %1\n%2"));
  EXPECT_TRUE(numerus("browser::FileCommands", "Do you want to delete %n items?\nPath: %1\n%2"));
  EXPECT_TRUE(has("app::PreviewDialog", "Preview: %1"));
  EXPECT_TRUE(has("app::FindBar", "Find by code or title"));
  bool help = false;
  for (const Message& m : messages)
    help = help || (m.context == "CommandLine" && m.source.rfind("usage: tessaly", 0) == 0);
  EXPECT_TRUE(help);

  // Messages: captions and log lines of the window, and the plain layers' sentences, reasons and words.
  EXPECT_TRUE(has("Messages", "Could not connect to %1: %2"));
  EXPECT_TRUE(has("Messages", "Completed with %n failures."));
  EXPECT_TRUE(numerus("Messages", "Completed with %n failures."));
  EXPECT_TRUE(has("Messages", "Sync PS3 -> PC"));
  EXPECT_TRUE(has("Messages", "Downloading %1"));  // sync
  EXPECT_TRUE(has("Messages", "Failed %1: %2"));   // sync and listing
  EXPECT_TRUE(has("Messages", "Fetched %1 (%2), sent %3 (%4), %5 up to date, %6, %7 failed, %8."));
  EXPECT_TRUE(has("Messages", "missing on the PC"));                           // the planner
  EXPECT_TRUE(has("Messages", "Preview: %1, %2, %3, %4, %5, %6 failed."));     // the preview
  EXPECT_TRUE(has("Messages", "not found on the console"));                    // ftp reasons
  EXPECT_TRUE(has("Messages", "Retrieving list of files to download\u2026"));  // the FTP client
  EXPECT_TRUE(has("Messages", "Cannot write the sync's state in %1: %2"));     // the state database

  // A fresh template, nothing left over from earlier texts.
  for (const Message& m : messages) {
    EXPECT_NE(m.translationType, "obsolete") << m.source;
    EXPECT_NE(m.translationType, "vanished") << m.source;
  }
  // The same message is one entry, whichever layers use it.
  std::set<std::pair<std::string, std::string>> seen;
  for (const Message& m : messages) EXPECT_TRUE(seen.insert({m.context, m.source}).second) << m.source;
}

TEST_F(TranslationTest, WithoutATranslationMessagesAreShownAsTheyAre) {
  ASSERT_FALSE(app::translations::Active());
  for (const std::string& text :
       {std::string("Failed /x: FtpGetFile: 550 No (not found on the console)"), std::string("  Uploading  "),
        std::string("Downloading /a\\x01b"), std::string("%1 (%2)"), std::string("")})
    EXPECT_EQ(app::ShownMessage(text), text);
}

TEST_F(TranslationTest, MessagesAreTranslatedWholeWithTheirPartsWhereTheyAreShown) {
  PseudoTranslation pseudo;
  ASSERT_TRUE(app::translations::Active());
  struct Case {
    std::string english, shown;
  };
  const Case cases[] = {
      // As it stands, and with its parts: values stay as they are, messages inside are translated too.
      {"Completed.", P("Completed.")},
      {"Downloading /dev_hdd0/a: b.dat", P("Downloading /dev_hdd0/a: b.dat")},
      {"Skipping /x: the name cannot be a local file name",
       P("Skipping /x: " + P("the name cannot be a local file name"))},
      {"3 files already updated", P("3 files already updated")},
      {"Completed with 2 failures.", P("Completed with 2 failures.")},
      // An error line keeps the call and the console's words; its reason is translated.
      {"Failed /x: FtpGetFile: 550 No (such) file (not found on the console)",
       P("Failed /x: " + P("FtpGetFile: 550 No (such) file (" + P("not found on the console") + ")"))},
      // The template with the most words of its own wins.
      {"Failed /x: cannot read the folder (the backup disk reported an error)",
       P("Failed /x: " + P("cannot read the folder (" + P("the backup disk reported an error") + ")"))},
      // Messages inside messages.
      {"Fetched 1 file (3 bytes), sent 0 files (0 bytes), 2 up to date, 0 conflicts, 1 failed, 0.4 s.",
       P("Fetched " + P("1 file") + " (" + P("3 bytes") + "), sent " + P("0 files") + " (" + P("0 bytes") +
         "), 2 up to date, " + P("0 conflicts") + ", 1 failed, 0.4 s.")},
      {"Cannot list /a/: login refused (and 2 more folders)",
       P(P("Cannot list /a/: " + P("login refused")) + " (and 2 more folders)")},
      {"Could not download /x: not connected; Kept the replaced copy as a version: /b",
       P("Could not download /x: " + P(P("not connected") + "; " + P("Kept the replaced copy as a version: /b")))},
      // A value that looks like a message is that value: a name is not translated for its words.
      {"Downloading /dev_hdd0/missing on the PC", P("Downloading /dev_hdd0/missing on the PC")},
      {"Downloading /3 files already updated", P("Downloading /3 files already updated")},
      // The blanks around a message are kept.
      {"Uploading ", P("Uploading") + " "},
      // Not a message: as it stands.
      {"/dev_hdd0/x", "/dev_hdd0/x"},
      {"FtpGetFile: 550 Refused by test.", "FtpGetFile: 550 Refused by test."},
  };
  for (const Case& c : cases) EXPECT_EQ(app::ShownMessage(c.english), c.shown) << c.english;
}

TEST_F(TranslationTest, ATranslationReachesTheWidgetsTheQuestionsTheCaptionAndEveryLogLineButNotFtpLog) {
  const std::time_t t = MinuteDaysAgo(2);
  Put(OnConsole(kSave + "A/same.dat"), "same", t);
  Put(InBackup(kSave + "A/same.dat"), "same", t);
  Put(OnConsole(kSave + "A/new.dat"), "from the console", t);
  Put(OnConsole(kSave + "A/refused.dat"), "refused", t);
  Put(InBackup(kSave + "A/pc.dat"), "from the PC", t);
  Put(InBackup(kSave + "q.dat"), "asked about", t);
  sfs::create_symlink(InBackup(kSave + "A/pc.dat"), InBackup(kSave + "A/link.dat"));
  StartConsole();
  sim_->setFaults(R"({"refuse": ["RETR )" + kSave + R"(A/refused.dat"], "extra_list_lines": {")" + kSave +
                  R"(A/": ["-rw-r--r-- 1 root root 4 Jan 01 10:00 back\\slash.txt"]}})");
  PseudoTranslation pseudo;
  Keys keys;
  ScriptedQuestions questions(keys);
  OpenBrowser({{"/dev_hdd0/", "10"}, {kSave, "11"}});

  // Widgets made in the user's language.
  EXPECT_EQ(form_->Controls().lblBackupFolder->text().toStdString(), P("Backup to:"));
  EXPECT_EQ(form_->Controls().btnSync->text().toStdString(), P("Sync >"));
  EXPECT_EQ(form_->Controls().mnuSyncMode[2]->text().toStdString(), P("Sync PS3 -> PC"));
  EXPECT_EQ(form_->Controls().mnuSyncPreview->text().toStdString(), P("Preview..."));
  EXPECT_EQ(form_->Controls().lstFiles->headerItem()->text(0).toStdString(), P("Name"));
  EXPECT_EQ(form_->Controls().optFiles[1]->text().toStdString(), P("Local"));
  EXPECT_EQ(B().Commands().mnuFile[0]->text().toStdString(), P("Show in folder"));
  EXPECT_EQ(form_->Controls().btnRefresh->toolTip().toStdString(), P("Refresh folders"));

  // A question.
  Show(kSave, 1);
  Select({"q.dat"});
  questions.Answer(Answer::No);
  Press(List(), Qt::Key_Delete);
  ASSERT_EQ(questions.asked.size(), 1u);
  EXPECT_EQ(questions.asked[0].text,
            P("Do you want to delete 'q.dat'?\r\nPath: " + Backup() + kSave + "\r\n" + P("Into the Trash.")));

  // The sync: its log view in the user's language line by line, ftp.log in English.
  std::vector<std::string> captions;
  QObject::connect(form_.get(), &QWidget::windowTitleChanged,
                   [&](const QString& title) { captions.push_back(title.toStdString()); });
  form_->mnuSyncMode_Click(0);
  form_->btnSync_Click();
  const std::vector<std::string> shown = Lines(form_->LogText());
  const std::vector<std::string> written = Lines(Slurp(FtpLog()), "\r\n");
  ASSERT_EQ(shown.size(), written.size()) << ::testing::PrintToString(shown);
  std::size_t lines = 0;
  for (std::size_t i = 0; i < shown.size(); ++i) {
    EXPECT_EQ(written[i].find("\u00AB"), std::string::npos) << written[i];
    if (written[i].empty()) {
      EXPECT_EQ(shown[i], "");
      continue;
    }
    ++lines;
    EXPECT_EQ(shown[i].rfind("\u00AB", 0), 0u) << "not translated: " << written[i];
  }
  EXPECT_GE(lines, 8u) << ::testing::PrintToString(written);
  // What each kind of line became.
  auto shownFor = [&](const std::string& head) {
    for (std::size_t i = 0; i < written.size(); ++i)
      if (written[i].rfind(head, 0) == 0) return shown[i];
    return std::string("<no line " + head + ">");
  };
  EXPECT_EQ(shownFor("Uploading "), P("Uploading " + kSave + "A/pc.dat"));
  EXPECT_EQ(shownFor("Skipping " + kSave + "A/back"),
            P("Skipping " + kSave + "A/back\\slash.txt: " + P("the name cannot be a local file name")));
  EXPECT_EQ(shownFor("Failed " + kSave + "A/refused.dat"),
            P("Failed " + kSave +
              "A/refused.dat: " + P("FtpGetFile: 550 Refused by test. (" + P("the console refused it") + ")")));
  EXPECT_EQ(shownFor("Completed with "), P(EndLine(written)));
  EXPECT_TRUE(std::any_of(captions.begin(), captions.end(), [](const std::string& c) {
    return c.rfind(P("Downloading") + " ", 0) == 0 && c.find('%') != std::string::npos &&
           c.find(
               "\u00AB"
               "Downloading /dev_hdd0/savedata/A/") != std::string::npos;
  })) << ::testing::PrintToString(captions);
  EXPECT_EQ(form_->windowTitle().toStdString(), "Tessaly") << "the idle caption is the program's name";
  EXPECT_EQ(Slurp(OnConsole(kSave + "A/pc.dat")), "from the PC");
  EXPECT_EQ(Slurp(InBackup(kSave + "A/new.dat")), "from the console");
}

// A sync's lines are kept as their templates and parts until they are shown: a value that holds what looks
// like a template's separator (a console folder named "a: b") is still one value, and the reason after it is
// translated.
TEST_F(TranslationTest, AValueThatLooksLikeATemplatesSeparatorLeavesTheReasonTranslated) {
  const std::time_t t = MinuteDaysAgo(2);
  Put(OnConsole(kSave + "a: b/new.dat"), "from the console", t);
  StartConsole();
  sim_->setFaults(R"({"refuse": ["RETR )" + kSave + R"(a: b/refused.dat"], "extra_list_lines": {")" + kSave +
                  R"(a: b/": ["-rw-r--r-- 1 root root 4 Jan 01 10:00 back\\slash.txt"]}})");
  Put(OnConsole(kSave + "a: b/refused.dat"), "refused", t);
  PseudoTranslation pseudo;
  OpenBrowser({{"/dev_hdd0/", "10"}, {kSave, "11"}});
  form_->mnuSyncMode_Click(2);
  form_->btnSync_Click();
  const std::vector<std::string> shown = Lines(form_->LogText());
  const std::vector<std::string> written = Lines(Slurp(FtpLog()), "\r\n");
  ASSERT_EQ(shown.size(), written.size()) << ::testing::PrintToString(shown);
  auto shownFor = [&](const std::string& head) {
    for (std::size_t i = 0; i < written.size(); ++i)
      if (written[i].rfind(head, 0) == 0) return shown[i];
    return std::string("<no line " + head + ">");
  };
  EXPECT_EQ(shownFor("Skipping " + kSave + "a: b/back"),
            P("Skipping " + kSave + "a: b/back\\slash.txt: " + P("the name cannot be a local file name")));
  EXPECT_EQ(shownFor("Failed " + kSave + "a: b/refused.dat"),
            P("Failed " + kSave + "a: b/refused.dat: " +
              P("FtpGetFile: 550 Refused by test. (" + P("the console refused it") + ")")));
  EXPECT_EQ(shownFor("Downloading "), P("Downloading " + kSave + "a: b/new.dat"));
  EXPECT_EQ(written[0].find("\u00AB"), std::string::npos) << "ftp.log keeps the English";
}

TEST_F(TranslationTest, ACaptionAndTheTreesNoteAreShownInTheUsersLanguage) {
  PseudoTranslation pseudo;
  OpenBrowser();
  const int port = sim_->port();
  sim_.reset();  // nobody answers there now
  form_->Controls().cmbText[0]->setEditText(QStringLiteral("127.0.0.1:%1").arg(port));
  form_->btnRefresh_Click();
  const std::string expected = P("Could not connect to 127.0.0.1:" + std::to_string(port) + ": " +
                                 P("connection refused: is the console's FTP server running?"));
  EXPECT_EQ(Caption(), expected);
  EXPECT_EQ(form_->Tree().Note(), expected) << "the note across the tree says the same";
}

}  // namespace
}  // namespace browsertest
