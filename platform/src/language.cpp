#include "platform/language.h"

#include <atomic>
#include <cstdlib>
#include <string_view>

namespace platform {
namespace {

std::atomic<int32_t> fixed_id{-1};

const char* first_set(std::initializer_list<const char*> names) {
  for (const char* name : names) {
    const char* value = std::getenv(name);
    if (value && *value) return value;
  }
  return nullptr;
}

// The language id of a Chinese locale name ("zh", "zh_CN.UTF-8", "zh_TW@variant", ...): the
// region decides between the Simplified (PRC, Singapore) and Traditional ids, as on a system
// installed for that region. 0 when the locale is not Chinese.
uint16_t chinese_lang_id(std::string_view locale) {
  if (!locale.starts_with("zh")) return 0;
  locale.remove_prefix(2);
  if (locale.empty() || locale.front() == '.' || locale.front() == '@') return kLangChinese;
  if (locale.front() != '_') return 0;
  const std::string_view region = locale.substr(1, locale.find_first_of(".@") - 1);
  if (region == "TW") return 1028;
  if (region == "HK") return 3076;
  if (region == "SG") return 4100;
  if (region == "MO") return 5124;
  return kLangChinese;
}

}  // namespace

uint16_t system_default_lang_id() {
  if (const int32_t id = fixed_id.load(); id >= 0) return static_cast<uint16_t>(id);
  if (const char* setting = std::getenv("TOOLKIT_LANG_ID"); setting && *setting) {
    const std::string_view text(setting);
    const int base = text.starts_with("0x") || text.starts_with("0X") ? 16 : 10;
    char* end = nullptr;
    const unsigned long id = std::strtoul(setting, &end, base);
    if (*end == '\0' && id <= 0xFFFF) return static_cast<uint16_t>(id);
  }
  const char* locale = first_set({"LC_ALL", "LC_MESSAGES", "LANG"});
  if (locale) {
    if (const uint16_t id = chinese_lang_id(locale)) return id;
  }
  return kLangEnglish;
}

void set_system_default_lang_id(std::optional<uint16_t> id) { fixed_id = id ? *id : -1; }

}  // namespace platform
