// The delivered library as a program linked against it sees it: it reaches the devices of the
// process's device bus.
#include <gtest/gtest.h>

#include "devices/sim_bus.h"
#include "sim/security_key.h"
#include "tokendev/tokendev.h"

// While scoped lives, the library uses this bus, which here holds no drives at all.
TEST(TokenDevLibrary, WithNoKeyAttachedNothingIsFound) {
  devices::SimBus bus;
  devices::ScopedBackend scoped(bus);
  void* h = reinterpret_cast<void*>(0x1234);
  EXPECT_EQ(NK_OpenDevice(0, &h), 0);
  EXPECT_EQ(h, reinterpret_cast<void*>(0x1234));
  // A null handle gives 3 (RT_PARAM_ERR) for a command, yet closing a null handle still returns 1.
  EXPECT_EQ(NK_Update(nullptr), 3);
  EXPECT_EQ(NK_CloseDevice(nullptr), 1);
}

// Full path through the library: opening finds the key on G, device information is the key's text,
// and NK_Update clears its download flag.
TEST(TokenDevLibrary, ClearsTheDownloadFlagOfASimulatedKey) {
  devices::SimBus bus;
  devices::ScopedBackend scoped(bus);
  auto key = std::make_shared<sim::SecurityKey>();
  sim::attach_key_drive(bus, 'G', devices::DriveType::Removable, key);
  void* h = nullptr;
  ASSERT_EQ(NK_OpenDevice(0, &h), 1);
  uint8_t info[NK_DEVICE_INFO_MAX] = {};
  EXPECT_EQ(NK_GetDeviceInfo(h, info), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(info)), "NKEY V1.00");
  ASSERT_TRUE(key->download_flag);
  EXPECT_EQ(NK_Update(h), 0);
  EXPECT_FALSE(key->download_flag);
  EXPECT_EQ(NK_CloseDevice(h), 1);
  EXPECT_EQ(bus.open_handle_count(), 0u);
}
