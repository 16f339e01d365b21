// The frame every export shares: the guard that catches the called layer's family, adds the
// export's error-path record, reports the stack and gives the code.
#pragma once

#include <new>
#include <string>

#include "Frame.h"

namespace tc {

template <typename Family, typename Call>
bool Guard(uint32_t& nRes, int line, const char* exportName, const char* expression, Call&& call) {
  try {
    call();
    return true;
  } catch (Family& e) {
    e.AddErrPath(line, kExportFile, std::string("UINT ") + exportName, expression);
    ReportErrorStack(&e);
    nRes = e.GetErrCode();
    return false;
  }
}

// Memory exhausted while an export created its object: reported as a new exception with the
// export's line and the library's text for the failure.
uint32_t ReportOutOfMemory(int line, const std::bad_alloc& e);

}  // namespace tc

// Runs `call` in the guard of `Family` for the export `name`; the expression text of the record is
// the call as written.
#define TC_GUARD_AS(name, Family, nRes, call) ::tc::Guard<Family>(nRes, __LINE__, name, #call, [&] { call; })
// The same, storing the call's result in `out`.
#define TC_GUARD_RESULT_AS(name, Family, nRes, out, call) \
  ::tc::Guard<Family>(nRes, __LINE__, name, #call, [&] { out = call; })
// The two forms inside an export's own function, whose name is the export's.
#define TC_GUARD(Family, nRes, call) TC_GUARD_AS(__func__, Family, nRes, call)
#define TC_GUARD_RESULT(Family, nRes, out, call) TC_GUARD_RESULT_AS(__func__, Family, nRes, out, call)
