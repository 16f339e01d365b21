// Helpers of the SymBase tests: a scratch folder, files from bytes, and exception checks.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "symbase/BaseException.h"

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

}  // namespace symtest
