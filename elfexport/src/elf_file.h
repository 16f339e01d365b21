// File access shared by the loader and the export: whole-record reads at 64-bit offsets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string_view>

#include "platform/regular_file.h"

namespace elfexport::detail {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Opens `path` with an fopen() mode. A file opened "rb" is a regular file, opened without waiting: a
// pipe or a device named as an ELF file would otherwise hold the caller for ever.
inline File open_file(const char* path, const char* mode) {
  return File(std::string_view(mode) == "rb" ? platform::open_regular_stream(path) : std::fopen(path, mode));
}

// Reads up to `size` bytes at `offset`; returns how many arrived (fewer at the end of the file).
// `failed` is set on a read error other than the end of the file.
std::size_t read_at(std::FILE* file, uint64_t offset, void* buffer, std::size_t size, bool* failed = nullptr);

inline uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint32_t le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace elfexport::detail
