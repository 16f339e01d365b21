// Static checks of the built Cortex-M0 image FpFirmware: its vector table, memory layout,
// descriptors, what is linked in, stack use, and its .bin and .hex forms.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "QV03_Device.h"

namespace {

namespace fs = std::filesystem;

// Loads the built FpFirmware.elf once per suite through a small ELF32 reader, checks fixed
// addresses, sizes and symbols against it, and cross-checks the .bin, .hex, .map and per-function
// .su files in the same directory. load_elf reads the header, the section headers and every symbol
// table into an Elf value. Each test reaches that value through ImageTest::elf_ and sym(), which
// throws for an absent symbol. The .bin is taken to start at 0x10000000, so a byte offset in it
// plus that base is an address comparable with symbol values.
const fs::path kDir = FPFW_IMAGE_DIR;
// Limit in bytes that each line of every .su file is held to.
constexpr uint32_t kStackBudget = 128;  // bytes of frame per function

// Reads the whole file; a missing file gives an empty vector, not an error.
std::vector<uint8_t> read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The parts of an ELF32 little-endian file that the checks need; every read is bounded.
struct Section {
  std::string name;
  uint32_t type = 0, flags = 0, addr = 0, offset = 0, size = 0;
};
struct Elf {
  // Entry point address from the ELF header; for Thumb code it carries bit 0.
  uint32_t entry = 0;
  std::vector<Section> sections;
  // A later symbol with the same name overwrites an earlier one in both maps.
  std::map<std::string, uint32_t> symbols;  // value
  std::map<std::string, uint32_t> sizes;
  std::vector<uint8_t> bytes;

  // Linear search returning the first section with this exact name, or nullptr; the pointer stays
  // valid only while sections is not changed.
  const Section* section(const std::string& name) const {
    for (const auto& s : sections) {
      if (s.name == name) return &s;
    }
    return nullptr;
  }
};

// Little-endian read, so bytes 01 02 03 04 give 0x04030201; the top byte is widened before its
// shift so bit 31 is set in an unsigned value.
uint32_t u32(const std::vector<uint8_t>& b, size_t at) {
  if (at + 4 > b.size()) throw std::runtime_error("read past the end at " + std::to_string(at));
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}
uint16_t u16(const std::vector<uint8_t>& b, size_t at) {
  if (at + 2 > b.size()) throw std::runtime_error("read past the end at " + std::to_string(at));
  return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}
// Collects bytes up to a zero byte or the end of the buffer, so an unterminated name is cut at the
// end rather than read past it.
std::string cstr(const std::vector<uint8_t>& b, size_t at) {
  std::string s;
  while (at < b.size() && b[at]) s += static_cast<char>(b[at++]);
  return s;
}

Elf load_elf(const fs::path& p) {
  Elf e;
  e.bytes = read_file(p);
  const auto& b = e.bytes;
  // 52 bytes is the size of an ELF32 header; the six compared bytes are the magic, the 32-bit
  // class and the little-endian encoding.
  if (b.size() < 52 || std::memcmp(b.data(), "\x7F" "ELF\x01\x01", 6) != 0) throw std::runtime_error("not ELF32 LE");
  // Offset 18 is e_machine; the other header reads take the entry (24), section header offset
  // (32), entry size (46), count (48) and name-table index (50).
  if (u16(b, 18) != 40) throw std::runtime_error("not ARM");
  e.entry = u32(b, 24);
  const uint32_t shoff = u32(b, 32);
  const uint16_t shentsize = u16(b, 46), shnum = u16(b, 48), shstrndx = u16(b, 50);
  std::vector<Section> raw(shnum);
  std::vector<uint32_t> links(shnum);
  for (uint16_t i = 0; i < shnum; ++i) {
    // Uses the entry size from the header rather than a fixed 40, so larger entries still line up.
    const size_t at = shoff + static_cast<size_t>(i) * shentsize;
    raw[i].type = u32(b, at + 4);
    raw[i].flags = u32(b, at + 8);
    raw[i].addr = u32(b, at + 12);
    raw[i].offset = u32(b, at + 16);
    raw[i].size = u32(b, at + 20);
    links[i] = u32(b, at + 24);
    // Keeps the raw name offset as text for now, because the section holding the names may come
    // later in the table and is only known once every header has been read.
    raw[i].name = std::to_string(u32(b, at));
  }
  const uint32_t names = raw.at(shstrndx).offset;
  // raw.at throws if the name-table index is out of range.
  for (auto& s : raw) s.name = cstr(b, names + std::stoul(s.name));
  for (uint16_t i = 0; i < shnum; ++i) {
    if (raw[i].type != 2) continue;  // SHT_SYMTAB
    // A symbol table's sh_link names the string table its names index into.
    const uint32_t strtab = raw.at(links[i]).offset;
    // Walks 16-byte symbol entries (name, value, size, info); a trailing partial entry is skipped.
    for (uint32_t at = raw[i].offset; at + 16 <= raw[i].offset + raw[i].size; at += 16) {
      const std::string name = cstr(b, strtab + u32(b, at));
      // Unnamed entries such as the null symbol and section symbols are skipped.
      if (name.empty()) continue;
      e.symbols[name] = u32(b, at + 4);
      e.sizes[name] = u32(b, at + 8);
    }
  }
  e.sections = raw;
  return e;
}

class ImageTest : public ::testing::Test {
 protected:
  // Loaded once and shared by every test in the suite; a load failure throws here, so none of the
  // tests run.
  static void SetUpTestSuite() { elf_ = new Elf(load_elf(kDir / "FpFirmware.elf")); }
  static void TearDownTestSuite() { delete elf_; }
  // Throws instead of returning 0, so a missing symbol cannot pass a comparison by accident.
  static uint32_t sym(const std::string& name) {
    const auto it = elf_->symbols.find(name);
    if (it == elf_->symbols.end()) throw std::runtime_error("no symbol " + name);
    return it->second;
  }
  static Elf* elf_;
};
Elf* ImageTest::elf_ = nullptr;

TEST_F(ImageTest, VectorTable) {
  const Section* v = elf_->section(".isr_vector");
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->addr, 0x10000000u);
  // 256 bytes hold 64 words: 16 system exceptions, interrupt entries up to index 43, then zero
  // padding.
  EXPECT_EQ(v->size, 256u);
  const auto entry = [&](int i) { return u32(elf_->bytes, v->offset + 4 * i); };
  EXPECT_EQ(entry(0), 0x20001C00u) << "initial stack pointer";
  // Handler entries must have the Thumb bit set, hence the | 1.
  EXPECT_EQ(entry(1), sym("Reset_Handler") | 1u);
  EXPECT_EQ(entry(16 + 1), sym("GPIO_Handler") | 1u);
  EXPECT_EQ(entry(16 + 7), sym("USB_Handler") | 1u);
  const uint32_t loop = sym("Default_Handler") | 1u;
  for (int i = 2; i < 44; ++i) {
    // 17 and 23 are the interrupt entries 16 + 1 and 16 + 7 checked above.
    if (i == 17 || i == 23) continue;
    EXPECT_EQ(entry(i), loop) << "entry " << i;
  }
  for (int i = 44; i < 64; ++i) EXPECT_EQ(entry(i), 0u) << "padding " << i;
  EXPECT_EQ(elf_->entry, sym("Reset_Handler") | 1u);
}

TEST_F(ImageTest, MemoryLayout) {
  const Section* text = elf_->section(".text");
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->addr, 0x10000100u) << "code right after the padded vector table";
  // Code, constants and the initial values of the data end below the calibration area.
  EXPECT_LE(sym("_eflash"), 0x10030000u);
  EXPECT_GT(sym("_eflash"), text->addr);
  // Sections in the 0x1000_0000 to 0x2000_0000 range are treated as flash; outside it only .data
  // and .bss are bounded.
  for (const auto& s : elf_->sections) {
    if (!(s.flags & 2)) continue;  // SHF_ALLOC
    if (s.addr >= 0x10000000u && s.addr < 0x20000000u) {
      EXPECT_LE(s.addr + s.size, 0x10030000u) << s.name;
    } else if (s.name == ".data" || s.name == ".bss") {
      EXPECT_GE(s.addr, 0x20000070u) << s.name << " leaves the boot ROM's variables alone";
      EXPECT_LE(s.addr + s.size, 0x20001600u) << s.name << " stays below the stack";
    }
  }
  EXPECT_EQ(sym("_estack"), 0x20001C00u);
  // The page work copy of the flash writes lies in the zeroed data, not on the stack.
  EXPECT_EQ(elf_->sizes.at("s_page"), 1024u);
  // Only the start is compared with .bss; the end is not bounded here.
  EXPECT_GE(sym("s_page"), elf_->section(".bss")->addr);
}

TEST_F(ImageTest, CommandBufferSitsAboveTheStack) {
  const Section* buf = elf_->section(".cmdbuf");
  ASSERT_NE(buf, nullptr);
  // Same address as _estack, so the stack, growing down, sits below this buffer.
  EXPECT_EQ(buf->addr, 0x20001C00u);
  // The section is 1028 bytes while the symbol size is compared with QV03_CMD_BUF_SIZE.
  EXPECT_EQ(buf->size, 1028u);
  EXPECT_EQ(buf->type, 8u) << "not loaded (NOBITS)";
  EXPECT_EQ(sym("g_cCmdBuf"), 0x20001C00u);
  EXPECT_EQ(elf_->sizes.at("g_cCmdBuf"), static_cast<uint32_t>(QV03_CMD_BUF_SIZE));
  EXPECT_LE(0x20001C00u + QV03_CMD_BUF_SIZE, QV03_SRAM_END_ASSUMED);
}

// Offset of the first match, or nullopt; an empty needle matches at offset 0.
std::optional<size_t> find(const std::vector<uint8_t>& hay, const std::vector<uint8_t>& needle) {
  const auto it = std::search(hay.begin(), hay.end(), needle.begin(), needle.end());
  if (it == hay.end()) return std::nullopt;
  return static_cast<size_t>(it - hay.begin());
}

TEST_F(ImageTest, DescriptorsAreInTheImageByteForByte) {
  const auto bin = read_file(kDir / "FpFirmware.bin");
  const std::vector<uint8_t> device = {0x12, 0x01, 0x10, 0x01, 0x00, 0x00, 0x00, 0x40, 0x41,
                                       0x7A, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01};
  const std::vector<uint8_t> config = {0x09, 0x02, 0x20, 0x00, 0x01, 0x01, 0x00, 0xA0, 0x64, 0x09, 0x04,
                                       0x00, 0x00, 0x02, 0x00, 0x00, 0xFF, 0x00, 0x07, 0x05, 0x81, 0x02,
                                       0x40, 0x00, 0x00, 0x07, 0x05, 0x01, 0x02, 0x40, 0x00, 0x00};
  const auto d = find(bin, device);
  const auto c = find(bin, config);
  ASSERT_TRUE(d.has_value());
  ASSERT_TRUE(c.has_value());
  // Only the first match is used, so a copy of the same bytes placed earlier would make this fail.
  EXPECT_EQ(0x10000000u + *d, sym("DeviceDescFS"));
  EXPECT_EQ(0x10000000u + *c, sym("ConfigDescFs"));
  // The string descriptors are stored, though never sent.
  std::vector<uint8_t> vendor = {24, 3};
  // A string descriptor here is length, type 3, then each character as a little-endian 16-bit
  // unit: 2 + 11 × 2 = 24 for the vendor, 2 + 13 × 2 = 28 for the product.
  for (char ch : std::string("USBKey Chip")) vendor.insert(vendor.end(), {static_cast<uint8_t>(ch), 0});
  std::vector<uint8_t> product = {28, 3};
  for (char ch : std::string("USBKey Module")) product.insert(product.end(), {static_cast<uint8_t>(ch), 0});
  EXPECT_TRUE(find(bin, vendor).has_value());
  EXPECT_TRUE(find(bin, product).has_value());
  EXPECT_TRUE(find(bin, {4, 3, 0x09, 0x04}).has_value());
}

TEST_F(ImageTest, NoHeapNoStdioLinked) {
  // The check is by symbol name only; any symbol named like one of these fails, whatever it
  // contains.
  for (const char* name : {"malloc", "free", "calloc", "realloc", "_sbrk", "sbrk", "_malloc_r", "printf", "sprintf",
                           "snprintf", "puts", "putchar", "fopen", "fwrite", "_write", "__libc_init_array", "atexit",
                           "exit", "abort", "memcpy", "memset"}) {
    EXPECT_EQ(elf_->symbols.count(name), 0u) << name << " is linked in";
  }
  EXPECT_EQ(elf_->section(".heap"), nullptr);
}

TEST_F(ImageTest, StackUseOfEveryFunctionWithinBudget) {
  size_t functions = 0;
  for (const auto& entry : fs::directory_iterator(kDir)) {
    // Every .su file in the directory is read, not only those of the firmware's own sources.
    if (entry.path().extension() != ".su") continue;
    std::ifstream in(entry.path());
    std::string line;
    while (std::getline(in, line)) {
      // "<file>:<line>:<column>:<function>\t<bytes>\t<qualifiers>"
      std::istringstream fields(line);
      std::string where, bytes, kind;
      std::getline(fields, where, '\t');
      std::getline(fields, bytes, '\t');
      std::getline(fields, kind, '\t');
      // Each line counts as one function.
      ++functions;
      // std::stoul throws on a line without a number field, which fails the test.
      EXPECT_LE(std::stoul(bytes), kStackBudget) << where;
      // Only the exact qualifier "static" passes; "dynamic" or "dynamic,bounded" fail.
      EXPECT_EQ(kind, "static") << where << ": a frame whose size is not fixed";
    }
  }
  // Guards against an empty directory or no .su files, which would otherwise pass with no checks.
  EXPECT_GT(functions, 50u);
}

// The .hex holds the same bytes at the same addresses as the .bin, which starts at 0x10000000.
TEST_F(ImageTest, HexAndBinAgree) {
  const auto bin = read_file(kDir / "FpFirmware.bin");
  std::ifstream in(kDir / "FpFirmware.hex");
  std::map<uint32_t, uint8_t> bytes;
  uint32_t base = 0;
  std::string line;
  bool eof = false;
  while (std::getline(in, line)) {
    ASSERT_FALSE(line.empty());
    ASSERT_EQ(line[0], ':');
    std::vector<uint8_t> rec;
    // Turns each pair of hex digits after ':' into a byte; an odd trailing character such as a
    // '\r' is ignored.
    for (size_t i = 1; i + 1 < line.size(); i += 2) rec.push_back(static_cast<uint8_t>(std::stoul(line.substr(i, 2), nullptr, 16)));
    ASSERT_GE(rec.size(), 5u);
    uint8_t sum = 0;
    for (uint8_t b : rec) sum = static_cast<uint8_t>(sum + b);
    // The bytes of a record, checksum included, sum to zero modulo 256: ":020000041000EA" gives
    // 0x02 + 0x04 + 0x10 + 0xEA = 0x100.
    ASSERT_EQ(sum, 0) << "checksum of " << line;
    const uint8_t n = rec[0], type = rec[3];
    const uint32_t at = static_cast<uint32_t>(rec[1] << 8 | rec[2]);
    // Count, two address bytes, type and checksum make the 5 bytes beyond the data.
    ASSERT_EQ(rec.size(), n + 5u);
    if (type == 0) {
      for (uint8_t i = 0; i < n; ++i) bytes[base + at + i] = rec[4 + i];
    } else if (type == 4) {
      // An extended linear address record sets the upper 16 bits; for the record above, base
      // becomes 0x1000 << 16 = 0x10000000.
      base = static_cast<uint32_t>(rec[4] << 8 | rec[5]) << 16;
    } else if (type == 1) {
      eof = true;
    }
  }
  EXPECT_TRUE(eof);
  // The map holds distinct addresses, so with the range check below this means the records cover
  // each offset of the .bin exactly once.
  ASSERT_EQ(bytes.size(), bin.size());
  EXPECT_EQ(bytes.begin()->first, 0x10000000u);
  for (const auto& [addr, value] : bytes) {
    // The unsigned subtraction wraps for an address below the base, which this assertion also
    // catches.
    ASSERT_LT(addr - 0x10000000u, bin.size());
    ASSERT_EQ(bin[addr - 0x10000000u], value) << std::hex << addr;
  }
}

TEST_F(ImageTest, MapFileListsTheRegions) {
  const auto map = read_file(kDir / "FpFirmware.map");
  const std::string text(map.begin(), map.end());
  // Matches the linker map text including its exact spacing, and lowercase hex for CMDBUF.
  EXPECT_NE(text.find("FLASH            0x10000000         0x00030000"), std::string::npos);
  EXPECT_NE(text.find("CMDBUF           0x20001c00"), std::string::npos);
}

}  // namespace
