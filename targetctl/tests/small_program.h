// A program of one unit written by hand, for shapes the compiler never emits: one executable
// section of the given bytes, a symbol "main" at its start, and a compile unit "a.c" in `folder`
// whose line table has exactly the given rows (the line table's path is `folder` + "\\a.c").
// With globals, the unit also holds a function "main" over the whole section and the external
// variables given, of type int or an array of ints. SmallBench debugs such a program through the
// exports.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "bench.h"
#include "elf_writer.h"

namespace tctest {

struct SmallRow {
  uint32_t addr;
  uint32_t line;
};

struct SmallGlobal {
  std::string name;
  uint32_t addr;
  uint32_t count = 0;  // 0: an int, else an array of that many ints
};

inline std::vector<uint8_t> SmallProgram(const std::string& folder, uint32_t base, const std::vector<uint8_t>& code,
                                         const std::vector<SmallRow>& rows, const std::vector<SmallGlobal>& globals = {}) {
  using namespace testsupport::elf;
  auto text = [](std::vector<uint8_t>& out, const std::string& t) {
    out.insert(out.end(), t.begin(), t.end());
    out.push_back(0);
  };
  auto u32 = [](std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  const uint32_t end = base + static_cast<uint32_t>(code.size());
  // Abbreviation 1: compile_unit (with children when there are globals); name, comp_dir (string),
  // stmt_list (data4), low_pc, high_pc (addr). 2: base_type; name, encoding, byte_size (data1).
  // 3: subprogram; name, low_pc, high_pc, external (flag). 4: array_type with children; type
  // (ref4). 5: subrange_type; type, upper_bound (data2). 6: variable; name, type, external,
  // location (block1).
  const uint8_t children = globals.empty() ? 0 : 1;
  const std::vector<uint8_t> abbrev = {
      1, 0x11, children, 0x03, 0x08, 0x1b, 0x08, 0x10, 0x06, 0x11, 0x01, 0x12, 0x01, 0, 0,  //
      2, 0x24, 0, 0x03, 0x08, 0x3e, 0x0b, 0x0b, 0x0b, 0, 0,                                  //
      3, 0x2e, 0, 0x03, 0x08, 0x11, 0x01, 0x12, 0x01, 0x3f, 0x0c, 0, 0,                      //
      4, 0x01, 1, 0x49, 0x13, 0, 0,                                                          //
      5, 0x21, 0, 0x49, 0x13, 0x2f, 0x05, 0, 0,                                              //
      6, 0x34, 0, 0x03, 0x08, 0x49, 0x13, 0x3f, 0x0c, 0x02, 0x0a, 0, 0,                      //
      0};
  constexpr uint32_t kHeader = 11;  // unit header: length, version, abbreviation offset, address size
  std::vector<uint8_t> die = {1};
  text(die, "a.c");
  text(die, folder);
  u32(die, 0);     // stmt_list
  u32(die, base);  // low_pc
  u32(die, end);   // high_pc
  if (!globals.empty()) {
    const uint32_t intType = kHeader + static_cast<uint32_t>(die.size());
    die.push_back(2);
    text(die, "int");
    die.insert(die.end(), {5, 4});  // signed, 4 bytes
    die.push_back(3);
    text(die, "main");
    u32(die, base);
    u32(die, end);
    die.push_back(1);
    for (const SmallGlobal& g : globals) {
      uint32_t type = intType;
      if (g.count) {
        type = kHeader + static_cast<uint32_t>(die.size());
        die.push_back(4);
        u32(die, intType);
        die.push_back(5);
        u32(die, intType);
        die.push_back(static_cast<uint8_t>(g.count - 1));
        die.push_back(static_cast<uint8_t>((g.count - 1) >> 8));
        die.push_back(0);  // end of the array's children
      }
      die.push_back(6);
      text(die, g.name);
      u32(die, type);
      die.push_back(1);                    // external
      die.insert(die.end(), {5, 0x03});  // DW_OP_addr
      u32(die, g.addr);
    }
    die.push_back(0);  // end of the unit's children
  }
  std::vector<uint8_t> info;
  u32(info, static_cast<uint32_t>(die.size() + 7));  // unit length
  info.insert(info.end(), {2, 0});                   // version 2
  u32(info, 0);                                      // abbreviation offset
  info.push_back(4);                                 // address size
  info.insert(info.end(), die.begin(), die.end());
  // Line program, version 2: minimum length 1, is_stmt 1, line base -5, range 14, opcode base 13.
  std::vector<uint8_t> header = {1, 1, 0xFB, 14, 13, 0, 1, 1, 1, 1, 0, 0, 0, 1, 0, 0, 1, 0};
  text(header, "a.c");
  header.insert(header.end(), {0, 0, 0, 0});  // directory 0, time, length; end of the file names
  std::vector<uint8_t> program;
  uint32_t line = 1;
  for (const SmallRow& row : rows) {
    program.insert(program.end(), {0, 5, 2});  // set_address
    u32(program, row.addr);
    if (row.line != line) {
      // advance_line by a signed LEB128 difference.
      program.push_back(3);
      int64_t delta = static_cast<int64_t>(row.line) - static_cast<int64_t>(line);
      for (bool more = true; more;) {
        const auto byte = static_cast<uint8_t>(delta & 0x7F);
        delta >>= 7;
        more = !((delta == 0 && !(byte & 0x40)) || (delta == -1 && (byte & 0x40)));
        program.push_back(more ? (byte | 0x80) : byte);
      }
      line = row.line;
    }
    program.push_back(1);  // copy: the row
  }
  program.insert(program.end(), {0, 5, 2});
  u32(program, end);
  program.insert(program.end(), {0, 1, 1});  // end_sequence
  std::vector<uint8_t> lines;
  u32(lines, static_cast<uint32_t>(2 + 4 + header.size() + program.size()));
  lines.insert(lines.end(), {2, 0});
  u32(lines, static_cast<uint32_t>(header.size()));
  lines.insert(lines.end(), header.begin(), header.end());
  lines.insert(lines.end(), program.begin(), program.end());

  testsupport::ElfImage image;
  image.entry = base;
  image.sections.push_back({".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, base, code});
  auto [symtab, strtab] = testsupport::symbol_tables({{"main", base, static_cast<uint32_t>(code.size()), 0x12, 0, 1}}, 3);
  image.sections.push_back(symtab);
  image.sections.push_back(strtab);
  image.sections.push_back({".debug_abbrev", SHT_PROGBITS, 0, 0, abbrev});
  image.sections.push_back({".debug_info", SHT_PROGBITS, 0, 0, info});
  image.sections.push_back({".debug_line", SHT_PROGBITS, 0, 0, lines});
  return testsupport::build_elf(image).bytes;
}

// The loaded library on a program written by hand, as a host debugs it.
class SmallBench : public Bench {
 protected:
  void SetUp() override {
    Bench::SetUp();
    Load();
  }
  // SmallProgram(".", base, code, rows, globals) written as <host>/<name>.elf and opened as the
  // project prj_, its code put into target memory, and a debug connection on it: its id.
  int Connect(const std::string& name, uint32_t base, const std::vector<uint8_t>& code, const std::vector<SmallRow>& rows,
              const std::vector<SmallGlobal>& globals = {}) {
    const std::filesystem::path file = host_ / (name + ".elf");
    const auto bytes = SmallProgram(".", base, code, rows, globals);
    WriteText(file, std::string(bytes.begin(), bytes.end()));
    std::string path = file.string();
    EXPECT_EQ(TC(OpenProject)(path.data(), &prj_), 0u) << ReadText(host_ / "debug.exp");
    EXPECT_EQ(arc_->target().write(simarc::Space::Memory, base, code.data(), static_cast<uint32_t>(code.size())),
              simarc::kDone);
    int id = 0;
    EXPECT_EQ(TC(ConnectDebug)(0, prj_, &id, 600), 0u);
    return id;
  }
  int prj_ = 0;
};

}  // namespace tctest
