// The disassembly classes over ArcDasm and the code walks of the ELF manager.
#include <map>

#include "byte_writer.h"
#include "elf_writer.h"
#include "file_size_limit.h"
#include "symbase/Disassembly.h"
#include "symbase/ElfMngr.h"
#include "test_util.h"

namespace {

using namespace testsupport;
using symtest::ExpectThrow;

// IsValidateInst passes a value when either the 32-bit check passes or its low halfword passes the
// 16-bit check.
TEST(Disassembly, SizeTests) {
  CDisassembly dasm;
  EXPECT_TRUE(dasm.IsValidateInst16(0x78E0));
  EXPECT_TRUE(dasm.IsValidateInst16(0x4000));
  EXPECT_FALSE(dasm.IsValidateInst16(0x3FFF));
  for (uint32_t w : {0x78E00000u, 0x78E0FFFFu, 0x40000000u}) EXPECT_FALSE(dasm.IsValidateInst32(w)) << std::hex << w;
  EXPECT_TRUE(dasm.IsValidateInst32(0x264A7000));
  EXPECT_TRUE(dasm.IsValidateInst32(0x3FFFFFFF));
  EXPECT_TRUE(dasm.IsValidateInst(0x264A7000));
  EXPECT_TRUE(dasm.IsValidateInst(0x400078E0));   // not 32-bit, but its low halfword is 16-bit
  EXPECT_FALSE(dasm.IsValidateInst(0x78E00000));  // neither
}

// Lengths are in bytes: a long immediate adds 4, so MOV_S gives 2 + 4 = 6 and ADD gives 4 + 4 = 8;
// 0 means the step could not be measured.
TEST(Disassembly, InstructionLengths) {
  CDisassembly dasm;
  EXPECT_EQ(dasm.GetNextStep16(0x78E0), 2u);      // NOP_S
  EXPECT_EQ(dasm.GetNextStep16(0x73CF), 6u);      // MOV_S with a long immediate
  EXPECT_EQ(dasm.GetNextStep32(0x264A7000), 4u);  // NOP
  EXPECT_EQ(dasm.GetNextStep32(0x26007F81), 8u);  // ADD with long-immediate operands
  // Refusals and forms the decoder cannot measure give 0.
  EXPECT_EQ(dasm.GetNextStep16(0x4000), 0u);
  // A halfword that opens a 32-bit instruction is refused by the 16-bit measure.
  EXPECT_EQ(dasm.GetNextStep16(0x1000), 0u);      // the start of a 32-bit instruction
  EXPECT_EQ(dasm.GetNextStep32(0x78E00000), 0u);  // a 16-bit halfword first
  EXPECT_EQ(dasm.GetNextStep32(0x20EA0000), 0u);  // LR whose operand form is not finished
}

// Targets follow from the word and its address: BL 0x08060000 at 0x1000 gives 0x1004, and branch
// 0xF6C4 at 0x10130 gives 0x10138.
TEST(Disassembly, CallAndBranchTests) {
  CDisassembly dasm;
  uint32_t target = 0xDEADBEEF;
  EXPECT_TRUE(dasm.IsBL32(0x08060000, 0x1000, target));
  EXPECT_EQ(target, 0x1004u);
  EXPECT_TRUE(dasm.IsBL32(0x0FBAFFCF, 0x10120, target));
  EXPECT_EQ(target, 0x100D8u);
  EXPECT_TRUE(dasm.IsBranch16(0xF6C4, 0x10130, target));
  EXPECT_EQ(target, 0x10138u);
  // Reset so the last check shows that all three refusals leave target untouched.
  target = 0xDEADBEEF;
  EXPECT_FALSE(dasm.IsBranch32(0x00030000, 0x1000, target));  // B is no branch here
  EXPECT_FALSE(dasm.IsBL16(0x1000, 0x1000, target));          // wrong size
  EXPECT_FALSE(dasm.IsBL16(0x78E0, 0x1000, target));
  EXPECT_EQ(target, 0xDEADBEEFu);
}

// Every 0x7EE0 but the last is rewritten to 0xF0nn. The low field matches the distance to the last
// one in halfwords: 10 bytes give 5 and 6 bytes give 3. Intermediate halfwords and the last one
// stay as they were.
TEST(Disassembly, FunctionRepalceBranchesEarlyReturnsToTheLast) {
  CDisassembly dasm;
  // Halfwords are laid out little-endian, low byte first.
  auto bytes = [](std::vector<uint16_t> halfwords) {
    std::vector<uint8_t> b;
    for (uint16_t h : halfwords) b.insert(b.end(), {static_cast<uint8_t>(h), static_cast<uint8_t>(h >> 8)});
    return b;
  };
  auto code = bytes({0x7EE0, 0x78E0, 0x7EE0, 0x78E0, 0x78E0, 0x7EE0});
  EXPECT_TRUE(dasm.FunctionRepalce(0x2000, code.data(), static_cast<int>(code.size())));
  EXPECT_EQ(code, bytes({0xF005, 0x78E0, 0xF003, 0x78E0, 0x78E0, 0x7EE0}));
  auto odd = bytes({0x7EE0, 0x78E0, 0x7EE0});
  const auto before = odd;
  // An odd length (5) and a negative length (-2) both return false and leave every byte unchanged.
  EXPECT_FALSE(dasm.FunctionRepalce(0x2000, odd.data(), 5));
  EXPECT_FALSE(dasm.FunctionRepalce(0x2000, odd.data(), -2));
  EXPECT_EQ(odd, before);
}

// An instruction that was never decoded throws 0x06001000 from each getter but GetAddress, which
// reports 0.
TEST(Instruction, GettersNeedADisassembledInstruction) {
  const CInstruction fresh;
  ExpectThrow<CDasmException>([&] { fresh.GetBranch1(); }, 0x06001000, "Instruction didn't dassembly");
  ExpectThrow<CDasmException>([&] { fresh.GetBranch2(); }, 0x06001000);
  ExpectThrow<CDasmException>([&] { fresh.GetDisassembly(); }, 0x06001000);
  ExpectThrow<CDasmException>([&] { fresh.GetInstType(); }, 0x06001000);
  uint32_t b1, b2;
  ExpectThrow<CDasmException>([&] { fresh.GetBranch(b1, b2); }, 0x06001000);
  EXPECT_EQ(fresh.GetAddress(), 0u);
  CInstruction marked(0x10, 0, 0, 0x10, 0x10);
  // Calling the instruction's own Disassembly marks it decoded, so the getters answer even though
  // its code is 0: empty text and type 0.
  marked.Disassembly();
  EXPECT_EQ(marked.GetDisassembly(), "");
  EXPECT_EQ(marked.GetInstType(), 0u);
}

TEST(Instruction, DecodesItsOwnFieldsAndSettersClearTheState) {
  CDisassembly dasm;
  // The 0xABCD argument fills both long-immediate operands of this ADD, and Branch1 is the next
  // address, 0x1000 + 8 = 0x1008.
  CInstruction inst(0x1000, 0x26007F81, 0xABCD, 0x1000, 0x1000);
  EXPECT_TRUE(dasm.DasmInst(inst, static_cast<uint32_t>(0x26007F81)));
  EXPECT_EQ(inst.GetDisassembly(), "ADD\t%r1,0xABCD,0xABCD");
  EXPECT_EQ(inst.GetBranch1(), 0x1008u);
  // A copy keeps the decoded state and its results.
  CInstruction copy = inst;
  EXPECT_EQ(copy.GetBranch1(), 0x1008u);
  // Changing the data drops the decoded state, so the getters throw again until the next decode.
  inst.SetData(1);
  ExpectThrow<CDasmException>([&] { inst.GetDisassembly(); }, 0x06001000);

  // SetAddress sets pc and pcl: a BL at 0x1002 counts from 0x1000.
  CInstruction call;
  call.SetAddress(0x1002);
  call.SetCode(0x08060000);
  ASSERT_TRUE(dasm.DasmInst(call, static_cast<uint32_t>(0x08060000)));
  // b1 is the next address, 0x1002 + 4 = 0x1006. b2 counts from pcl 0x1000, giving 0x1004 as in
  // the BL test above.
  uint32_t b1 = 0, b2 = 0;
  call.GetBranch(b1, b2);
  EXPECT_EQ(b1, 0x1006u);
  EXPECT_EQ(b2, 0x1004u);
  // Clear resets the address to 0 and drops the decoded state.
  call.Clear();
  EXPECT_EQ(call.GetAddress(), 0u);
  ExpectThrow<CDasmException>([&] { call.GetBranch2(); }, 0x06001000);
}

TEST(Instruction, RefusedDecodesCarryTheirRecords) {
  CDisassembly dasm;
  // The value passes the 32-bit size test; the instruction's own code is a 16-bit halfword.
  CInstruction inst(0x1000, 0x78E00000, 0, 0x1000, 0x1000);
  // The decode is checked against the instruction's stored code, not only the passed value. A
  // refusal throws 0x06003002 for 32 bits, or 0x06003001 for 16 bits. The error stack names
  // CDisassembly::DasmInst, and the instruction stays undecoded.
  auto e = ExpectThrow<CDasmException>([&] { dasm.DasmInst(inst, static_cast<uint32_t>(0x264A7000)); }, 0x06003002,
                                       "Disassembly 32bit instruction error.");
  EXPECT_NE(symtest::ErrStack(e).find("\tCDisassembly::DasmInst\n"), std::string::npos);
  ExpectThrow<CDasmException>([&] { inst.GetDisassembly(); }, 0x06001000);
  CInstruction start(0x1000, 0x1000, 0, 0x1000, 0x1000);
  ExpectThrow<CDasmException>([&] { dasm.DasmInst(start, static_cast<uint16_t>(0x1000)); }, 0x06003001,
                              "Disassembly 16bit instruction error.");
  CInstruction bad(0x1000, 0x4000, 0, 0x1000, 0x1000);
  ExpectThrow<CDasmException>([&] { dasm.DasmInst(bad, static_cast<uint16_t>(0x4000)); }, 0x06003001);
}

// ---- code walks

std::vector<uint8_t> Halfwords(std::vector<uint16_t> halfwords) {
  // Same little-endian layout as the lambda in the FunctionRepalce test.
  std::vector<uint8_t> b;
  for (uint16_t h : halfwords) b.insert(b.end(), {static_cast<uint8_t>(h), static_cast<uint8_t>(h >> 8)});
  return b;
}

// Listing and Map each write the image to the same walk.elf and walk it afresh. Each call
// overwrites the file the other used.
class CodeWalkTest : public symtest::ScratchTest {
 protected:
  std::string Listing(const ElfImage& image) {
    CElfMngr mngr(WriteFile("walk.elf", build_elf(image).bytes), ELF_MODE_BINARY);
    CDisassembly dasm;
    EXPECT_TRUE(mngr.Disassembly(dasm, PathOf("walk.lst")));
    return symtest::ReadText(PathOf("walk.lst"));
  }
  std::map<uint32_t, CInstruction> Map(const ElfImage& image) {
    CElfMngr mngr(WriteFile("walk.elf", build_elf(image).bytes), ELF_MODE_BINARY);
    CDisassembly dasm;
    std::map<uint32_t, CInstruction> map;
    EXPECT_TRUE(mngr.Disassembly(dasm, map));
    return map;
  }
  // Marks the section allocatable and executable, the flags a code walk needs.
  static ElfSection Code(const char* name, uint32_t addr, std::vector<uint8_t> bytes) {
    return {.name = name, .flags = elf::SHF_ALLOC | elf::SHF_EXECINSTR, .addr = addr, .bytes = std::move(bytes)};
  }
};

// Each line shows the address, then only the first 16 or 32 bits of the code, with a 16-bit code
// padded to eight columns, then the text. Long immediates never show in the code column. Addresses
// advance by each length: 0x1000 + 2 = 0x1002, + 4 = 0x1006, + 6 = 0x100c.
TEST_F(CodeWalkTest, ListingLinesOfEachLength) {
  ElfImage image;
  std::vector<uint8_t> bytes = Halfwords({0x78E0,                   // NOP_S
                                          0x264A, 0x7000,           // NOP
                                          0x73CF, 0x8765, 0x4321,   // MOV_S with a long immediate
                                          0x2600, 0x7F81, 0x0000, 0xABCD});  // ADD with limm operands
  image.sections.push_back(Code(".text", 0x1000, bytes));
  image.sections.push_back({.name = ".data", .flags = elf::SHF_ALLOC | elf::SHF_WRITE, .bytes = {1, 2, 3, 4}});
  // The writable .data section lacks the executable flag, so it never appears.
  const std::string listing = Listing(image);
  EXPECT_EQ(listing,
            ".text\n"
            "    1000\t    78e0\tNOP_S\n"
            "    1002\t264a7000\tNOP\n"
            "    1006\t    73cf\t" + Map(image).at(0x1006).GetDisassembly() + "\n"
            "    100c\t26007f81\tADD\t%r1,0xABCD,0xABCD\n");
}

// A step that measures 0 or is refused is listed as illegal and advances two bytes. The LR at
// 0x2000 therefore shows the 32-bit word 20ea4000, yet the next step begins at 0x2002.
TEST_F(CodeWalkTest, UnmeasurableAndRefusedStepsAreIllegalAndTwoBytesLong) {
  ElfImage image;
  // LR in an operand form the decoder does not finish (next = pc), a halfword the decoder refuses,
  // NOP_S, and a 32-bit start in the last halfword of the section.
  image.sections.push_back(Code(".text", 0x2000, Halfwords({0x20EA, 0x4000, 0x78E0, 0x2000})));
  const std::string listing = Listing(image);
  const auto map = Map(image);
  std::vector<uint32_t> keys;
  for (const auto& [a, inst] : map) keys.push_back(a);
  EXPECT_EQ(keys, (std::vector<uint32_t>{0x2000, 0x2002, 0x2004, 0x2006}));
  // The line for 0x2006 is cut off because only its presence and address are pinned, not its text.
  EXPECT_EQ(listing.substr(0, listing.rfind("    2006")),
            ".text\n"
            "    2000\t20ea4000\tIllegal instruction\n"
            "    2002\t    4000\tIllegal instruction\n"
            "    2004\t    78e0\tNOP_S\n");
  // Refused steps are stored undecoded.
  ExpectThrow<CDasmException>([&] { map.at(0x2000).GetDisassembly(); }, 0x06001000);
  ExpectThrow<CDasmException>([&] { map.at(0x2002).GetBranch1(); }, 0x06001000);
  EXPECT_EQ(map.at(0x2002).GetAddress(), 0x2002u);
  EXPECT_EQ(map.at(0x2004).GetDisassembly(), "NOP_S");
  // The last word is read with zeros past the section's end.
  EXPECT_EQ(map.at(0x2006).GetAddress(), 0x2006u);
  EXPECT_NO_THROW(map.at(0x2006).GetDisassembly());
}

// The project's compact map holds the steps of the ordered map: refused steps undecoded with
// their addresses, a later section's step replacing an earlier one at the same address, and
// sections out of address order.
TEST_F(CodeWalkTest, CompactMapHoldsTheStepsOfTheOrderedMap) {
  ElfImage image;
  image.sections.push_back(Code(".text", 0x2000, Halfwords({0x20EA, 0x4000, 0x78E0, 0x2000})));
  image.sections.push_back(Code(".text2", 0x2004, Halfwords({0x264A, 0x7000})));
  image.sections.push_back(Code(".text3", 0x1000, Halfwords({0x73CF, 0x8765, 0x4321, 0x78E0})));
  const auto ordered = Map(image);
  CElfMngr mngr(WriteFile("walk.elf", build_elf(image).bytes), ELF_MODE_BINARY);
  CDisassembly dasm;
  CInstructionMap compact;
  EXPECT_TRUE(mngr.Disassembly(dasm, compact));
  ASSERT_EQ(compact.Count(), ordered.size());
  EXPECT_EQ(ordered.size(), 6u);  // 0x1000, 0x1006, 0x2000, 0x2002, 0x2004, 0x2006
  CInstruction inst;
  for (const auto& [a, expected] : ordered) {
    ASSERT_TRUE(compact.GetInstruction(a, dasm, inst)) << std::hex << a;
    EXPECT_EQ(inst.GetAddress(), a);
    bool decoded = true;
    try {
      expected.GetDisassembly();
    } catch (CDasmException&) {
      decoded = false;
    }
    if (decoded) {
      EXPECT_EQ(inst.GetDisassembly(), expected.GetDisassembly()) << std::hex << a;
      EXPECT_EQ(inst.GetBranch1(), expected.GetBranch1()) << std::hex << a;
    } else {
      // Steps the ordered map left undecoded must come back undecoded from the compact map as
      // well.
      ExpectThrow<CDasmException>([&] { inst.GetDisassembly(); }, 0x06001000, "Instruction didn't dassembly");
    }
  }
  ASSERT_TRUE(compact.GetInstruction(0x2004, dasm, inst));
  EXPECT_EQ(inst.GetDisassembly(), "NOP");  // .text2's step
  // The comma expression fetches the refused step at 0x2002 and then reads it, so the throw proves
  // it came back undecoded.
  ExpectThrow<CDasmException>([&] { compact.GetInstruction(0x2002, dasm, inst), inst.GetBranch1(); }, 0x06001000);
  // 0x2003 falls inside the NOP_S step at 0x2002 and is no step of its own, so the lookup fails.
  EXPECT_FALSE(compact.GetInstruction(0x2003, dasm, inst));
}

// The NOBITS and NOTE sections carry the executable flag yet are skipped, and the non-executable
// .data is skipped too. Only .text and .text2 are walked.
TEST_F(CodeWalkTest, OnlyExecutableSectionsWithContentAreWalked) {
  ElfImage image;
  image.sections.push_back(Code(".text", 0x1000, Halfwords({0x78E0})));
  image.sections.push_back({.name = ".bss", .type = elf::SHT_NOBITS, .flags = elf::SHF_ALLOC | elf::SHF_EXECINSTR,
                            .addr = 0x3000, .size = 8});
  image.sections.push_back({.name = ".note", .type = elf::SHT_NOTE, .flags = elf::SHF_ALLOC | elf::SHF_EXECINSTR,
                            .addr = 0x4000, .bytes = Halfwords({0x78E0})});
  image.sections.push_back({.name = ".data", .flags = elf::SHF_ALLOC | elf::SHF_WRITE, .addr = 0x5000,
                            .bytes = Halfwords({0x78E0})});
  image.sections.push_back(Code(".text2", 0x6000, Halfwords({0x78E0})));
  EXPECT_EQ(Listing(image), ".text\n    1000\t    78e0\tNOP_S\n.text2\n    6000\t    78e0\tNOP_S\n");
  EXPECT_EQ(Map(image).size(), 2u);
}

TEST_F(CodeWalkTest, AListingFileThatCannotBeCreatedFails) {
  ElfImage image;
  image.sections.push_back(Code(".text", 0x1000, Halfwords({0x78E0})));
  CElfMngr mngr(WriteFile("walk.elf", build_elf(image).bytes), ELF_MODE_BINARY);
  CDisassembly dasm;
  const std::string path = PathOf("no/such/folder.lst");
  // A listing path in a missing folder throws CElfException with code 2 and the path in the
  // message.
  ExpectThrow<CElfException>([&] { mngr.Disassembly(dasm, path); }, 2,
                             ("Create listing file failed,File name =" + path).c_str());
}

// A listing that cannot be written whole (a full disk) is a failure, and the listing written
// before stays whole at its path.
TEST_F(CodeWalkTest, AListingWriteThatFailsKeepsTheOldListing) {
  ElfImage image;
  image.sections.push_back(Code(".text", 0x1000, Halfwords(std::vector<uint16_t>(200, 0x78E0))));
  CElfMngr mngr(WriteFile("walk.elf", build_elf(image).bytes), ELF_MODE_BINARY);
  CDisassembly dasm;
  const std::string path = PathOf("walk.lst");
  WriteFile("walk.lst", {'o', 'l', 'd', '\n'});
  {
    // 200 NOP_S lines exceed the 1000-byte cap, so the write cannot finish. The scope lifts the
    // cap before the file is read back.
    const testsupport::FileSizeLimit limit(1000);  // the listing is 200 lines of 28 bytes
    ExpectThrow<CElfException>([&] { mngr.Disassembly(dasm, path); }, 31,  // a general failure
                               ("Create listing file failed,File name =" + path).c_str());
  }
  // After the failed write the old file is still there, unchanged.
  EXPECT_EQ(symtest::ReadText(path), "old\n");
}

}  // namespace
