// CQmElfMngr: loading and its errors, the object's lifecycle and layout, header getters and texts.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <filesystem>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "byte_writer.h"
#include "qm_elf_mngr.h"
#include "test_files.h"

using namespace elfexport_test;
using testsupport::build_elf;
using testsupport::BuiltElf;
using testsupport::get_u32;
using testsupport::set_u16;
using testsupport::set_u32;
namespace elf = testsupport::elf;

namespace {

// Exposes the protected members, to check layout and state the way callers see the object.
class Inspect : public CQmElfMngr {
 public:
  using CQmElfMngr::m_bLoaded;
  using CQmElfMngr::m_bPathSet;
  using CQmElfMngr::m_szPath;
  using CQmElfMngr::m_szText;
  using CQmElfMngr::Qm_OpenELF;

  // Subtracts the object's start address from a member's address as char pointers, giving the
  // member's byte offset inside this object; it only means something for members of this same
  // object.
  std::size_t offset_of(const void* member) const {
    return static_cast<std::size_t>(static_cast<const char*>(member) - reinterpret_cast<const char*>(this));
  }
  // The two text buffers are arrays and decay to their first byte's address, while every other
  // member is passed by address.
  std::size_t path_at() const { return offset_of(m_szPath); }
  std::size_t text_at() const { return offset_of(m_szText); }
  std::size_t ehdr_at() const { return offset_of(&m_ehdr); }
  std::size_t path_set_at() const { return offset_of(&m_bPathSet); }
  std::size_t loaded_at() const { return offset_of(&m_bLoaded); }
  std::size_t phnum_at() const { return offset_of(&m_iPhnum); }
  std::size_t shnum_at() const { return offset_of(&m_iShnum); }
  std::size_t phdrs_at() const { return offset_of(&m_vecPhdr); }
  std::size_t shdrs_at() const { return offset_of(&m_vecShdr); }
};

TEST(LoaderLayout, MembersInTheirPublishedOrder) {
  // A vtable pointer, then the members in order with their natural alignment (x86_64).
  Inspect o;
  // Offset 8 follows the vtable pointer that the test expects first on x86_64.
  EXPECT_EQ(o.path_at(), 8u);
  // The path buffer takes 260 bytes, so the text buffer starts at 268.
  EXPECT_EQ(o.text_at(), 8u + 260);
  // Both 260-byte buffers come before the ELF header at 528, which needs no padding.
  EXPECT_EQ(o.ehdr_at(), 8u + 520);
  // An Elf32 header is 52 bytes, so the path flag sits at 580.
  EXPECT_EQ(o.path_set_at(), 8u + 520 + 52);
  // A 4-byte step from the path flag means each flag is int-sized, not a bool.
  EXPECT_EQ(o.loaded_at(), o.path_set_at() + 4);
  EXPECT_EQ(o.phnum_at(), o.path_set_at() + 8);
  EXPECT_EQ(o.shnum_at(), o.path_set_at() + 12);
  // The section count ends at 596; the vector is 8-byte aligned, so it starts at 600, not 596.
  EXPECT_EQ(o.phdrs_at(), 600u);
  EXPECT_EQ(o.shdrs_at(), 600u + sizeof(std::vector<elfexport::Elf32_Phdr>));
  // The section name table's copy and the loaded file come last.
  EXPECT_EQ(sizeof(CQmElfMngr), 648u + sizeof(std::vector<char>) + sizeof(std::shared_ptr<const elfexport::ProgramFile>));
}

TEST(LoaderLayout, ConstructorClearsPathAndTextBuffers) {
  // Construct over dirty storage, as a caller's stack would be.
  alignas(CQmElfMngr) unsigned char storage[sizeof(CQmElfMngr)];
  // Filling with 0xA5 first makes any buffer byte or flag that the constructor leaves unset show
  // up as nonzero.
  std::memset(storage, 0xA5, sizeof storage);
  // Inspect adds no data members, so storage sized for CQmElfMngr holds it.
  auto* o = new (storage) Inspect;
  for (char c : o->m_szPath) ASSERT_EQ(c, 0);
  for (char c : o->m_szText) ASSERT_EQ(c, 0);
  EXPECT_EQ(o->m_bPathSet, 0);
  EXPECT_EQ(o->m_bLoaded, 0);
  EXPECT_EQ(o->getEntry(), 0u);
  // Placement new has no matching delete, so the destructor must be called by hand before the
  // storage goes out of scope.
  o->~Inspect();
}

// Members initialize in declaration order: the directory exists before f1 is built, and both exist
// before f1 is written into it. Reordering them would use one before it is constructed.
class LoaderTest : public ::testing::Test {
 protected:
  TempDir dir;
  BuiltElf f1 = build_elf(f1_image());
  std::string f1_path = dir.write("f1.elf", f1.bytes);
};

TEST_F(LoaderTest, LoadsHeadersAndCounts) {
  CQmElfMngr elf;
  ASSERT_EQ(elf.Qm_LoadELF(f1_path.c_str()), elfexport::kOk);
  EXPECT_EQ(elf.getEntry(), 0x10000000u);
  EXPECT_EQ(elf.getiPhnum(), 1);
  EXPECT_EQ(elf.getiShnum(), 5);

  elfexport::Elf32_Ehdr h{};
  ASSERT_EQ(elf.getmEhdr(&h), elfexport::kOk);
  // Magic, then class 1 (32-bit), data 1 (little-endian) and version 1, as the ELF standard
  // numbers them.
  EXPECT_EQ(0, std::memcmp(h.e_ident, "\x7F" "ELF\x01\x01\x01", 7));
  EXPECT_EQ(h.e_machine, elf::EM_ARC_COMPACT);
  EXPECT_EQ(h.e_shoff, f1.shoff);
  // Index 4 is the section whose name is ".shstrtab" in the SectionNames test.
  EXPECT_EQ(h.e_shstrndx, 4);

  elfexport::Elf32_Phdr p{};
  ASSERT_EQ(elf.getmPhdr(&p, 0), elfexport::kOk);
  EXPECT_EQ(p.p_type, elf::PT_LOAD);
  EXPECT_EQ(p.p_offset, 0x100u);
  EXPECT_EQ(p.p_filesz, 0x130u);
  EXPECT_EQ(p.p_flags, elf::PF_R | elf::PF_X);

  elfexport::Elf32_Shdr s{};
  // Section 2 is ".rodata"; its address and offset come from the image that f1_image describes.
  ASSERT_EQ(elf.getmShdr(&s, 2), elfexport::kOk);
  EXPECT_EQ(s.sh_addr, 0x10000110u);
  EXPECT_EQ(s.sh_offset, 0x210u);
  EXPECT_EQ(s.sh_size, 0x20u);
}

TEST_F(LoaderTest, HeaderGettersRefuseBadArguments) {
  CQmElfMngr elf;
  elfexport::Elf32_Phdr p{};
  elfexport::Elf32_Shdr s{};
  // Before any load, the not-loaded code is returned even though index 0 would also be out of
  // range for a count of zero.
  EXPECT_EQ(elf.getmPhdr(&p, 0), elfexport::kNotLoaded);
  ASSERT_EQ(elf.Qm_LoadELF(f1_path.c_str()), elfexport::kOk);
  EXPECT_EQ(elf.getmEhdr(nullptr), elfexport::kBadParameter);
  EXPECT_EQ(elf.getmPhdr(nullptr, 0), elfexport::kBadParameter);
  // Valid indices run from 0 to count minus 1, so -1 and the count itself (1 here, 5 for sections)
  // are refused. The last section, index 4, is accepted.
  EXPECT_EQ(elf.getmPhdr(&p, -1), elfexport::kBadParameter);
  EXPECT_EQ(elf.getmPhdr(&p, 1), elfexport::kBadParameter);
  EXPECT_EQ(elf.getmShdr(&s, 5), elfexport::kBadParameter);
  EXPECT_EQ(elf.getmShdr(&s, 4), elfexport::kOk);
}

TEST_F(LoaderTest, LoadUnloadLoadAnotherFile) {
  // f2 differs from f1 in three visible ways: a new entry point, one section fewer (5 becomes 4)
  // and a second segment (1 becomes 2). Each is checked after loading.
  testsupport::ElfImage f2_image = f1_image();
  f2_image.entry = 0x20000040;
  f2_image.sections.pop_back();
  // A read-only segment with no file bytes at offset 0 shows that an empty segment still loads.
  f2_image.segments.push_back({.flags = elf::PF_R, .vaddr = 0x30000000, .offset = 0, .filesz = 0});
  const std::string f2_path = dir.write("f2.elf", build_elf(f2_image).bytes);

  Inspect elf;
  ASSERT_EQ(elf.Qm_LoadELF(f1_path.c_str()), elfexport::kOk);
  // Unloading clears the entry and counts, and the header, text and section-list calls all return
  // the not-loaded code afterward.
  EXPECT_EQ(elf.Qm_UnloadELF(), elfexport::kOk);
  EXPECT_EQ(elf.getEntry(), 0u);
  EXPECT_EQ(elf.getiPhnum(), 0);
  EXPECT_EQ(elf.getiShnum(), 0);
  elfexport::Elf32_Ehdr h{};
  EXPECT_EQ(elf.getmEhdr(&h), elfexport::kNotLoaded);
  char text[260];
  EXPECT_EQ(elf.getsEI_MAG(text), elfexport::kNotLoaded);
  unsigned count = 0;
  EXPECT_EQ(elf.Qm_GetAllSections(nullptr, &count, 0), elfexport::kNotLoaded);
  // The path buffer keeps the old path, but the path flag goes back to 0.
  EXPECT_STREQ(elf.m_szPath, f1_path.c_str());  // the path stays
  EXPECT_EQ(elf.m_bPathSet, 0);

  ASSERT_EQ(elf.Qm_LoadELF(f2_path.c_str()), elfexport::kOk);
  EXPECT_EQ(elf.getEntry(), 0x20000040u);
  EXPECT_EQ(elf.getiPhnum(), 2);
  EXPECT_EQ(elf.getiShnum(), 4);

  // Loading over a loaded file unloads it first.
  ASSERT_EQ(elf.Qm_LoadELF(f1_path.c_str()), elfexport::kOk);
  // Reloading f1 over the loaded f2 gives f1's values back, so nothing from f2 is left behind.
  EXPECT_EQ(elf.getEntry(), 0x10000000u);
  EXPECT_EQ(elf.getiPhnum(), 1);
  EXPECT_EQ(elf.getiShnum(), 5);
}

TEST_F(LoaderTest, OpenRefusesWhenLoadedOrWithoutPath) {
  Inspect elf;
  // With no path stored, opening returns the no-file code before any file access.
  EXPECT_EQ(elf.Qm_OpenELF(), elfexport::kNoFile);
  ASSERT_EQ(elf.Qm_LoadELF(f1_path.c_str()), elfexport::kOk);
  // While loaded, opening is refused, and the loaded state stays as it was: five sections are
  // still reported.
  EXPECT_EQ(elf.Qm_OpenELF(), elfexport::kAlreadyLoaded);
  EXPECT_EQ(elf.getiShnum(), 5);
}

TEST_F(LoaderTest, CopiesAreIndependent) {
  CQmElfMngr elf;
  ASSERT_EQ(elf.Qm_LoadELF(f1_path.c_str()), elfexport::kOk);
  CQmElfMngr copy(elf);
  CQmElfMngr assigned;
  assigned = elf;
  // The copy and the assigned object still answer after the original unloads, header and section
  // names included. Neither one depends on the original's loaded state.
  elf.Qm_UnloadELF();
  for (CQmElfMngr* o : {&copy, &assigned}) {
    EXPECT_EQ(o->getEntry(), 0x10000000u);
    elfexport::Elf32_Shdr s{};
    ASSERT_EQ(o->getmShdr(&s, 1), elfexport::kOk);
    EXPECT_EQ(s.sh_size, 0x100u);
    char name[260];
    ASSERT_EQ(o->getsShdrName(name, 1), elfexport::kOk);
    EXPECT_STREQ(name, ".text");
  }
}

TEST_F(LoaderTest, LoadErrors) {
  // Two hundred bytes starting with "MZ" rule out shortness as the reason for refusal: only the
  // missing ELF magic remains.
  std::vector<uint8_t> mz(200, 0);
  mz[0] = 'M';
  mz[1] = 'Z';
  // Forty bytes is shorter than the 52-byte Elf32 header.
  std::vector<uint8_t> short_header(f1.bytes.begin(), f1.bytes.begin() + 40);
  // Two program headers from 40 bytes before the end: the second one is cut off.
  std::vector<uint8_t> cut_phdrs(f1.bytes);
  // Each Elf32 program header is 32 bytes. From 40 bytes before the end, the first one fits, but
  // the second would need 64.
  set_u32(cut_phdrs, elf::kPhoff, static_cast<uint32_t>(cut_phdrs.size() - 40));
  set_u16(cut_phdrs, elf::kPhnum, 2);
  // Dropping the final byte cuts the last section header, which this image places at the end of
  // the file.
  std::vector<uint8_t> cut_shdrs(f1.bytes.begin(), f1.bytes.end() - 1);

  // The 259-character path still fits a 260-byte buffer with its NUL; the 260-character one does
  // not.
  const std::string at_limit = long_path(dir, 259, ".elf");
  const std::string too_long = long_path(dir, 260, ".elf");
  // These checks guard the helper, so a wrong length cannot make the two boundary cases pass by
  // accident.
  ASSERT_EQ(at_limit.size(), 259u);
  ASSERT_EQ(too_long.size(), 260u);

  // path_set is the value expected in m_bPathSet after the failed load. It is 0 for a null path, a
  // three-character path and an over-long path, and 1 for every case that stores the path before
  // failing.
  struct Case {
    const char* what;
    std::string path;
    bool null = false;
    unsigned code;
    int path_set;
  };
  const Case cases[] = {
      {"null path", "", true, elfexport::kNoFile, 0},
      {"three characters", "a.e", false, elfexport::kBadElf, 0},
      {"missing file", dir.file("missing.elf"), false, elfexport::kOpenFailed, 1},
      {"a folder", dir.path(), false, elfexport::kOpenFailed, 1},
      {"no ELF magic", dir.write("mz.exe", mz), false, elfexport::kBadElf, 1},
      {"empty file", dir.write("empty.elf", {}), false, elfexport::kBadElf, 1},
      {"header cut off", dir.write("short.elf", short_header), false, elfexport::kBadElf, 1},
      {"program headers cut off", dir.write("phdrs.elf", cut_phdrs), false, elfexport::kBadElf, 1},
      {"section headers cut off", dir.write("shdrs.elf", cut_shdrs), false, elfexport::kBadElf, 1},
      {"259 characters, missing", at_limit, false, elfexport::kOpenFailed, 1},
      {"260 characters", too_long, false, elfexport::kBadParameter, 0},
  };
  // A fresh object per case keeps earlier failures from leaking into later expectations.
  for (const Case& c : cases) {
    Inspect elf;
    // The null case passes nullptr itself rather than the empty string held in path.
    EXPECT_EQ(elf.Qm_LoadELF(c.null ? nullptr : c.path.c_str()), c.code) << c.what;
    EXPECT_EQ(elf.m_bLoaded, 0) << c.what;
    EXPECT_EQ(elf.m_bPathSet, c.path_set) << c.what;
    EXPECT_EQ(elf.getiPhnum(), 0) << c.what;
    EXPECT_EQ(elf.getiShnum(), 0) << c.what;
    // A stored path must match exactly; a refused one must leave the buffer empty as the
    // constructor left it.
    if (c.path_set) EXPECT_EQ(std::string(elf.m_szPath), c.path) << c.what;
    else EXPECT_STREQ(elf.m_szPath, "") << c.what;
  }

  // A failed load of a loaded object leaves it empty.
  Inspect elf;
  ASSERT_EQ(elf.Qm_LoadELF(f1_path.c_str()), elfexport::kOk);
  // A failed load over a loaded object returns the error and leaves the object with no sections
  // and a zero entry.
  EXPECT_EQ(elf.Qm_LoadELF(dir.file("mz.exe").c_str()), elfexport::kBadElf);
  EXPECT_EQ(elf.getiShnum(), 0);
  EXPECT_EQ(elf.getEntry(), 0u);
}

// A pipe or a device named as the ELF file cannot be opened for reading, and never holds the
// caller: a pipe without a writer, one whose writer never writes, and one that gives the bytes of
// a whole ELF file are all refused in time.
TEST_F(LoaderTest, APipeOrDeviceAsTheElfFileIsRefusedWithoutWaiting) {
  // Three FIFOs cover a pipe with no writer, one whose writer stays silent, and one that already
  // holds a whole ELF file.
  const std::string lonely = dir.file("lonely.elf"), silent = dir.file("silent.elf"), full = dir.file("full.elf");
  for (const std::string& path : {lonely, silent, full}) ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  // Opening the read end with O_NONBLOCK succeeds at once. That lets the plain O_WRONLY open on
  // the next line return, since POSIX blocks a FIFO write open until a reader exists.
  const int silent_reader = open(silent.c_str(), O_RDONLY | O_NONBLOCK);
  const int silent_writer = open(silent.c_str(), O_WRONLY);
  const int full_reader = open(full.c_str(), O_RDONLY | O_NONBLOCK);
  const int full_writer = open(full.c_str(), O_WRONLY);
  // The whole of f1 must be written with no one draining the pipe, so the full FIFO really holds a
  // complete ELF file when loaded.
  ASSERT_EQ(write(full_writer, f1.bytes.data(), f1.bytes.size()), static_cast<ssize_t>(f1.bytes.size()));
  // /dev/zero is a character device that never ends, so reading it to the end would never finish.
  for (const std::string& path : {lonely, silent, full, std::string("/dev/zero")}) {
    // Each load runs in a child process, so a load that blocks ends only that child.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // SIGALRM's default action kills the child after five seconds, turning a hang into a failed
      // wait status instead of a stuck test.
      alarm(5);
      Inspect elf;
      // _exit skips the atexit and test-framework handlers inherited from the parent. The child
      // exits 0 only on the open-failed code with the path stored and nothing loaded.
      _exit(elf.Qm_LoadELF(path.c_str()) == elfexport::kOpenFailed && elf.m_bPathSet == 1 && elf.m_bLoaded == 0 ? 0
                                                                                                             : 1);
    }
    int status = 0;
    // A child killed by the alarm is not WIFEXITED, so it fails the next check.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << path;
  }
  // The descriptors stay open until every child has run, so the silent and full FIFOs keep their
  // writers throughout.
  for (const int fd : {silent_reader, silent_writer, full_reader, full_writer}) close(fd);
}

TEST_F(LoaderTest, HeaderTexts) {
  struct Case {
    std::size_t field;  // byte offset in the ELF header to patch
    unsigned width;     // 1 or 2 bytes, or 4
    uint32_t value;
    const char* text;
  };
  using Getter = std::function<unsigned(CQmElfMngr&, char*, uint32_t*)>;
  // Adapts a getter whose value is an int or an unsigned short to one table column.
  const auto getter = []<typename Value>(unsigned (CQmElfMngr::*f)(char*, Value*)) {
    // The value is pre-set to 0xBEEF, cut to the getter's type, so a getter that never writes it
    // fails the value check. The value is then widened to uint32_t for the shared table column.
    return Getter([f](CQmElfMngr& o, char* dst, uint32_t* v) {
      Value value = static_cast<Value>(0xBEEF);
      const unsigned r = (o.*f)(dst, &value);
      *v = static_cast<uint32_t>(value);
      return r;
    });
  };
  // getsversion already takes a uint32_t pointer, so it needs no adapter.
  const Getter version = [](CQmElfMngr& o, char* dst, uint32_t* v) { return o.getsversion(dst, v); };

  struct Table {
    const char* getter;
    Getter call;
    std::vector<Case> cases;
  };
  // Offsets 4 to 7 are e_ident bytes, 16 is e_type, 18 is e_machine and 20 is e_version in the
  // Elf32 header. Values outside the named ones test the fallback texts, and e_type from 0xFF00 to
  // 0xFFFF gets the processor-specific text.
  const Table tables[] = {
      {"getsEI_CLASS", getter(&CQmElfMngr::getsEI_CLASS),
       {{4, 1, 0, "ELFCLASSNONE[非法类别]"}, {4, 1, 1, "ELFCLASS32[32位目标]"},
        {4, 1, 2, "ELFCLASS64[64位目标]"}, {4, 1, 3, "未知类别"}, {4, 1, 255, "未知类别"}}},
      {"getsEI_DATA", getter(&CQmElfMngr::getsEI_DATA),
       {{5, 1, 0, "ELFDATANONE[非法数据编码]"}, {5, 1, 1, "ELFDATA2LSB[低位在前]"},
        {5, 1, 2, "ELFDATA2MSB[高位在前]"}, {5, 1, 3, "未知数据编码"}}},
      {"getsEI_VERSION", getter(&CQmElfMngr::getsEI_VERSION),
       {{6, 1, 0, "EV_NONE[非法版本]"}, {6, 1, 1, "EV_CURRENT[当前版本]"}, {6, 1, 2, "未知版本"}}},
      {"getsEI_PAD", getter(&CQmElfMngr::getsEI_PAD), {{7, 1, 0, "0"}, {7, 1, 200, "200"}}},
      {"getstype", getter(&CQmElfMngr::getstype),
       {{16, 2, 0, "ET_NONE[未知目标文件格式]"}, {16, 2, 1, "ET_REL[可重定位文件]"},
        {16, 2, 2, "ET_EXEC[可执行文件]"}, {16, 2, 3, "ET_DYN[共享目标文件]"},
        {16, 2, 4, "ET_CORE[Core文件(转储格式)]"}, {16, 2, 5, "未知的目标文件类型"},
        {16, 2, 0xFEFF, "未知的目标文件类型"}, {16, 2, 0xFF00, "特定处理器文件"}, {16, 2, 0xFFFF, "特定处理器文件"}}},
      {"getsmachine", getter(&CQmElfMngr::getsmachine),
       {{18, 2, 0, "EM_NONE[未指定]"}, {18, 2, 1, "EM_M32[AT&T WE 32100]"}, {18, 2, 2, "EM_SPARC[SPARC]"},
        {18, 2, 3, "EM_386[Intel 80386]"}, {18, 2, 4, "EM_68K[Motorola 68000]"},
        {18, 2, 5, "EM_88K[Motorola 88000]"}, {18, 2, 6, "其他"}, {18, 2, 7, "EM_860[Intel 80860]"},
        {18, 2, 8, "EM_MIPS[MIPS RS3000]"}, {18, 2, 9, "其他"}, {18, 2, 93, "其他"}}},
      {"getsversion", version,
       {{20, 4, 0, "EV_NONE[非法版本]"}, {20, 4, 1, "EV_CURRENT[当前版本]"}, {20, 4, 0x100, "未知版本"}}},
  };
  // Each case patches a fresh copy of f1 and loads it, so one patch never carries into the next.
  // All cases overwrite the same file name.
  for (const Table& t : tables) {
    for (const Case& c : t.cases) {
      std::vector<uint8_t> bytes = f1.bytes;
      if (c.width == 1) bytes[c.field] = static_cast<uint8_t>(c.value);
      else if (c.width == 2) set_u16(bytes, c.field, static_cast<uint16_t>(c.value));
      else set_u32(bytes, c.field, c.value);
      CQmElfMngr elf;
      ASSERT_EQ(elf.Qm_LoadELF(dir.write("texts.elf", bytes).c_str()), elfexport::kOk);
      char dst[260];
      // Filling with 'x' makes a missing NUL terminator show up as a string mismatch.
      std::memset(dst, 'x', sizeof dst);
      uint32_t value = 0xDEAD;
      EXPECT_EQ(t.call(elf, dst, &value), elfexport::kOk) << t.getter << " " << c.value;
      EXPECT_STREQ(dst, c.text) << t.getter << " " << c.value;
      EXPECT_EQ(value, c.value) << t.getter;
      // The value pointer and the destination may be null; the text stays in the object.
      EXPECT_EQ(t.call(elf, nullptr, &value), elfexport::kOk);
      EXPECT_STREQ(elf.Qm_Err2Str(0, nullptr), "成功");
    }
  }
  CQmElfMngr elf;
  ASSERT_EQ(elf.Qm_LoadELF(f1_path.c_str()), elfexport::kOk);
  char dst[260];
  // The magic is shown as its first byte in hex and the three letters quoted.
  EXPECT_EQ(elf.getsEI_MAG(dst), elfexport::kOk);
  EXPECT_STREQ(dst, "0x7f 'E' 'L' 'F'");
  // A null value pointer is accepted.
  EXPECT_EQ(elf.getsEI_CLASS(dst, nullptr), elfexport::kOk);
  EXPECT_EQ(elf.getstype(dst, nullptr), elfexport::kOk);
  EXPECT_STREQ(dst, "ET_EXEC[可执行文件]");

  // Every header-text getter on a never-loaded object returns the not-loaded code.
  CQmElfMngr empty;
  for (const Table& t : tables) {
    uint32_t value = 0;
    EXPECT_EQ(t.call(empty, dst, &value), elfexport::kNotLoaded) << t.getter;
  }
}

TEST(LoaderTexts, ValueTexts) {
  struct Case {
    // These getters take the value directly rather than reading it from a loaded file. Unknown
    // segment types print as eight lowercase hex digits.
    unsigned (CQmElfMngr::*call)(char*, uint32_t);
    uint32_t value;
    const char* text;
  };
  // Segment flags print X, W, R in that order, with W and R always prefixed by '+', and bits above
  // 4 ignored. Section flags print A, +W, +X, +M, where bits 28 and 31 both give +M and bits 3 to
  // 27 give nothing. SHT_PROC covers 0x70000000 to 0x7FFFFFFF and SHT_USER covers 0x80000000 to
  // 0x8FFFFFFF.
  const Case cases[] = {
      {&CQmElfMngr::getsp_type, 0, "PT_NULL"},       {&CQmElfMngr::getsp_type, 1, "PT_LOAD"},
      {&CQmElfMngr::getsp_type, 2, "PT_DYNAMIC"},    {&CQmElfMngr::getsp_type, 3, "PT_INTERP"},
      {&CQmElfMngr::getsp_type, 4, "PT_NOTE"},       {&CQmElfMngr::getsp_type, 5, "PT_SHLIB"},
      {&CQmElfMngr::getsp_type, 6, "PT_PHDR"},       {&CQmElfMngr::getsp_type, 7, "0x00000007"},
      {&CQmElfMngr::getsp_type, 0x6474E551, "0x6474e551"},
      {&CQmElfMngr::getsp_flags, 0, ""},             {&CQmElfMngr::getsp_flags, 1, "X"},
      {&CQmElfMngr::getsp_flags, 2, "+W"},           {&CQmElfMngr::getsp_flags, 4, "+R"},
      {&CQmElfMngr::getsp_flags, 5, "X+R"},          {&CQmElfMngr::getsp_flags, 6, "+W+R"},
      {&CQmElfMngr::getsp_flags, 7, "X+W+R"},        {&CQmElfMngr::getsp_flags, 8, ""},
      {&CQmElfMngr::gets_sh_type, 0, "SHT_NULL"},    {&CQmElfMngr::gets_sh_type, 1, "SHT_PROGBITS"},
      {&CQmElfMngr::gets_sh_type, 2, "SHT_SYMTAB"},  {&CQmElfMngr::gets_sh_type, 3, "SHT_STRTAB"},
      {&CQmElfMngr::gets_sh_type, 4, "SHT_RELA"},    {&CQmElfMngr::gets_sh_type, 5, "SHT_HASH"},
      {&CQmElfMngr::gets_sh_type, 6, "SHT_DYNAMIC"}, {&CQmElfMngr::gets_sh_type, 7, "SHT_NOTE"},
      {&CQmElfMngr::gets_sh_type, 8, "SHT_NOBITS"},  {&CQmElfMngr::gets_sh_type, 9, "SHT_REL"},
      {&CQmElfMngr::gets_sh_type, 10, "SHT_SHLIB"},  {&CQmElfMngr::gets_sh_type, 11, "SHT_DYNSYM"},
      {&CQmElfMngr::gets_sh_type, 12, "未知"},       {&CQmElfMngr::gets_sh_type, 0x70000003, "SHT_PROC"},
      {&CQmElfMngr::gets_sh_type, 0x7FFFFFFF, "SHT_PROC"}, {&CQmElfMngr::gets_sh_type, 0x80000000, "SHT_USER"},
      {&CQmElfMngr::gets_sh_type, 0x8FFFFFFF, "SHT_USER"}, {&CQmElfMngr::gets_sh_type, 0x60000000, "未知"},
      {&CQmElfMngr::gets_sh_type, 0x90000000, "未知"},
      {&CQmElfMngr::gets_sh_flags, 0, ""},           {&CQmElfMngr::gets_sh_flags, 1, "+W"},
      {&CQmElfMngr::gets_sh_flags, 2, "A"},          {&CQmElfMngr::gets_sh_flags, 3, "A+W"},
      {&CQmElfMngr::gets_sh_flags, 6, "A+X"},        {&CQmElfMngr::gets_sh_flags, 7, "A+W+X"},
      {&CQmElfMngr::gets_sh_flags, 0x10000006, "A+X+M"}, {&CQmElfMngr::gets_sh_flags, 0x80000000, "+M"},
      {&CQmElfMngr::gets_sh_flags, 0x0FFFFFF8, ""},
  };
  CQmElfMngr elf;  // nothing loaded: these texts need no file
  for (const Case& c : cases) {
    char dst[260];
    std::memset(dst, 'x', sizeof dst);
    // Each text is written to the caller's buffer and to the object's own text buffer.
    EXPECT_EQ((elf.*c.call)(dst, c.value), elfexport::kOk) << c.value;
    EXPECT_STREQ(dst, c.text) << c.value;
    EXPECT_STREQ(elf.Qm_Err2Str(0, nullptr), "成功");  // also proves m_szText was rewritten
    // A null destination still returns success.
    EXPECT_EQ((elf.*c.call)(nullptr, c.value), elfexport::kOk);
  }
}

TEST(LoaderTexts, ErrorTexts) {
  // Codes with no text of their own, here 1, 18, 36 and 0xFFFFFFFF, share one fallback text. 4095
  // has a different text.
  const std::pair<unsigned, const char*> cases[] = {
      {0, "成功"},
      {16, "文件已解析，请先卸载老ELF再解析新文件"},
      {17, "未加载ELF"},
      {19, "无可用段"},
      {33, "空文件"},
      {34, "不合法ELF文件"},
      {35, "打开文件失败"},
      {36, "未知错误码"},
      {48, "参数错误"},
      {4095, "未知错误"},
      {1, "未知错误码"},
      {18, "未知错误码"},
      {0xFFFFFFFF, "未知错误码"},
  };
  for (const auto& [code, text] : cases) {
    CQmElfMngr elf;
    char dst[260];
    char* result = elf.Qm_Err2Str(code, dst);
    EXPECT_STREQ(dst, text) << code;
    EXPECT_STREQ(result, text) << code;
    EXPECT_NE(result, dst);  // the object's own text buffer
    // With a null destination, the text is still produced and returned from the object's buffer.
    EXPECT_STREQ(elf.Qm_Err2Str(code, nullptr), text);

    char buffer[260];
    // The free function returns the caller's buffer itself after filling it.
    EXPECT_EQ(Pz_Err2Str(static_cast<int>(code), buffer), buffer);
    EXPECT_STREQ(buffer, text) << code;
  }
  // Given no buffer, it returns nullptr rather than a text.
  EXPECT_EQ(Pz_Err2Str(34, nullptr), nullptr);
}

TEST_F(LoaderTest, SectionNames) {
  CQmElfMngr elf;
  char dst[260];
  // Without a loaded file, the name lookup returns the not-loaded code.
  EXPECT_EQ(elf.getsShdrName(dst, 1), elfexport::kNotLoaded);
  ASSERT_EQ(elf.Qm_LoadELF(f1_path.c_str()), elfexport::kOk);
  // Section 0 is the null section, and its name is empty.
  const char* names[] = {"", ".text", ".rodata", ".data", ".shstrtab"};
  for (int k = 0; k < 5; ++k) {
    ASSERT_EQ(elf.getsShdrName(dst, k), elfexport::kOk);
    EXPECT_STREQ(dst, names[k]);
  }
  EXPECT_EQ(elf.getsShdrName(dst, 5), elfexport::kBadParameter);
  EXPECT_EQ(elf.getsShdrName(dst, -1), elfexport::kBadParameter);

  // A name table index past the section count.
  std::vector<uint8_t> bytes = f1.bytes;
  // Setting the name table index to 5 equals the section count. The load still succeeds, but every
  // name lookup is refused.
  set_u16(bytes, elf::kShstrndx, 5);
  ASSERT_EQ(elf.Qm_LoadELF(dir.write("strndx.elf", bytes).c_str()), elfexport::kOk);
  EXPECT_EQ(elf.getsShdrName(dst, 1), elfexport::kBadParameter);

  // The names were read at load: they outlive the file.
  ASSERT_EQ(elf.Qm_LoadELF(dir.write("gone.elf", f1.bytes).c_str()), elfexport::kOk);
  // Removing the file after loading does not affect lookups, because the names were copied when
  // the file loaded.
  std::filesystem::remove(dir.file("gone.elf"));
  ASSERT_EQ(elf.getsShdrName(dst, 1), elfexport::kOk);
  EXPECT_STREQ(dst, ".text");

  // A name offset past the table and its overhang gives an empty name.
  bytes = f1.bytes;
  // A name offset far beyond the table yields an empty name, not an error.
  set_u32(bytes, f1.section_header(2) + elf::kShName, 0x7FFFFFFF);
  ASSERT_EQ(elf.Qm_LoadELF(dir.write("far.elf", bytes).c_str()), elfexport::kOk);
  ASSERT_EQ(elf.getsShdrName(dst, 2), elfexport::kOk);
  EXPECT_STREQ(dst, "");
}

TEST_F(LoaderTest, OverlappingSectionHeadersAreRefused) {
  // Found by fuzzing: a header alone with e_shentsize 0 and 57,344 sections loaded, and every
  // list then read the same 40 bytes 57,344 times.
  std::vector<uint8_t> header(f1.bytes.begin(), f1.bytes.begin() + elf::kEhdrSize);
  set_u32(header, elf::kPhoff, 0);
  set_u16(header, elf::kPhnum, 0);
  set_u32(header, elf::kShoff, 0);
  // An entry size of 0 with 57,344 entries is refused, and the section count stays 0.
  set_u16(header, elf::kShentsize, 0);
  set_u16(header, elf::kShnum, 57344);
  CQmElfMngr elf;
  EXPECT_EQ(elf.Qm_LoadELF(dir.write("shentsize0.elf", header).c_str()), elfexport::kBadElf);
  EXPECT_EQ(elf.getiShnum(), 0);

  struct Case {
    uint16_t entsize, count;
    unsigned code;
  };
  // An entry size of 39 is below the 40-byte Elf32 section header and is refused. Zero entries of
  // size 0 load, and larger 48-byte entries also load.
  for (const Case c : {Case{39, 5, elfexport::kBadElf}, Case{0, 0, elfexport::kOk}, Case{40, 5, elfexport::kOk},
                       Case{48, 1, elfexport::kOk}}) {
    std::vector<uint8_t> bytes = f1.bytes;
    set_u16(bytes, elf::kShentsize, c.entsize);
    set_u16(bytes, elf::kShnum, c.count);
    // With fewer than five sections, the name table index goes to 0 so it stays within the reduced
    // count.
    if (c.count < 5) set_u16(bytes, elf::kShstrndx, 0);
    EXPECT_EQ(elf.Qm_LoadELF(dir.write("entsize.elf", bytes).c_str()), c.code) << c.entsize << " " << c.count;
    // A successful load reports exactly the patched count; a refused one reports 0.
    EXPECT_EQ(elf.getiShnum(), c.code == elfexport::kOk ? c.count : 0);
  }
}

TEST_F(LoaderTest, SectionNamesAreBounded) {
  testsupport::ElfImage image = f1_image();
  // sections[0] of the image is section 1, since index 0 is the null section.
  image.sections[0].name = std::string(300, 'L');
  image.sections[1].name = std::string(40, 'R');
  BuiltElf built = build_elf(image);
  // Section 3 gets a name that runs to the end of the file without a NUL.
  const uint32_t table = built.section_offsets[4];
  // The two appended bytes end the file with no NUL. The offset size minus 2 minus table points at
  // the 'x'.
  built.bytes.push_back('x');
  built.bytes.push_back('y');
  set_u32(built.bytes, built.section_header(3) + elf::kShName,
          static_cast<uint32_t>(built.bytes.size() - 2 - table));

  CQmElfMngr elf;
  ASSERT_EQ(elf.Qm_LoadELF(dir.write("names.elf", built.bytes).c_str()), elfexport::kOk);
  char dst[260];
  ASSERT_EQ(elf.getsShdrName(dst, 1), elfexport::kOk);
  // A 300-character name is cut to 259 characters plus the NUL in the 260-byte buffer.
  EXPECT_EQ(std::string(dst), std::string(259, 'L'));
  ASSERT_EQ(elf.getsShdrName(dst, 2), elfexport::kOk);
  EXPECT_EQ(std::string(dst), std::string(40, 'R'));
  ASSERT_EQ(elf.getsShdrName(dst, 3), elfexport::kOk);
  // A name that runs to the end of the file stops at the file's last byte.
  EXPECT_STREQ(dst, "xy");

  // The list records keep 31 characters and the NUL.
  unsigned count = 0;
  // A null record array only asks for the count; the second call then fills that many records,
  // indexed like the sections.
  ASSERT_EQ(elf.Qm_GetAllSections(nullptr, &count, 0), elfexport::kOk);
  std::vector<_NameSections> records(count);
  ASSERT_EQ(elf.Qm_GetAllSections(records.data(), &count, 0), elfexport::kOk);
  EXPECT_EQ(std::string(records[1].name), std::string(31, 'L'));
  EXPECT_EQ(std::string(records[2].name), std::string(31, 'R'));
  EXPECT_STREQ(records[3].name, "xy");
}

}  // namespace
