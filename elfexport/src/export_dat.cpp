// Qm_ExportDAT: writes a FormattedDat file from the loaded ELF file's bytes.
#include <sys/stat.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>

#include "elf_file.h"
#include "platform/paths.h"
#include "qm_elf_mngr.h"

using namespace elfexport;

namespace {

// Record bytes are copied through a buffer of at most this size.
constexpr std::size_t kCopyChunk = 64 * 1024;

// The output file: every write is checked and counted; a file that fails is removed.
class Output {
 public:
  Output(detail::File file, std::string path) : file_(std::move(file)), path_(std::move(path)) {
    struct stat st {};
    regular_ = fstat(fileno(file_.get()), &st) == 0 && S_ISREG(st.st_mode);
  }

  void write(const void* bytes, std::size_t size) {
    if (failed_) return;
    if (std::fwrite(bytes, 1, size, file_.get()) != size) failed_ = true;
    written_ += size;
  }
  void write(const std::vector<uint8_t>& bytes) { write(bytes.data(), bytes.size()); }

  // Closes the file; true when every byte reached it. A failed file is removed (a device such
  // as /dev/null named as the output stays).
  bool close() {
    if (std::fclose(file_.release()) != 0) failed_ = true;
    if (failed_ && regular_) std::remove(path_.c_str());
    return !failed_;
  }

  void fail() { failed_ = true; }
  uint64_t written() const { return written_; }

 private:
  detail::File file_;
  std::string path_;
  bool regular_ = false;
  bool failed_ = false;
  uint64_t written_ = 0;
};

// Copies `size` bytes of the ELF file from `offset`; bytes past its end are written as zeros.
// False on a read error.
bool copy_bytes(std::FILE* elf, uint64_t offset, uint64_t size, Output& out) {
  std::vector<uint8_t> chunk(static_cast<std::size_t>(std::min<uint64_t>(size, kCopyChunk)));
  while (size > 0) {
    const std::size_t n = static_cast<std::size_t>(std::min<uint64_t>(size, chunk.size()));
    bool failed = false;
    const std::size_t got = detail::read_at(elf, offset, chunk.data(), n, &failed);
    if (failed) return false;
    std::fill(chunk.begin() + static_cast<std::ptrdiff_t>(got), chunk.begin() + static_cast<std::ptrdiff_t>(n), 0);
    out.write(chunk.data(), n);
    offset += n;
    size -= n;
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

  detail::File elf = detail::open_file(m_szPath, "rb");
  if (!elf) return kOpenFailed;
  detail::File created = detail::open_file(path.c_str(), "w+b");
  if (!created) return kCreateFailed;
  Output out(std::move(created), path);

  std::vector<uint8_t> bytes;
  (void)formatted_dat::put_header(bytes, getEntry(), std::span(cells, cell_count));  // count checked above
  out.write(bytes);

  unsigned written_records = 0;
  bool read_failed = false;
  for (unsigned k = 0; k < count && !read_failed; ++k) {
    const _NameSections& r = records[k];
    if (!selected(r, mode)) continue;
    ++written_records;
    bytes.clear();
    formatted_dat::put_record_header(bytes, r.size, r.addr);
    out.write(bytes);
    read_failed = !copy_bytes(elf.get(), r.offset, r.size, out);
  }
  bytes.clear();
  formatted_dat::put_terminator(bytes);
  out.write(bytes);
  if (read_failed) out.fail();
  if (!out.close()) return read_failed ? kOpenFailed : kCreateFailed;

  if (message) {
    char text[kPathSize + 128];
    std::snprintf(text, sizeof text,
                  "Success!\r\n\r\n数据文件路径: %s\r\n段个数: %u\r\n写入数据大小: %" PRIu64 " Bytes", path.c_str(),
                  written_records, out.written());
    std::memcpy(message, text, std::strlen(text) + 1);
  }
  return kOk;
}
