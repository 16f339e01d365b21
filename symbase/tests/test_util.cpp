/*
 * Gives the SymBase tests a per-test scratch folder under the system temp directory, byte-exact
 * file writes and reads, and ways to pull text out of an exception by having it write its error
 * stack to a temporary file. FakeTarget stands in for a debug target. Its memory is a sparse byte
 * map filled by Put or LoadProgram. Its static Read and Write callbacks recover the object from
 * the opaque param pointer, log each call, and serve space 1 from 32 registers and every other
 * space from memory. QueryMember turns a path into linked records with MemberPath and hands them,
 * with FakeTarget::Read, to CVariable::QueryMember, filling a '#'-prefilled MemberAnswer.
 */
#include "test_util.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "arc_fixture.h"

namespace symtest {

namespace fs = std::filesystem;

void ScratchTest::SetUp() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  // The name joins the process id with the suite and test names, so separate test processes and
  // separate tests never share a folder.
  dir_ = fs::temp_directory_path() /
         ("symbase_" + std::to_string(::getpid()) + "_" + info->test_suite_name() + "_" + info->name());
  // Removing first clears anything left by an earlier run with the same process id and test, so
  // each test starts from an empty folder.
  fs::remove_all(dir_);
  fs::create_directories(dir_);
}

void ScratchTest::TearDown() { fs::remove_all(dir_); }

// An existing file of that name is truncated. A file that cannot be opened is not reported, and
// the path is returned either way.
std::string ScratchTest::WriteFile(const std::string& name, const std::vector<uint8_t>& bytes) const {
  const std::string path = PathOf(name);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return path;
}

std::string ReadText(const std::string& path) {
  // Binary mode keeps line endings exactly as written; a file that cannot be opened yields no
  // text.
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string ErrStack(const CBaseException& e) {
  // The file name holds only the process id, so two calls in one process reuse the same file; it
  // is removed right after reading.
  const fs::path path = fs::temp_directory_path() / ("symbase_errstack_" + std::to_string(::getpid()) + ".exp");
  e.OutputErrStack(path.string());
  std::string text = ReadText(path.string());
  fs::remove(path);
  return text;
}

std::string ErrMessage(const CBaseException& e) {
  const std::string text = ErrStack(e);
  const std::string head = text.substr(0, text.find('\n'));
  // The message is what follows the third tab of the head line: for
  // "src.cpp\t12\t2\t::CopyFile(...)" the result is "::CopyFile(...)". The line is file, line,
  // code, then message.
  return head.substr(head.find('\t', head.find('\t', head.find('\t') + 1) + 1) + 1);
}

int SourceLine(const std::string& relative_path, const std::string& text) {
  // Paths resolve against TOOLKIT_SOURCE_DIR when it is set, else the current directory; an
  // unreadable file matches no line.
  const char* root = std::getenv("TOOLKIT_SOURCE_DIR");
  std::ifstream in(std::string(root != nullptr ? root : ".") + "/" + relative_path);
  std::string line;
  for (int n = 1; std::getline(in, line); ++n)
    if (line.find(text) != std::string::npos) return n;
  // A non-fatal failure plus 0 lets the calling test go on and report its own mismatches.
  ADD_FAILURE() << "no line with " << text << " in " << relative_path;
  return 0;
}

void FakeTarget::Put(uint32_t address, const std::vector<uint8_t>& bytes) {
  // The uint32_t sum wraps addresses modulo 2^32, and a later Put overwrites earlier bytes at the
  // same address.
  for (std::size_t i = 0; i < bytes.size(); ++i) memory[address + static_cast<uint32_t>(i)] = bytes[i];
}

void FakeTarget::PutU32(uint32_t address, uint32_t value) {
  // Little-endian: 0x11223344 is stored as 44 33 22 11 from address upward.
  Put(address, {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value >> 16),
                static_cast<uint8_t>(value >> 24)});
}

std::vector<uint8_t> FakeTarget::Get(uint32_t address, uint32_t length) const {
  std::vector<uint8_t> bytes(length);
  for (uint32_t i = 0; i < length; ++i) {
    const auto it = memory.find(address + i);
    // Bytes never put read as zero, so Get returns length bytes for any range.
    bytes[i] = it != memory.end() ? it->second : 0;
  }
  return bytes;
}

uint32_t FakeTarget::GetU32(uint32_t address) const {
  const auto b = Get(address, 4);
  // Only the top byte is cast before shifting; the lower three promote to int and stay below its
  // sign bit.
  return b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24);
}

void FakeTarget::LoadProgram(const std::string& program) {
  // The whole ELF image is read once. Then each PROGBITS section with the A (allocated) flag is
  // copied from its file offset to its address. Other sections are skipped, so their addresses
  // read as zero unless written otherwise.
  const auto elf = arcfixture::read_elf(program);
  for (const auto& s : arcfixture::read_headers(program).sections) {
    if (s.type != "PROGBITS" || s.flags.find('A') == std::string::npos) continue;
    Put(s.addr, std::vector<uint8_t>(elf.begin() + s.offset, elf.begin() + s.offset + s.size));
  }
}

bool TK_STDCALL FakeTarget::Read(const uint8_t& space, const uint32_t& address, const uint32_t& length, char* buffer,
                                 void* param) {
  // param must be the FakeTarget given with the callback, as QueryMember does. The call is logged
  // before any refusal, so tests also see refused attempts.
  auto* target = static_cast<FakeTarget*>(param);
  target->log.push_back({false, space, address, length});
  if (target->refuse_reads) return false;
  if (space == 1) {
    // The address picks a register. Up to four little-endian bytes of it go into buffer. A
    // register number of 32 or more writes zeros and reports failure.
    const uint32_t value = address < 32 ? target->registers[address] : 0;
    for (uint32_t i = 0; i < length && i < 4; ++i) buffer[i] = static_cast<char>(value >> (8 * i));
    return address < 32;
  }
  // buffer must hold length bytes.
  const auto bytes = target->Get(address, length);
  std::copy(bytes.begin(), bytes.end(), buffer);
  return true;
}

bool TK_STDCALL FakeTarget::Write(const uint8_t& space, const uint32_t& address, const uint32_t& length,
                                  const char* data, void* param) {
  auto* target = static_cast<FakeTarget*>(param);
  target->log.push_back({true, space, address, length});
  if (target->refuse_writes) return false;
  if (space == 1) {
    if (address >= 32) return false;
    // data must hold at least four bytes, because all four are read into the register whatever
    // length says.
    target->registers[address] = static_cast<uint8_t>(data[0]) | (static_cast<uint8_t>(data[1]) << 8) |
                                 (static_cast<uint8_t>(data[2]) << 16) |
                                 (static_cast<uint32_t>(static_cast<uint8_t>(data[3])) << 24);
    return true;
  }
  target->Put(address, std::vector<uint8_t>(data, data + length));
  return true;
}

// Each expected record is file, line and two tab-separated fields. Line numbers are found in the
// sources by their text, so the expectation follows edits to those files.
std::string TwinCopyFailureStack() {
  const std::string file_src = "symbase/src/ElfFile.cpp", mngr_src = "symbase/src/ElfMngr.cpp";
  return file_src + "\t" +
         std::to_string(SourceLine(file_src, "throw CElfException(__LINE__, __FILE__, platform::win_error_from_errno")) +
         "\t2\t::CopyFile(strTmp.c_str(),m_strName.c_str(),FALSE)\n" + file_src + "\t" +
         std::to_string(SourceLine(file_src, "\"CElfFile::CElfFile\", \"CopyFile\"")) +
         "\tCopyFile\tCElfFile::CElfFile\n" + mngr_src + "\t" +
         std::to_string(SourceLine(mngr_src, "SYM_ADD_PATH(e, pFunction, \"CElfFile(strFile,nMode)\")")) +
         "\tCElfFile(strFile,nMode)\tCElfMngr::CElfMngr\n";
}

std::vector<_SMemberIndex> MemberPath(const std::vector<uint32_t>& path) {
  std::vector<_SMemberIndex> records(path.size());
  // Each record links to the next element's address in this vector's buffer, and the last links to
  // null. A move on return keeps that buffer; a copy would still point into the original. An empty
  // path gives an empty vector.
  for (std::size_t i = 0; i < path.size(); ++i) records[i] = {path[i], i + 1 < path.size() ? &records[i + 1] : nullptr};
  return records;
}

MemberAnswer::MemberAnswer() {
  // Prefilling with '#' instead of zero lets Written and Terminated tell how many bytes the query
  // wrote and whether it ended them with a NUL.
  std::memset(name, '#', sizeof name);
  std::memset(type, '#', sizeof type);
  std::memset(value, '#', sizeof value);
}

std::string MemberAnswer::Written(const char* p) { return std::string(p, std::strcspn(p, "#")); }

CVariable* LookUp(const std::function<CVariable*()>& find) {
  try {
    // A null result and a thrown CBaseException each record a non-fatal failure and give null, so
    // callers skip the row on null.
    CVariable* v = find();
    if (v == nullptr) ADD_FAILURE() << "not found";
    return v;
  } catch (CBaseException& e) {
    ADD_FAILURE() << "the lookup failed with code 0x" << std::hex << e.GetErrCode();
    return nullptr;
  }
}

MemberAnswer QueryMember(CVariable& v, const std::vector<uint32_t>& path, FakeTarget& target, uint8_t format) {
  std::vector<_SMemberIndex> records = MemberPath(path);
  MemberAnswer a;
  char name[] = "var";
  // records.data() is the head of the linked path. Every register and memory read of the query
  // goes through FakeTarget::Read with &target and lands in target.log.
  a.result = v.QueryMember(name, records.data(), format, a.name, a.type, a.value, &a.valid, FakeTarget::Read, &target);
  return a;
}

}  // namespace symtest
