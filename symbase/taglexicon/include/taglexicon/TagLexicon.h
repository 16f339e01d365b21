// Names of DWARF 2 codes, for the text dumps of the debug information.
//
// Each call returns the DWARF 2 name of a code ("DW_TAG_compile_unit", "DW_AT_name",
// "DW_FORM_strp"); a code that has no name throws CParseException 0x0700C000.
#pragma once

#include <cstdint>
#include <string>

#include "platform/export.h"
#include "symbase/BaseException.h"

#define TAGLEXICON_API TK_EXPORT

extern "C" {

TAGLEXICON_API std::string TK_STDCALL GetTagByValue(const uint32_t& tag);
TAGLEXICON_API std::string TK_STDCALL GetAttributeByValue(const uint32_t& attribute);
TAGLEXICON_API std::string TK_STDCALL GetFormByValue(const uint32_t& form);

}  // extern "C"
