// The chip list of Flasher: the chips' descriptions for the chip combo, and the chip type of a
// description. Both read "ChipConfig.xml", whose root must be a ChipClassifyList element (the
// name in any case); an empty path stands for a missing file, and a file larger than the chip
// list's loader takes reads as a missing one (after its message).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace flasher {

// The chip type when no chip is found.
inline constexpr int kDefaultChipType = 6;

// The trimmed `Describe` attribute of every child of the root that has one, in document order;
// empty when the file is missing, unreadable or has another root.
std::vector<std::string> LoadChipList(const std::string& document);

// The chip type of a chip text: the text is trimmed and cut before its first "(" (and trimmed
// again); the first chip whose trimmed `Describe` contains what is left (in any case) and that has
// a `VeskType` child gives that child's trimmed text read as a decimal number. 6 when what is left
// is one character or less, when no chip matches, when the number is not one, or when the file
// cannot be read.
int FindVeskType(const std::string& document, std::string_view chip_text);

// Blanks and control characters removed from both ends.
std::string Trim(std::string_view text);

// The text in lower case, for the comparisons of chip texts in any case.
std::string Lower(std::string_view text);

}  // namespace flasher
