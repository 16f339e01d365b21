// TokenDev reading the security key's replies: a drive answers every request with a reply taken
// from the input (scripted_drive.h), and every call of the library runs on buffers of exactly the size it documents,
// so that a write past one is caught. A call that reports success must have received the whole
// status block and every data byte the key announced, and must hand over the bytes the key sent.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "key_protocol.h"
#include "scripted_drive.h"
#include "tokendev/tokendev.h"

namespace {

// Runs the calls of one open key, each checked against what the drive moved.
class KeyCalls {
 public:
  KeyCalls(fuzz::ScriptedDrive& drive, fuzz::Input& in, void* h) : drive_(drive), in_(in), h_(h) {}

  // A call that fetches data into `out`: on success the drive moved every byte it announced, and
  // the first `*moved` bytes of `out` are the bytes it moved.
  template <typename Call>
  void fetch(const char* name, std::vector<uint8_t>& out, Call call, const int* moved = nullptr) {
    drive_.start_call();
    if (call() != RT_OK) return;
    drive_.require_whole(name);
    const std::vector<uint8_t>& sent = drive_.sent();
    const std::size_t n = moved ? static_cast<std::size_t>(*moved) : sent.size();
    fuzz::require(n == sent.size() && n <= out.size() && std::equal(sent.begin(), sent.end(), out.begin()),
                  std::string(name) + " hands over other bytes than the key sent");
  }
  // A call that fetches no data: on success the whole status block arrived.
  template <typename Call>
  void act(const char* name, Call call) {
    drive_.start_call();
    if (call() != RT_OK) return;
    drive_.require_whole(name);
  }

  void run_all() {
    const int count = in_.u8();
    const int offset = in_.u16();
    const int value = static_cast<int16_t>(in_.u16());
    std::vector<uint8_t> info(NK_DEVICE_INFO_MAX), random(count), read(count), block(NK_RSA_BLOCK_MAX);
    std::vector<uint8_t> input = in_.bytes(count), crypt(input.size());
    int moved = 0;
    const int len = static_cast<int>(input.size());

    fetch("NK_GetDeviceInfo", info, [&] { return NK_GetDeviceInfo(h_, info.data()); });
    fetch("NK_GenRandomNum", random, [&] { return NK_GenRandomNum(h_, random.data(), count); });
    fetch("NK_ReadInfo", read, [&] { return NK_ReadInfo(h_, read.data(), offset, count); });
    act("NK_WriteInfo", [&] { return NK_WriteInfo(h_, input.data(), offset, len); });
    act("NK_GenerateRSAKey", [&] { return NK_GenerateRSAKey(h_, value); });
    fetch("NK_RSAPublicOPT", block, [&] { return NK_RSAPublicOPT(h_, input.data(), len, block.data(), &moved); },
          &moved);
    fetch("NK_RSAPrivateOPT", block, [&] { return NK_RSAPrivateOPT(h_, input.data(), len, block.data(), &moved); },
          &moved);
    act("NK_SetSM1Key", [&] { return NK_SetSM1Key(h_, input.data(), len); });
    fetch("NK_SM1Encry", crypt, [&] { return NK_SM1Encry(h_, input.data(), len, crypt.data(), &moved); }, &moved);
    fetch("NK_SM1Decry", crypt, [&] { return NK_SM1Decry(h_, input.data(), len, crypt.data(), &moved); }, &moved);
    act("NK_SM1XNEncry", [&] { return NK_SM1XNEncry(h_, value); });
    act("NK_SM1XNDecry", [&] { return NK_SM1XNDecry(h_, value); });
    act("NK_RandXN", [&] { return NK_RandXN(h_, value); });
    act("NK_Update", [&] { return NK_Update(h_); });
    const std::string image = fuzz::write_input("cd.iso", input.data(), input.size());
    act("NK_FormatCD", [&] { return NK_FormatCD(h_, image.c_str()); });
  }

 private:
  fuzz::ScriptedDrive& drive_;
  fuzz::Input& in_;
  void* h_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  fuzz::ScriptedDriveBus bus(in, 'K');
  fuzz::ScriptedDrive& drive = bus.drive();

  // The input: the code of an error text (which needs no key; its buffer holds exactly the
  // documented size), then the replies.
  std::vector<char> text(NK_ERROR_TEXT_MAX);
  NK_GetErrorString(static_cast<int8_t>(in.u8()), text.data());
  fuzz::require(std::find(text.begin(), text.end(), '\0') != text.end(), "NK_GetErrorString leaves no NUL");

  // The rest: the open's reply, the calls' parameters, then the replies to the calls.
  void* h = nullptr;
  drive.start_call();
  if (NK_OpenDevice(0, &h) != 1) return 0;
  drive.require_whole("NK_OpenDevice");
  KeyCalls(drive, in, h).run_all();
  NK_CloseDevice(h);
  return 0;
}
