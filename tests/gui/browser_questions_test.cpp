// Questions with facts: the replace question shows both copies' size and date and which one is newer, and
// its "Do this for all" box gives the same answer for the remaining files (as Shift at the answer does).
#include "browser_fixture.h"

namespace browsertest {
namespace {

const std::string kSave = "/dev_hdd0/savedata/";

class QuestionsTest : public BrowserTest {
 protected:
  void SetUp() override {
    BrowserTest::SetUp();
    // The console's copies are newer (a day) and larger than the PC's.
    for (const char* name : {"a.dat", "b.dat", "c.dat"}) {
      // The lengths matter as well as the times: "console copy" is 12 bytes and "pc" is 2, and the
      // tests below expect exactly these numbers in the facts.
      Put(OnConsole(kSave + name), "console copy", newer_);
      Put(InBackup(kSave + name), "pc", older_);
    }
  }
  // Queue the answers before calling this, because the questions come up while DownloadSelection
  // runs. It goes back to the console side and selects the files again, so one test can call it
  // twice although a download leaves the pane on the local side.
  void DownloadAll() {
    Show(kSave, 0);
    Select({"a.dat", "b.dat", "c.dat"});
    B().Transfer().DownloadSelection(false);
  }
  // Fewer days ago is the later time, so this one is a day after older_. Both are set when the
  // fixture is constructed, before SetUp uses them.
  const std::time_t newer_ = MinuteDaysAgo(2);
  const std::time_t older_ = MinuteDaysAgo(3);
};

TEST_F(QuestionsTest, TheReplaceQuestionShowsBothCopiesAndWhichIsNewer) {
  Keys keys;
  ScriptedQuestions questions(keys);
  OpenBrowser();
  // A plain No covers one file, so three conflicts need three answers.
  questions.Answer(Answer::No);
  questions.Answer(Answer::No);
  questions.Answer(Answer::No);
  DownloadAll();
  ASSERT_EQ(questions.asked.size(), 3u);
  const Asked& first = questions.asked[0];
  EXPECT_EQ(first.text, "a.dat already exists.\r\nPath: " + Backup() + kSave + "\r\nDo you want to overwrite it?")
      << "the question's own words stay";
  EXPECT_EQ(first.facts, "On the PS3: 12 bytes, " + DateText(newer_) + " (newer)\r\nOn the PC: 2 bytes, " +
                             DateText(older_));
  EXPECT_EQ(first.forAll, "Do this for all");
  EXPECT_EQ(Slurp(InBackup(kSave + "a.dat")), "pc");
}

// The plain No settles a.dat only. The ticked Yes given at b.dat also covers c.dat, which makes
// two questions for three files.
TEST_F(QuestionsTest, TheBoxGivesTheSameAnswerForTheRemainingFiles) {
  Keys keys;
  ScriptedQuestions questions(keys);
  OpenBrowser();
  questions.Answer(Answer::No);
  questions.AnswerForAll(Answer::Yes);
  DownloadAll();
  EXPECT_EQ(questions.asked.size(), 2u) << "no question after the ticked one";
  EXPECT_EQ(questions.Pending(), 0u);
  EXPECT_EQ(Slurp(InBackup(kSave + "a.dat")), "pc");
  EXPECT_EQ(Slurp(InBackup(kSave + "b.dat")), "console copy");
  EXPECT_EQ(Slurp(InBackup(kSave + "c.dat")), "console copy");
}

// The first run leaves the PC's files as they were, so the second meets the same three conflicts.
// The list of questions is not cleared between them, so its size goes from 1 to 2.
TEST_F(QuestionsTest, ShiftStillGivesTheSameAnswerAndTheBoxAlsoSkipsTheRest) {
  Keys keys;
  ScriptedQuestions questions(keys);
  OpenBrowser();
  questions.AnswerForAll(Answer::No);
  DownloadAll();
  EXPECT_EQ(questions.asked.size(), 1u);
  for (const char* name : {"a.dat", "b.dat", "c.dat"}) EXPECT_EQ(Slurp(InBackup(kSave + name)), "pc") << name;

  // The second argument holds Shift during the answer; the box is not used here.
  questions.Answer(Answer::Yes, true);
  DownloadAll();
  EXPECT_EQ(questions.asked.size(), 2u);
  for (const char* name : {"a.dat", "b.dat", "c.dat"}) EXPECT_EQ(Slurp(InBackup(kSave + name)), "console copy") << name;
}

TEST_F(QuestionsTest, TheOneFileQuestionShowsTheFactsTooAndSaysWhenTheDatesAgree) {
  Keys keys;
  ScriptedQuestions questions(keys);
  // This replaces the copy from SetUp with one of the console's date. The sizes still differ, 12
  // bytes against 2, so there is still something to ask.
  Put(InBackup(kSave + "b.dat"), "pc", newer_);
  OpenBrowser();
  Show(kSave, 0);
  Select({"b.dat"});
  questions.Answer(Answer::No);
  B().Transfer().DownloadSelection(false);
  ASSERT_EQ(questions.asked.size(), 1u);
  EXPECT_EQ(questions.asked[0].text, "A file with the same file name already exists.\r\nDo you want to overwrite it?");
  EXPECT_EQ(questions.asked[0].facts, "On the PS3: 12 bytes, " + DateText(newer_) + "\r\nOn the PC: 2 bytes, " +
                                          DateText(newer_) + "\r\nBoth have the same date.");
  EXPECT_EQ(questions.asked[0].forAll, "") << "one file: no box";
}

}  // namespace
}  // namespace browsertest
