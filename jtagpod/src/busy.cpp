/*
 * Keeps the process's one busy word behind a mutex. The first busy_word() call opens it under the
 * name the setting gives or kBusyWordName. After use_busy_word() replaces it, later calls reach
 * the new word.
 */
#include "busy.h"

#include <memory>
#include <mutex>

namespace jtagpod {
namespace {

std::mutex word_mutex;
std::unique_ptr<devices::BusyWord> word;

}  // namespace

devices::BusyWord& busy_word() {
  std::lock_guard lock(word_mutex);
  if (!word) word = std::make_unique<devices::BusyWord>(devices::BusyWord::name_from_setting(kBusyWordName));
  return *word;
}

void use_busy_word(const std::string& name) {
  std::lock_guard lock(word_mutex);
  word = std::make_unique<devices::BusyWord>(name);
}

}  // namespace jtagpod
