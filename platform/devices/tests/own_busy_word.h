// A busy word of the test process's own, so that tests never use a word that programs on the
// machine share (JtagPod's "/VeskJTA"), and test processes run side by side never share one.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "devices/busy_word.h"

namespace busy_testing {

// Sets the setting that names the busy word to a name made of `tag` and this process's id, for
// the life of the object: a set left under that name by an earlier process with the same id is
// removed first, and the set is removed at the end (by the process that made the object, not by
// a child forked from it).
class OwnBusyWord {
 public:
  explicit OwnBusyWord(const std::string& tag) : name_("/tk-" + tag + "-" + std::to_string(getpid())) {
    devices::BusyWord::remove(name_);
    setenv(devices::kBusyWordSetting, name_.c_str(), 1);
  }
  ~OwnBusyWord() {
    if (getpid() == owner_) devices::BusyWord::remove(name_);
  }
  OwnBusyWord(const OwnBusyWord&) = delete;
  OwnBusyWord& operator=(const OwnBusyWord&) = delete;
  const std::string& name() const { return name_; }

 private:
  std::string name_;
  pid_t owner_ = getpid();
};

}  // namespace busy_testing
