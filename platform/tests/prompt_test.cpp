#include "platform/prompt.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/debug_output.h"

using namespace platform;

namespace {

TEST(Prompt, DefaultNeverWaitsAndGivesTheDefaultAnswer) {
  std::vector<std::string> lines;
  set_debug_sink([&](std::string_view text) { lines.emplace_back(text); });
  struct Case {
    Buttons buttons;
    Answer expected;
  };
  const Case cases[] = {{Buttons::Ok, Answer::Ok}, {Buttons::OkCancel, Answer::Cancel}, {Buttons::YesNo, Answer::No}};
  for (const auto& c : cases) EXPECT_EQ(message_box("Update success", "Flasher", c.buttons), c.expected);
  set_debug_sink({});
  // The text still reaches someone: the debug output.
  EXPECT_EQ(lines, std::vector<std::string>(3, "[Flasher] Update success\n"));
}

class Scripted final : public Prompt {
 public:
  explicit Scripted(Answer answer) : answer_(answer) {}
  Answer show(const std::string& text, const std::string& caption, Buttons buttons) override {
    seen.push_back({text, caption, buttons});
    return answer_;
  }
  struct Call {
    std::string text, caption;
    Buttons buttons;
  };
  std::vector<Call> seen;

 private:
  Answer answer_;
};

TEST(Prompt, InstalledPromptAnswersUntilRemoved) {
  Scripted yes(Answer::Yes);
  set_prompt(&yes);
  EXPECT_EQ(message_box("确定要擦除吗?", "SqiWriter", Buttons::YesNo), Answer::Yes);
  EXPECT_EQ(message_box("Not selected sections.", "Flasher"), Answer::Yes);
  set_prompt(nullptr);
  EXPECT_EQ(message_box("again", "x", Buttons::YesNo), Answer::No);
  ASSERT_EQ(yes.seen.size(), 2u);
  EXPECT_EQ(yes.seen[0].text, "确定要擦除吗?");
  EXPECT_EQ(yes.seen[0].caption, "SqiWriter");
  EXPECT_EQ(yes.seen[0].buttons, Buttons::YesNo);
  EXPECT_EQ(yes.seen[1].buttons, Buttons::Ok);
}

class FixedChooser final : public FileChooser {
 public:
  std::string choose_file(const std::string& title, const std::string& filter) override {
    seen = title + "|" + filter;
    return "/work/prog.elf";
  }
  std::string seen;
};

TEST(Prompt, FileChooserDefaultsToNothingChosen) {
  EXPECT_EQ(choose_file("Open", "*.elf;*.axf|*.elf;*.axf|*.*|*.*"), "");
  FixedChooser chooser;
  set_file_chooser(&chooser);
  EXPECT_EQ(choose_file("Open", "*.dat"), "/work/prog.elf");
  EXPECT_EQ(chooser.seen, "Open|*.dat");
  set_file_chooser(nullptr);
  EXPECT_EQ(choose_file("Open", "*.dat"), "");
}

}  // namespace
