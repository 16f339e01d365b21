/*
 * Tests the recording prompt through the platform's free functions, which reach whichever prompt
 * and file chooser is installed. The tests cover queued answers and their defaults, chooser
 * requests, the on_show callback, removal on destruction and use from several threads.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "recording_prompt.h"

using namespace testsupport;
using platform::Answer;
using platform::Buttons;
using platform::Icon;

TEST(RecordingPrompt, QuestionsTakeTheQueuedAnswersThenDecline) {
  RecordingPrompt prompt;
  // Three answers are queued. The two Ok-only boxes below leave the queue alone, so the questions
  // get Yes, Ok and No in turn, and the last two questions are declined.
  prompt.answer(Answer::Yes);
  prompt.answer(Answer::Ok);
  prompt.answer(Answer::No);
  struct Case {
    Buttons buttons;
    Answer expected;
  };
  const Case cases[] = {
      {Buttons::Ok, Answer::Ok},         // a plain box leaves the queue alone
      {Buttons::YesNo, Answer::Yes},     // first queued
      {Buttons::OkCancel, Answer::Ok},   // second queued
      {Buttons::Ok, Answer::Ok},
      {Buttons::YesNo, Answer::No},      // third queued
      {Buttons::YesNo, Answer::No},      // none left: declined
      {Buttons::OkCancel, Answer::Cancel},
  };
  std::vector<Shown> expected;
  for (const Case& c : cases) {
    // The text carries the box's number, so a failing check names the box.
    const std::string text = "box " + std::to_string(expected.size());
    EXPECT_EQ(platform::message_box(text, "caption", c.buttons, Icon::Information), c.expected) << text;
    expected.push_back({text, "caption", c.buttons, Icon::Information});
  }
  EXPECT_EQ(prompt.shown(), expected);
  EXPECT_EQ(prompt.take(), expected);
  EXPECT_TRUE(prompt.shown().empty()) << "take forgets what it returned";
}

TEST(RecordingPrompt, ChoosersAnswerInOrderAndRecordEveryRequest) {
  RecordingPrompt prompt;
  prompt.answer_open("/a.elf");
  prompt.answer_open("/b.elf");
  prompt.answer_save("/out.dat");
  // The open and save queues are separate: the save between two opens takes /out.dat, and the
  // second open still gets /b.elf.
  EXPECT_EQ(platform::choose_file("Open", "Elf (*.elf)|*.elf||"), "/a.elf");
  EXPECT_EQ(platform::choose_save_file("out", "*.dat", "Dat (*.dat)|*.dat||"), "/out.dat");
  EXPECT_EQ(platform::choose_file("Again", "All (*.*)|*.*||"), "/b.elf");
  // Both queues are empty here, so each chooser returns "", yet its request is still recorded.
  EXPECT_EQ(platform::choose_file("Cancelled", "f"), "");
  EXPECT_EQ(platform::choose_save_file("n", "e", "f"), "");
  EXPECT_EQ(prompt.open_requests(),
            (std::vector<std::string>{"Open|Elf (*.elf)|*.elf||", "Again|All (*.*)|*.*||", "Cancelled|f"}));
  EXPECT_EQ(prompt.save_requests(), (std::vector<std::string>{"out|*.dat|Dat (*.dat)|*.dat||", "n|e|f"}));
}

TEST(RecordingPrompt, SeesEachBoxBeforeAnsweringAndLeavesTheDefaultsBehind) {
  {
    RecordingPrompt prompt;
    std::vector<std::string> seen;
    prompt.on_show([&](const Shown& s) {
      seen.push_back(s.text);
      // Calling shown() inside the callback works because show() drops the lock before calling it.
      EXPECT_TRUE(prompt.shown().empty()) << "called before the box is recorded";
    });
    // Queued, but never asked for before the prompt is destroyed.
    prompt.answer_open("/left.elf");
    platform::message_box("question", "c", Buttons::YesNo);
    EXPECT_EQ(seen, std::vector<std::string>{"question"});
  }
  // Gone: the unattended defaults answer again, and the queued path is not given.
  EXPECT_EQ(platform::message_box("after", "c", Buttons::OkCancel), Answer::Cancel);
  EXPECT_EQ(platform::choose_file("after", "f"), "");
}

TEST(RecordingPrompt, RecordsBoxesFromManyThreads) {
  RecordingPrompt prompt;
  constexpr int kThreads = 4, kBoxes = 200;
  // One Yes is queued for each of the 800 boxes; if any answer were lost or given twice, the count
  // or the final No would differ.
  for (int i = 0; i < kThreads * kBoxes; ++i) prompt.answer(Answer::Yes);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([] {
      for (int i = 0; i < kBoxes; ++i) EXPECT_EQ(platform::message_box("q", "c", Buttons::YesNo), Answer::Yes);
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(prompt.take().size(), static_cast<std::size_t>(kThreads * kBoxes));
  EXPECT_EQ(platform::message_box("q", "c", Buttons::YesNo), Answer::No) << "every queued answer was used once";
}
