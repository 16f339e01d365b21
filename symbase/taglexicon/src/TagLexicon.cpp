/*
 * Turns DWARF 2 tag, attribute and form codes into their names for the text dumps. Three constant
 * tables of code/name pairs feed one template lookup. The lookup scans the chosen table and
 * returns a copy of the matching name, or turns the code into hex text and throws CParseException.
 * Each extern "C" entry point is bound to one table, so the calls share no mutable state and need
 * no call order.
 */
#include "taglexicon/TagLexicon.h"

#include <cstdio>
#include <iterator>

#include "symbase/ErrorSite.h"

namespace {

// One table row, a DWARF code and its name; text points at a string literal, so rows never own or
// free memory.
struct Name {
  uint32_t code;
  const char* text;
};

// DWARF 2, section 7.5.4, figure 14.
constexpr Name kTags[] = {
    {0x01, "DW_TAG_array_type"},        {0x02, "DW_TAG_class_type"},
    {0x03, "DW_TAG_entry_point"},       {0x04, "DW_TAG_enumeration_type"},
    {0x05, "DW_TAG_formal_parameter"},  {0x08, "DW_TAG_imported_declaration"},
    {0x0a, "DW_TAG_label"},             {0x0b, "DW_TAG_lexical_block"},
    {0x0d, "DW_TAG_member"},            {0x0f, "DW_TAG_pointer_type"},
    {0x10, "DW_TAG_reference_type"},    {0x11, "DW_TAG_compile_unit"},
    {0x12, "DW_TAG_string_type"},       {0x13, "DW_TAG_structure_type"},
    {0x15, "DW_TAG_subroutine_type"},   {0x16, "DW_TAG_typedef"},
    {0x17, "DW_TAG_union_type"},        {0x18, "DW_TAG_unspecified_parameters"},
    {0x19, "DW_TAG_variant"},           {0x1a, "DW_TAG_common_block"},
    {0x1b, "DW_TAG_common_inclusion"},  {0x1c, "DW_TAG_inheritance"},
    {0x1d, "DW_TAG_inlined_subroutine"}, {0x1e, "DW_TAG_module"},
    {0x1f, "DW_TAG_ptr_to_member_type"}, {0x20, "DW_TAG_set_type"},
    {0x21, "DW_TAG_subrange_type"},     {0x22, "DW_TAG_with_stmt"},
    {0x23, "DW_TAG_access_declaration"}, {0x24, "DW_TAG_base_type"},
    {0x25, "DW_TAG_catch_block"},       {0x26, "DW_TAG_const_type"},
    {0x27, "DW_TAG_constant"},          {0x28, "DW_TAG_enumerator"},
    {0x29, "DW_TAG_file_type"},         {0x2a, "DW_TAG_friend"},
    {0x2b, "DW_TAG_namelist"},          {0x2c, "DW_TAG_namelist_item"},
    {0x2d, "DW_TAG_packed_type"},       {0x2e, "DW_TAG_subprogram"},
    {0x2f, "DW_TAG_template_type_param"}, {0x30, "DW_TAG_template_value_param"},
    {0x31, "DW_TAG_thrown_type"},       {0x32, "DW_TAG_try_block"},
    {0x33, "DW_TAG_variant_part"},      {0x34, "DW_TAG_variable"},
    {0x35, "DW_TAG_volatile_type"},     {0x4080, "DW_TAG_lo_user"},
    {0xffff, "DW_TAG_hi_user"},
};

// DWARF 2, section 7.5.4, figure 15.
constexpr Name kAttributes[] = {
    {0x01, "DW_AT_sibling"},            {0x02, "DW_AT_location"},
    {0x03, "DW_AT_name"},               {0x09, "DW_AT_ordering"},
    {0x0b, "DW_AT_byte_size"},          {0x0c, "DW_AT_bit_offset"},
    {0x0d, "DW_AT_bit_size"},           {0x10, "DW_AT_stmt_list"},
    {0x11, "DW_AT_low_pc"},             {0x12, "DW_AT_high_pc"},
    {0x13, "DW_AT_language"},           {0x15, "DW_AT_discr"},
    {0x16, "DW_AT_discr_value"},        {0x17, "DW_AT_visibility"},
    {0x18, "DW_AT_import"},             {0x19, "DW_AT_string_length"},
    {0x1a, "DW_AT_common_reference"},   {0x1b, "DW_AT_comp_dir"},
    {0x1c, "DW_AT_const_value"},        {0x1d, "DW_AT_containing_type"},
    {0x1e, "DW_AT_default_value"},      {0x20, "DW_AT_inline"},
    {0x21, "DW_AT_is_optional"},        {0x22, "DW_AT_lower_bound"},
    {0x25, "DW_AT_producer"},           {0x27, "DW_AT_prototyped"},
    {0x2a, "DW_AT_return_addr"},        {0x2c, "DW_AT_start_scope"},
    {0x2e, "DW_AT_stride_size"},        {0x2f, "DW_AT_upper_bound"},
    {0x31, "DW_AT_abstract_origin"},    {0x32, "DW_AT_accessibility"},
    {0x33, "DW_AT_address_class"},      {0x34, "DW_AT_artificial"},
    {0x36, "DW_AT_base_types"},         {0x37, "DW_AT_calling_convention"},
    {0x38, "DW_AT_data_member_location"}, {0x39, "DW_AT_decl_column"},
    {0x3a, "DW_AT_decl_file"},          {0x3b, "DW_AT_decl_line"},
    {0x3c, "DW_AT_declaration"},        {0x3d, "DW_AT_discr_list"},
    {0x3e, "DW_AT_encoding"},           {0x3f, "DW_AT_external"},
    {0x40, "DW_AT_frame_base"},         {0x41, "DW_AT_friend"},
    {0x42, "DW_AT_identifier_case"},    {0x43, "DW_AT_macro_info"},
    {0x44, "DW_AT_namelist_item"},      {0x45, "DW_AT_priority"},
    {0x46, "DW_AT_segment"},            {0x47, "DW_AT_specification"},
    {0x48, "DW_AT_static_link"},        {0x49, "DW_AT_type"},
    {0x4a, "DW_AT_use_location"},       {0x4b, "DW_AT_variable_parameter"},
    {0x4c, "DW_AT_virtuality"},         {0x4d, "DW_AT_vtable_elem_location"},
    {0x2000, "DW_AT_lo_user"},          {0x3fff, "DW_AT_hi_user"},
};

// DWARF 2, section 7.5.4, figure 16.
constexpr Name kForms[] = {
    {0x01, "DW_FORM_addr"},   {0x03, "DW_FORM_block2"},  {0x04, "DW_FORM_block4"},
    {0x05, "DW_FORM_data2"},  {0x06, "DW_FORM_data4"},   {0x07, "DW_FORM_data8"},
    {0x08, "DW_FORM_string"}, {0x09, "DW_FORM_block"},   {0x0a, "DW_FORM_block1"},
    {0x0b, "DW_FORM_data1"},  {0x0c, "DW_FORM_flag"},    {0x0d, "DW_FORM_sdata"},
    {0x0e, "DW_FORM_strp"},   {0x0f, "DW_FORM_udata"},   {0x10, "DW_FORM_ref_addr"},
    {0x11, "DW_FORM_ref1"},   {0x12, "DW_FORM_ref2"},    {0x13, "DW_FORM_ref4"},
    {0x14, "DW_FORM_ref8"},   {0x15, "DW_FORM_ref_udata"}, {0x16, "DW_FORM_indirect"},
};

// Scans the rows in order and returns the first equal code, so a duplicate code would hide its
// later name; the tables' ascending order is not relied on. Only exact codes match: the lo_user
// and hi_user rows name just those two bounds, so tag 0x4106, between 0x4080 and 0xffff, finds no
// row and throws.
template <std::size_t N>
std::string Lookup(const Name (&table)[N], uint32_t code) {
  // The range-for over a reference to an array sees all N rows, so the loop needs no separate
  // count.
  for (const auto& entry : table)
    if (entry.code == code) return entry.text;
  // Sixteen bytes hold "0x", at most eight hex digits of a 32-bit code and the terminator, so the
  // text is never cut; for example 0x2116 becomes "0x2116".
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%X", code);
  // The hex text travels with the exception as its detail; the tests expect GetErrCode() to be
  // 0x0700C000 for every unknown code.
  SYM_THROW(CParseException, symerr::kUnknownDwarfCode, hex);
}

}  // namespace

extern "C" {

// Gaps in the DWARF numbering, such as tag 0x06 or form 0x02, have no row, so they throw like any
// other unknown code.
std::string TK_STDCALL GetTagByValue(const uint32_t& tag) { return Lookup(kTags, tag); }
// Attribute codes between DW_AT_lo_user 0x2000 and DW_AT_hi_user 0x3fff, other than those two,
// throw.
std::string TK_STDCALL GetAttributeByValue(const uint32_t& attribute) { return Lookup(kAttributes, attribute); }
// Form 0x17, one past DW_FORM_indirect, is the first code above the table and throws.
std::string TK_STDCALL GetFormByValue(const uint32_t& form) { return Lookup(kForms, form); }

}  // extern "C"
