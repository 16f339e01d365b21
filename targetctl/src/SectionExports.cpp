// Section selection: the burnable flash sections of an ELF file, and the user's choice kept in
// the selection file beside it ("<elf without extension>.section"). The file lists the sections
// left out, so that sections new in a rebuilt program are selected by default:
//   offset 0   64 bytes   the ELF file's name without folder, NUL-padded (cut at 64 bytes)
//   offset 64  u32        K, the number of unselected records
//   offset 68  32 x K     the name field of each unselected record, in list order
//   68 + 32K   u32        the caller's value (bit 0: download only the selected sections)
// These exports write no log lines.
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ChipSettings.h"
#include "Exports.h"
#include "SectionSelection.h"
#include "platform/file_bytes.h"
#include "platform/paths.h"
#include "platform/regular_file.h"
#include "platform/same_file.h"
#include "platform/whole_file.h"
#include "program_file.h"
#include "qm_elf_mngr.h"

namespace {

using namespace tc;

constexpr uint32_t kBadArgument = kSelectionBadArgument;
constexpr uint32_t kFileFailed = kSelectionFileFailed;

constexpr std::size_t kNameField = 64;
constexpr std::size_t kRecordName = sizeof(_NameSections::name);

void PutWord(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}

uint32_t Word(const uint8_t* u) {
  return static_cast<uint32_t>(u[0]) | static_cast<uint32_t>(u[1]) << 8 | static_cast<uint32_t>(u[2]) << 16 |
         static_cast<uint32_t>(u[3]) << 24;
}

// The name field: the ELF file's name, NUL-padded to 64 bytes or cut at 64 without a NUL.
std::string NameField(std::string_view elfPath) {
  std::string field(platform::file_name(elfPath).substr(0, kNameField));
  field.resize(kNameField, '\0');
  return field;
}

// Clears the valid byte of every record whose 32-byte name field equals `name`.
void Unselect(_NameSections* records, uint32_t count, const void* name) {
  for (uint32_t i = 0; i < count; ++i)
    if (std::memcmp(records[i].name, name, kRecordName) == 0) records[i].valid = 0;
}

std::string SectionFilePath(std::string_view elfPath) { return platform::replace_extension(elfPath, ".section"); }

// The selection file up to its value word, as far as the count it declares reaches (a longer file
// is not read further); nullopt when it cannot be read (missing, a folder, a read error).
// Read through one opening: a choice saved again meanwhile is not read as its names cut at the
// count of the one before.
std::optional<std::vector<uint8_t>> ReadSelectionBytes(const char* path) {
  const int fd = platform::open_regular_file(path);
  if (fd < 0) return std::nullopt;
  std::vector<uint8_t> bytes;
  bool read = platform::append_file_bytes(fd, kNameField + 4, bytes);
  const uint64_t count = bytes.size() == kNameField + 4 ? Word(bytes.data() + kNameField) : 0;
  read = read && platform::append_file_bytes(fd, kNameField + 4 + count * kRecordName + 4, bytes);
  ::close(fd);
  if (!read) return std::nullopt;
  return bytes;
}

}  // namespace

TC_API uint32_t TK_STDCALL SetSectionlist(intptr_t, intptr_t, intptr_t) { return 0; }

TC_API uint32_t TK_STDCALL JudgeSelectNum(_NameSections* pRecords, int nCount) {
  if (!pRecords || nCount < 1) return 0;
  uint32_t selected = 0;
  for (int i = 0; i < nCount; ++i) selected += pRecords[i].valid != 0;
  return selected;
}

TC_API uint32_t TK_STDCALL IDE_JudgeSectionLS(_NameSections* pRecords, uint32_t nCount, char* pName) {
  if (!pRecords || !pName || nCount == 0) return 0;
  const std::size_t length = strnlen(pName, kRecordName + 1);
  for (uint32_t i = 0; i < nCount; ++i) {
    const _NameSections& r = pRecords[i];
    if (r.valid == 0) continue;
    // The record's name ends at its first NUL or at its 32nd byte.
    if (strnlen(r.name, kRecordName) == length && std::memcmp(r.name, pName, length) == 0) return 1;
  }
  return 0;
}

TC_API uint32_t TK_STDCALL GetSectionlist(char* pElfPath, _NameSections* pRecords, uint32_t* pCount, uint32_t) {
  if (!pElfPath) return 1;
  std::error_code ec;
  if (!std::filesystem::exists(pElfPath, ec)) return 1;
  // With records, *pCount is the caller's capacity: a longer list gives 48 and the count needed.
  return static_cast<uint32_t>(Pz_GetBurnSecLs(pElfPath, pRecords, pCount, g_nFlashBase));
}

TC_API uint32_t TK_STDCALL IDE_SaveSectionsSelInfo(char* pElfPath, _NameSections* pRecords, uint32_t nCount,
                                                   uint32_t nValue) {
  if (!pElfPath || nCount == 0 || !pRecords) return kBadArgument;
  std::string bytes = NameField(pElfPath);
  uint32_t unselected = 0;
  for (uint32_t i = 0; i < nCount; ++i) unselected += pRecords[i].valid == 0;
  PutWord(bytes, unselected);
  for (uint32_t i = 0; i < nCount; ++i)
    if (pRecords[i].valid == 0) bytes.append(pRecords[i].name, kRecordName);
  PutWord(bytes, nValue);

  // An ELF file named like its selection file (prog.section, or a link to it) is kept. The file
  // appears whole or not at all: a failed save leaves the choice saved before.
  const std::string path = SectionFilePath(pElfPath);
  if (platform::same_file(path, pElfPath)) return kFileFailed;
  return platform::write_whole_file(path, bytes) ? 0 : kFileFailed;
}

uint32_t tc::ReadSelectionFile(const std::string& elfPath, std::vector<uint8_t>& file) {
  // Anything that cannot be read is no saved choice.
  std::optional<std::vector<uint8_t>> read = ReadSelectionBytes(SectionFilePath(elfPath).c_str());
  if (!read) return kFileFailed;
  file = std::move(*read);
  // A file shorter than its name field holds zeros where it ends, as a short read leaves them.
  std::string stored(kNameField, '\0');
  std::copy_n(file.begin(), std::min(file.size(), kNameField), stored.begin());
  return stored == NameField(elfPath) ? 0 : kSelectionOtherProgram;
}

uint32_t tc::ApplySelection(const std::vector<uint8_t>& file, const elfexport::ProgramFile* program,
                            std::vector<_NameSections>& records, uint32_t& value) {
  if (!program || !program->IsElf()) return kSelectionNoList;
  records = elfexport::BurnSections(*program, g_nFlashBase);
  if (records.empty()) return kSelectionNoList;
  for (_NameSections& r : records) r.valid = 1;

  // The stored names, bounded by the file: names the file does not hold read as empty ones.
  const uint32_t filled = static_cast<uint32_t>(records.size());
  std::size_t at = kNameField;
  const uint64_t promised = file.size() >= at + 4 ? Word(file.data() + at) : 0;
  at += 4;
  const uint64_t held = std::min<uint64_t>(promised, (file.size() > at ? file.size() - at : 0) / kRecordName);
  for (uint64_t k = 0; k < held; ++k, at += kRecordName) Unselect(records.data(), filled, file.data() + at);
  if (held < promised) {
    const char empty[kRecordName] = {};
    Unselect(records.data(), filled, empty);
  }
  value = held == promised && file.size() >= at + 4 ? Word(file.data() + at) : 0;
  return 0;
}

TC_API uint32_t TK_STDCALL IDE_ReadSectionsSelInfo(char* pElfPath, _NameSections* pRecords, uint32_t* pCount,
                                                   uint32_t* pValue) {
  if (!pElfPath || !pCount) return kBadArgument;
  std::vector<uint8_t> file;
  if (const uint32_t read = tc::ReadSelectionFile(pElfPath, file); read != 0) return read;
  // The list the choice applies to comes from one load of the program.
  CQmElfMngr loader;
  const bool loaded = loader.Qm_LoadELF(pElfPath) == elfexport::kOk;
  std::vector<_NameSections> records;
  uint32_t value = 0;
  if (const uint32_t applied = ApplySelection(file, loaded ? loader.Program().get() : nullptr, records, value);
      applied != 0)
    return applied;
  // With records, *pCount is the caller's capacity: a longer list gives no records, and the count needed.
  const uint32_t capacity = *pCount;
  *pCount = static_cast<uint32_t>(records.size());
  if (!pRecords) return 0;
  if (records.size() > capacity) return kSelectionNoList;
  std::copy(records.begin(), records.end(), pRecords);
  if (pValue) *pValue = value;
  return 0;
}
