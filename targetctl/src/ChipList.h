// The chip list "ChipConfig.xml" in the host folder: one element per chip under the first
// ChipClassifyList element of the document, each with its type number (VeskType), its series
// number (DebugDockingCommand) and the bases of its memories as child elements. Every lookup
// reads the file anew, once, through the chip list's loader (which refuses an oversized file).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

namespace tc {

// Results of a lookup.
inline constexpr uint32_t kChipFound = 0;
inline constexpr uint32_t kChipNotFound = 1;   // no file, a malformed file, no list or no such chip
inline constexpr uint32_t kChipReadFailed = 2; // the reader failed ("异常错误!" has been shown)

// Results of HexToUint.
inline constexpr uint32_t kHexOk = 0;
inline constexpr uint32_t kHexInvalid = 1;
inline constexpr uint32_t kHexNullArgument = 4;

// The texts the chip list's elements hold at most: 259 characters, as the buffers of the
// exports' callers (260 with the NUL).
inline constexpr std::size_t kChipTextMax = 259;

enum class ChipKey { kType, kSeries };

// "<host folder>ChipConfig.xml".
std::string GetChipConfigPath();

// The texts of the child elements `names` of the first chip whose key element (VeskType or
// DebugDockingCommand) reads as `number`, from one reading of the file: kChipFound with out[i]
// the text of names[i], or nullopt when that chip has no such element or its text is longer than
// kChipTextMax.
uint32_t ReadChipItems(ChipKey key, int number, std::initializer_list<const char*> names,
                       std::vector<std::optional<std::string>>& out);

// A hexadecimal text ("0x" or "0X" first, optional): kHexOk and *out; kHexInvalid for any other
// character than a hex digit, after the message "please input a valid hex data!" when one of them
// is a letter beyond f; kHexNullArgument for a null text or out.
uint32_t HexToUint(const char* text, uint32_t* out);

// A decimal text as the C library's atoi reads it (leading blanks, a sign, digits up to the first
// other character; no digits read as 0), held within the range of int.
int DecimalText(const std::string& text);

// Sets the flash and SQI bases (and the SDRAM base for `sdram_too`) from the chip found by `key`.
uint32_t AutoSetBases(ChipKey key, int number, bool sdram_too);

}  // namespace tc
