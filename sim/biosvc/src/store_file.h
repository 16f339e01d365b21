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

// The file of `records`. The caller has kept every size within the 32-bit fields.
std::vector<uint8_t> encode(const std::vector<StoredRecord>& records, uint32_t index_size);

// read()'s answer for a file that is no store or is damaged.
inline constexpr int kDamaged = -1;

// The records of the store file open at `fd`, `size` bytes long, read by its own counts and
// lengths: the whole layout is walked first, each length checked against what is left of the
// file, so that a file that claims more than it holds is refused without being read or kept.
// Then the records are read and checked: the check value, an index size of `index_size`, one
// record per identity and sub-factor. 0 when they are in `records`; kDamaged with `error` saying
// what is wrong (and where); or the errno of a read that failed.
int read(int fd, uint64_t size, uint32_t index_size, std::vector<StoredRecord>* records, std::string* error);

}  // namespace biosvc::store_file
