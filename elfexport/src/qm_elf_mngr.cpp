// CQmElfMngr: loading, header getters and display texts.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>

#include "program_file.h"
#include "qm_elf_mngr.h"

using namespace elfexport;

namespace {

// Any code without a case gets the default text.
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

// The e_ident values 0 to 2 index the table, and larger ones get the fallback text.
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
  // The processor-specific range of e_type; v comes from a 16-bit field, so the upper bound always
  // holds.
  if (v >= 0xFF00 && v <= 0xFFFF) return "特定处理器文件";
  return "未知的目标文件类型";
}

const char* machine_text(unsigned v) {
  static const char* const texts[] = {"EM_NONE[未指定]", "EM_M32[AT&T WE 32100]", "EM_SPARC[SPARC]",
                                      "EM_386[Intel 80386]", "EM_68K[Motorola 68000]", "EM_88K[Motorola 88000]",
                                      nullptr, "EM_860[Intel 80860]", "EM_MIPS[MIPS RS3000]"};
  // The null entry at index 6 falls back like values of 9 and above.
  return v < 9 && texts[v] ? texts[v] : "其他";
}

// Flag letters, appended in table order for each mask that meets the value.
struct FlagText {
  uint32_t mask;
  const char* text;
};

// Mask texts are joined in table order, giving an empty string when no bit matches. For example,
// section flags 0x6 give "A+X".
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

// Copying shares the loaded ProgramFile through m_program, so a copy reads the same open file.
CQmElfMngr::CQmElfMngr(const CQmElfMngr& other) = default;
CQmElfMngr& CQmElfMngr::operator=(const CQmElfMngr& other) = default;

CQmElfMngr::~CQmElfMngr() { Qm_UnloadELF(); }

// Any loaded file is unloaded first, so this never gives kAlreadyLoaded, and a refused path leaves
// the object with no path set. Paths under 4 characters are kBadElf, and the copy keeps the NUL,
// so a path must fit kPathSize with it.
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

// A file that fails the ELF check still leaves its header in m_ehdr and returns the file's own
// code, but m_bLoaded stays 0, so every getter refuses it.
unsigned CQmElfMngr::Qm_OpenELF() {
  if (!m_bPathSet) return kNoFile;
  if (m_bLoaded) return kAlreadyLoaded;
  // The file stays open while it is loaded: the lists and the export read this version of it.
  auto program = std::make_shared<const ProgramFile>(m_szPath);
  if (!program->IsOpen()) return kOpenFailed;
  m_ehdr = program->Header();
  if (!program->IsElf()) return program->Code();
  m_vecPhdr = program->Segments();
  m_vecShdr = program->Sections();
  m_vecShstr = program->NameTable();
  // The counts come from the header, and the index checks of the getters use them.
  m_iPhnum = m_ehdr.e_phnum;
  m_iShnum = m_ehdr.e_shnum;
  // The program and the loaded flag are set only after every copy is made.
  m_program = std::move(program);
  m_bLoaded = 1;
  return kOk;
}

// Clearing the path flag makes a later Qm_OpenELF give kNoFile. m_szPath keeps its text, and
// m_ehdr is left as it was behind the loaded flag.
unsigned CQmElfMngr::Qm_UnloadELF() {
  m_program.reset();
  m_vecPhdr.clear();
  m_vecShdr.clear();
  m_vecShstr.clear();
  m_iPhnum = 0;
  m_iShnum = 0;
  m_bPathSet = 0;
  m_bLoaded = 0;
  return kOk;
}

// Each getter gives 0 when nothing is loaded.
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

// Clears the shared text buffer before each text call, so a refused call leaves it empty.
bool CQmElfMngr::start_text() {
  std::memset(m_szText, 0, sizeof m_szText);
  return m_bLoaded != 0;
}

// The text is cut to m_szText, and dst must hold it with its NUL.
void CQmElfMngr::set_text(const char* text, char* dst) {
  std::memset(m_szText, 0, sizeof m_szText);
  std::snprintf(m_szText, sizeof m_szText, "%s", text);
  if (dst) std::memmove(dst, m_szText, std::strlen(m_szText) + 1);
}

// value is written only when loaded and non-null, cast to the caller's type, for example unsigned
// short for e_type.
template <typename Value>
unsigned CQmElfMngr::header_text(char* dst, Value* value, uint32_t field, const char* text) {
  if (!start_text()) return kNotLoaded;
  if (value) *value = static_cast<Value>(field);
  set_text(text, dst);
  return kOk;
}

// The text is built before the loaded check, and no value pointer is passed, so nothing is stored.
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

// e_shstrndx must be in range even though the bytes come from m_vecShstr.
unsigned CQmElfMngr::getsShdrName(char* dst, int index) {
  if (!start_text()) return kNotLoaded;
  if (m_ehdr.e_shstrndx >= m_iShnum || index < 0 || index >= m_iShnum) return kBadParameter;
  const uint32_t at = m_vecShdr[static_cast<std::size_t>(index)].sh_name;
  // The name ends at its NUL, at 259 characters, or at the end of the copy (the table and up to
  // 259 bytes after it, within the file), whichever comes first.
  char name[kPathSize] = {};
  // An sh_name past the table gives an empty name, and the zero-filled buffer always ends in a
  // NUL.
  if (at < m_vecShstr.size()) {
    const std::size_t got = std::min<std::size_t>(m_vecShstr.size() - at, kPathSize - 1);
    std::memcpy(name, m_vecShstr.data() + at, got);
  }
  set_text(name, dst);
  return kOk;
}

// Types 0 to 6 get names and others hex. Nothing is loaded or checked, so the result is always
// kOk.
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
  // Value 5 gives "X+R", and 6 gives "+W+R", with the leading plus when X is clear.
  static constexpr FlagText flags[] = {{1, "X"}, {2, "+W"}, {4, "+R"}};
  set_text(flag_text(value, flags).c_str(), dst);
  return kOk;
}

unsigned CQmElfMngr::gets_sh_type(char* dst, uint32_t value) {
  static const char* const texts[] = {"SHT_NULL", "SHT_PROGBITS", "SHT_SYMTAB", "SHT_STRTAB",
                                      "SHT_RELA", "SHT_HASH",     "SHT_DYNAMIC", "SHT_NOTE",
                                      "SHT_NOBITS", "SHT_REL",    "SHT_SHLIB",  "SHT_DYNSYM"};
  // Types 0 to 11 get names. Otherwise the top nibble chooses: 7 gives SHT_PROC and 8 SHT_USER.
  if (value < 12) set_text(texts[value], dst);
  else if ((value >> 28) == 7) set_text("SHT_PROC", dst);
  else if ((value >> 28) == 8) set_text("SHT_USER", dst);
  else set_text("未知", dst);
  return kOk;
}

unsigned CQmElfMngr::gets_sh_flags(char* dst, uint32_t value) {
  // Allocated comes first whatever the bit order. For example, 0x7 gives "A+W+X", 0x1 gives "+W",
  // and any top-nibble bit adds "+M".
  static constexpr FlagText flags[] = {{2, "A"}, {1, "+W"}, {4, "+X"}, {0xF0000000u, "+M"}};
  set_text(flag_text(value, flags).c_str(), dst);
  return kOk;
}

// Works loaded or not. The returned pointer is the object's buffer, overwritten by the next text
// call.
char* CQmElfMngr::Qm_Err2Str(unsigned code, char* dst) {
  set_text(error_text(code), dst);
  return m_szText;
}
