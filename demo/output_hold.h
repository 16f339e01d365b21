// A run's hold on its output folder: a lock on the file toolkit_demo.lock there, taken by the
// process that starts the steps and kept until it ends, however it ends. The step processes it
// starts find their parent holding the folder; any other run of the folder is refused, so that no
// run resets the bench or overwrites the files of another.
#pragma once

#include <string>

namespace demo {

struct OutputHold {
  enum Kind {
    Taken,     // this process holds the folder now
    ByParent,  // the process that started this one holds it: this is one of its steps
    Refused,   // another process holds it, or it cannot be locked
  };
  Kind kind = Refused;
  std::string holder;  // Refused by a holder: "process 4242 (toolkit_demo)"; else empty
};

OutputHold hold_output(const std::string& out);

}  // namespace demo
