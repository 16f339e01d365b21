// The ELF file object and its twin copy.
#include <filesystem>

#include "symbase/ElfFile.h"
#include "symbase/ElfMngr.h"
#include "test_util.h"

namespace {

namespace fs = std::filesystem;
using symtest::ExpectThrow;

const std::vector<uint8_t> kBytes = {0x7F, 'E', 'L', 'F', 1, 2, 3, 4, 5, 6, 7, 8};

class ElfFileTest : public symtest::ScratchTest {};

TEST_F(ElfFileTest, TwinHasTheSameBytesAndStaysOnDiskAfterAnOpenFileIsDestroyed) {
  const std::string elf = WriteFile("app.elf", kBytes);
  {
    CElfFile file(elf, ELF_MODE_BINARY);
    EXPECT_TRUE(file.IsOpen());
    EXPECT_EQ(file.GetName(), elf);
    EXPECT_EQ(symtest::ReadText(PathOf("app.Dbg")), std::string(kBytes.begin(), kBytes.end()));
    char buf[4];
    file.ReadContent(buf, 4);
    EXPECT_EQ(std::string(buf, 4), "\x7F" "ELF");
    EXPECT_EQ(file.SeekToPos(8), 4);
    file.ReadContent(buf, 4);
    EXPECT_EQ(buf[0], 5);
  }
  EXPECT_TRUE(fs::exists(PathOf("app.Dbg")));
}

TEST_F(ElfFileTest, AFailedReadClosesTheFileAndDestructionThenDeletesTheTwin) {
  const std::string elf = WriteFile("app.elf", kBytes);
  {
    CElfFile file(elf, ELF_MODE_BINARY);
    char buf[16];
    ExpectThrow<CElfException>([&] { file.ReadContent(buf, 16); }, 0x05004000, "Read file content failed");
    EXPECT_FALSE(file.IsOpen());
    ExpectThrow<CElfException>([&] { file.ReadContent(buf, 1); }, 0x05003000, "No opened file to read.");
    ExpectThrow<CElfException>([&] { file.SeekToPos(0); }, 0x05003000, "No opened file to Seek.");
  }
  EXPECT_FALSE(fs::exists(PathOf("app.Dbg")));
  EXPECT_TRUE(fs::exists(elf));
}

TEST_F(ElfFileTest, AFailedSeekClosesTheFile) {
  CElfFile file(WriteFile("app.elf", kBytes), ELF_MODE_BINARY);
  ExpectThrow<CElfException>([&] { file.SeekToPos(-1); }, 0x05005000, "Seek to an unvalidate position");
  EXPECT_FALSE(file.IsOpen());
}

TEST_F(ElfFileTest, TheTwinIsRewrittenOnEveryOpen) {
  WriteFile("app.Dbg", {9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9});
  CElfFile file(WriteFile("app.elf", kBytes), ELF_MODE_BINARY);
  EXPECT_EQ(symtest::ReadText(PathOf("app.Dbg")), std::string(kBytes.begin(), kBytes.end()));
}

// Paths whose twin has no place of its own are refused before anything is copied.
// A second open of a program (another project, an image builder) writes a new twin; a file still
// reading the twin of the first open keeps its bytes rather than reading the second's.
TEST_F(ElfFileTest, ANewTwinNeverCutsShortOneStillBeingRead) {
  const std::string elf = WriteFile("app.elf", kBytes);
  CElfFile first(elf, ELF_MODE_BINARY);
  WriteFile("app.elf", {0x7F, 'E', 'L', 'F'});  // rebuilt, shorter
  CElfFile second(elf, ELF_MODE_BINARY);
  EXPECT_EQ(symtest::ReadText(PathOf("app.Dbg")), "\x7F" "ELF");
  EXPECT_EQ(first.BytesFrom(8), 4u);
  char buf[4];
  EXPECT_EQ(first.SeekToPos(8), 0);
  first.ReadContent(buf, 4);
  EXPECT_EQ(std::string(buf, 4), "\x05\x06\x07\x08");
  EXPECT_EQ(second.BytesFrom(0), 4u);
}

TEST_F(ElfFileTest, PathsWithoutAnExtensionOfTheirOwnAreRefused) {
  fs::create_directories(dir_ / "proj.v2");
  const std::string cases[] = {
      WriteFile("app", kBytes),                // no '.' at all
      WriteFile("proj.v2/app", kBytes),        // the only '.' is in a folder name
      WriteFile("proj.v2/app.Dbg", kBytes),    // the twin would be the file itself
  };
  for (const auto& path : cases) {
    const auto before = std::distance(fs::recursive_directory_iterator(dir_), fs::recursive_directory_iterator());
    const auto e = ExpectThrow<CElfException>([&] { CElfFile file(path, ELF_MODE_BINARY); }, 0x05001000,
                                              ("Bad file path appointment,Path=" + path).c_str());
    EXPECT_EQ(std::distance(fs::recursive_directory_iterator(dir_), fs::recursive_directory_iterator()), before);
    EXPECT_NE(symtest::ErrStack(e).find("\tCopyFile\tCElfFile::CElfFile\n"), std::string::npos);
  }
  EXPECT_FALSE(fs::exists(dir_ / "proj.Dbg"));
  EXPECT_EQ(symtest::ReadText(PathOf("proj.v2/app.Dbg")), std::string(kBytes.begin(), kBytes.end()));
}

TEST_F(ElfFileTest, AMissingFileFailsWithTheSystemErrorNumber) {
  const std::string elf = PathOf("missing.elf");
  const auto e = ExpectThrow<CElfException>([&] { CElfFile file(elf, ELF_MODE_BINARY); }, 2,
                                             "::CopyFile(strTmp.c_str(),m_strName.c_str(),FALSE)");
  EXPECT_EQ(e.GetErrCode() >> 24, 0u);
}

TEST_F(ElfFileTest, ATwinThatCannotBeOpenedFails) {
  const std::string elf = WriteFile("app.elf", kBytes);
  // Input with truncation is no valid way to open a file.
  ExpectThrow<CElfException>([&] { CElfFile file(elf, 16 | ELF_MODE_BINARY); }, 0x05002000,
                             ("Open elf file failed,File name =" + elf).c_str());
}

TEST_F(ElfFileTest, OpenElfMovesToAnotherFile) {
  CElfFile file;
  EXPECT_FALSE(file.IsOpen());
  const std::string other = WriteFile("other.x", {1, 2, 3});
  EXPECT_TRUE(file.OpenElf(other, ELF_MODE_BINARY));
  EXPECT_EQ(file.GetName(), other);
  EXPECT_TRUE(fs::exists(PathOf("other.Dbg")));
  char buf[3];
  file.ReadContent(buf, 3);
  EXPECT_EQ(buf[2], 3);
}

// The error stack of a twin-copy failure reported through the ELF manager, byte for byte.
TEST_F(ElfFileTest, TwinCopyFailureThroughTheManagerWritesTheErrorStack) {
  const std::string elf = PathOf("missing.elf");
  const auto e = ExpectThrow<CElfException>([&] { CElfMngr mngr(elf, ELF_MODE_BINARY); }, 2);
  EXPECT_EQ(symtest::ErrStack(e), symtest::TwinCopyFailureStack());
}

}  // namespace
