// JtagPod's exported calls: each one is one or more probe exchanges on a live handle.
#include <algorithm>
#include <cstring>
#include <vector>

#include "discovery.h"
#include "jtagpod/jtagpod.h"
#include "probe_handle.h"
#include "probe_protocol.h"
#include "transport.h"

namespace jtagpod {
namespace {

// Both calls fetch exactly their caller's buffer size, so a reply is judged against the length the
// caller's buffer holds only while these sizes agree.
static_assert(QV_IDCODE_MAX == PROBE_IDCODE_SIZE && QV_VERSION_MAX == PROBE_VERSION_SIZE,
              "the callers' buffers are the replies' sizes");

// An exchange that expects no data: data the probe sends anyway are not kept.
int command(ProbeHandle& h, uint8_t opcode, uint8_t param, const uint8_t* payload = nullptr, uint16_t length = 0) {
  return probe_exchange(h, opcode, param, payload, length, nullptr, 0, nullptr);
}

// An exchange that expects exactly `want` bytes into `out`; a reply with fewer gives 8.
int fetch(ProbeHandle& h, uint8_t opcode, uint8_t param, const uint8_t* payload, uint16_t length, uint8_t* out,
          uint32_t want) {
  uint16_t got = 0;
  const int r = probe_exchange(h, opcode, param, payload, length, out, want, &got);
  // A short reply can come back as success from probe_exchange; here it becomes 8. Example: want
  // 4, got 2 gives QV_PROBE_PHASE_FAILED.
  if (r == QV_PROBE_OK && got < want) return QV_PROBE_PHASE_FAILED;
  return r;
}

// fetch() whose bytes reach `out` only when all of them came.
int fetch_whole(ProbeHandle& h, uint8_t opcode, uint8_t param, const uint8_t* payload, uint16_t length, uint8_t* out,
                uint32_t want) {
  // A scratch buffer, so a failed or short reply leaves the caller's buffer as it was.
  std::vector<uint8_t> reply(want);
  const int r = fetch(h, opcode, param, payload, length, reply.data(), want);
  if (r == QV_PROBE_OK) std::copy(reply.begin(), reply.end(), out);
  return r;
}

std::vector<uint8_t> mem_head(uint32_t address, uint16_t count) {
  std::vector<uint8_t> p(PROBE_MEM_HEAD_SIZE);
  probe_put_u32(&p[PROBE_MEM_ADDRESS], address);
  probe_put_u16(&p[PROBE_MEM_COUNT], count);
  return p;
}

// One READ_MEM exchange of `count` bytes.
int read_piece(ProbeHandle& h, uint8_t space, uint32_t address, uint16_t count, uint8_t* out) {
  const auto head = mem_head(address, count);
  // count is both the payload's count field and the expected reply size, so a probe that returns
  // fewer bytes gives 8 and nothing reaches out.
  return fetch_whole(h, PROBE_OP_READ_MEM, space, head.data(), PROBE_MEM_HEAD_SIZE, out, count);
}

// One WRITE_MEM exchange: address, count, then the bytes.
int write_piece(ProbeHandle& h, uint8_t space, uint32_t address, uint16_t count, const uint8_t* data) {
  // The payload length is 6 + count, which fits the u16 length only for count up to 65529.
  auto payload = mem_head(address, count);
  payload.insert(payload.end(), data, data + count);
  return command(h, PROBE_OP_WRITE_MEM, space, payload.data(), static_cast<uint16_t>(payload.size()));
}

// Example: 257 becomes 1, and -1 becomes 255.
uint8_t low_byte(int v) { return static_cast<uint8_t>(v & 0xFF); }

}  // namespace
}  // namespace jtagpod

using namespace jtagpod;

extern "C" {

TK_EXPORT int TK_STDCALL QV_GetNumDevices(int* count) {
  if (!count) return QV_PROBE_NULL_HANDLE;
  int n = count_usb_probes();
  // A SCSI probe is looked for only when no USB interface is present, and it counts as one device.
  // It is closed at once, so the count leaves nothing open.
  if (n == 0) {
    if (auto h = open_scsi_probe()) {
      close_devices(*h);
      n = 1;
    }
  }
  *count = n;
  return QV_PROBE_OK;
}

TK_EXPORT int TK_STDCALL QV_OpenUsb(int index, void** out) {
  if (!out) return QV_PROBE_NULL_HANDLE;
  // A drive that answers as the probe is taken first, whatever index is; index matters only when
  // no drive answers.
  std::unique_ptr<ProbeHandle> h = open_scsi_probe();
  if (!h) {
    if (const int r = open_usb_probe(index, &h); r != QV_PROBE_OK) return r;
  }
  *out = adopt(std::move(h));
  return QV_PROBE_OK;
}

TK_EXPORT int TK_STDCALL QV_CloseUsb(void* h) {
  auto record = release_record(h);
  // A null, -1, closed or unknown handle yields no record.
  if (!record) return QV_CLOSE_BAD_HANDLE;
  close_devices(*record);
  return QV_PROBE_OK;
}

TK_EXPORT int TK_STDCALL QV_ReadMemory(void* h, uint32_t addr, uint32_t len, int space, uint8_t* buf, int* outLen) {
  ProbeHandle* p = live_record(h);
  // buf may be null only when len is 0, but outLen is needed even then. len 0 succeeds with no
  // exchange and sets *outLen to 0.
  if (!p || !outLen || (len > 0 && !buf)) return QV_PROBE_NULL_HANDLE;
  for (uint32_t done = 0; done < len;) {
    // Example: len 5000 is read as 2048, 2048 and 904 bytes, at addr, addr+2048 and addr+4096.
    const uint16_t piece = static_cast<uint16_t>(std::min<uint32_t>(len - done, PROBE_PIECE_SIZE));
    // A failed piece stops the read: earlier pieces stay in buf, later pieces are not read, and
    // *outLen is left alone.
    if (const int r = read_piece(*p, low_byte(space), addr + done, piece, buf + done); r != QV_PROBE_OK) return r;
    done += piece;
  }
  *outLen = static_cast<int>(len);
  return QV_PROBE_OK;
}

TK_EXPORT int TK_STDCALL QV_WriteMemory(void* h, uint32_t addr, uint32_t len, int space, const uint8_t* data) {
  ProbeHandle* p = live_record(h);
  if (!p || (len > 0 && !data)) return QV_PROBE_NULL_HANDLE;
  for (uint32_t done = 0; done < len;) {
    const uint16_t piece = static_cast<uint16_t>(std::min<uint32_t>(len - done, PROBE_PIECE_SIZE));
    if (const int r = write_piece(*p, low_byte(space), addr + done, piece, data + done); r != QV_PROBE_OK) return r;
    done += piece;
  }
  return QV_PROBE_OK;
}

TK_EXPORT int TK_STDCALL QV_UploadRegister(void* h, uint32_t reg, uint32_t len, uint8_t* buf) {
  ProbeHandle* p = live_record(h);
  // The 65535 limit keeps len within the u16 count of a single READ_MEM.
  if (!p || len > QV_UPLOAD_REGISTER_MAX || (len > 0 && !buf)) return QV_PROBE_NULL_HANDLE;
  return read_piece(*p, PROBE_SPACE_AUX_REG, reg, static_cast<uint16_t>(len), buf);
}

TK_EXPORT int TK_STDCALL QV_DownloadRegister(void* h, uint32_t reg, uint32_t len, const uint8_t* data) {
  ProbeHandle* p = live_record(h);
  // 65529 is 65535 minus the 6-byte head, so the head plus the data still fit the u16 payload
  // length.
  if (!p || len > QV_DOWNLOAD_REGISTER_MAX || (len > 0 && !data)) return QV_PROBE_NULL_HANDLE;
  return write_piece(*p, PROBE_SPACE_AUX_REG, reg, static_cast<uint16_t>(len), data);
}

TK_EXPORT int TK_STDCALL QV_Step(void* h, int n) {
  ProbeHandle* p = live_record(h);
  if (!p) return QV_PROBE_NULL_HANDLE;
  return command(*p, PROBE_OP_STEP, low_byte(n));
}

TK_EXPORT int TK_STDCALL QV_Excute(void* h) {
  ProbeHandle* p = live_record(h);
  if (!p) return QV_PROBE_NULL_HANDLE;
  return command(*p, PROBE_OP_RUN, 0);
}

TK_EXPORT int TK_STDCALL QV_RunState(void* h, int* state) {
  constexpr int kExchanges = 5;
  ProbeHandle* p = live_record(h);
  if (!p || !state) return QV_PROBE_NULL_HANDLE;
  uint8_t word[PROBE_RUN_STATE_SIZE] = {};
  // Starting at busy makes the loop run at least once; it repeats only while the answer is 16, so
  // a fifth busy answer is returned as 16.
  int r = QV_PROBE_BUSY;
  for (int i = 0; i < kExchanges && r == QV_PROBE_BUSY; ++i) {
    r = fetch(*p, PROBE_OP_RUN_STATE, 0, nullptr, 0, word, PROBE_RUN_STATE_SIZE);
  }
  // The whole 32-bit word is handed back, and *state is untouched on failure.
  if (r == QV_PROBE_OK) *state = static_cast<int>(probe_get_u32(word));
  return r;
}

TK_EXPORT int TK_STDCALL QV_Stop(void* h) {
  ProbeHandle* p = live_record(h);
  if (!p) return QV_PROBE_NULL_HANDLE;
  return command(*p, PROBE_OP_STOP, 0);
}

TK_EXPORT int TK_STDCALL QV_Reset(void* h, int mode) {
  ProbeHandle* p = live_record(h);
  if (!p) return QV_PROBE_NULL_HANDLE;
  // Only a failed send fails a reset; whatever the probe answers afterwards, the call reports 0.
  if (probe_send(*p, PROBE_OP_RESET, low_byte(mode), nullptr, 0) != QV_PROBE_OK) return QV_PROBE_SEND_FAILED;
  probe_receive(*p, nullptr, 0, nullptr);  // read, and its result does not count
  return QV_PROBE_OK;
}

TK_EXPORT int TK_STDCALL QV_SetSoftBP(void* h, int kind, uint32_t addr, uint32_t* saved) {
  ProbeHandle* p = live_record(h);
  if (!p || !saved) return QV_PROBE_NULL_HANDLE;
  uint8_t address[PROBE_SOFT_BP_ADDRESS_SIZE];
  probe_put_u32(address, addr);
  uint8_t replaced[PROBE_SOFT_BP_REPLY_SIZE] = {};
  // The reply is always 4 bytes, even for a 2-byte kind, and *saved changes only when all 4
  // arrive.
  const int r = fetch(*p, PROBE_OP_SET_SOFT_BP, low_byte(kind), address, sizeof address, replaced, sizeof replaced);
  if (r == QV_PROBE_OK) *saved = probe_get_u32(replaced);
  return r;
}

TK_EXPORT int TK_STDCALL QV_ClrSoftBP(void* h, int kind, uint32_t addr, uint32_t saved) {
  ProbeHandle* p = live_record(h);
  if (!p) return QV_PROBE_NULL_HANDLE;
  uint8_t payload[PROBE_SOFT_BP_ADDRESS_SIZE + PROBE_SOFT_BP_SAVED_LONG];
  probe_put_u32(payload, addr);
  probe_put_u32(payload + PROBE_SOFT_BP_ADDRESS_SIZE, saved);
  // Only the first 2 saved bytes go out for a nonzero kind, which is the low half of saved.
  // Example: kind 1 sends 6 bytes and kind 0 sends 8.
  const uint16_t length = PROBE_SOFT_BP_ADDRESS_SIZE + (kind != 0 ? PROBE_SOFT_BP_SAVED_SHORT : PROBE_SOFT_BP_SAVED_LONG);
  return command(*p, PROBE_OP_CLR_SOFT_BP, low_byte(kind), payload, length);
}

TK_EXPORT int TK_STDCALL QV_SetHardBP(void* h, int n, uint32_t w0, uint32_t w1, uint32_t w2) {
  ProbeHandle* p = live_record(h);
  if (!p) return QV_PROBE_NULL_HANDLE;
  uint8_t payload[PROBE_HARD_BP_PAYLOAD_SIZE];
  probe_put_u32(payload, w0);
  probe_put_u32(payload + 4, w1);
  probe_put_u32(payload + 8, w2);
  return command(*p, PROBE_OP_SET_HARD_BP, low_byte(n), payload, sizeof payload);
}

TK_EXPORT int TK_STDCALL QV_ClrHardBP(void* h, int n) {
  ProbeHandle* p = live_record(h);
  if (!p) return QV_PROBE_NULL_HANDLE;
  return command(*p, PROBE_OP_CLR_HARD_BP, low_byte(n));
}

TK_EXPORT int TK_STDCALL QV_ReadIDCode(void* h, uint8_t* out) {
  ProbeHandle* p = live_record(h);
  if (!p || !out) return QV_PROBE_NULL_HANDLE;
  return fetch_whole(*p, PROBE_OP_READ_IDCODE, 0, nullptr, 0, out, QV_IDCODE_MAX);
}

TK_EXPORT int TK_STDCALL QV_ReadProbeVersion(void* h, uint8_t* out) {
  ProbeHandle* p = live_record(h);
  if (!p || !out) return QV_PROBE_NULL_HANDLE;
  return fetch_whole(*p, PROBE_OP_READ_VERSION, 0, nullptr, 0, out, QV_VERSION_MAX);
}

TK_EXPORT int TK_STDCALL QV_UpdateProbe(void* h, int len, const uint8_t* image) {
  ProbeHandle* p = live_record(h);
  // Negative lengths are rejected before the cast, and the whole image goes as one payload.
  if (!p || len < 0 || len > QV_UPDATE_MAX || (len > 0 && !image)) return QV_PROBE_NULL_HANDLE;
  return command(*p, PROBE_OP_UPDATE, 0, image, static_cast<uint16_t>(len));
}

TK_EXPORT int TK_STDCALL QV_UpdateProbe1(void* h, int len, const uint8_t* image) {
  ProbeHandle* p = live_record(h);
  if (!p || len < 0 || len > QV_UPDATE_MAX || (len > 0 && !image)) return QV_PROBE_NULL_HANDLE;
  const uint32_t total = static_cast<uint32_t>(len);
  for (uint32_t done = 0; done < total;) {
    const uint16_t piece = static_cast<uint16_t>(std::min<uint32_t>(total - done, PROBE_PIECE_SIZE));
    std::vector<uint8_t> payload(PROBE_UPDATE_HEAD_SIZE);
    // Each chunk's head gives its offset within the image. Example: a 5000-byte image goes as
    // chunks at offsets 0, 2048 and 4096, the last one 904 bytes long.
    probe_put_u32(&payload[PROBE_UPDATE_OFFSET], done);
    probe_put_u16(&payload[PROBE_UPDATE_SIZE], piece);
    payload.insert(payload.end(), image + done, image + done + piece);
    // Only the final chunk carries parameter 1; an empty image sends no chunk and returns 0.
    const uint8_t last = done + piece == total ? PROBE_UPDATE_LAST_CHUNK : 0;
    if (const int r = command(*p, PROBE_OP_UPDATE, last, payload.data(), static_cast<uint16_t>(payload.size()));
        r != QV_PROBE_OK) {
      // A failed chunk ends the update; the chunks before it have already been sent.
      return r;
    }
    done += piece;
  }
  return QV_PROBE_OK;
}

TK_EXPORT int TK_STDCALL QV_TestScanChain(void* h) {
  ProbeHandle* p = live_record(h);
  if (!p) return QV_PROBE_NULL_HANDLE;
  return command(*p, PROBE_OP_TEST_SCAN_CHAIN, 0);
}

}  // extern "C"
