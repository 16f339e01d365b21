// The template store's file format, the one home of its layout: "WBFSTORE", u32 index size, u32
// record count, then per record: the 76 identity bytes, the sub-factor, u32 index count and the
// index values, u32 template size and bytes, u32 payload size and bytes; last, the CRC-32 of
// everything before it. Little-endian.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "biosvc/storage.h"

namespace biosvc::store_file {

// The magic, index size and record count.
inline constexpr size_t kHeaderBytes = 16;

// Whether `header` (kHeaderBytes) starts as a store does.
bool has_magic(const uint8_t* header);

// The file of `records`. The caller has kept every size within the 32-bit fields.
std::vector<uint8_t> encode(const std::vector<StoredRecord>& records, uint32_t index_size);

// The records of a whole file, checked: the check value, an index size of `index_size`, lengths
// within the file, one record per identity and sub-factor. False with `error` saying what is wrong
// (and where).
bool decode(const std::vector<uint8_t>& bytes, uint32_t index_size, std::vector<StoredRecord>* records,
            std::string* error);

}  // namespace biosvc::store_file
