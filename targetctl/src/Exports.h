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

// Runs `call` in the guard of `Family`; the expression text of the record is the call as written.
#define TC_GUARD(Family, nRes, call) ::tc::Guard<Family>(nRes, __LINE__, __func__, #call, [&] { call; })
// The same, storing the call's result in `out`.
#define TC_GUARD_RESULT(Family, nRes, out, call) \
  ::tc::Guard<Family>(nRes, __LINE__, __func__, #call, [&] { out = call; })
