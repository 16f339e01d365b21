// Helpers of the SymBase tests: a scratch folder, files from bytes, and exception checks.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "symbase/BaseException.h"
#include "symbase/ErrorCodes.h"
#include "symbase/Variable.h"
#include "symbase/VariableType.h"

namespace symtest {

// A fresh folder per test, removed afterwards.
class ScratchTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Writes bytes to a file in the scratch folder and returns its path.
  std::string WriteFile(const std::string& name, const std::vector<uint8_t>& bytes) const;
  std::string PathOf(const std::string& name) const { return (dir_ / name).string(); }
  std::filesystem::path dir_;
};

std::string ReadText(const std::string& path);

// The error-stack text the exception writes (OutputErrStack).
std::string ErrStack(const CBaseException& e);
// The message of the head line.
std::string ErrMessage(const CBaseException& e);
// Line number (1-based) of the first line of a committed source file that contains `text`.
int SourceLine(const std::string& relative_path, const std::string& text);

// The error-stack text of a twin copy of a missing file reported through CElfMngr's
// constructor: the head line and the records of CElfFile::CElfFile and CElfMngr::CElfMngr.
std::string TwinCopyFailureStack();

// Runs `call`, expects it to throw Family with `code` (and `message` when given), and returns the
// caught exception.
template <class Family>
Family ExpectThrow(const std::function<void()>& call, uint32_t code, const char* message = nullptr) {
  try {
    call();
  } catch (Family& e) {
    EXPECT_EQ(e.GetErrCode(), code) << std::hex << "code 0x" << e.GetErrCode();
    if (message != nullptr) {
      EXPECT_EQ(ErrMessage(e), message);
    }
    return e;
  }
  ADD_FAILURE() << "no exception of the expected family; wanted code 0x" << std::hex << code;
  return Family();
}

// A target behind the variable read and write callbacks: sparse memory (unwritten bytes read as
// zero), 32 core registers, and a log of every call.
class FakeTarget {
 public:
  struct Call {
    bool write;
    uint8_t space;
    uint32_t address;
    uint32_t length;
    bool operator==(const Call&) const = default;
  };

  void Put(uint32_t address, const std::vector<uint8_t>& bytes);
  void PutU32(uint32_t address, uint32_t value);
  std::vector<uint8_t> Get(uint32_t address, uint32_t length) const;
  uint32_t GetU32(uint32_t address) const;
  // The initialised sections of a committed ARC program, at their addresses.
  void LoadProgram(const std::string& program);

  static bool TK_STDCALL Read(const uint8_t& space, const uint32_t& address, const uint32_t& length, char* buffer,
                              void* param);
  static bool TK_STDCALL Write(const uint8_t& space, const uint32_t& address, const uint32_t& length,
                               const char* data, void* param);

  std::map<uint32_t, uint8_t> memory;
  uint32_t registers[32] = {};
  std::vector<Call> log;
  bool refuse_reads = false;
  bool refuse_writes = false;
};

// A member path as linked records; the vector keeps them alive.
std::vector<_SMemberIndex> MemberPath(const std::vector<uint32_t>& path);

// The character-form answer of one member query; the buffers start filled with '#', so what was
// written shows, terminated or not.
struct MemberAnswer {
  MemberAnswer();
  char name[symbuf::kNameTextBytes];
  char type[symbuf::kNameTextBytes];
  char value[symbuf::kValueTextBytes];
  int valid = 77;
  CType* result = nullptr;
  // Text up to the first '#' or NUL.
  static std::string Written(const char* p);
  static bool Terminated(const char* p) { return p[Written(p).size()] == '\0'; }
};

// A variable lookup of a table row: one that finds nothing, or throws (the failure names the
// code), is a failure and gives null, so that the table goes on with its next row.
CVariable* LookUp(const std::function<CVariable*()>& find);

// CVariable::QueryMember (character form, variable name "var") through the fake target.
MemberAnswer QueryMember(CVariable& v, const std::vector<uint32_t>& path, FakeTarget& target, uint8_t format = 0);

}  // namespace symtest
