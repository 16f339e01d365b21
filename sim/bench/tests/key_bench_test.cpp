// The security key on the bench: TokenDev finds it among the bench's drives, passing over the
// probe's drive, and DevLink still opens the module, with no device changing state.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

#include "bench/bench.h"
#include "devices/device_bus.h"
#include "devlink/devlink.h"
#include "platform/clock.h"
#include "sim/security_key.h"
#include "tokendev/tokendev.h"

namespace bench {
namespace {

namespace fs = std::filesystem;

TEST(KeyBench, TokenDevFindsTheKeyAndDevLinkTheModule) {
  platform::VirtualClock clock;
  platform::ScopedClock scoped_clock{clock};
  const fs::path dir = fs::path(::testing::TempDir()) / ("bench_key_" + std::to_string(getpid()));
  fs::remove_all(dir);
  {
    Settings s;
    s.folder = dir.string();
    s.probe = ProbeVia::Scsi;  // the probe is a drive too, which the key's search passes over
    Bench bench(std::move(s));
    ASSERT_NE(bench.key(), nullptr);
    ASSERT_NE(bench.module(), nullptr);
    devices::ScopedBackend scoped(bench.bus());
    const auto flag_before = bench.key()->download_flag;

    void* key = nullptr;
    ASSERT_EQ(NK_OpenDevice(0, &key), 1);
    uint8_t info[NK_DEVICE_INFO_MAX] = {};
    ASSERT_EQ(NK_GetDeviceInfo(key, info), 0);
    const auto expected = bench.key()->device_info();
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), info));
    EXPECT_EQ(NK_CloseDevice(key), 1);
    EXPECT_EQ(bench.key()->download_flag, flag_before);

    void* module = nullptr;
    ASSERT_EQ(QV_OpenDevice(0, &module), 0);
    EXPECT_EQ(QV_CloseDevice(module), 0);
    EXPECT_EQ(devices::open_handle_count(), 0u);
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace bench
