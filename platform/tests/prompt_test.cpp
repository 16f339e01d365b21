/*
 * Tests message_box, choose_file and choose_save_file. Each passes its request to the Prompt or
 * FileChooser installed with set_prompt or set_file_chooser, and falls back to a fixed answer when
 * none is set. With no prompt installed, message_box writes the caption and text to the debug sink
 * instead of showing them. The Scripted, IconPrompt and FixedChooser doubles record what reaches
 * them, which shows the default buttons and how an icon is passed on or dropped.
 */
#include "platform/prompt.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "platform/debug_output.h"

using namespace platform;

namespace {

TEST(Prompt, DefaultNeverWaitsAndGivesTheDefaultAnswer) {
  std::vector<std::string> lines;
  // The sink collects debug output so the test can check that the message still went somewhere; it
  // is cleared afterwards so later tests are not captured.
  set_debug_sink([&](std::string_view text) { lines.emplace_back(text); });
  struct Case {
    Buttons buttons;
    Answer expected;
  };
  const Case cases[] = {{Buttons::Ok, Answer::Ok}, {Buttons::OkCancel, Answer::Cancel}, {Buttons::YesNo, Answer::No}};
  // With no prompt installed, each call returns its default at once: Ok for Ok, Cancel for
  // OkCancel, No for YesNo. Each call also writes the caption in brackets, the text and a newline.
  for (const auto& c : cases) EXPECT_EQ(message_box("Update success", "Flasher", c.buttons), c.expected);
  set_debug_sink({});
  // The text still reaches someone: the debug output.
  EXPECT_EQ(lines, std::vector<std::string>(3, "[Flasher] Update success\n"));
}

class Scripted final : public Prompt {
 public:
  // Gives the same answer to every call and records each text, caption and button set it is shown.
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
  // Called without buttons, message_box asks for Ok, as seen[1] confirms.
  EXPECT_EQ(message_box("Not selected sections.", "Flasher"), Answer::Yes);
  set_prompt(nullptr);
  // After removal the default No comes back and yes records nothing more, which is why only two
  // calls are seen.
  EXPECT_EQ(message_box("again", "x", Buttons::YesNo), Answer::No);
  ASSERT_EQ(yes.seen.size(), 2u);
  EXPECT_EQ(yes.seen[0].text, "确定要擦除吗?");
  EXPECT_EQ(yes.seen[0].caption, "SqiWriter");
  EXPECT_EQ(yes.seen[0].buttons, Buttons::YesNo);
  EXPECT_EQ(yes.seen[1].buttons, Buttons::Ok);
}

// A prompt that shows icons sees the one asked for; one written before icons existed still gets
// the message, without it.
class IconPrompt final : public Prompt {
 public:
  // This form records no icon, so a nullopt entry would show that an icon was dropped on the way.
  Answer show(const std::string&, const std::string&, Buttons) override {
    icons.push_back(std::nullopt);
    return Answer::Ok;
  }
  Answer show(const std::string&, const std::string&, Buttons, Icon icon) override {
    icons.emplace_back(icon);
    return Answer::Ok;
  }
  std::vector<std::optional<Icon>> icons;
};

TEST(Prompt, IconReachesPromptsThatShowIt) {
  IconPrompt with_icons;
  set_prompt(&with_icons);
  message_box("请先加载ELF文件", "温馨提示", Buttons::Ok, Icon::Exclamation);
  message_box("无法加载芯片类型列表", "温馨提示");
  message_box("x", "y", Buttons::Ok, Icon::Error);
  message_box("x", "y", Buttons::Ok, Icon::Information);
  set_prompt(nullptr);
  // The call made without an icon still arrives at the four-argument show, carrying Icon::None.
  EXPECT_EQ(with_icons.icons, (std::vector<std::optional<Icon>>{Icon::Exclamation, Icon::None, Icon::Error,
                                                                 Icon::Information}));

  Scripted without_icons(Answer::Cancel);
  set_prompt(&without_icons);
  // Scripted overrides only the three-argument show, yet the call with an icon still reaches it
  // with its text and buttons, and its answer comes back.
  EXPECT_EQ(message_box("请先加载ELF文件", "温馨提示", Buttons::OkCancel, Icon::Exclamation), Answer::Cancel);
  set_prompt(nullptr);
  ASSERT_EQ(without_icons.seen.size(), 1u);
  EXPECT_EQ(without_icons.seen[0].text, "请先加载ELF文件");
  EXPECT_EQ(without_icons.seen[0].buttons, Buttons::OkCancel);
}

class FixedChooser final : public FileChooser {
 public:
  // Records the title and filter joined by a bar and always picks the same path.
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
  // A chooser that only opens files saves nowhere.
  EXPECT_EQ(choose_save_file("ElfDate", "*.dat", "ELF解析数据(*.dat)|*.dat||"), "");
  // Once the chooser is removed, both calls fall back to an empty string, meaning nothing chosen.
  set_file_chooser(nullptr);
  EXPECT_EQ(choose_file("Open", "*.dat"), "");
  EXPECT_EQ(choose_save_file("ElfDate", "*.dat", "*.dat|*.dat||"), "");
}

}  // namespace
