// Throw and re-throw helpers that record the site (line and source file) the way the error
// stack shows it.
#pragma once

#include <string>

#include "symbase/BaseException.h"
#include "symbase/ErrorCodes.h"

// throw Class(line, file, err.code, err.message [+ suffix])
#define SYM_THROW(Class, err, ...) \
  throw Class(__LINE__, __FILE__, (err).code, std::string((err).message) __VA_OPT__(+ (__VA_ARGS__)))

// Appends this site's record to a caught exception.
#define SYM_ADD_PATH(e, function, expression) (e).AddErrPath(__LINE__, __FILE__, (function), (expression))
