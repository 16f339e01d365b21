// ElfView's reading of the chip list ChipConfig.xml: the chips are the child elements of the
// first ChipClassifyList element of the document, in document order (comments and whitespace
// are no chips). The chip combo and the flash-base lookup use this one enumeration, so a combo
// index is a chip index. Every read loads the file anew; a file larger than the chip list's
// loader takes reads as one that does not load (after its message).
#pragma once

#include <string>
#include <vector>

namespace elfview {

enum ChipListResult : int {
  kChipListOk = 0,
  kChipListNotLoaded = 1,  // the file does not load, or it has no ChipClassifyList
  kChipListFailed = 2,     // another failure while reading ("异常错误!" has been shown)
};

// The `Describe` attribute of every chip ("" for a chip without one).
ChipListResult read_chip_descriptions(const std::string& path, std::vector<std::string>& out);

// The `FlashAddrBase` attribute of chip `index` ("" when the chip has none); a missing chip
// reads as kChipListNotLoaded.
ChipListResult read_chip_flash_base(const std::string& path, int index, std::string& out);

}  // namespace elfview
