// Qm_ExportDAT: writes a FormattedDat file from the loaded ELF file's bytes.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>

#include "platform/paths.h"
#include "platform/pending_file.h"
#include "platform/same_file.h"
#include "program_file.h"
#include "qm_elf_mngr.h"

using namespace elfexport;

namespace {

// Record bytes are copied through a buffer of at most this size.
constexpr std::size_t kCopyChunk = 64 * 1024;

// The output file, put at its path only once it is whole: every write is checked and counted.
class Output {
 public:
  explicit Output(const std::string& path) : file_(path) {}

  bool created() const { return file_.created(); }
  void write(std::span<const uint8_t> bytes) {
    if (!file_.write(bytes)) failed_ = true;
    written_ += bytes.size();
  }
  // True when every byte reached the file and it is at its path; otherwise the path is as it was.
  bool commit() { return !failed_ && file_.commit(); }
  uint64_t written() const { return written_; }

 private:
  platform::PendingFile file_;
  bool failed_ = false;
  uint64_t written_ = 0;
};

// Copies `size` bytes of the program from `offset` (ProgramFile::ReadOrZeros). False on a read
// error, a file cut short or a file changed since it was opened.
bool copy_bytes(const ProgramFile& elf, uint64_t offset, uint64_t size, uint64_t held, Output& out) {
  std::vector<uint8_t> chunk(static_cast<std::size_t>(std::min<uint64_t>(size, kCopyChunk)));
  for (uint64_t done = 0; done < size;) {
    const std::size_t n = static_cast<std::size_t>(std::min<uint64_t>(size - done, chunk.size()));
    if (!elf.ReadOrZeros(offset + done, chunk.data(), n, held)) return false;
    out.write(std::span(chunk.data(), n));
    done += n;
  }
  return true;
}

// Whether the export writes record `r` in `mode`.
bool selected(const _NameSections& r, unsigned mode) {
  // Mode bit 1 asks to skip empty records; they are always skipped, since a size of 0 is the
  // terminator to every reader and would hide the records behind it.
  return r.size != 0 && !((mode & 1) && r.valid == 0);
}

}  // namespace

unsigned CQmElfMngr::Qm_ExportDAT(const _NameSections* records, unsigned count, const _RegCell* cells,
                                  int cellCount, const char* outPath, unsigned mode, char* message) {
  if (!records || count == 0) return kBadParameter;
  const std::size_t cell_count = cellCount > 0 ? static_cast<std::size_t>(cellCount) : 0;
  // The cell count is one byte in the file; a longer list would be read back as records.
  if (cell_count > formatted_dat::kMaxCells || (cell_count > 0 && !cells)) return kBadParameter;

  const std::string path = outPath ? std::string(outPath) : platform::replace_extension(m_szPath, formatted_dat::kExtension);
  if (path.size() >= kPathSize) return kBadParameter;
  for (unsigned k = 0; k < count; ++k) {
    if (selected(records[k], mode) && !formatted_dat::record_in_bounds(records[k].addr, records[k].size))
      return kBadParameter;
  }

  // The loaded version; an object with nothing loaded reads what its path names now.
  const std::shared_ptr<const ProgramFile> elf = m_bLoaded ? m_program : std::make_shared<const ProgramFile>(m_szPath);
  if (!elf || !elf->IsOpen()) return kOpenFailed;
  // The path made from the ELF file's own may name that file (app.dat, or a link to it): the
  // program is kept rather than replaced by its image.
  if (!outPath && platform::same_file(path, m_szPath)) return kCreateFailed;
  // Written beside the path and put there once whole: the path may name the ELF file being read.
  Output out(path);
  if (!out.created()) return kCreateFailed;
  // Nothing loaded holds nothing: every byte past the file's end is then a zero.
  const uint64_t held = m_bLoaded != 0 ? elf->HeldEnd() : 0;

  std::vector<uint8_t> bytes;
  (void)formatted_dat::put_header(bytes, getEntry(), std::span(cells, cell_count));  // count checked above
  out.write(bytes);

  unsigned written_records = 0;
  for (unsigned k = 0; k < count; ++k) {
    const _NameSections& r = records[k];
    if (!selected(r, mode)) continue;
    ++written_records;
    bytes.clear();
    formatted_dat::put_record_header(bytes, r.size, r.addr);
    out.write(bytes);
    if (!copy_bytes(*elf, r.offset, r.size, held, out)) return kOpenFailed;
  }
  bytes.clear();
  formatted_dat::put_terminator(bytes);
  out.write(bytes);
  if (!out.commit()) return kCreateFailed;

  if (message) {
    char text[kPathSize + 128];
    std::snprintf(text, sizeof text,
                  "Success!\r\n\r\n数据文件路径: %s\r\n段个数: %u\r\n写入数据大小: %" PRIu64 " Bytes", path.c_str(),
                  written_records, out.written());
    std::memcpy(message, text, std::strlen(text) + 1);
  }
  return kOk;
}

extern "C" int Pz_ExportDAT(const char* elfPath, const _NameSections* records, unsigned count, const _RegCell* cells,
                            int cellCount, const char* outPath, unsigned mode, char* message) {
  CQmElfMngr elf;
  if (const unsigned loaded = elf.Qm_LoadELF(elfPath); loaded != kOk) return static_cast<int>(loaded);
  // The records were listed by an earlier call, perhaps from an earlier version of the file: each
  // one written must still be a record of this version, or the image would mix the two.
  if (records) {
    const ListedRecords listed(*elf.Program());
    for (unsigned k = 0; k < count; ++k)
      if (selected(records[k], mode) && !listed.Holds(records[k])) return static_cast<int>(kBadParameter);
  }
  return static_cast<int>(elf.Qm_ExportDAT(records, count, cells, cellCount, outPath, mode, message));
}
