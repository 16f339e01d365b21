// The system default language, which chooses between the toolkit's Chinese and English texts.
#pragma once

#include "platform/export.h"

#include <cstdint>
#include <optional>

namespace platform {

inline constexpr uint16_t kLangChinese = 2052;  // Chinese (PRC)
inline constexpr uint16_t kLangEnglish = 1033;  // English (United States)

// The language id: the one set by set_system_default_lang_id(), else the number in the
// environment variable TOOLKIT_LANG_ID (decimal or "0x" hex), else the id of the locale's
// language when it is Chinese (the first set of LC_ALL, LC_MESSAGES, LANG: "zh" and "zh_CN" give
// 2052, "zh_TW" 1028, "zh_HK" 3076, "zh_SG" 4100, "zh_MO" 5124), else 1033.
TK_EXPORT uint16_t system_default_lang_id();

// Fixes the answer of system_default_lang_id(); nullopt returns to the environment.
TK_EXPORT void set_system_default_lang_id(std::optional<uint16_t> id);

inline bool chinese_texts() { return system_default_lang_id() == kLangChinese; }

}  // namespace platform
