// Export macro of the SymBase library.
#pragma once

#include "platform/export.h"

#define SYMBASE_API TK_EXPORT
