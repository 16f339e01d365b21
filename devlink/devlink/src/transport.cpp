#include "transport.h"

#include <vector>

#include "devices/device_bus.h"
#include "devices/pipe_io.h"
#include "iobridge/iobridge.h"
#include "module_protocol.h"

namespace devlink {
namespace {

// Each transport moves one request and one reply; a table per mode keeps the dispatch in one place.
struct Transport {
  int (*send)(DevHandle& h, const TPCCmd& header, const uint8_t* payload);
  int (*receive)(DevHandle& h, TRespond& block, uint8_t* buffer, uint32_t capacity, int* pLen);
};

uint16_t length_of(const TRespond& block) { return mp_get_u16le(&block.bytes[TRESPOND_CLEN]); }

// ---- SCSI pass-through: three phases, each one pass-through request on the device ----

constexpr uint32_t kScsiTimeout = 2000;

devices::ScsiPassThroughDirect scsi_request(uint8_t phase, uint8_t data_in, uint8_t* data, uint32_t length) {
  auto r = devices::drive_request(data_in, data, length, kScsiTimeout);
  r.Cdb[0] = TPCCMD_HEAD0;
  r.Cdb[1] = phase;
  return r;
}

int scsi_send(DevHandle& h, const TPCCmd& header, const uint8_t* payload) {
  const uint16_t len = mp_get_u16le(&header.bytes[TPCCMD_CLEN]);
  auto r = scsi_request(MP_CDB_SEND, devices::kScsiDataOut, const_cast<uint8_t*>(payload), len);
  for (uint32_t i = 0; i < TPCCMD_SIZE; ++i) r.Cdb[i] = header.bytes[i];
  return devices::whole_phase(h.hDev, r) ? RT_OK : RT_PACKAGE_ERR;
}

int scsi_receive(DevHandle& h, TRespond& block, uint8_t* buffer, uint32_t capacity, int* pLen) {
  auto status = scsi_request(MP_CDB_STATUS, devices::kScsiDataIn, block.bytes, TRESPOND_SIZE);
  if (!devices::whole_phase(h.hDev, status)) return RT_PACKAGE_ERR;
  const uint8_t sw = block.bytes[TRESPOND_CSW];
  if (sw != RT_OK) return sw;
  const uint16_t len = length_of(block);
  if (len > 0 && buffer) {
    if (len > capacity) return RT_PACKAGE_ERR;
    auto data = scsi_request(MP_CDB_DATA, devices::kScsiDataIn, buffer, len);
    if (!devices::whole_phase(h.hDev, data)) return RT_PACKAGE_ERR;
  }
  if (pLen) *pLen = len;
  return RT_OK;
}

// ---- Byte streams: the USB pipes and the bridge hooks carry the same bytes in the same order ----

struct StreamIo {
  // 0 when all n bytes were moved on the channel.
  int (*write)(intptr_t channel, const uint8_t* buffer, uint32_t n);
  int (*read)(intptr_t channel, uint8_t* buffer, uint32_t n);
};

int stream_send(const StreamIo& io, DevHandle& h, const TPCCmd& header, const uint8_t* payload) {
  if (io.write(h.hWrite, header.bytes, TPCCMD_SIZE) != 0) return RT_PACKAGE_ERR;
  const uint16_t len = mp_get_u16le(&header.bytes[TPCCMD_CLEN]);
  if (len > 0 && payload && io.write(h.hWrite, payload, len) != 0) return RT_PACKAGE_ERR;
  return RT_OK;
}

int stream_receive(const StreamIo& io, DevHandle& h, TRespond& block, uint8_t* buffer, uint32_t capacity,
                   int* pLen) {
  if (io.read(h.hRead, block.bytes, TRESPOND_SIZE) != 0) return RT_PACKAGE_ERR;
  const uint16_t len = length_of(block);
  bool refused = false;
  if (len > 0) {
    if (buffer && len <= capacity) {
      if (io.read(h.hRead, buffer, len) != 0) return RT_PACKAGE_ERR;
    } else {
      // Not wanted, or longer than the caller's buffer: read and drop, so the next exchange starts
      // at its own reply block.
      std::vector<uint8_t> discard(len);
      if (io.read(h.hRead, discard.data(), len) != 0) return RT_PACKAGE_ERR;
      refused = buffer != nullptr;
    }
  }
  if (refused) return RT_PACKAGE_ERR;
  if (pLen) *pLen = len;
  return block.bytes[TRESPOND_CSW];
}

// A pipe transfer counts only when the driver moved every byte: a module that answers with fewer
// bytes than its reply block announced has not answered.
constexpr StreamIo kUsbPipes{
    [](intptr_t pipe, const uint8_t* b, uint32_t n) {
      uint32_t done = 0;
      return devices::pipe_write(pipe, b, n, &done) == devices::kPipeOk && done == n ? 0 : 1;
    },
    [](intptr_t pipe, uint8_t* b, uint32_t n) {
      uint32_t done = 0;
      return devices::pipe_read(pipe, b, n, &done) == devices::kPipeOk && done == n ? 0 : 1;
    },
};

constexpr StreamIo kBridgeHooks{
    [](intptr_t channel, const uint8_t* b, uint32_t n) {
      int done = 0;
      return Vesk_WriteFile(reinterpret_cast<void*>(channel), b, static_cast<int>(n), &done);
    },
    [](intptr_t channel, uint8_t* b, uint32_t n) {
      int done = 0;
      return Vesk_ReadFile(reinterpret_cast<void*>(channel), b, static_cast<int>(n), &done);
    },
};

// A serial port moves what arrived within its time-out, which may be fewer bytes than asked:
// transfers go on until all bytes moved, and fail on a call that moves none.
int serial_transfer(intptr_t port, uint8_t* buffer, const uint8_t* out, uint32_t n) {
  uint32_t moved = 0;
  while (moved < n) {
    uint32_t done = 0;
    const bool ok = out ? devices::write(port, out + moved, n - moved, &done)
                        : devices::read(port, buffer + moved, n - moved, &done);
    if (!ok || done == 0) return 1;
    moved += done;
  }
  return 0;
}

constexpr StreamIo kSerialPort{
    [](intptr_t port, const uint8_t* b, uint32_t n) { return serial_transfer(port, nullptr, b, n); },
    [](intptr_t port, uint8_t* b, uint32_t n) { return serial_transfer(port, b, nullptr, n); },
};

template <const StreamIo& io>
constexpr Transport kStreamTransport{
    [](DevHandle& h, const TPCCmd& header, const uint8_t* payload) { return stream_send(io, h, header, payload); },
    [](DevHandle& h, TRespond& block, uint8_t* buffer, uint32_t capacity, int* pLen) {
      return stream_receive(io, h, block, buffer, capacity, pLen);
    },
};

constexpr Transport kScsiTransport{scsi_send, scsi_receive};

const Transport* transport_of(const DevHandle& h) {
  switch (h.mode) {
    case kModeScsi: return &kScsiTransport;
    case kModeUsb: return &kStreamTransport<kUsbPipes>;
    case kModeDiy: return &kStreamTransport<kBridgeHooks>;
    case kModeCom: return &kStreamTransport<kSerialPort>;
    default: return nullptr;
  }
}

}  // namespace

int send_request(DevHandle* h, uint8_t cmd, int len, const uint8_t* payload) {
  if (!h || len < 0 || len > static_cast<int>(MP_MAX_DATA_LEN)) return RT_PARAM_ERR;
  const Transport* t = transport_of(*h);
  if (!t) return RT_PACKAGE_ERR;
  TPCCmd header;
  mp_make_request(&header, cmd, static_cast<uint16_t>(len));
  return t->send(*h, header, payload);
}

int receive_reply(DevHandle* h, uint8_t* buffer, uint32_t capacity, int* pLen) {
  if (!h) return RT_PARAM_ERR;
  const Transport* t = transport_of(*h);
  if (!t) return RT_PACKAGE_ERR;
  TRespond block{};
  return t->receive(*h, block, buffer, capacity, pLen);
}

int exchange(DevHandle* h, uint8_t cmd, int len, const uint8_t* payload, uint8_t* buffer, uint32_t capacity,
             int* pLen) {
  if (const int r = send_request(h, cmd, len, payload); r != RT_OK) return r;
  return receive_reply(h, buffer, capacity, pLen);
}

}  // namespace devlink
