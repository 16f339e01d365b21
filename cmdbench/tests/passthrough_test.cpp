// The command test, the erase and the open and close buttons against a scripted module on the
// device bus (USB personality).
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "bench.h"
#include "cmdbench/controller.h"
#include "payloads.h"

namespace cmdbench {
namespace {

using Message = std::pair<MessageKind, std::string>;
using Bytes = std::vector<uint8_t>;

class PassThrough : public bench::ModuleBench {
 protected:
  void SetUp() override {
    ModuleBench::SetUp();
    module->set_serial("230615A00017");
    module->set_version("ZO600 V2.31");
    module->attach_usb(bus, bench::usb_path(bench::kUsbInstance));
  }
  void TearDown() override {
    ctl.close_device();
    ModuleBench::TearDown();
  }
  // Opens the module and forgets the messages and requests of the open.
  void open() {
    ctl.open_device();
    ASSERT_TRUE(ctl.is_open());
    messages.clear();
    module->clear_log();
  }
  // The payloads of the pass-through requests the module was asked.
  std::vector<Bytes> payloads() const {
    return test::pass_through_payloads(*module);
  }

  std::shared_ptr<sim::FpModule> module = make_module();
  std::vector<Message> messages;
  Controller ctl{[this](MessageKind k, const std::string& t) { messages.emplace_back(k, t); }};
};

TEST_F(PassThrough, OpenShowsSerialAndVersion) {
  ctl.open_device();
  EXPECT_TRUE(ctl.is_open());
  EXPECT_EQ(messages, (std::vector<Message>{{MessageKind::DeviceLine, "SN=230615A00017,Ver=ZO600 V2.31"},
                                            {MessageKind::Box, "打开设备成功!"}}));
  messages.clear();
  ctl.close_device();
  EXPECT_FALSE(ctl.is_open());
  EXPECT_EQ(messages, (std::vector<Message>{{MessageKind::DeviceLine, "设备已关闭."}}));
}

TEST_F(PassThrough, AVersionFillingItsFieldStillEnds) {
  module->set_version("0123456789ABCDEF");  // 16 characters, no terminator in the field
  ctl.open_device();
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages[0], (Message{MessageKind::DeviceLine, "SN=230615A00017,Ver=0123456789ABCDEF"}));
}

TEST_F(PassThrough, OpenWithoutModuleFails) {
  bus.remove_device(module.get());
  ctl.open_device();
  EXPECT_FALSE(ctl.is_open());
  EXPECT_EQ(messages, (std::vector<Message>{{MessageKind::Box, "打开设备失败!"}}));
}

TEST_F(PassThrough, CommandTextReachesTheModuleAndTheReplyIsShown) {
  open();
  module->script_reply({RT_OK, {0x90, 0x00, 0xAB}});
  std::string receive = "old";
  EXPECT_TRUE(ctl.run_command("f7 2\r\n7 10 1", receive));
  EXPECT_EQ(payloads(), (std::vector<Bytes>{{0xF7, 0x27, 0x10}}));
  EXPECT_EQ(receive, "90 00 AB ");
  EXPECT_TRUE(messages.empty());
}

TEST_F(PassThrough, StoredCalibrationIsReadWithF5) {
  open();
  std::string receive;
  EXPECT_TRUE(ctl.run_command("F5", receive));
  EXPECT_EQ(payloads(), (std::vector<Bytes>{{0xF5}}));
  // A fresh module holds no calibration record: the one-byte answer.
  char expected[8];
  std::snprintf(expected, sizeof expected, "%02X ", MP_ANSWER_NO_CALIB);
  EXPECT_EQ(receive, expected);
}

TEST_F(PassThrough, RefusedTextsSendNothing) {
  open();
  const std::vector<std::pair<std::string, Message>> cases = {
      {"", {MessageKind::Box, "发送数据内容为空!"}},
      {"F5\t", {MessageKind::Box, "Error：写入数据中有非法字符"}},
  };
  for (const auto& [text, message] : cases) {
    messages.clear();
    std::string receive = "kept";
    EXPECT_FALSE(ctl.run_command(text, receive));
    EXPECT_EQ(receive, "kept");
    EXPECT_EQ(messages, (std::vector<Message>{message}));
  }
  EXPECT_TRUE(module->requests().empty());
}

TEST_F(PassThrough, TransportFailureKeepsTheReceiveText) {
  open();
  module->script_reply({2, {}});
  std::string receive = "kept";
  EXPECT_FALSE(ctl.run_command("F5", receive));
  EXPECT_EQ(receive, "kept");
  EXPECT_EQ(messages, (std::vector<Message>{{MessageKind::Box, "数据收发失败!"}}));

  // Without an open module the command fails the same way.
  ctl.close_device();
  messages.clear();
  EXPECT_FALSE(ctl.run_command("F5", receive));
  EXPECT_EQ(messages, (std::vector<Message>{{MessageKind::Box, "数据收发失败!"}}));
}

struct EraseCase {
  const char* name;
  int kind;
  sim::ScriptedReply reply;
  const char* message;
};

class Erase : public PassThrough, public ::testing::WithParamInterface<EraseCase> {};

TEST_P(Erase, SendsTheKindAndJudgesTheFirstReplyByte) {
  const EraseCase& c = GetParam();
  open();
  module->script_reply(c.reply);
  ctl.erase(c.kind);
  EXPECT_EQ(payloads(), (std::vector<Bytes>{{0xFE, 0x1A, static_cast<uint8_t>(c.kind), 0x00}}));
  EXPECT_EQ(messages, (std::vector<Message>{{MessageKind::ApplicationBox, c.message}}));
}

INSTANTIATE_TEST_SUITE_P(
    Replies, Erase,
    ::testing::Values(EraseCase{"Done", 0, {RT_OK, {0x90}}, "擦除成功!"},
                      EraseCase{"FullChipDone", 2, {RT_OK, {0x90, 0x00}}, "擦除成功!"},
                      EraseCase{"Refused", 1, {RT_OK, {0x6F}}, "擦除失败"},
                      // No reply byte: the byte read is the zeroed buffer's.
                      EraseCase{"EmptyReply", 2, {RT_OK, {}}, "擦除失败"},
                      // A reply longer than the 64-byte buffer is copied as far as it fits.
                      EraseCase{"LongReply", 2, {RT_OK, Bytes(3000, 0x90)}, "擦除成功!"},
                      EraseCase{"NotServed", 2, {2, {}}, "通信失败!"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace cmdbench
