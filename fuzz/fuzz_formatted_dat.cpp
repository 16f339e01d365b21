// The bounded FormattedDat reader, with and without the magic check.
#include <cstdint>
#include <span>

#include "formatted_dat.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  for (const auto magic : {formatted_dat::MagicCheck::kRequired, formatted_dat::MagicCheck::kIgnored}) {
    const formatted_dat::ReadResult result = formatted_dat::read(bytes, magic);
    static_cast<void>(result.ok());
  }
  return 0;
}
