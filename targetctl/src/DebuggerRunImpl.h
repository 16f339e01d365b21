// What the run-control and stepping code of the debugger shares: the log, the failures it throws
// and the project lookups that may find nothing.
#pragma once

#include <cstdint>
#include <string>

#include "SharedProject.h"
#include "symbase/BaseException.h"
#include "symbase/Location.h"

class CProjectMngr;

namespace dbg_run {

inline constexpr uint32_t kCoreBlink = 31;
inline constexpr uint32_t kCorePcl = 63;
inline constexpr uint32_t kDebugResetHalt = 0x01000000;  // DEBUG bit 24

// A line of the call log (when logging is on), printf-style.
void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));

CDebugException Failure(int line, uint32_t code, const std::string& message);
// A run that failed for `cause` (a probe code or a worker's result): the cause goes to the log,
// the exception carries `code`.
CDebugException RunFailure(int line, uint32_t code, uint32_t cause, const char* method);

// The source location of a line-table address; false when it has none.
bool FindLocation(const tc::SharedProject& project, uint32_t addr, _SLocation& location);
// The range of the function holding addr; false when no function holds it.
bool FindFunction(const tc::SharedProject& project, uint32_t addr, _SAddrRange& range);

// Runs `call`; a probe failure gets the record of `method` and `expression` and passes on.
template <typename Call>
void WithRecord(int line, const char* method, const char* expression, Call&& call) {
  try {
    call();
  } catch (CProbeException& e) {
    e.AddErrPath(line, ".\\Debugger.cpp", method, expression);
    throw;
  }
}

// Runs `call`; a probe failure becomes the operation's `code`.
template <typename Call>
void AsRunCode(int line, uint32_t code, const char* method, Call&& call) {
  try {
    call();
  } catch (CProbeException& e) {
    throw RunFailure(line, code, e.GetErrCode(), method);
  }
}

}  // namespace dbg_run
