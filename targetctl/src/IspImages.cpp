#include "IspImages.h"

#include <span>

#include "ChipSettings.h"
#include "ProgramFile.h"
#include "platform/paths.h"
#include "qm_elf_mngr.h"
#include "symbase/BaseException.h"
#include "symbase/ElfMngr.h"

namespace tc {
namespace {

// Appends the record {size, address, bytes} of the program file's bytes at offset; false when
// the file does not hold them all or changed since it was opened.
bool AppendRecord(const ProgramFile& elf, std::vector<uint8_t>& out, uint32_t address, uint32_t offset,
                  uint32_t size) {
  const std::size_t at = out.size();
  formatted_dat::put_record_header(out, size, address);
  out.resize(out.size() + size);
  if (!elf.Read(offset, out.data() + at + formatted_dat::kRecordHeaderSize, size)) {
    out.resize(at);
    return false;
  }
  return true;
}

void StartImages(uint32_t entry, const _RegCell* cells, int cellCount, std::vector<uint8_t>& inner,
                 std::vector<uint8_t>* sqi) {
  inner.clear();
  // CellsFit was checked by the callers, so the headers always fit.
  (void)formatted_dat::put_header(inner, entry, std::span(cells, static_cast<std::size_t>(cellCount)));
  if (sqi) {
    sqi->clear();
    (void)formatted_dat::put_header(*sqi, entry, {});
  }
}

// The image a record at `address` goes to, or null.
std::vector<uint8_t>* ImageOf(uint32_t address, std::vector<uint8_t>& inner, std::vector<uint8_t>* sqi) {
  if (InRegion(address, g_nFlashBase)) return &inner;
  if (sqi && InRegion(address, g_nSqiBase)) return sqi;
  return nullptr;
}

void EndImages(std::vector<uint8_t>& inner, std::vector<uint8_t>* sqi) {
  formatted_dat::put_terminator(inner);
  if (sqi) formatted_dat::put_terminator(*sqi);
}

}  // namespace

bool CellsFit(const _RegCell* cells, int count) {
  return count >= 0 && static_cast<std::size_t>(count) <= formatted_dat::kMaxCells && (count == 0 || cells);
}

std::string HostFile(const char* name) { return platform::host_folder() + name; }

std::string BesidePath(const char* elfPath, const char* extension) {
  return platform::cut_extension(elfPath) + extension;
}

int BuildSectionImages(const char* elfPath, const _RegCell* cells, int cellCount, std::vector<uint8_t>& inner,
                       std::vector<uint8_t>* sqi) {
  // Opened before the model reads the path, and checked to be still there after: the section
  // table and the bytes come from one version of the file.
  const ProgramFile elf(elfPath);
  if (!elf.IsOpen()) return kImageElfUnreadable;
  try {
    CElfMngr model(elfPath, ELF_MODE_BINARY);
    StartImages(model.GetElfHeader()->GetEntry(), cells, cellCount, inner, sqi);
    const int count = model.GetElfHeader()->GetSNumber();
    for (int32_t i = 0; i < count; ++i) {
      const CSectionHeader header = model.FindShdr(i, SHT_INVALID);
      if (header.GetSize() < 1) continue;
      std::vector<uint8_t>* image = ImageOf(header.GetAddr(), inner, sqi);
      if (image && !AppendRecord(elf, *image, header.GetAddr(), header.GetOffset(), header.GetSize()))
        return kImageElfUnreadable;
    }
    model.CloseElf(elfPath);
    if (!elf.IsAtItsPath()) return kImageElfUnreadable;
  } catch (const CBaseException&) {
    return kImageElfUnreadable;
  }
  EndImages(inner, sqi);
  return 0;
}

int BuildListedImages(const char* elfPath, const _RegCell* cells, int cellCount, std::vector<uint8_t>& inner,
                      std::vector<uint8_t>& sqi) {
  // Opened before the loader reads the path (no path opens nothing, and the loader refuses it).
  const ProgramFile elf(elfPath ? elfPath : "");
  CQmElfMngr loader;
  if (loader.Qm_LoadELF(elfPath) != elfexport::kOk) return kImageNotLoadable;
  unsigned count = 0;
  std::vector<_NameSections> records;
  if (loader.Qm_GetAllSections(nullptr, &count, 1) == elfexport::kOk && count > 0) {
    records.resize(count);
    if (loader.Qm_GetAllSections(records.data(), &count, 1) != elfexport::kOk) count = 0;
    records.resize(count);
  }
  // The loader read its headers through the path; they are those of the opened file only if the
  // path still names it.
  if (!elf.IsAtItsPath()) return kImageElfUnreadable;
  StartImages(loader.getEntry(), cells, cellCount, inner, &sqi);
  for (const _NameSections& r : records) {
    if (r.size == 0) continue;
    std::vector<uint8_t>* image = ImageOf(r.addr, inner, &sqi);
    if (image && !AppendRecord(elf, *image, r.addr, r.offset, r.size)) return kImageElfUnreadable;
  }
  EndImages(inner, &sqi);
  return 0;
}

}  // namespace tc
