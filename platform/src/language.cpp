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

}  // namespace

uint16_t system_default_lang_id() {
  if (const int32_t id = fixed_id.load(); id >= 0) return static_cast<uint16_t>(id);
  if (const char* setting = std::getenv("TOOLKIT_LANG_ID"); setting && *setting) {
    char* end = nullptr;
    const unsigned long id = std::strtoul(setting, &end, 0);
    if (*end == '\0' && id <= 0xFFFF) return static_cast<uint16_t>(id);
  }
  const char* locale = first_set({"LC_ALL", "LC_MESSAGES", "LANG"});
  if (locale && std::string_view(locale).starts_with("zh")) return kLangChinese;
  return kLangEnglish;
}

void set_system_default_lang_id(std::optional<uint16_t> id) { fixed_id = id ? *id : -1; }

}  // namespace platform
