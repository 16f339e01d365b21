// JtagPod reading the probe's replies: each call runs against a simulated probe of its own, on the
// transport the input picks, which answers the call's requests with replies taken from the input
// and may cut the call's status and data phases short; every call's buffers are exactly the size
// it documents. A call that reports success must have received the whole status block of every
// reply it rests on, every data byte announced of those whose data it read, and must hand over
// exactly the bytes the probe sent, as many as its output holds. QV_RunState rests on its last exchange: it repeats one that
// gave 16 (a busy probe, or over USB a read pipe that gave nothing).
//
// Input: transport u8 (odd: SCSI, even: USB); then per call: the cuts of its status and data
// phases, u8 and u16, each 0 for whole, else one more than the bytes the phase moves; the reply
// count u8 (0 to 8, taken modulo 9) and the replies, each `result u8, announced length u16, data
// length u8, data`. Requests past the replies are answered by the probe's target, so an input
// that ends early leaves the later calls to it. Over USB a reply sends at most the bytes it
// announces: more would put the stream out of step, which no host can tell.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "devices/sim_bus.h"
#include "fuzz_support.h"
#include "jtagpod/jtagpod.h"
#include "own_busy_word.h"
#include "probe_protocol.h"
#include "sim/jtag_probe.h"

namespace {

// Never the machine's own busy word: programs that use a real probe share that one.
const busy_testing::OwnBusyWord own_word("fuzz-probe-replies");

constexpr uint8_t kUntouched = 0xA5;  // the bytes of an output before the call
constexpr uint32_t kMaxReplies = 8;
const std::string kInterface = "\\\\?\\usb#probe#7#{0172ac5a-be8b-4630-9edd-8f204c25b5dd}";

// A call and, for a call that takes data, the bytes of its output as the call left them.
struct Call {
  const char* name;
  std::function<int(void* h)> run;
  std::function<std::vector<uint8_t>()> output;  // none: the call takes no data
  bool rests_on_last = false;                     // its earlier exchanges gave 16 and were repeated
};

std::vector<uint8_t> le32(uint32_t v) {
  std::vector<uint8_t> b(4);
  probe_put_u32(b.data(), v);
  return b;
}

// One call against a probe of its own, set up from the input.
class CallBench {
 public:
  CallBench(fuzz::Input& in, bool scsi) : scsi_(scsi) {
    probe_->turn_journal_on();
    status_moved_ = moved(in.u8());
    data_moved_ = moved(in.u16());
    probe_->cut_phase(PROBE_CDB_STATUS, status_moved_);
    probe_->cut_phase(PROBE_CDB_DATA, data_moved_);
    const uint32_t replies = in.u8() % (kMaxReplies + 1);
    for (uint32_t i = 0; i < replies; ++i) {
      sim::ScriptedReply reply;
      reply.result = in.u8();
      reply.announced = in.u16();
      reply.data = in.bytes(in.u8());
      if (!scsi_ && reply.data.size() > *reply.announced) reply.data.resize(*reply.announced);
      probe_->script(reply);
    }
    if (scsi_) {
      probe_->attach_drive(bus_, 'F', devices::DriveType::Removable);
    } else {
      probe_->attach_usb(bus_, kInterface);
    }
  }

  void run(const Call& call) {
    void* h = nullptr;
    if (QV_OpenUsb(0, &h) != QV_PROBE_OK) return;
    probe_->clear_journal();
    const int result = call.run(h);
    QV_CloseUsb(h);
    if (result != QV_PROBE_OK) return;
    const std::string name = call.name;
    std::vector<uint8_t> sent;
    const std::vector<sim::ProbeCall>& journal = probe_->journal();
    const auto first = call.rests_on_last && !journal.empty() ? journal.end() - 1 : journal.begin();
    for (auto e = first; e != journal.end(); ++e) {
      fuzz::require(status_moved_ >= PROBE_STATUS_SIZE, name + " succeeded on a status block cut short");
      // Over USB every announced byte is read, kept or not; over SCSI only the data of a call
      // that takes them.
      const bool read = e->announced > 0 && (!scsi_ || (call.output && e->result == PROBE_RESULT_DONE));
      if (!read) continue;
      const std::size_t arrived = std::min<std::size_t>(e->data.size(), data_moved_);
      fuzz::require(arrived >= e->announced, name + " succeeded on fewer data bytes than announced");
      if (e->result == PROBE_RESULT_DONE) sent.insert(sent.end(), e->data.begin(), e->data.begin() + e->announced);
    }
    if (!call.output) return;
    // Every call's output is as long as the replies it rests on: a shorter reply is a failure.
    fuzz::require(call.output() == sent, name + " hands over other bytes than the probe sent");
  }

 private:
  // The bytes a phase moves at most, from its cut in the input.
  static uint32_t moved(uint32_t cut) { return cut == 0 ? UINT32_MAX : cut - 1; }

  devices::SimBus bus_;
  devices::ScopedBackend scoped_{bus_};
  std::shared_ptr<sim::JtagProbe> probe_ = std::make_shared<sim::JtagProbe>();
  bool scsi_;
  uint32_t status_moved_ = 0, data_moved_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  const bool scsi = (in.u8() & 1) != 0;

  std::vector<uint8_t> memory(64, kUntouched), pieces(0x1000, kUntouched), reg(16, kUntouched);
  std::vector<uint8_t> id(QV_IDCODE_MAX, kUntouched), version(QV_VERSION_MAX, kUntouched);
  int length = -1;
  int state = static_cast<int>(0xA5A5A5A5u);
  uint32_t saved = 0xA5A5A5A5;
  auto read_memory = [&](std::vector<uint8_t>& buf) {
    return [&](void* h) {
      const int r = QV_ReadMemory(h, 0x90000000, static_cast<uint32_t>(buf.size()), 0, buf.data(), &length);
      if (r == QV_PROBE_OK) fuzz::require(length == static_cast<int>(buf.size()), "QV_ReadMemory's outLen is not len");
      return r;
    };
  };
  const Call calls[] = {
      {"QV_ReadMemory of 64", read_memory(memory), [&] { return memory; }},
      {"QV_ReadMemory of two pieces", read_memory(pieces), [&] { return pieces; }},
      {"QV_UploadRegister", [&](void* h) { return QV_UploadRegister(h, 0, 16, reg.data()); }, [&] { return reg; }},
      {"QV_RunState", [&](void* h) { return QV_RunState(h, &state); },
       [&] { return le32(static_cast<uint32_t>(state)); }, true},
      {"QV_ReadIDCode", [&](void* h) { return QV_ReadIDCode(h, id.data()); }, [&] { return id; }},
      {"QV_ReadProbeVersion", [&](void* h) { return QV_ReadProbeVersion(h, version.data()); }, [&] { return version; }},
      {"QV_SetSoftBP", [&](void* h) { return QV_SetSoftBP(h, 0, 0x90000100, &saved); }, [&] { return le32(saved); }},
      {"QV_Step", [](void* h) { return QV_Step(h, 1); }, nullptr},
      {"QV_TestScanChain", [](void* h) { return QV_TestScanChain(h); }, nullptr},
  };
  for (const Call& call : calls) CallBench(in, scsi).run(call);
  return 0;
}
