// TargetCtl's section selection file (".section" beside the ELF file) of the flash program. The
// input is one byte, then the file: the file is read with room for the whole list and with room
// for the byte's 1..3 records only (each array exactly that long), and both the selection read
// and one the byte picks are saved and read back, which must give the same selection and value.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "formatted_dat.h"
#include "fuzz_support.h"
#include "targetctl/TargetCtl.h"

namespace {

// The flash program and its selection file, in the temporary folder.
struct Program {
  Program() : elf(fuzz::temp_path("prog.elf")), section(fuzz::temp_path("prog.section")) {
    std::filesystem::copy_file(TOOLKIT_FLASH_PROGRAM, elf, std::filesystem::copy_options::overwrite_existing);
  }
  std::string elf, section;
};

// The records of a successful read: the list, with the file's choice in `valid`, and the value.
struct Selection {
  std::vector<_NameSections> records;
  uint32_t value = 0;
};

bool read(std::string& elf, uint32_t capacity, Selection& out) {
  out.records.assign(capacity, _NameSections{});
  uint32_t count = capacity;
  if (IDE_ReadSectionsSelInfo(elf.data(), out.records.data(), &count, &out.value) != 0) return false;
  fuzz::require(count <= capacity, "the read gives more records than its array holds");
  out.records.resize(count);
  return true;
}

std::vector<uint8_t> choice_of(const Selection& s) {
  std::vector<uint8_t> valid;
  for (const _NameSections& r : s.records) valid.push_back(r.valid);
  return valid;
}

// Saves the selection, reads it back and compares.
void round_trip(std::string& elf, Selection saved) {
  fuzz::require(IDE_SaveSectionsSelInfo(elf.data(), saved.records.data(), static_cast<uint32_t>(saved.records.size()),
                                        saved.value) == 0,
                "a selection of the program's own list is not saved");
  Selection back;
  fuzz::require(read(elf, static_cast<uint32_t>(saved.records.size()), back), "a saved selection does not read");
  fuzz::require(choice_of(back) == choice_of(saved) && back.value == saved.value,
                "a saved selection reads back otherwise");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  static Program program;
  if (size == 0) return 0;
  const uint8_t pick = data[0];
  fuzz::write_input("prog.section", data + 1, size - 1);

  uint32_t listed = 0;
  fuzz::require(GetSectionlist(program.elf.data(), nullptr, &listed, 0) == 0 && listed > 0,
                "the flash program has no burnable list");

  Selection whole, part;
  const bool read_whole = read(program.elf, listed, whole);
  if (read_whole) {
    for (const _NameSections& r : whole.records)
      fuzz::require(r.valid <= 1, "a read leaves a choice other than 0 or 1");
  }
  const uint32_t room = 1 + pick % 3;
  if (read(program.elf, room, part)) fuzz::require(room >= listed, "a list longer than the array reads as success");

  if (read_whole) round_trip(program.elf, whole);
  Selection picked{std::vector<_NameSections>(listed), static_cast<uint32_t>(pick) * 0x01010101u};
  uint32_t filled = listed;
  fuzz::require(GetSectionlist(program.elf.data(), picked.records.data(), &filled, 0) == 0 && filled == listed,
                "the flash program's list changed");
  for (uint32_t i = 0; i < listed; ++i) picked.records[i].valid = (pick >> i) & 1;
  round_trip(program.elf, picked);
  return 0;
}
