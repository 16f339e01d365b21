/*
 * Checks each name lookup on sample codes, including the first and last standard rows, and checks
 * that unnamed codes throw CParseException with code 0x0700C000.
 */
#include <gtest/gtest.h>

#include "taglexicon/TagLexicon.h"

namespace {

TEST(TagLexicon, NamesDwarf2Codes) {
  struct Case {
    std::string (*lookup)(const uint32_t&);
    uint32_t code;
    const char* name;
  };
  const Case cases[] = {
      {GetTagByValue, 0x01, "DW_TAG_array_type"},      {GetTagByValue, 0x11, "DW_TAG_compile_unit"},
      {GetTagByValue, 0x24, "DW_TAG_base_type"},       {GetTagByValue, 0x2e, "DW_TAG_subprogram"},
      {GetTagByValue, 0x34, "DW_TAG_variable"},        {GetTagByValue, 0x35, "DW_TAG_volatile_type"},
      {GetAttributeByValue, 0x03, "DW_AT_name"},       {GetAttributeByValue, 0x1b, "DW_AT_comp_dir"},
      {GetAttributeByValue, 0x38, "DW_AT_data_member_location"},
      {GetAttributeByValue, 0x3f, "DW_AT_external"},   {GetAttributeByValue, 0x49, "DW_AT_type"},
      {GetAttributeByValue, 0x4d, "DW_AT_vtable_elem_location"},
      {GetFormByValue, 0x01, "DW_FORM_addr"},          {GetFormByValue, 0x0e, "DW_FORM_strp"},
      {GetFormByValue, 0x15, "DW_FORM_ref_udata"},     {GetFormByValue, 0x16, "DW_FORM_indirect"},
  };
  // Streaming std::hex makes a failure report its code in hex, as the tables list them.
  for (const auto& c : cases) EXPECT_EQ(c.lookup(c.code), c.name) << std::hex << c.code;
}

// The cases hit a gap below the first tag, vendor ranges between the lo_user and hi_user bounds, a
// reserved form and the code after the last form.
TEST(TagLexicon, UnknownCodesThrowParseException) {
  struct Case {
    std::string (*lookup)(const uint32_t&);
    uint32_t code;
  };
  // 0 is no tag (the terminator of an abbreviation table); 0x02 is a reserved form.
  const Case cases[] = {
      {GetTagByValue, 0},
      {GetTagByValue, 0x4106},
      {GetAttributeByValue, 0x2116},
      {GetFormByValue, 0x02},
      {GetFormByValue, 0x17},
  };
  for (const auto& c : cases) {
    try {
      c.lookup(c.code);
      // Reached only when the lookup returned, so a code that wrongly gets a name fails instead of
      // passing.
      ADD_FAILURE() << "no exception for " << c.code;
    } catch (CParseException& e) {
      // Other exception types are not caught here.
      EXPECT_EQ(e.GetErrCode(), 0x0700C000u);
    }
  }
}

}  // namespace
