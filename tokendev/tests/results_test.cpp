// Results: failed phases, replies that do not fit the call, refused arguments, bad handles, and
// the error texts.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <functional>
#include <string>

#include "bench.h"
#include "platform/debug_output.h"
#include "platform/language.h"

namespace {

using bench::bytes;

// Fixture whose tests check result codes, phase sequences and untouched buffers.
class Results : public bench::KeyBench {};

TEST_F(Results, AFailedPhaseEndsTheCommandWhereItFailed) {
  struct Case {
    const char* name;
    std::function<void(sim::KeyDrive&, sim::SecurityKey&)> fault;
    int result;
    // Byte 1 of the CDB is 1 for send, 2 for status and 3 for data.
    std::vector<int> phases;  // CDB byte 1 of each phase the bus saw
  };
  const std::vector<Case> table = {
      {"send fails: no status phase", [](sim::KeyDrive& d, sim::SecurityKey&) { d.fail_phase(KEY_CDB_SEND); },
       RT_PACKAGE_ERR, {1}},
      {"status fails", [](sim::KeyDrive& d, sim::SecurityKey&) { d.fail_phase(KEY_CDB_STATUS); },
       RT_PACKAGE_ERR, {1, 2}},
      {"the key answers 9: no data phase",
       [](sim::KeyDrive&, sim::SecurityKey& k) { k.script_reply({RT_DATA_NOT_EXIST, bytes({1, 2}), 16}); },
       RT_DATA_NOT_EXIST, {1, 2}},
      {"data fails", [](sim::KeyDrive& d, sim::SecurityKey&) { d.fail_phase(KEY_CDB_DATA); }, RT_PACKAGE_ERR,
       {1, 2, 3}},
      {"the key vanished", [](sim::KeyDrive& d, sim::SecurityKey&) { d.present = false; }, RT_PACKAGE_ERR, {1}},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.name);
    // Each case reopens on a new key so a fault from the previous case cannot carry over.
    bus.clear();
    key = std::make_shared<sim::SecurityKey>();
    void* h = open_key();
    c.fault(*drive, *key);
    std::vector<uint8_t> out(16, 0xCC);
    EXPECT_EQ(NK_GenRandomNum(h, out.data(), 16), c.result);
    EXPECT_EQ(phase_kinds(), c.phases);
    // When no data phase ran, the buffer must be left exactly as filled.
    if (c.phases.size() < 3) {
      EXPECT_EQ(out, std::vector<uint8_t>(16, 0xCC));
    }
  }
}

// The data phase is read at its full announced length so the key's next command starts in step.
// The call still returns RT_PACKAGE_ERR and leaves out and out_len untouched.
TEST_F(Results, AReplyLongerThanTheCallsBufferIsFetchedDiscardedAndRefused) {
  struct Case {
    const char* name;
    std::size_t reply;  // data bytes the key sends
    std::function<int(void* h, uint8_t* out, int* outLen)> call;
  };
  const uint8_t in[32] = {};
  // Each case exceeds its own bound: the device-information capacity, the count asked,
  // NK_RSA_BLOCK_MAX, or the SM1 input length.
  const std::vector<Case> table = {
      {"device info beyond its capacity", NK_DEVICE_INFO_MAX + 1,
       [](void* h, uint8_t* out, int*) { return NK_GetDeviceInfo(h, out); }},
      {"more random bytes than asked", 17, [](void* h, uint8_t* out, int*) { return NK_GenRandomNum(h, out, 16); }},
      {"more info bytes than asked", 17, [](void* h, uint8_t* out, int*) { return NK_ReadInfo(h, out, 0, 16); }},
      {"an RSA block beyond 2048 bits", NK_RSA_BLOCK_MAX + 1,
       [&](void* h, uint8_t* out, int* n) { return NK_RSAPublicOPT(h, in, 32, out, n); }},
      {"an SM1 result longer than its input", 32,
       [&](void* h, uint8_t* out, int* n) { return NK_SM1Encry(h, in, 16, out, n); }},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.name);
    bus.clear();
    key = std::make_shared<sim::SecurityKey>();
    void* h = open_key();
    key->script_reply({RT_OK, std::vector<uint8_t>(c.reply, 0x5A), {}});
    std::vector<uint8_t> out(512, 0xCC);
    int out_len = -7;
    EXPECT_EQ(c.call(h, out.data(), &out_len), RT_PACKAGE_ERR);
    const auto p = phases();
    ASSERT_EQ(p.size(), 3u);
    EXPECT_EQ(p[2].length, c.reply);  // drained
    EXPECT_EQ(out, std::vector<uint8_t>(512, 0xCC));
    EXPECT_EQ(out_len, -7);
    // The next command starts in step.
    uint8_t info[NK_DEVICE_INFO_MAX];
    EXPECT_EQ(NK_GetDeviceInfo(h, info), 0);
  }
}

// With zero input, any announced SM1 result is too long, even when a buffer is supplied. It is
// drained and refused, and out_len stays unset.
TEST_F(Results, AnSm1ResultAnnouncedForAnEmptyInputIsDiscardedAndRefusedNotCountedAsHandedOver) {
  struct Case {
    const char* name;
    uint8_t code;
    std::function<int(void* h, int* outLen)> call;
  };
  const uint8_t in[16] = {};
  uint8_t out[16];
  const std::vector<Case> table = {
      {"encryption without a buffer", KEY_SM1_ENCRY, [&](void* h, int* n) { return NK_SM1Encry(h, in, 0, nullptr, n); }},
      {"decryption without input or buffer", KEY_SM1_DECRY,
       [&](void* h, int* n) { return NK_SM1Decry(h, nullptr, 0, nullptr, n); }},
      {"encryption with a buffer", KEY_SM1_ENCRY, [&](void* h, int* n) { return NK_SM1Encry(h, in, 0, out, n); }},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.name);
    bus.clear();
    key = std::make_shared<sim::SecurityKey>();
    void* h = open_key();
    std::fill(std::begin(out), std::end(out), 0xCC);
    key->script_reply({RT_OK, std::vector<uint8_t>(16, 0x5A), {}});
    int out_len = -7;
    EXPECT_EQ(c.call(h, &out_len), RT_PACKAGE_ERR);
    EXPECT_EQ(out_len, -7);
    EXPECT_EQ(std::vector<uint8_t>(std::begin(out), std::end(out)), std::vector<uint8_t>(16, 0xCC));
    const auto p = phases();
    ASSERT_EQ(p.size(), 3u);
    // For an empty input the send CDB carries a parameter of 0 and no payload.
    EXPECT_EQ(p[0].cdb, bench::send_cdb(c.code, 0, 0));
    EXPECT_EQ(p[2].length, 16u);  // drained
    // An empty result for the empty input is the key's answer.
    key->script_reply({RT_OK, {}, {}});
    EXPECT_EQ(c.call(h, &out_len), RT_OK);
    EXPECT_EQ(out_len, 0);
  }
}

// With a null buffer, only the send and status phases run: the key's answer is checked but its
// data is not fetched.
TEST_F(Results, DeviceInformationWithoutABufferOnlyAsksWhetherTheKeyAnswers) {
  void* h = open_key();
  EXPECT_EQ(NK_GetDeviceInfo(h, nullptr), RT_OK);
  EXPECT_EQ(phase_kinds(), (std::vector<int>{1, 2}));
  uint8_t info[NK_DEVICE_INFO_MAX];
  ASSERT_EQ(NK_GetDeviceInfo(h, info), RT_OK);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(info)), "NKEY V1.00");
}

// Random and info replies must be exactly the count asked. Fewer announced, fewer moved than
// announced, and none at all are each RT_PACKAGE_ERR.
TEST_F(Results, RandomAndInfoRepliesOfAnotherLengthThanAskedAreRefused) {
  struct Case {
    const char* name;
    sim::KeyReply reply;
  };
  const std::vector<Case> table = {
      {"fewer bytes announced", {RT_OK, std::vector<uint8_t>(10, 0x5A), {}}},
      {"16 announced, 10 moved", {RT_OK, std::vector<uint8_t>(10, 0x5A), 16}},
      {"none announced", {RT_OK, {}, {}}},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.name);
    void* h = open_key();
    std::vector<uint8_t> out(16);
    key->script_reply(c.reply);
    EXPECT_EQ(NK_GenRandomNum(h, out.data(), 16), RT_PACKAGE_ERR);
    key->script_reply(c.reply);
    EXPECT_EQ(NK_ReadInfo(h, out.data(), 0, 16), RT_PACKAGE_ERR);
  }
}

// out_len's initial 1 is not used as a capacity: 32 bytes are written and out_len becomes 32.
TEST_F(Results, OutLenReportsTheReplyLengthAndIsNeverReadAsACapacity) {
  void* h = open_key();
  const uint8_t sm1_key[16] = {1};
  ASSERT_EQ(NK_SetSM1Key(h, sm1_key, 16), 0);
  const uint8_t in[32] = {};
  std::vector<uint8_t> out(32);
  int out_len = 1;  // not a capacity
  EXPECT_EQ(NK_SM1Encry(h, in, 32, out.data(), &out_len), 0);
  EXPECT_EQ(out_len, 32);

  // No length pointer: the call still works.
  EXPECT_EQ(NK_SM1Decry(h, in, 16, out.data(), nullptr), 0);
}

// Every case returns RT_PARAM_ERR with an empty trace. Lengths and values must fit 16 bits,
// WriteInfo's length plus its 4-byte header included, and required buffers must be present.
TEST_F(Results, ArgumentsThatDoNotFitTheirSixteenBitsOrLackTheirBufferAreRefusedBeforeSending) {
  void* h = open_key();
  uint8_t buf[64] = {};
  int n = 0;
  struct Case {
    const char* name;
    std::function<int()> call;
  };
  const std::vector<Case> table = {
      {"random count 65536", [&] { return NK_GenRandomNum(h, buf, 65536); }},
      {"random count -1", [&] { return NK_GenRandomNum(h, buf, -1); }},
      {"random without out", [&] { return NK_GenRandomNum(h, nullptr, 4); }},
      {"read offset 65536", [&] { return NK_ReadInfo(h, buf, 65536, 4); }},
      {"read offset -1", [&] { return NK_ReadInfo(h, buf, -1, 4); }},
      {"read len 65536", [&] { return NK_ReadInfo(h, buf, 0, 65536); }},
      {"read without out", [&] { return NK_ReadInfo(h, nullptr, 0, 4); }},
      {"write len 65532 (len + 4 wraps)", [&] { return NK_WriteInfo(h, buf, 0, 65532); }},
      {"write len -1", [&] { return NK_WriteInfo(h, buf, 0, -1); }},
      {"write offset 65536", [&] { return NK_WriteInfo(h, buf, 65536, 4); }},
      {"write without data", [&] { return NK_WriteInfo(h, nullptr, 0, 4); }},
      {"RSA key value 65536", [&] { return NK_GenerateRSAKey(h, 65536); }},
      {"RSA key value -1", [&] { return NK_GenerateRSAKey(h, -1); }},
      {"RSA input 65536", [&] { return NK_RSAPublicOPT(h, buf, 65536, buf, &n); }},
      {"RSA without input", [&] { return NK_RSAPrivateOPT(h, nullptr, 128, buf, &n); }},
      {"RSA without out", [&] { return NK_RSAPublicOPT(h, buf, 16, nullptr, &n); }},
      {"SM1 key without bytes", [&] { return NK_SetSM1Key(h, nullptr, 16); }},
      {"SM1 key 65536", [&] { return NK_SetSM1Key(h, buf, 65536); }},
      {"SM1 input 65536", [&] { return NK_SM1Encry(h, buf, 65536, buf, &n); }},
      {"SM1 input -16", [&] { return NK_SM1Decry(h, buf, -16, buf, &n); }},
      {"SM1 without input", [&] { return NK_SM1Encry(h, nullptr, 16, buf, &n); }},
      {"SM1 without out", [&] { return NK_SM1Decry(h, buf, 16, nullptr, &n); }},
      {"SM1XN value 65536", [&] { return NK_SM1XNEncry(h, 65536); }},
      {"SM1XN value -2", [&] { return NK_SM1XNDecry(h, -2); }},
      {"RandXN value 70000", [&] { return NK_RandXN(h, 70000); }},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.name);
    bus.clear_trace();
    EXPECT_EQ(c.call(), RT_PARAM_ERR);
    EXPECT_TRUE(bus.trace().empty());
  }
}

// WriteInfo's 65531 data bytes plus the 4-byte header make 65535, the largest payload. It is sent,
// and only the key refuses it.
TEST_F(Results, TheLargestValuesThatFitAreSent) {
  void* h = open_key();
  std::vector<uint8_t> big(65531);
  EXPECT_EQ(NK_WriteInfo(h, big.data(), 65535, 65531), RT_PARAM_ERR);  // the key's own refusal
  ASSERT_EQ(key->requests().size(), 1u);
  EXPECT_EQ(key->requests()[0].len, 65535);
  EXPECT_EQ(key->requests()[0].payload.size(), 65535u);
  EXPECT_EQ(NK_RandXN(h, 65535), 0);
  EXPECT_EQ(key->requests()[1].param, 65535);
  // A null buffer with length 0 is not refused by the call, so the request reaches the key, which
  // refuses offset 65535.
  EXPECT_EQ(NK_ReadInfo(h, nullptr, 65535, 0), RT_PARAM_ERR);  // the key's: beyond its area
  EXPECT_EQ(key->requests().size(), 3u);
}

// Null, -1 and an already closed handle each give RT_PARAM_ERR for every command, NK_FormatCD
// included, without touching the bus. Closing any of them returns 1.
TEST_F(Results, ANullMinusOneOrClosedHandleGivesThreeForEveryCommandCall) {
  void* closed = open_key();
  ASSERT_EQ(NK_CloseDevice(closed), 1);
  uint8_t buf[NK_RSA_BLOCK_MAX] = {};
  int n = 0;
  const std::vector<std::function<int(void*)>> calls = {
      [&](void* h) { return NK_GetDeviceInfo(h, buf); },
      [&](void* h) { return NK_GenRandomNum(h, buf, 4); },
      [&](void* h) { return NK_ReadInfo(h, buf, 0, 4); },
      [&](void* h) { return NK_WriteInfo(h, buf, 0, 4); },
      [&](void* h) { return NK_GenerateRSAKey(h, 1024); },
      [&](void* h) { return NK_RSAPublicOPT(h, buf, 128, buf, &n); },
      [&](void* h) { return NK_RSAPrivateOPT(h, buf, 128, buf, &n); },
      [&](void* h) { return NK_SetSM1Key(h, buf, 16); },
      [&](void* h) { return NK_SM1Encry(h, buf, 16, buf, &n); },
      [&](void* h) { return NK_SM1Decry(h, buf, 16, buf, &n); },
      [&](void* h) { return NK_SM1XNEncry(h, 1); },
      [&](void* h) { return NK_SM1XNDecry(h, 1); },
      [&](void* h) { return NK_RandXN(h, 1); },
      [&](void* h) { return NK_Update(h); },
      [&](void* h) { return NK_FormatCD(h, "/nonexistent"); },
  };
  bus.clear_trace();
  for (void* h : {static_cast<void*>(nullptr), reinterpret_cast<void*>(-1), closed}) {
    for (std::size_t i = 0; i < calls.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(calls[i](h), RT_PARAM_ERR);
    }
  }
  EXPECT_TRUE(bus.trace().empty());
  EXPECT_EQ(NK_CloseDevice(nullptr), 1);
  EXPECT_EQ(NK_CloseDevice(reinterpret_cast<void*>(-1)), 1);
  EXPECT_EQ(NK_CloseDevice(closed), 1);
  EXPECT_TRUE(bus.trace().empty());
}

// Codes 0 to 11 have their own text, and 12, -1 and 255 fall back to the unknown-error text. The
// language follows the system default set per loop.
TEST(ErrorTexts, EveryCodeInBothLanguages) {
  struct Row {
    int code;
    const char* english;
    const char* chinese;
  };
  const Row table[] = {
      {0, "Success!", "操作成功!"},        {1, "Fail!", "操作失败!"},
      {2, "Command error!", "命令错误!"},  {3, "Param error!", "参数错误!"},
      {4, "Over Time!", "超时!"},          {5, "ECC error!", "校验错误!"},
      {6, "Write error!", "写数据错误!"},  {7, "Read error!", "读数据错误!"},
      {8, "Package error!", "包收发错误!"}, {9, "Data not exist!", "数据不存在!"},
      {10, "Data is existed!", "数据已经存在!"}, {11, "Data is full!", "数据已经满了!"},
      {12, "Unknow error!", "未知错误!"},  {-1, "Unknow error!", "未知错误!"},
      {255, "Unknow error!", "未知错误!"},
  };
  for (const uint16_t lang : {platform::kLangEnglish, platform::kLangChinese}) {
    platform::set_system_default_lang_id(lang);
    for (const Row& r : table) {
      SCOPED_TRACE(r.code);
      char text[NK_ERROR_TEXT_MAX];
      // The 'x' fill means EXPECT_STREQ only passes if a terminator was written.
      std::memset(text, 'x', sizeof text);
      EXPECT_EQ(NK_GetErrorString(r.code, text), 0);
      EXPECT_STREQ(text, lang == platform::kLangChinese ? r.chinese : r.english);
    }
  }
  // Resets the system language to unset. With no language set, a null buffer still returns 0.
  platform::set_system_default_lang_id(std::nullopt);
  EXPECT_EQ(NK_GetErrorString(3, nullptr), 0);
}

// After setting an SM1 key and calling NK_Update, the captured debug output must be entirely
// empty, not merely free of key bytes.
TEST_F(Results, TheGuardWordAndKeyMaterialNeverReachTheDebugOutput) {
  std::string debug;
  platform::set_debug_sink([&](std::string_view text) { debug += text; });
  void* h = open_key();
  const uint8_t sm1_key[16] = {0x11, 0x22};
  EXPECT_EQ(NK_SetSM1Key(h, sm1_key, 16), 0);
  EXPECT_EQ(NK_Update(h), 0);
  platform::set_debug_sink(nullptr);
  EXPECT_EQ(debug, "");
}

}  // namespace
