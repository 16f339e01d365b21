/*
 * Turns register fields, auxiliary register numbers and condition fields into the names the
 * disassembly prints. The 64 register names are formatted once into a table that register_name,
 * compact_name and JDLL_PS_Reg read. Auxiliary names come from a linear search of a fixed table,
 * with the number in hex as the fallback. The two exports copy a name into the caller's buffer and
 * return a number that tells what was found.
 */
#include "names.h"

#include <cstring>

namespace arcdasm {
namespace {

struct AuxName {
  uint32_t number;
  const char* name;
};

constexpr AuxName kAuxNames[] = {
    {0x000, "%STATUS"},        {0x001, "%SEMAPHORE"},        {0x002, "%LP_START"},
    {0x003, "%LP_END"},        {0x004, "%IDENTITY"},         {0x005, "%DEBUG"},
    {0x006, "%PC"},            {0x00A, "%STATUS32"},         {0x00B, "%STATUS32_L1"},
    {0x00C, "%STATUS32_L2"},   {0x021, "%COUNT0"},           {0x022, "%CONTROL0"},
    {0x023, "%LIMIT0"},        {0x025, "%INT_VECTOR_BASE"},  {0x041, "%AUX_MACMODE"},
    {0x043, "%AUX_IRQ_LV12"},  {0x100, "%COUNT1"},           {0x101, "%CONTROL1"},
    {0x102, "%LIMIT1"},        {0x200, "%AUX_IRQ_LEV"},      {0x201, "%AUX_IRQ_HINT"},
    {0x400, "%ERET"},          {0x401, "%ERBTA"},            {0x402, "%ERSTATUS"},
    {0x403, "%ECR"},           {0x404, "%EFA"},              {0x40A, "%ICAUSE1"},
    {0x40B, "%ICAUSE2"},       {0x40C, "%AUX_IENABLE"},      {0x40D, "%AUX_ITRIGGER"},
    {0x410, "%XPU"},           {0x412, "%BTA"},              {0x413, "%BTA_L1"},
    {0x414, "%BTA_L2"},        {0x415, "%AUX_IRQ_PULSE_CANCEL"}, {0x416, "%AUX_IRQ_PENDING"},
};
// Pins the table at 36 rows, so a row that is added or lost fails the build.
static_assert(sizeof kAuxNames / sizeof kAuxNames[0] == 36);

constexpr const char* kConditions[16] = {"AL", "Z",  "NZ", "P",  "N",  "C",  "NC", "V",
                                         "NV", "GT", "GE", "LT", "LE", "HI", "LS", "PNZ"};

}  // namespace

namespace {

// The names of the 6-bit register fields, made once.
struct RegisterNames {
  Piece names[64];
  RegisterNames() {
    for (unsigned field = 0; field < 64; ++field) {
      switch (field) {
        // "%%" is the formatter's escape for one '%', so this stores "%gp".
        case 26: names[field] = format_piece("%%gp"); break;
        case 27: names[field] = format_piece("%%fp"); break;
        case 28: names[field] = format_piece("%%sp"); break;
        case 29: names[field] = format_piece("%%ilink1"); break;
        case 30: names[field] = format_piece("%%ilink2"); break;
        case 31: names[field] = format_piece("%%blink"); break;
        case 60: names[field] = format_piece("%%lp_count"); break;
        case 63: names[field] = format_piece("%%pcl"); break;
        case 61:
        case kLimmField: break;
        default: names[field] = format_piece("%%r%u", field); break;
      }
    }
  }
};

const RegisterNames& register_names() {
  // Constructed on the first call only; C++ runs that construction once even when several threads
  // reach it at the same time.
  static const RegisterNames names;
  return names;
}

}  // namespace

Piece register_name(unsigned field) { return field < 64 ? register_names().names[field] : Piece{}; }

// Only the low three bits count: field 13 is read as 5, which compact_number maps to 13, giving
// "%r13".
Piece compact_name(unsigned field) { return register_names().names[compact_number(field & 7)]; }

Piece aux_register_name(uint32_t number, bool* named) {
  for (const AuxName& a : kAuxNames) {
    if (a.number == number) {
      *named = true;
      return format_piece("%s", a.name);
    }
  }
  *named = false;
  return hex(number);
}

const char* condition_name(unsigned field) { return field < 16 ? kConditions[field] : "cc"; }

}  // namespace arcdasm

using namespace arcdasm;

extern "C" {

// Mode 0 reads a compact field and mode 1 a 6-bit field; any other mode or field leaves number at
// -1 and writes an empty text. Mode 0 with field 5 gives "%r13" and returns 13; mode 1 with field
// 62 returns 62 with an empty text.
ARCDASM_API int TK_STDCALL JDLL_PS_Reg(uint32_t field, char* text, uint32_t mode) {
  Piece name;
  int number = -1;
  if (mode == 0 && field < 8) {
    number = static_cast<int>(compact_number(field));
    name = compact_name(field);
  } else if (mode == 1 && field < 64 && field != 61) {
    number = static_cast<int>(field);
    name = register_name(field);
  }
  std::strcpy(text, name.s);
  return number;
}

ARCDASM_API int TK_STDCALL JDLL_PS_AuxReg(uint32_t number, char* text) {
  bool named = false;
  const Piece name = aux_register_name(number, &named);
  std::strcpy(text, name.s);
  // 0x412 gives "%BTA" and 0; 0x999 gives "0x999" and 1.
  return named ? 0 : 1;
}

}  // extern "C"
