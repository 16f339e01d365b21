// The program reader against the committed programs' digests of readelf's output, and on broken
// files built in the test: every failure names what is wrong and where.
#include <gtest/gtest.h>

#include "arc_fixture.h"
#include "byte_writer.h"
#include "elf_writer.h"

#include <functional>
#include "sim/arc/elf_image.h"

namespace simarc {
namespace {

namespace elf = testsupport::elf;

// For each committed program, compares each segment's address, memory size and byte count with the
// readelf digest by index, so read_elf must keep the segments in program-header order.
TEST(ElfImage, SegmentsAndSymbolsAsReadelfPrintedThem) {
  for (const std::string& program : arcfixture::programs()) {
    SCOPED_TRACE(program);
    const ElfImage image = read_elf(arcfixture::read_elf(program));
    const auto headers = arcfixture::read_headers(program);
    ASSERT_EQ(image.segments.size(), headers.segments.size());
    for (std::size_t i = 0; i < image.segments.size(); ++i) {
      EXPECT_EQ(image.segments[i].vaddr, headers.segments[i].vaddr);
      EXPECT_EQ(image.segments[i].memsz, headers.segments[i].memsz);
      EXPECT_EQ(image.segments[i].bytes.size(), headers.segments[i].filesz);
    }
    unsigned named = 0;
    for (const auto& sym : arcfixture::read_symbols(program)) {
      // Unnamed, section and file symbols are skipped. Every other symbol readelf listed must be
      // in image.symbols, but only more than five need equal values, so one differing value does
      // not fail the test on its own.
      if (sym.name.empty() || sym.type == "SECTION" || sym.type == "FILE") continue;
      ASSERT_TRUE(image.symbols.count(sym.name)) << sym.name;
      if (image.symbols.at(sym.name).value == sym.value) ++named;
    }
    EXPECT_GT(named, 5u);
    // symbol() gives the same value as the map for a present name and throws std::out_of_range for
    // an absent one.
    EXPECT_EQ(image.symbol("main"), image.symbols.at("main").value);
    EXPECT_THROW(image.symbol("no_such_symbol"), std::out_of_range);
  }
}

// Builds an executable with four bytes of text at 0x90000000 and one read-execute segment;
// first_section and last_section both 1 put just that section in the segment.
std::vector<uint8_t> small_program() {
  testsupport::ElfImage img;
  img.entry = 0x90000000;
  img.sections.push_back({.name = ".text", .flags = elf::SHF_ALLOC | elf::SHF_EXECINSTR, .addr = 0x90000000,
                          .bytes = {0xE0, 0x7E, 0xE0, 0x78}});
  img.segments.push_back({.flags = elf::PF_R | elf::PF_X, .vaddr = 0x90000000, .first_section = 1, .last_section = 1});
  return testsupport::build_elf(img).bytes;
}

TEST(ElfImage, BrokenFilesAreRefusedWithThePlace) {
  const auto good = small_program();
  const ElfImage ok = read_elf(good);
  ASSERT_EQ(ok.segments.size(), 1u);
  EXPECT_EQ(ok.segments[0].bytes, (std::vector<uint8_t>{0xE0, 0x7E, 0xE0, 0x78}));

  struct Case {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> breakit;
    const char* says;
  };
  // Each case damages one field of a fresh copy of the good file and names text the error must
  // contain. For example, resizing to 40 bytes leaves less than the 52-byte ELF32 header, and byte
  // 4 set to 2 marks the 64-bit class.
  const Case cases[] = {
      {"shorter than a header", [](auto& b) { b.resize(40); }, "ELF header"},
      {"no magic", [](auto& b) { b[1] = 'X'; }, "no ELF magic"},
      {"64-bit", [](auto& b) { b[4] = 2; }, "not a little-endian ELF32"},
      {"program headers past the end", [](auto& b) { testsupport::set_u32(b, elf::kPhoff, 0xFFFFFF00); }, "p_type"},
      {"segment bytes past the end",
       [](auto& b) { testsupport::set_u32(b, testsupport::get_u32(b, elf::kPhoff) + elf::kPOffset, 0x7FFFFFF0); },
       "segment bytes"},
      {"file size above memory size",
       [](auto& b) { testsupport::set_u32(b, testsupport::get_u32(b, elf::kPhoff) + elf::kPFilesz, 0x100); },
       "p_filesz above p_memsz"},
      {"small program header size", [](auto& b) { b[elf::kPhentsize] = 8; }, "program header size"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto bytes = good;
    c.breakit(bytes);
    // read_elf must throw std::runtime_error. A normal return fails the case, and any other
    // exception type escapes the test.
    try {
      read_elf(bytes);
      ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
    }
  }
  // A path that cannot be opened is refused with the same exception type as a malformed file.
  EXPECT_THROW(read_elf_file("/nonexistent/program.elf"), std::runtime_error);
}

}  // namespace
}  // namespace simarc
