/*
 * Tests the exception family by writing error-stack files and comparing them byte for byte with
 * the expected head line and path lines. The cases cover the default object, a three-layer
 * re-throw chain, unsigned code printing, replacing an older file, a write that cannot complete,
 * unwritable paths, copies, GetErrInfoFromCode, catch matching between families and SYM_THROW.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "file_size_limit.h"
#include "symbase/BaseException.h"
#include "symbase/ErrorSite.h"

namespace {

namespace fs = std::filesystem;

class ErrStackFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder name joins the process id and the test name, so separate tests and concurrent
    // runs do not share one debug.exp.
    dir_ = fs::temp_directory_path() / ("symexc_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
    path_ = (dir_ / "debug.exp").string();
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Read() const {
    // Binary mode keeps the "\n" endings exactly as written.
    std::ifstream in(path_, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  fs::path dir_;
  std::string path_;
};

TEST_F(ErrStackFile, DefaultExceptionPrintsOneHeadLine) {
  CBaseException e;
  EXPECT_EQ(e.GetErrCode(), 0u);
  e.OutputErrStack(path_);
  EXPECT_EQ(Read(), "\t0\t0\tNone\n");
}

TEST_F(ErrStackFile, RethrowChainKeepsFirstThrowAndAddsOneLinePerLayer) {
  try {
    try {
      try {
        throw CElfException(12, "a.cpp", 0x05002000, "Open elf file failed,File name =x.elf");
      } catch (CElfException& e) {
        e.AddErrPath(34, "b.cpp", "CElfMngr::CElfMngr", "CElfFile(strFile,nMode)");
        throw CElfException(&e);
      }
    } catch (CElfException& e) {
      e.AddErrPath(56, "c.cpp", "CProjectMngr::CProjectMngr", "CElfMngr(strFile)");
      throw CProjectException(&e);
    }
  } catch (CProjectException& e) {
    EXPECT_EQ(e.GetErrCode(), 0x05002000u);
    e.OutputErrStack(path_);
  }
  EXPECT_EQ(Read(),
            "a.cpp\t12\t83894272\tOpen elf file failed,File name =x.elf\n"
            "b.cpp\t34\tCElfFile(strFile,nMode)\tCElfMngr::CElfMngr\n"
            "c.cpp\t56\tCElfMngr(strFile)\tCProjectMngr::CProjectMngr\n");
}

TEST_F(ErrStackFile, CodesPrintAsUnsignedDecimal) {
  // 0xA0001000 is above INT32_MAX, so a signed print would show a negative number.
  CBaseException(1, "f", 0xA0001000, "m").OutputErrStack(path_);
  EXPECT_EQ(Read(), "f\t1\t2684358656\tm\n");
}

TEST_F(ErrStackFile, SecondOutputReplacesTheFile) {
  CParseException(7, "long.cpp", 0x07000003, "Index over range").OutputErrStack(path_);
  CBaseException(1, "s", 2, "x").OutputErrStack(path_);
  EXPECT_EQ(Read(), "s\t1\t2\tx\n");
}

// A record that cannot be written whole (a full disk) leaves the record written before whole.
TEST_F(ErrStackFile, FailedWriteKeepsTheOldRecord) {
  CBaseException(1, "s", 2, "x").OutputErrStack(path_);
  CParseException e(7, "long.cpp", 0x07000003, "Index over range");
  e.AddErrPath(8, "deeper.cpp", "CDeeper::Call", "Call(argument)");
  {
    // The new record is far longer than 10 bytes, so it cannot be written whole while this limit
    // lasts. The limit ends with the block, before the file is read back.
    const testsupport::FileSizeLimit limit(10);
    EXPECT_NO_THROW(e.OutputErrStack(path_));
  }
  EXPECT_EQ(Read(), "s\t1\t2\tx\n");
}

TEST_F(ErrStackFile, UnwritablePathWritesNothingAndDoesNotThrow) {
  // The parent folder does not exist, so the file cannot be opened and nothing appears.
  const std::string bad = (dir_ / "missing" / "debug.exp").string();
  EXPECT_NO_THROW(CBaseException().OutputErrStack(bad));
  EXPECT_FALSE(fs::exists(bad));
  char buffer[] = "ignored.exp";
  EXPECT_NO_THROW(CBaseException().OutputErrStack(buffer));
  EXPECT_FALSE(fs::exists(buffer));
}

TEST_F(ErrStackFile, CopyAndAssignmentCarryThePath) {
  CDasmException e(3, "d.cpp", 0x06004000, "Unknow instruction");
  e.AddErrPath(4, "e.cpp", "F", "G");
  CDasmException copy(e);
  CDasmException assigned;
  // Both the copy and the assignment must carry the e.cpp record; 0x06004000 prints as 100679680.
  assigned = copy;
  assigned.OutputErrStack(path_);
  EXPECT_EQ(Read(), "d.cpp\t3\t100679680\tUnknow instruction\ne.cpp\t4\tG\tF\n");
}

TEST(ErrInfo, AlwaysNone) {
  for (uint32_t code : {0u, 0x05002000u, 0x03001000u, 0xFFFFFFFFu})
    EXPECT_EQ(CBaseException::GetErrInfoFromCode(code), "None") << code;
}

TEST(Families, ACatchOfOneFamilyLetsAnotherPass) {
  bool elfCaught = false;
  try {
    try {
      // The inner catch names only CElfException, so this CParseException passes it to the outer
      // catch.
      throw CParseException(1, "x", 0x07000003, "Index over range");
    } catch (CElfException&) {
      elfCaught = true;
    }
  } catch (CParseException& e) {
    EXPECT_EQ(e.GetErrCode(), 0x07000003u);
  }
  EXPECT_FALSE(elfCaught);
}

TEST(Families, EveryFamilyIsACBaseException) {
  // Catching by CBaseException& checks that each family derives from the base; the distinct codes
  // 5 to 12 show which throw arrived.
  auto code_of = [](auto thrown) {
    try {
      throw thrown;
    } catch (CBaseException& e) {
      return e.GetErrCode();
    }
  };
  EXPECT_EQ(code_of(CElfException(0, "", 5, "")), 5u);
  EXPECT_EQ(code_of(CDwarfException(0, "", 6, "")), 6u);
  EXPECT_EQ(code_of(CDasmException(0, "", 7, "")), 7u);
  EXPECT_EQ(code_of(CParseException(0, "", 8, "")), 8u);
  EXPECT_EQ(code_of(CProbeException(0, "", 9, "")), 9u);
  EXPECT_EQ(code_of(CProjectException(0, "", 10, "")), 10u);
  EXPECT_EQ(code_of(CLsbException(0, "", 11, "")), 11u);
  EXPECT_EQ(code_of(CDebugException(0, "", 12, "")), 12u);
}

TEST_F(ErrStackFile, ThrowHelperRecordsSiteAndSuffix) {
  int line = 0;
  try {
    // SYM_THROW records the __LINE__ of its own line, the one after this. 0x05001000 prints as
    // 83890176, and the suffix follows the message.
    line = __LINE__ + 1;
    SYM_THROW(CElfException, symerr::kBadTwinPath, std::string("dir/app"));
  } catch (CElfException& e) {
    e.OutputErrStack(path_);
  }
  // Sources are named relative to the source root.
  EXPECT_EQ(Read(), "symbase/exception/tests/base_exception_test.cpp\t" + std::to_string(line) +
                        "\t83890176\tBad file path appointment,Path=dir/app\n");
}

}  // namespace
