// The busy word that serialises the SCSI exchanges of every process using the probe library.
#pragma once

#include <string>

#include "devices/busy_word.h"

namespace jtagpod {

// The name under which programs meet.
inline constexpr const char* kBusyWordName = "/VeskJTA";

// The process's busy word, opened at first use under kBusyWordName, or the name that the setting
// devices::kBusyWordSetting gives.
devices::BusyWord& busy_word();

// Opens the busy word under another name from now on (for tests, which keep their own).
void use_busy_word(const std::string& name);

}  // namespace jtagpod
