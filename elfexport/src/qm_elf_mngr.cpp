// CQmElfMngr: loading, header getters and display texts.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>

#include "elf_file.h"
#include "qm_elf_mngr.h"

using namespace elfexport;
using elfexport::detail::le16;
using elfexport::detail::le32;

namespace elfexport::detail {

std::size_t read_at(std::FILE* file, uint64_t offset, void* buffer, std::size_t size, bool* failed) {
  if (failed) *failed = false;
  if (offset > static_cast<uint64_t>(INT64_MAX) || fseeko(file, static_cast<off_t>(offset), SEEK_SET) != 0) {
    if (failed) *failed = true;
    return 0;
  }
  const std::size_t got = std::fread(buffer, 1, size, file);
  if (got < size && std::ferror(file) && failed) *failed = true;
  return got;
}

}  // namespace elfexport::detail

namespace {

Elf32_Ehdr decode_ehdr(const uint8_t* p) {
  Elf32_Ehdr h;
  std::memcpy(h.e_ident, p, sizeof h.e_ident);
  h.e_type = le16(p + 16);
  h.e_machine = le16(p + 18);
  h.e_version = le32(p + 20);
  h.e_entry = le32(p + 24);
  h.e_phoff = le32(p + 28);
  h.e_shoff = le32(p + 32);
  h.e_flags = le32(p + 36);
  h.e_ehsize = le16(p + 40);
  h.e_phentsize = le16(p + 42);
  h.e_phnum = le16(p + 44);
  h.e_shentsize = le16(p + 46);
  h.e_shnum = le16(p + 48);
  h.e_shstrndx = le16(p + 50);
  return h;
}

Elf32_Phdr decode_phdr(const uint8_t* p) {
  return Elf32_Phdr{le32(p), le32(p + 4), le32(p + 8), le32(p + 12),
                    le32(p + 16), le32(p + 20), le32(p + 24), le32(p + 28)};
}

Elf32_Shdr decode_shdr(const uint8_t* p) {
  return Elf32_Shdr{le32(p), le32(p + 4), le32(p + 8), le32(p + 12), le32(p + 16),
                    le32(p + 20), le32(p + 24), le32(p + 28), le32(p + 32), le32(p + 36)};
}

// Reads `count` records of `Size` bytes, record k at base + k * stride. False when the file ends
// inside a record (no record is kept half read).
template <std::size_t Size, typename Record, typename Decode>
bool read_records(std::FILE* file, uint32_t base, uint16_t stride, uint16_t count, std::vector<Record>& out,
                  Decode decode) {
  out.clear();
  out.reserve(count);
  for (uint32_t k = 0; k < count; ++k) {
    uint8_t raw[Size];
    if (detail::read_at(file, uint64_t{base} + uint64_t{k} * stride, raw, Size) != Size) {
      out.clear();
      return false;
    }
    out.push_back(decode(raw));
  }
  return true;
}

const char* error_text(unsigned code) {
  switch (code) {
    case kOk: return "成功";
    case kAlreadyLoaded: return "文件已解析，请先卸载老ELF再解析新文件";
    case kNotLoaded: return "未加载ELF";
    case kNoSections: return "无可用段";
    case kNoFile: return "空文件";
    case kBadElf: return "不合法ELF文件";
    case kOpenFailed: return "打开文件失败";
    case kBadParameter: return "参数错误";
    case kUnknownError: return "未知错误";
    default: return "未知错误码";
  }
}

const char* class_text(unsigned v) {
  static const char* const texts[] = {"ELFCLASSNONE[非法类别]", "ELFCLASS32[32位目标]", "ELFCLASS64[64位目标]"};
  return v < 3 ? texts[v] : "未知类别";
}

const char* data_text(unsigned v) {
  static const char* const texts[] = {"ELFDATANONE[非法数据编码]", "ELFDATA2LSB[低位在前]", "ELFDATA2MSB[高位在前]"};
  return v < 3 ? texts[v] : "未知数据编码";
}

const char* version_text(uint32_t v) {
  static const char* const texts[] = {"EV_NONE[非法版本]", "EV_CURRENT[当前版本]"};
  return v < 2 ? texts[v] : "未知版本";
}

const char* type_text(unsigned v) {
  static const char* const texts[] = {"ET_NONE[未知目标文件格式]", "ET_REL[可重定位文件]", "ET_EXEC[可执行文件]",
                                      "ET_DYN[共享目标文件]", "ET_CORE[Core文件(转储格式)]"};
  if (v < 5) return texts[v];
  if (v >= 0xFF00 && v <= 0xFFFF) return "特定处理器文件";
  return "未知的目标文件类型";
}

const char* machine_text(unsigned v) {
  static const char* const texts[] = {"EM_NONE[未指定]", "EM_M32[AT&T WE 32100]", "EM_SPARC[SPARC]",
                                      "EM_386[Intel 80386]", "EM_68K[Motorola 68000]", "EM_88K[Motorola 88000]",
                                      nullptr, "EM_860[Intel 80860]", "EM_MIPS[MIPS RS3000]"};
  return v < 9 && texts[v] ? texts[v] : "其他";
}

// Flag letters, appended in table order for each mask that meets the value.
struct FlagText {
  uint32_t mask;
  const char* text;
};

std::string flag_text(uint32_t value, std::span<const FlagText> flags) {
  std::string text;
  for (const FlagText& f : flags) {
    if (value & f.mask) text += f.text;
  }
  return text;
}

}  // namespace

CQmElfMngr::CQmElfMngr()
    : m_szPath{}, m_szText{}, m_ehdr{}, m_bPathSet(0), m_bLoaded(0), m_iPhnum(0), m_iShnum(0) {}

CQmElfMngr::CQmElfMngr(const CQmElfMngr& other) = default;
CQmElfMngr& CQmElfMngr::operator=(const CQmElfMngr& other) = default;

CQmElfMngr::~CQmElfMngr() { Qm_UnloadELF(); }

unsigned CQmElfMngr::Qm_LoadELF(const char* path) {
  if (m_bLoaded) Qm_UnloadELF();
  if (!path) return kNoFile;
  const std::size_t length = std::strlen(path);
  if (length < 4) return kBadElf;
  if (length >= kPathSize) return kBadParameter;
  std::memmove(m_szPath, path, length + 1);
  m_bPathSet = 1;
  return Qm_OpenELF();
}

unsigned CQmElfMngr::Qm_OpenELF() {
  if (!m_bPathSet) return kNoFile;
  if (m_bLoaded) return kAlreadyLoaded;
  detail::File file = detail::open_file(m_szPath, "rb");
  if (!file) return kOpenFailed;

  uint8_t raw[sizeof(Elf32_Ehdr)] = {};
  const std::size_t got = detail::read_at(file.get(), 0, raw, sizeof raw);
  m_ehdr = decode_ehdr(raw);
  if (got < 4 || std::memcmp(raw, "\x7F" "ELF", 4) != 0) return kBadElf;
  if (got < sizeof raw) return kBadElf;

  if (!read_records<32>(file.get(), m_ehdr.e_phoff, m_ehdr.e_phentsize, m_ehdr.e_phnum, m_vecPhdr, decode_phdr) ||
      !read_records<40>(file.get(), m_ehdr.e_shoff, m_ehdr.e_shentsize, m_ehdr.e_shnum, m_vecShdr, decode_shdr)) {
    m_vecPhdr.clear();
    m_vecShdr.clear();
    return kBadElf;
  }
  // Records closer together than a section header overlap: such a table is not one.
  if (m_ehdr.e_shnum > 0 && m_ehdr.e_shentsize < sizeof(Elf32_Shdr)) {
    m_vecPhdr.clear();
    m_vecShdr.clear();
    return kBadElf;
  }
  read_name_table(file.get());
  m_iPhnum = m_ehdr.e_phnum;
  m_iShnum = m_ehdr.e_shnum;
  m_bLoaded = 1;
  return kOk;
}

void CQmElfMngr::read_name_table(std::FILE* file) {
  m_vecShstr.clear();
  if (m_ehdr.e_shstrndx >= m_vecShdr.size()) return;
  const Elf32_Shdr& table = m_vecShdr[m_ehdr.e_shstrndx];
  struct stat st {};
  if (fstat(fileno(file), &st) != 0 || static_cast<uint64_t>(st.st_size) <= table.sh_offset) return;
  // A name that starts inside the table may run past its end, up to the longest text kept.
  const uint64_t wanted = uint64_t{table.sh_size} + (kPathSize - 1);
  const uint64_t size = std::min<uint64_t>(wanted, static_cast<uint64_t>(st.st_size) - table.sh_offset);
  m_vecShstr.resize(static_cast<std::size_t>(size));
  m_vecShstr.resize(detail::read_at(file, table.sh_offset, m_vecShstr.data(), m_vecShstr.size()));
}

unsigned CQmElfMngr::Qm_UnloadELF() {
  m_vecPhdr.clear();
  m_vecShdr.clear();
  m_vecShstr.clear();
  m_iPhnum = 0;
  m_iShnum = 0;
  m_bPathSet = 0;
  m_bLoaded = 0;
  return kOk;
}

uint32_t CQmElfMngr::getEntry() const { return m_bLoaded ? m_ehdr.e_entry : 0; }
int CQmElfMngr::getiPhnum() const { return m_bLoaded ? m_iPhnum : 0; }
int CQmElfMngr::getiShnum() const { return m_bLoaded ? m_iShnum : 0; }

unsigned CQmElfMngr::getmEhdr(Elf32_Ehdr* out) const {
  if (!m_bLoaded) return kNotLoaded;
  if (!out) return kBadParameter;
  *out = m_ehdr;
  return kOk;
}

unsigned CQmElfMngr::getmPhdr(Elf32_Phdr* out, int index) const {
  if (!m_bLoaded) return kNotLoaded;
  if (!out || index < 0 || index >= m_iPhnum) return kBadParameter;
  *out = m_vecPhdr[static_cast<std::size_t>(index)];
  return kOk;
}

unsigned CQmElfMngr::getmShdr(Elf32_Shdr* out, int index) const {
  if (!m_bLoaded) return kNotLoaded;
  if (!out || index < 0 || index >= m_iShnum) return kBadParameter;
  *out = m_vecShdr[static_cast<std::size_t>(index)];
  return kOk;
}

bool CQmElfMngr::start_text() {
  std::memset(m_szText, 0, sizeof m_szText);
  return m_bLoaded != 0;
}

void CQmElfMngr::set_text(const char* text, char* dst) {
  std::memset(m_szText, 0, sizeof m_szText);
  std::snprintf(m_szText, sizeof m_szText, "%s", text);
  if (dst) std::memmove(dst, m_szText, std::strlen(m_szText) + 1);
}

template <typename Value>
unsigned CQmElfMngr::header_text(char* dst, Value* value, uint32_t field, const char* text) {
  if (!start_text()) return kNotLoaded;
  if (value) *value = static_cast<Value>(field);
  set_text(text, dst);
  return kOk;
}

unsigned CQmElfMngr::getsEI_MAG(char* dst) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%02x '%c' '%c' '%c'", m_ehdr.e_ident[0], m_ehdr.e_ident[1],
                m_ehdr.e_ident[2], m_ehdr.e_ident[3]);
  return header_text(dst, static_cast<int*>(nullptr), 0, text);
}

unsigned CQmElfMngr::getsEI_CLASS(char* dst, int* value) {
  return header_text(dst, value, m_ehdr.e_ident[4], class_text(m_ehdr.e_ident[4]));
}

unsigned CQmElfMngr::getsEI_DATA(char* dst, int* value) {
  return header_text(dst, value, m_ehdr.e_ident[5], data_text(m_ehdr.e_ident[5]));
}

unsigned CQmElfMngr::getsEI_VERSION(char* dst, int* value) {
  return header_text(dst, value, m_ehdr.e_ident[6], version_text(m_ehdr.e_ident[6]));
}

unsigned CQmElfMngr::getsEI_PAD(char* dst, int* value) {
  char text[8];
  std::snprintf(text, sizeof text, "%d", m_ehdr.e_ident[7]);
  return header_text(dst, value, m_ehdr.e_ident[7], text);
}

unsigned CQmElfMngr::getstype(char* dst, unsigned short* value) {
  return header_text(dst, value, m_ehdr.e_type, type_text(m_ehdr.e_type));
}

unsigned CQmElfMngr::getsmachine(char* dst, unsigned short* value) {
  return header_text(dst, value, m_ehdr.e_machine, machine_text(m_ehdr.e_machine));
}

unsigned CQmElfMngr::getsversion(char* dst, uint32_t* value) {
  return header_text(dst, value, m_ehdr.e_version, version_text(m_ehdr.e_version));
}

unsigned CQmElfMngr::getsShdrName(char* dst, int index) {
  if (!start_text()) return kNotLoaded;
  if (m_ehdr.e_shstrndx >= m_iShnum || index < 0 || index >= m_iShnum) return kBadParameter;
  const uint32_t at = m_vecShdr[static_cast<std::size_t>(index)].sh_name;
  // The name ends at its NUL, at 259 characters, or at the end of the copy (the table and up to
  // 259 bytes after it, within the file), whichever comes first.
  char name[kPathSize] = {};
  if (at < m_vecShstr.size()) {
    const std::size_t got = std::min<std::size_t>(m_vecShstr.size() - at, kPathSize - 1);
    std::memcpy(name, m_vecShstr.data() + at, got);
  }
  set_text(name, dst);
  return kOk;
}

unsigned CQmElfMngr::getsp_type(char* dst, uint32_t value) {
  static const char* const texts[] = {"PT_NULL", "PT_LOAD", "PT_DYNAMIC", "PT_INTERP", "PT_NOTE", "PT_SHLIB", "PT_PHDR"};
  char text[16];
  if (value < 7) {
    set_text(texts[value], dst);
  } else {
    std::snprintf(text, sizeof text, "0x%08x", value);
    set_text(text, dst);
  }
  return kOk;
}

unsigned CQmElfMngr::getsp_flags(char* dst, uint32_t value) {
  static constexpr FlagText flags[] = {{1, "X"}, {2, "+W"}, {4, "+R"}};
  set_text(flag_text(value, flags).c_str(), dst);
  return kOk;
}

unsigned CQmElfMngr::gets_sh_type(char* dst, uint32_t value) {
  static const char* const texts[] = {"SHT_NULL", "SHT_PROGBITS", "SHT_SYMTAB", "SHT_STRTAB",
                                      "SHT_RELA", "SHT_HASH",     "SHT_DYNAMIC", "SHT_NOTE",
                                      "SHT_NOBITS", "SHT_REL",    "SHT_SHLIB",  "SHT_DYNSYM"};
  if (value < 12) set_text(texts[value], dst);
  else if ((value >> 28) == 7) set_text("SHT_PROC", dst);
  else if ((value >> 28) == 8) set_text("SHT_USER", dst);
  else set_text("未知", dst);
  return kOk;
}

unsigned CQmElfMngr::gets_sh_flags(char* dst, uint32_t value) {
  static constexpr FlagText flags[] = {{2, "A"}, {1, "+W"}, {4, "+X"}, {0xF0000000u, "+M"}};
  set_text(flag_text(value, flags).c_str(), dst);
  return kOk;
}

char* CQmElfMngr::Qm_Err2Str(unsigned code, char* dst) {
  set_text(error_text(code), dst);
  return m_szText;
}
