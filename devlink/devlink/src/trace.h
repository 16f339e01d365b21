// DevLink's debug output: each line is "[VESK]", the message and a line end.
#pragma once

namespace devlink {

void trace(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace devlink
