#include "IspImages.h"

#include <cstdio>
#include <memory>
#include <span>

#include "ChipSettings.h"
#include "platform/paths.h"
#include "platform/regular_file.h"
#include "qm_elf_mngr.h"
#include "symbase/BaseException.h"
#include "symbase/ElfMngr.h"

namespace tc {
namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// An ELF file's bytes, read by offset; a range past the end of the file is unreadable.
class ElfBytes {
 public:
  explicit ElfBytes(const char* path) : file_(platform::open_regular_stream(path)) {
    if (file_ && std::fseek(file_.get(), 0, SEEK_END) == 0) {
      const long end = std::ftell(file_.get());
      if (end >= 0) size_ = static_cast<uint64_t>(end);
    }
  }
  explicit operator bool() const { return file_ != nullptr; }

  // Appends the record {size, address, bytes}; false when the bytes are not all in the file.
  bool AppendRecord(std::vector<uint8_t>& out, uint32_t address, uint32_t offset, uint32_t size) {
    if (uint64_t{offset} + size > size_) return false;
    if (std::fseek(file_.get(), static_cast<long>(offset), SEEK_SET) != 0) return false;
    const std::size_t at = out.size();
    formatted_dat::put_record_header(out, size, address);
    out.resize(out.size() + size);
    if (std::fread(out.data() + at + formatted_dat::kRecordHeaderSize, 1, size, file_.get()) != size) {
      out.resize(at);
      return false;
    }
    return true;
  }

 private:
  File file_;
  uint64_t size_ = 0;
};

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
  try {
    CElfMngr model(elfPath, ELF_MODE_BINARY);
    ElfBytes elf(elfPath);
    if (!elf) return kImageElfUnreadable;
    StartImages(model.GetElfHeader()->GetEntry(), cells, cellCount, inner, sqi);
    const int count = model.GetElfHeader()->GetSNumber();
    for (int32_t i = 0; i < count; ++i) {
      const CSectionHeader header = model.FindShdr(i, SHT_INVALID);
      if (header.GetSize() < 1) continue;
      std::vector<uint8_t>* image = ImageOf(header.GetAddr(), inner, sqi);
      if (image && !elf.AppendRecord(*image, header.GetAddr(), header.GetOffset(), header.GetSize()))
        return kImageElfUnreadable;
    }
    model.CloseElf(elfPath);
  } catch (const CBaseException&) {
    return kImageElfUnreadable;
  }
  EndImages(inner, sqi);
  return 0;
}

int BuildListedImages(const char* elfPath, const _RegCell* cells, int cellCount, std::vector<uint8_t>& inner,
                      std::vector<uint8_t>& sqi) {
  CQmElfMngr loader;
  if (loader.Qm_LoadELF(elfPath) != elfexport::kOk) return kImageNotLoadable;
  unsigned count = 0;
  std::vector<_NameSections> records;
  if (loader.Qm_GetAllSections(nullptr, &count, 1) == elfexport::kOk && count > 0) {
    records.resize(count);
    if (loader.Qm_GetAllSections(records.data(), &count, 1) != elfexport::kOk) count = 0;
    records.resize(count);
  }
  ElfBytes elf(elfPath);
  if (!elf) return kImageElfUnreadable;
  StartImages(loader.getEntry(), cells, cellCount, inner, &sqi);
  for (const _NameSections& r : records) {
    if (r.size == 0) continue;
    std::vector<uint8_t>* image = ImageOf(r.addr, inner, &sqi);
    if (image && !elf.AppendRecord(*image, r.addr, r.offset, r.size)) return kImageElfUnreadable;
  }
  EndImages(inner, &sqi);
  return 0;
}

}  // namespace tc
