// ArcDasm: ARCompact instruction decoder, branch/call/return judgements and small utilities.
//
// Every export is a plain-named C function in the stdcall convention. The library keeps no state
// between calls; no export throws.
//
// Instruction word order: a 32-bit instruction is passed as the value whose bits 31-16 are its
// first halfword in memory; a halfword below 0x4000 starts a 32-bit instruction.
//
// Instruction classes returned by the decoders:
//   0 branch or call by displacement   1 move, single operand, LR, EX   2 load, arithmetic, logic
//   3 compare and branch               4 no operation, machine control  5 PUSH_S, POP_S
//   6 jump, flag write, TRAP_S         7 compare, test, PREFETCH, SR    8 store
//  16 the 32-bit decoder got the first halfword of a 16-bit instruction
//  32 the 16-bit decoder got the first halfword of a 32-bit instruction
//  -1 not an instruction of the set (the text is then of no use)
#pragma once

#include <stdint.h>

#include <platform/export.h>

#ifdef __cplusplus
#include <string>
#endif

#define ARCDASM_API TK_EXPORT

// Size of the text buffer the decoders fill (the line and its NUL always fit).
#define ARCDASM_TEXT_SIZE 100
// Most bytes JDLL_GetPathName writes, NUL included (260 characters of path and the NUL).
#define ARCDASM_PATH_SIZE 261
// Most bytes DLL_ParseElfEx writes, NUL included (the dump is read up to 262,143 bytes).
#define ARCDASM_DUMP_SIZE 262144
// Most returns JDLL_TransFun handles in one function.
#define ARCDASM_MAX_RETURNS 100

#ifdef __cplusplus
extern "C" {
#endif

// --- decoders --------------------------------------------------------------------------------
// Decode one instruction. `text` must hold ARCDASM_TEXT_SIZE bytes and receives the line
// (mnemonic, TAB, operands; a form without operands is the mnemonic alone). `limm` is the
// 32-bit word after the instruction, used when an operand is the long immediate. `pcl` is the
// instruction address rounded down to 4 (0xFFFFFFFF: not known), `pc` the instruction address.
// On success *next is the address after the instruction, *target the branch target (classes 0
// and 3), the jump target or register number (jumps of class 6; *indirect is then 1 for a
// register), or *next otherwise. With 16 or 32 nothing is written; with -1 the outputs keep
// pc, pcl and 0 (or are untouched when the major opcode lies outside the decoder's range).
// None of the pointers may be null.
ARCDASM_API int TK_STDCALL JDLL_ParseArc32(uint32_t word, char* text, int32_t* next, int32_t* target,
                                           int32_t* indirect, uint32_t limm, uint32_t pcl, uint32_t pc);
// The halfword is taken from the low 16 bits of `halfword`.
ARCDASM_API int TK_STDCALL JDLL_ParseArc16(uint32_t halfword, char* text, int32_t* next, int32_t* target,
                                           int32_t* indirect, uint32_t limm, uint32_t pcl, uint32_t pc);
// As above, but next, target and indirect are always written (0 when the decoder set nothing).
ARCDASM_API int TK_STDCALL JDLL_ParseArc32Ex(uint32_t word, char* text, int32_t* next, int32_t* target,
                                             int32_t* indirect, uint32_t limm, uint32_t pcl, uint32_t pc);
ARCDASM_API int TK_STDCALL JDLL_ParseArc16Ex(uint32_t halfword, char* text, int32_t* next,
                                             int32_t* target, int32_t* indirect, uint32_t limm,
                                             uint32_t pcl, uint32_t pc);

// --- judgements ------------------------------------------------------------------------------
// 0 with *target written when the instruction is a call (BL_S; BL, BLcc) or a branch (BREQ_S,
// BRNE_S, B_S, BEQ_S, BNE_S, Bcc_S; BRcc, BBIT0, BBIT1 — not B and Bcc); 32 (16-bit calls) or
// 16 (32-bit calls) for the wrong size; -1 otherwise. For the 32-bit calls a pcl of 0xFFFFFFFF
// gives the bare displacement.
ARCDASM_API int TK_STDCALL JDLL_JudgeBL16(uint32_t halfword, uint32_t pcl, uint32_t* target);
ARCDASM_API int TK_STDCALL JDLL_JudgeBL32(uint32_t word, uint32_t pcl, uint32_t* target);
ARCDASM_API int TK_STDCALL JDLL_JudgeBranch16(uint32_t halfword, uint32_t pcl, uint32_t* target);
ARCDASM_API int TK_STDCALL JDLL_JudgeBranch32(uint32_t word, uint32_t pcl, uint32_t* target);

// Rewrites a function's code (`length` bytes as they lie in target memory at `address`) so that
// every return J_S [%blink] at an instruction start, except the last, becomes a B_S to the last.
// 0: done, or fewer than two returns (buffer unchanged); -1: odd length; -2: a word neither
// decoder accepts, or a 32-bit instruction starting in the last halfword; -3: more than
// ARCDASM_MAX_RETURNS returns, or the last return beyond B_S reach (255 halfwords) of an earlier
// one. On every failure the buffer is left unchanged.
ARCDASM_API int TK_STDCALL JDLL_TransFun(uint32_t address, uint8_t* code, uint32_t length);

// --- size tests and field splits -------------------------------------------------------------
// 1 when the low 16 bits are below 0x4000 (the start of a 32-bit instruction), else 0.
ARCDASM_API int TK_STDCALL JDLL_JudgeOpN_w(uint32_t halfword);
// 1 when the word is below 0x40000000 (a 32-bit instruction), else 0.
ARCDASM_API int TK_STDCALL JDLL_JudgeOpN_dw(uint32_t word);
// The same test on a text of binary digits: -1 for a null text or one shorter than 2
// characters, 1 when it begins with "00", else 0.
ARCDASM_API int TK_STDCALL JDLL_JudgeOpN(const char* bits);
// Splits a 32-bit word into 9 bytes: major, B low, P, sub-opcode, F, B high, C, A, B whole.
ARCDASM_API int TK_STDCALL JDLL_MadeArc32(uint32_t word, uint8_t* fields);
// Splits a halfword into 4 bytes: major, b, c, low field.
ARCDASM_API int TK_STDCALL JDLL_MadeArc16(uint32_t halfword, uint8_t* fields);

// --- names -----------------------------------------------------------------------------------
// Register name with its leading '%' for a field (mode 0: 3-bit compact field, mode 1: 6-bit
// field); returns the register number, or -1 (text empty) for 61, 64 and above, or another mode.
// 62, the long-immediate marker, returns 62 with an empty text. `text` needs 16 bytes.
ARCDASM_API int TK_STDCALL JDLL_PS_Reg(uint32_t field, char* text, uint32_t mode);
// Auxiliary register name (0) or "0x%02X" of the number (1). `text` needs 32 bytes.
ARCDASM_API int TK_STDCALL JDLL_PS_AuxReg(uint32_t number, char* text);

// --- bit texts -------------------------------------------------------------------------------
// Writes n binary digits of value, most significant first (digit i from the right is bit
// i mod 32), and a NUL: `text` needs n + 1 bytes. -1 for a null text or n below 1.
ARCDASM_API int TK_STDCALL JDLL_DWHex2Bin(uint32_t value, char* text, int32_t n);
// Value of a text of binary digits: 0 for null or empty, 0xFFFFFFFF for more than 32
// characters, 0 as soon as a character other than '0' or '1' is met.
ARCDASM_API uint32_t TK_STDCALL JDLL_Bin2Hex(const char* bits);

// --- host program ----------------------------------------------------------------------------
// The host program's path: kind 0 the full path, 1 the file name, 2 the folder without a
// trailing separator. At most ARCDASM_PATH_SIZE bytes are written, always NUL-terminated.
// -2 for a null text or a kind outside 0-2; -1, with an empty text, when the path cannot be
// made (memory exhausted).
ARCDASM_API int TK_STDCALL JDLL_GetPathName(char* text, int32_t kind);

// Copies the UTF-8 text "测试成功!" and its NUL (14 bytes) into `text`.
ARCDASM_API int TK_STDCALL testEx(char* text);

// ELF dump through the outside tool bin/elfdump under the host program's folder: asks for an
// ELF file (cancel: 0, nothing written), runs `bin/elfdump -T <file>` without a shell, its
// output going to bin/elfPSFile.txt, and copies that file (at most 262,143 bytes) into `text`.
// With `strip` set the file then loses its first two lines. -1 when the tool fails or the file
// cannot be opened (a message box says which). `text` needs ARCDASM_DUMP_SIZE bytes.
ARCDASM_API int TK_STDCALL DLL_ParseElfEx(char* text, int32_t strip);

#ifdef __cplusplus
// C++ callers only (the argument is a std::string); the names stay plain. test gives the text of
// testEx, or -1 when it cannot be stored; DLL_ParseElf gives -1 for anything thrown on the way.
ARCDASM_API int TK_STDCALL test(std::string* text);
ARCDASM_API int TK_STDCALL DLL_ParseElf(std::string* text, int32_t strip);
#endif

#ifdef __cplusplus
}
#endif
