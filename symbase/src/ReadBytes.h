// Reads a block of an ELF file into a new buffer.
#pragma once

#include <cstdint>
#include <memory>

class CElfFile;

namespace symbase {

// Reads nSize bytes at nPosition (where the file already stands) into a new buffer. A
// block that runs past the end of the file fails as the read itself does (CElfException
// 0x05004000, file closed) without first allocating more than the file holds.
std::unique_ptr<char[]> ReadBytes(CElfFile* pElf, uint32_t nPosition, uint32_t nSize);

}  // namespace symbase
