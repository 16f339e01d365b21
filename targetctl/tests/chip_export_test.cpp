// The chip-setting exports through the delivered library, with the shipped chip list in the
// host folder.
#include <cstdlib>

#include "bench.h"

namespace tctest {
namespace {

// The chip-setting exports reached through the loaded library. SetUp copies the shipped
// ChipConfig.xml into the host folder before Load(), so the list is in place when the library is
// loaded.
class ChipExports : public Bench {
 protected:
  void SetUp() override {
    Bench::SetUp();
    // TOOLKIT_SOURCE_DIR must name the source tree; without it the test stops before anything is
    // copied or loaded.
    const char* source = std::getenv("TOOLKIT_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    std::filesystem::copy_file(std::filesystem::path(source) / "targetctl" / "ChipConfig.xml",
                               host_ / "ChipConfig.xml");
    Load();
  }
  // Reads both bases through IDE_GetFSAddr, which must succeed; the pair is (flash, SQI).
  std::pair<uint32_t, uint32_t> Bases() {
    uint32_t flash = 0, sqi = 0;
    EXPECT_EQ(TC(IDE_GetFSAddr)(&flash, &sqi), 0u);
    return {flash, sqi};
  }
};

TEST_F(ChipExports, TheLibraryStartsAtTheDefaultsAndTakesTheListsBases) {
  EXPECT_EQ(Bases(), std::make_pair(0x80000000u, 0x88000000u));
  // The bases are first moved off the list's values so that the lookup that follows visibly
  // restores them.
  EXPECT_EQ(TC(IDE_SetFSAddr)(0x10000000, 0x20000000), 0u);
  EXPECT_EQ(Bases(), std::make_pair(0x10000000u, 0x20000000u));
  EXPECT_EQ(TC(IDE_AutoSetSFAddrEx)(6), 0u);
  EXPECT_EQ(Bases(), std::make_pair(0x80000000u, 0x88000000u));
  EXPECT_EQ(TC(IDE_SetFSAddr)(0x10000000, 0x20000000), 0u);
  EXPECT_EQ(TC(IDE_AutoSetSFAddr)(3008), 0u);
  EXPECT_EQ(Bases(), std::make_pair(0x80000000u, 0x88000000u));
  // Type 42 matches no chip in the shipped list and is refused with 1.
  EXPECT_EQ(TC(IDE_AutoSetSFAddrEx)(42), 1u);
  EXPECT_EQ(TC(IDE_SetInitSdram)(nullptr), 1u);
  char path[] = "Init.elf";
  EXPECT_EQ(TC(IDE_SetInitSdram)(path), 0u);
}

}  // namespace
}  // namespace tctest
