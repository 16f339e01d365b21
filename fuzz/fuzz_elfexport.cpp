// ElfExport: loading an ELF file, its header texts, both section lists with and without gap
// records, and the burn-data export of the sections found.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "qm_elf_mngr.h"

namespace {

// Exports larger than this are left out: the bytes of a record past everything the file holds are
// written as zeros, which takes time and finds nothing the smaller ones do not.
constexpr uint64_t kMaxExportBytes = 1u << 20;

std::vector<_NameSections> List(CQmElfMngr& elf, bool valid_only, int gaps) {
  unsigned count = 0;
  auto list = [&](_NameSections* records) {
    return valid_only ? elf.Qm_GetValSections(records, &count, gaps) : elf.Qm_GetAllSections(records, &count, gaps);
  };
  if (list(nullptr) != elfexport::kOk) return {};
  std::vector<_NameSections> records(count);
  if (count == 0 || list(records.data()) != elfexport::kOk) return {};
  records.resize(count);
  return records;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string path = fuzz::write_input("image.elf", data, size);
  CQmElfMngr elf;
  if (elf.Qm_LoadELF(path.c_str()) != elfexport::kOk) return 0;
  char text[elfexport::kPathSize];
  int value = 0;
  elf.getsEI_CLASS(text, &value);
  elf.getsEI_DATA(text, &value);
  for (int i = 0; i < elf.getiShnum(); ++i) {
    elfexport::Elf32_Shdr s{};
    elf.getmShdr(&s, i);
    elf.getsShdrName(text, i);
    elf.gets_sh_type(text, s.sh_type);
    elf.gets_sh_flags(text, s.sh_flags);
  }
  for (int i = 0; i < elf.getiPhnum(); ++i) {
    elfexport::Elf32_Phdr p{};
    elf.getmPhdr(&p, i);
    elf.getsp_type(text, p.p_type);
  }
  for (const bool valid_only : {false, true}) {
    for (const int gaps : {0, 1}) {
      const std::vector<_NameSections> records = List(elf, valid_only, gaps);
      uint64_t total = 0;
      for (const _NameSections& r : records) total += r.size;
      if (records.empty() || total > kMaxExportBytes) continue;
      char message[elfexport::kPathSize + 128];
      const std::string out = fuzz::temp_path("image.dat");
      elf.Qm_ExportDAT(records.data(), static_cast<unsigned>(records.size()), nullptr, 0, out.c_str(), 3, message);
    }
  }
  return 0;
}
