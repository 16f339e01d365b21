// Replies that move fewer bytes than they asked for. A drive on the hardware backend reports what
// it moved as the bytes asked less the residue, and a USB read ends at the module's short packet:
// either way a short status block or short data arrive as a successful transfer, and none of them
// may pass for the module's answer.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "bench.h"
#include "module_protocol.h"

using namespace bench;
using devices::SimOp;
using Bytes = std::vector<uint8_t>;

namespace {

const std::string kWritePipe = usb_path(kUsbInstance) + "\\PIPE01";

// The module's write pipe, whose driver reports at most `takes` bytes of each write as moved.
class ShortWritePipe : public devices::SimDevice {
 public:
  ShortWritePipe(std::shared_ptr<sim::FpModule> module, uint32_t takes) : module_(std::move(module)), takes_(takes) {}
  bool write(int, const uint8_t* b, uint32_t n, uint32_t* done) override {
    const bool ok = module_->write(sim::FpModule::kWritePipe, b, n, done);
    *done = std::min(*done, takes_);
    return ok;
  }

 private:
  std::shared_ptr<sim::FpModule> module_;
  uint32_t takes_;
};

class ShortReplies : public ModuleBench {
 protected:
  std::shared_ptr<sim::FpModule> module = make_module();
};

TEST_F(ShortReplies, ScsiStatusPhaseShortOfFourBytesIsAPackageError) {
  void* h = open_over(Transport::Scsi, module);
  for (uint32_t moved = 0; moved < TRESPOND_SIZE; ++moved) {
    SCOPED_TRACE(moved);
    module->status_bytes = moved;
    module->script_reply({RT_FAIL, {}});
    bus.clear_trace();
    const uint8_t send[1] = {0x01};
    uint8_t recv[16] = {};
    int n = -7;
    EXPECT_EQ(QV_DIYTrans(h, send, 1, recv, &n), RT_PACKAGE_ERR);
    EXPECT_EQ(n, -7);
    EXPECT_EQ(bus.trace_of(SimOp::Scsi).size(), 2u) << "no data phase after a short status";
  }
  module->status_bytes.reset();
  uint8_t info[TDEVINFO_SIZE];
  EXPECT_EQ(QV_GetDevInfo(h, info), RT_OK);
}

TEST_F(ShortReplies, DataShorterThanAnnouncedIsAPackageErrorOnScsiAndUsb) {
  for (const Transport t : {Transport::Scsi, Transport::Usb}) {
    SCOPED_TRACE(name_of(t));
    module = make_module();
    void* h = open_over(t, module);
    module->script_reply({RT_OK, Bytes(20, 9), 32});  // announces 32, sends 20
    const uint8_t send[1] = {0x01};
    uint8_t recv[64] = {};
    int n = -7;
    EXPECT_EQ(QV_DIYTrans(h, send, 1, recv, &n), RT_PACKAGE_ERR);
    EXPECT_EQ(n, -7);
    module->script_reply({RT_OK, Bytes(5, 9), TDEVINFO_SIZE});
    uint8_t info[TDEVINFO_SIZE];
    EXPECT_EQ(QV_GetDevInfo(h, info), RT_PACKAGE_ERR);
    close(h);
    bus.clear();
  }
}

TEST_F(ShortReplies, UsbWriteThatTakesPartOfTheRequestIsAPackageError) {
  module->attach_usb(bus, usb_path(kUsbInstance));
  void* h = nullptr;
  ASSERT_EQ(QV_OpenDevice(0, &h), 0);
  keep(h);
  bus.add_path(kWritePipe, std::make_shared<ShortWritePipe>(module, 5), 0);  // replaces the pipe's device
  void* g = nullptr;
  EXPECT_EQ(QV_OpenDevice(0, &g), 1) << "a header reported as 5 of its 6 bytes is no request sent";
  EXPECT_EQ(g, nullptr);
}

TEST_F(ShortReplies, NoDriveThatAnswersShortIsTakenForAModule) {
  struct Case {
    const char* name;
    std::function<void(devices::SimBus&)> attach;
  };
  auto module_with_status = [](uint32_t moved) {
    return [moved](devices::SimBus& bus) {
      auto m = make_module();
      m->status_bytes = moved;
      m->attach_drive(bus, 'E', devices::DriveType::Removable);
    };
  };
  const std::vector<Case> table = {
      {"a drive that accepts every phase and moves nothing",
       [](devices::SimBus& bus) { bus.add_drive('E', devices::DriveType::CdRom, std::make_shared<devices::BlankDrive>()); }},
      {"status of 0 bytes", module_with_status(0)},
      {"status of 3 bytes", module_with_status(3)},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.name);
    bus.clear();
    c.attach(bus);
    void* h = reinterpret_cast<void*>(0x77);
    EXPECT_EQ(QV_OpenDevice(0, &h), 1);
    EXPECT_EQ(h, reinterpret_cast<void*>(0x77));
    EXPECT_EQ(bus.open_handle_count(), 0u);
  }
}

}  // namespace
