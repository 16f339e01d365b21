#include "IspImages.h"

#include <span>

#include "ChipSettings.h"
#include "platform/paths.h"

namespace tc {
namespace {

using elfexport::ProgramFile;

// The images being built: records in the internal flash go to `inner`, those in the SQI flash to
// `sqi` (when there is one). The records of one image never hold more bytes than its memory has.
class Images {
 public:
  Images(const ProgramFile& elf, const _RegCell* cells, int cellCount, std::vector<uint8_t>& inner,
         std::vector<uint8_t>* sqi)
      : elf_(elf), inner_{&inner, 0}, sqi_{sqi, 0} {
    inner.clear();
    // CellsFit was checked by the callers, so the headers always fit.
    (void)formatted_dat::put_header(inner, elf.Header().e_entry, std::span(cells, static_cast<std::size_t>(cellCount)));
    if (sqi) {
      sqi->clear();
      (void)formatted_dat::put_header(*sqi, elf.Header().e_entry, {});
    }
  }

  // Appends the record {size, address, bytes} of the program's bytes at offset to the image of
  // its address (none: nothing). False when the file does not hold the bytes or changed since it
  // was opened; a size the file cannot hold, or one that would make the image's records larger
  // than its memory, is refused before the image grows by it.
  bool Add(uint32_t address, uint32_t offset, uint32_t size) {
    Image* image = InRegion(address, g_nFlashBase) ? &inner_ : sqi_.bytes && InRegion(address, g_nSqiBase) ? &sqi_ : nullptr;
    if (!image) return true;
    if (!elf_.Holds(offset, size) || image->recordBytes + size > kMemoryBytes) return false;
    std::vector<uint8_t>& out = *image->bytes;
    const std::size_t at = out.size();
    formatted_dat::put_record_header(out, size, address);
    out.resize(out.size() + size);
    if (!elf_.Read(offset, out.data() + at + formatted_dat::kRecordHeaderSize, size)) {
      out.resize(at);
      return false;
    }
    image->recordBytes += size;
    return true;
  }

  void End() {
    formatted_dat::put_terminator(*inner_.bytes);
    if (sqi_.bytes) formatted_dat::put_terminator(*sqi_.bytes);
  }

 private:
  struct Image {
    std::vector<uint8_t>* bytes;
    uint64_t recordBytes;
  };
  const ProgramFile& elf_;
  Image inner_, sqi_;
};

}  // namespace

bool CellsFit(const _RegCell* cells, int count) {
  return count >= 0 && static_cast<std::size_t>(count) <= formatted_dat::kMaxCells && (count == 0 || cells);
}

std::string HostFile(const char* name) { return platform::host_folder() + name; }

std::string BesidePath(const char* elfPath, const char* extension) {
  return platform::cut_extension(elfPath) + extension;
}

int BuildSectionImages(const ProgramFile& elf, const _RegCell* cells, int cellCount, std::vector<uint8_t>& inner,
                       std::vector<uint8_t>* sqi) {
  if (!elf.IsElf()) return kImageElfUnreadable;
  Images images(elf, cells, cellCount, inner, sqi);
  for (const elfexport::Elf32_Shdr& header : elf.Sections()) {
    if (header.sh_size >= 1 && !images.Add(header.sh_addr, header.sh_offset, header.sh_size))
      return kImageElfUnreadable;
  }
  images.End();
  return 0;
}

int BuildListedImages(const ProgramFile& elf, const _RegCell* cells, int cellCount, std::vector<uint8_t>& inner,
                      std::vector<uint8_t>& sqi) {
  if (!elf.IsElf()) return kImageNotLoadable;
  Images images(elf, cells, cellCount, inner, &sqi);
  for (const _NameSections& r : elfexport::ListSections(elf, true, false)) {
    if (r.size != 0 && !images.Add(r.addr, r.offset, r.size)) return kImageElfUnreadable;
  }
  images.End();
  return 0;
}

}  // namespace tc
