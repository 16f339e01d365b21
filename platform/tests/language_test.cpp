/*
 * Tests how system_default_lang_id picks the language id and how chinese_texts follows it. A fixed
 * id set through set_system_default_lang_id comes first, until it is cleared with nullopt. After
 * it comes a numeric TOOLKIT_LANG_ID setting, then the locale from LC_ALL, LC_MESSAGES and LANG in
 * that order, and English when none of these decides. Each table row gives all four variables
 * through ScopedEnv objects that live for one loop pass.
 */
#include "platform/language.h"

#include <gtest/gtest.h>

#include "scratch.h"

using namespace platform;
using platform::testing::ScopedEnv;

namespace {

using Env = std::optional<std::string>;

TEST(Language, SettingThenEnvironmentThenLocale) {
  struct Case {
    Env lang_id, lc_all, lc_messages, lang;
    uint16_t expected;
  };
  // An unset variable is kept apart from an empty string; the row with "" values expects an empty
  // variable to be passed over like an unset one.
  const Env none;
  const Case cases[] = {
      {none, none, none, none, kLangEnglish},
      {none, none, none, "C.UTF-8", kLangEnglish},
      {none, none, none, "en_US.UTF-8", kLangEnglish},
      {none, none, none, "zh_CN.UTF-8", kLangChinese},
      {none, none, none, "zh", kLangChinese},
      {none, none, none, "zh.GB18030", kLangChinese},
      {none, none, none, "zh_TW.UTF-8", 1028},          // Traditional Chinese regions have their own ids
      {none, none, none, "zh_HK", 3076},
      {none, none, none, "zh_SG.GBK", 4100},
      {none, none, none, "zh_MO@euro", 5124},
      {none, none, none, "zhx_YY", kLangEnglish},
      {none, none, "zh_CN.UTF-8", "en_US.UTF-8", kLangChinese},  // LC_MESSAGES before LANG
      {none, "en_GB.UTF-8", "zh_CN.UTF-8", "zh_CN.UTF-8", kLangEnglish},  // LC_ALL first
      {none, "", "", "zh_CN", kLangChinese},             // empty variables do not count
      {"2052", none, none, "en_US", kLangChinese},       // the setting before the locale
      {"1033", none, none, "zh_CN", kLangEnglish},
      {"0x804", none, none, none, kLangChinese},
      {"0X409", none, none, "zh_CN", kLangEnglish},
      {"1041", none, none, none, 1041},
      {"02052", none, none, none, kLangChinese},         // leading zeros are decimal, not octal
      {"65536", none, none, "zh_CN", kLangChinese},      // out of range: the locale decides
      {"-2052", none, none, none, kLangEnglish},
      {"2052x", none, none, none, kLangEnglish},
      {"", none, none, "zh_CN", kLangChinese},
  };
  // Every pass sets all four variables, either to the row's value or to unset, so nothing from an
  // earlier row can decide a later one.
  for (const auto& c : cases) {
    ScopedEnv id("TOOLKIT_LANG_ID", c.lang_id);
    ScopedEnv all("LC_ALL", c.lc_all);
    ScopedEnv messages("LC_MESSAGES", c.lc_messages);
    ScopedEnv lang("LANG", c.lang);
    // Unset variables print as "-", so a failed row shows which variables were present.
    const std::string trace = c.lang_id.value_or("-") + " " + c.lc_all.value_or("-") + " " +
                              c.lc_messages.value_or("-") + " " + c.lang.value_or("-");
    EXPECT_EQ(system_default_lang_id(), c.expected) << trace;
    // chinese_texts is true only for the exact kLangChinese id, so the Traditional Chinese rows
    // (1028, 3076 and so on) expect false.
    EXPECT_EQ(chinese_texts(), c.expected == kLangChinese) << trace;
  }
}

TEST(Language, FixedIdHoldsUntilCleared) {
  ScopedEnv id("TOOLKIT_LANG_ID", std::nullopt);
  // Under LC_ALL=zh_CN.UTF-8 the environment alone already gives Chinese, so the English result
  // that follows can only come from the fixed id.
  ScopedEnv all("LC_ALL", "zh_CN.UTF-8");
  EXPECT_TRUE(chinese_texts());
  set_system_default_lang_id(kLangEnglish);
  EXPECT_EQ(system_default_lang_id(), kLangEnglish);
  EXPECT_FALSE(chinese_texts());
  {
    // A TOOLKIT_LANG_ID of 2052 would give Chinese on its own, so the English result here shows
    // that the fixed id still rules.
    ScopedEnv setting("TOOLKIT_LANG_ID", "2052");
    EXPECT_EQ(system_default_lang_id(), kLangEnglish) << "the fixed id comes before the environment";
  }
  set_system_default_lang_id(kLangChinese);
  EXPECT_TRUE(chinese_texts());
  // Clearing with nullopt hands the choice back to the environment, and LC_ALL=en_US.UTF-8 then
  // gives English.
  set_system_default_lang_id(std::nullopt);
  ScopedEnv english("LC_ALL", "en_US.UTF-8");
  EXPECT_EQ(system_default_lang_id(), kLangEnglish);
}

}  // namespace
