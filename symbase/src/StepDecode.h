// The decoder's length of one instruction without its text, for walks that only measure.
#pragma once

#include <cstdint>

namespace symbase {

// Decodes the instruction as CDisassembly::DasmInst does (b32: nCode is the word, else the
// halfword): its class 0-8 with nNext the address after it, or -1 when the decoder refuses it.
int DecodeStep(bool b32, uint32_t nCode, uint32_t nData, uint32_t nPCL, uint32_t nPC, uint32_t& nNext);

}  // namespace symbase
