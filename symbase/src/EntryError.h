// Failures of the entry accessors and tree lookups: CParseException 0x07008000 with a detail.
#pragma once

#include "symbase/ErrorSite.h"

#define SYM_ENTRY_FAIL(detail)                                                                \
  throw CParseException(__LINE__, __FILE__, symerr::kDebugInfoEntryError.code | (detail), \
                        symerr::kDebugInfoEntryError.message)
