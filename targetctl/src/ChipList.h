// The chip list "ChipConfig.xml" in the host folder: one element per chip under the first
// ChipClassifyList element of the document, each with its type number (VeskType), its series
// number (DebugDockingCommand) and the bases of its memories as child elements. Every lookup
// reads the file anew.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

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

// The text of child element `name` of the first chip whose key element (VeskType or
// DebugDockingCommand) reads as `number`: kChipFound with `out` set to the text, or nullopt in
// `out` when that chip has no such element or its text is longer than kChipTextMax.
uint32_t ReadChipItem(ChipKey key, int number, const char* name, std::optional<std::string>& out);
inline uint32_t ReadChipItemByType(int number, const char* name, std::optional<std::string>& out) {
  return ReadChipItem(ChipKey::kType, number, name, out);
}
inline uint32_t ReadChipItemByDock(int number, const char* name, std::optional<std::string>& out) {
  return ReadChipItem(ChipKey::kSeries, number, name, out);
}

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
