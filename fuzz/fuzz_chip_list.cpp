// The chip list ChipConfig.xml, as the input, read by both of its readers: Flasher's chip combo
// and chip type lookup, and TargetCtl's chip settings. Flasher lists trimmed descriptions only,
// and without any listed chip every lookup gives the default type. TargetCtl's bases, set from a
// chip of a type or series, come from the chip alone (not from the bases before), and a lookup
// that fails changes neither base.
#include <cstdint>
#include <string>
#include <utility>

#include "flasher/chip_list.h"
#include "fuzz_support.h"
#include "platform/paths.h"
#include "targetctl/TargetCtl.h"

namespace {

using ChipLookup = uint32_t(TK_STDCALL*)(int);

void check_flasher_list(const std::string& document) {
  const auto chips = flasher::LoadChipList(document);
  for (const std::string& chip : chips) fuzz::require(flasher::Trim(chip) == chip, "a listed chip is not trimmed");
  for (const char* text : {"QV12", "QV08 SDRAM (x)", "Q"}) {
    const int type = flasher::FindVeskType(document, text);
    if (chips.empty()) fuzz::require(type == flasher::kDefaultChipType, "a chip type found in an empty list");
  }
}

// The bases a lookup leaves, starting from `before`; the lookup's result in `result`.
std::pair<uint32_t, uint32_t> bases_after(ChipLookup lookup, int number, std::pair<uint32_t, uint32_t> before,
                                          uint32_t& result) {
  IDE_SetFSAddr(before.first, before.second);
  result = lookup(number);
  uint32_t flash = 0, sqi = 0;
  IDE_GetFSAddr(&flash, &sqi);
  return {flash, sqi};
}

void check_targetctl_bases(ChipLookup lookup, int number) {
  constexpr std::pair<uint32_t, uint32_t> kOne{0x12345678, 0x9ABCDEF0}, kOther{0x0FEDCBA9, 0x87654321};
  uint32_t result = 0, again = 0;
  const auto one = bases_after(lookup, number, kOne, result);
  const auto other = bases_after(lookup, number, kOther, again);
  fuzz::require(result == again, "one lookup gives two results");
  if (result != 0) {
    fuzz::require(one == kOne && other == kOther, "a failed chip lookup changed the bases");
  } else {
    fuzz::require(one == other, "the bases a chip sets depend on the bases before");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  static const bool host_set = [] {
    platform::set_host_folder(fuzz::temp_path(""));
    return true;
  }();
  (void)host_set;
  const std::string document = fuzz::write_input("ChipConfig.xml", data, size);
  check_flasher_list(document);
  for (const int number : {0, 6, 7, 108, 600, 700, 3008}) {
    check_targetctl_bases(IDE_AutoSetSFAddrEx, number);
    check_targetctl_bases(IDE_AutoSetSFAddr, number);
  }
  return 0;
}
