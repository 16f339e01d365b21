// The checks that judge an algorithm image for a loader, on hand-made files: they must see a
// relocation table and an absolute relocation when there is one.
#include <gtest/gtest.h>

#include "byte_writer.h"
#include "elf_writer.h"
#include "flm_image.h"

namespace {

using namespace testsupport;
using qv12::FlmImage;

constexpr uint16_t EM_ARM = 40;
constexpr uint32_t R_ARM_ABS32 = 2, R_ARM_REL32 = 3, R_ARM_SBREL32 = 9, R_ARM_THM_CALL = 10;

// PrgCode with a symbol table and a ".rel.PrgCode" holding one relocation of each given type.
std::vector<uint8_t> image_with_relocations(const std::vector<uint32_t>& types) {
  ElfImage image;
  image.machine = EM_ARM;
  image.sections.push_back({.name = "PrgCode", .flags = elf::SHF_ALLOC | elf::SHF_EXECINSTR, .bytes = std::vector<uint8_t>(64), .addralign = 4});
  auto [symtab, strtab] = symbol_tables({{.name = "Init", .value = 1, .size = 8, .info = 0x12, .shndx = 1},
                                         {.name = "nFlag", .value = 0, .size = 4, .info = 0x11, .shndx = 1}},
                                        3);
  image.sections.push_back(symtab);  // 2
  image.sections.push_back(strtab);  // 3
  ByteWriter rel;
  uint32_t offset = 0;
  for (uint32_t type : types) rel.u32(offset += 4).u32(2u << 8 | type);  // against nFlag
  image.sections.push_back({.name = ".rel.PrgCode", .type = elf::SHT_REL, .bytes = rel.bytes(), .link = 2, .info = 1, .addralign = 4, .entsize = 8});
  return build_elf(image).bytes;
}

TEST(FlmCheck, AbsoluteRelocationIsReported) {
  const auto image = FlmImage::parse(image_with_relocations({R_ARM_THM_CALL, R_ARM_ABS32, R_ARM_SBREL32}));
  EXPECT_EQ(qv12::loader_sections(image), std::vector<std::string>{".rel.PrgCode"});
  const auto absolute = qv12::absolute_relocations(image);
  ASSERT_EQ(absolute.size(), 1u);
  EXPECT_EQ(absolute[0].type, R_ARM_ABS32);
  EXPECT_EQ(absolute[0].offset, 8u);
  EXPECT_EQ(absolute[0].section, "PrgCode");
  EXPECT_EQ(absolute[0].symbol, "nFlag");
}

TEST(FlmCheck, PcAndStaticBaseRelativeRelocationsNeedNoLoader) {
  const auto image = FlmImage::parse(image_with_relocations({R_ARM_THM_CALL, R_ARM_REL32, R_ARM_SBREL32}));
  EXPECT_EQ(image.relocations().size(), 3u);
  EXPECT_TRUE(qv12::absolute_relocations(image).empty());
}

TEST(FlmCheck, TruncatedFileIsRefusedWithItsOffset) {
  auto bytes = image_with_relocations({});
  bytes.resize(40);
  try {
    FlmImage::parse(bytes);
    FAIL() << "a 40-byte file was accepted";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("offset 0"), std::string::npos) << e.what();
  }
  auto cut = image_with_relocations({R_ARM_ABS32});
  set_u32(cut, elf::kShoff, static_cast<uint32_t>(cut.size() - 8));  // section headers past the end
  EXPECT_THROW(FlmImage::parse(cut), std::runtime_error);
}

}  // namespace
