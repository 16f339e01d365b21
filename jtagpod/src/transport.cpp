#include "transport.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "busy.h"
#include "devices/device_bus.h"
#include "devices/pipe_io.h"
#include "jtagpod/jtagpod.h"
#include "probe_protocol.h"

namespace jtagpod {
namespace {

// Each transport moves one command and one reply; a table per mode keeps the dispatch in one place.
struct Transport {
  int (*send)(ProbeHandle& h, const uint8_t* word, const uint8_t* payload, uint16_t length);
  int (*receive)(ProbeHandle& h, uint8_t* block, uint8_t* buffer, uint32_t capacity, uint16_t* length);
};

// The host's reading of a status block's result byte.
int result_of(uint8_t result) {
  if (result == PROBE_RESULT_BUSY || result == PROBE_RESULT_BUSY_TOO) return QV_PROBE_BUSY;
  return result;
}

// ---- SCSI: three vendor commands, each one pass-through request on the drive ----

int scsi_send(ProbeHandle& h, const uint8_t* word, const uint8_t* payload, uint16_t length) {
  busy_word().take();
  auto r = scsi_request(PROBE_CDB_SEND, devices::kScsiDataOut, const_cast<uint8_t*>(payload), payload ? length : 0);
  std::memcpy(&r.Cdb[PROBE_CDB_WORD], word, PROBE_COMMAND_SIZE);
  if (!devices::whole_phase(h.device, r)) {
    busy_word().release();
    return QV_PROBE_PHASE_FAILED;
  }
  return QV_PROBE_OK;
}

int scsi_phases(ProbeHandle& h, uint8_t* block, uint8_t* buffer, uint32_t capacity, uint16_t* length) {
  auto status = scsi_request(PROBE_CDB_STATUS, devices::kScsiDataIn, block, PROBE_STATUS_SIZE);
  if (!devices::whole_phase(h.device, status)) return QV_PROBE_PHASE_FAILED;
  const uint8_t result = block[PROBE_STATUS_RESULT];
  if (result != PROBE_RESULT_DONE) return result_of(result);
  const uint16_t announced = probe_get_u16(block + PROBE_STATUS_LENGTH);
  if (announced == 0 || !buffer) {
    *length = announced;
    return QV_PROBE_OK;
  }
  if (announced > capacity) return QV_PROBE_PHASE_FAILED;
  // The driver is never asked for a single byte: one byte comes through a bounce buffer of two.
  uint8_t bounce[PROBE_DATA_PHASE_MIN] = {};
  const bool bounced = announced < PROBE_DATA_PHASE_MIN;
  auto data = scsi_request(PROBE_CDB_DATA, devices::kScsiDataIn, bounced ? bounce : buffer,
                           bounced ? PROBE_DATA_PHASE_MIN : announced);
  if (!devices::whole_phase(h.device, data, announced)) return QV_PROBE_PHASE_FAILED;
  if (bounced) std::memcpy(buffer, bounce, announced);
  *length = announced;
  return QV_PROBE_OK;
}

int scsi_receive(ProbeHandle& h, uint8_t* block, uint8_t* buffer, uint32_t capacity, uint16_t* length) {
  const int r = scsi_phases(h, block, buffer, capacity, length);
  busy_word().release();
  return r;
}

// ---- USB: the bytes in order on the bulk pipes, at most one piece per driver call ----
// A piece counts only when the driver moved all of it: a write the driver said worked having taken
// part did not go out (one that failed part-way goes on after the bytes taken, in pipe_write), and
// a read that ends early (a time-out, a short packet) has not brought the status block or the data
// the probe announced. The next piece is not asked for then.
// Results: kPipeOk; the failing call's pipe result; QV_PROBE_PHASE_FAILED for a piece moved short.

int pipe_write_all(devices::Handle pipe, const uint8_t* bytes, uint32_t n) {
  for (uint32_t done = 0; done < n;) {
    const uint32_t piece = std::min<uint32_t>(n - done, PROBE_PIECE_SIZE);
    uint32_t moved = 0;
    if (const int r = devices::pipe_write(pipe, bytes + done, piece, &moved); r != devices::kPipeOk) return r;
    if (moved != piece) return QV_PROBE_PHASE_FAILED;
    done += piece;
  }
  return devices::kPipeOk;
}

// Reads n bytes into `bytes`, or drops them when `bytes` is null.
int pipe_read_all(devices::Handle pipe, uint8_t* bytes, uint32_t n) {
  std::vector<uint8_t> scratch(bytes ? 0 : std::min<uint32_t>(n, PROBE_PIECE_SIZE));
  for (uint32_t done = 0; done < n;) {
    const uint32_t piece = std::min<uint32_t>(n - done, PROBE_PIECE_SIZE);
    uint8_t* into = bytes ? bytes + done : scratch.data();
    uint32_t moved = 0;
    if (const int r = devices::pipe_read(pipe, into, piece, &moved); r != devices::kPipeOk) return r;
    if (moved != piece) return QV_PROBE_PHASE_FAILED;
    done += piece;
  }
  return devices::kPipeOk;
}

int usb_send(ProbeHandle& h, const uint8_t* word, const uint8_t* payload, uint16_t length) {
  if (pipe_write_all(h.write_pipe, word, PROBE_COMMAND_SIZE) != devices::kPipeOk) return QV_PROBE_SEND_FAILED;
  if (length > 0 && payload && pipe_write_all(h.write_pipe, payload, length) != devices::kPipeOk) {
    return QV_PROBE_SEND_FAILED;
  }
  return QV_PROBE_OK;
}

int usb_receive(ProbeHandle& h, uint8_t* block, uint8_t* buffer, uint32_t capacity, uint16_t* length) {
  if (const int r = pipe_read_all(h.read_pipe, block, PROBE_STATUS_SIZE); r != devices::kPipeOk) return r;
  const uint8_t result = block[PROBE_STATUS_RESULT];
  const uint16_t announced = probe_get_u16(block + PROBE_STATUS_LENGTH);
  // Data the caller does not take are still read, so that the next exchange starts at its own
  // status block.
  const bool wanted = result == PROBE_RESULT_DONE && buffer && announced <= capacity;
  if (announced > 0) {
    if (const int r = pipe_read_all(h.read_pipe, wanted ? buffer : nullptr, announced); r != devices::kPipeOk) {
      return r;
    }
  }
  if (result != PROBE_RESULT_DONE) return result_of(result);
  if (buffer && !wanted) return QV_PROBE_PHASE_FAILED;
  *length = announced;
  return QV_PROBE_OK;
}

constexpr Transport kScsi{scsi_send, scsi_receive};
constexpr Transport kUsb{usb_send, usb_receive};

const Transport& transport_of(const ProbeHandle& h) { return h.mode == kModeScsi ? kScsi : kUsb; }

}  // namespace

devices::ScsiPassThroughDirect scsi_request(uint8_t cdb, uint8_t data_in, uint8_t* data, uint32_t length) {
  devices::ScsiPassThroughDirect r;
  r.Length = PROBE_SPTD_LENGTH;
  r.PathId = PROBE_SPTD_PATH_ID;
  r.TargetId = PROBE_SPTD_TARGET_ID;
  r.Lun = PROBE_SPTD_LUN;
  r.CdbLength = PROBE_CDB_LENGTH;
  r.SenseInfoLength = PROBE_SPTD_SENSE_LENGTH;
  r.SenseInfoOffset = PROBE_SPTD_SENSE_OFFSET;
  r.TimeOutValue = PROBE_SPTD_TIMEOUT;
  r.DataIn = data_in;
  r.DataBuffer = data;
  r.DataTransferLength = length;
  r.Cdb[0] = cdb;
  return r;
}

int probe_send(ProbeHandle& h, uint8_t opcode, uint8_t param, const uint8_t* payload, uint16_t length) {
  uint8_t word[PROBE_COMMAND_SIZE];
  probe_make_command(word, opcode, param, length);
  return transport_of(h).send(h, word, payload, length);
}

int probe_receive(ProbeHandle& h, uint8_t* buffer, uint32_t capacity, uint16_t* length) {
  uint8_t block[PROBE_STATUS_SIZE] = {};
  uint16_t ignored = 0;
  return transport_of(h).receive(h, block, buffer, capacity, length ? length : &ignored);
}

int probe_exchange(ProbeHandle& h, uint8_t opcode, uint8_t param, const uint8_t* payload, uint16_t payload_length,
                   uint8_t* buffer, uint32_t capacity, uint16_t* length) {
  if (probe_send(h, opcode, param, payload, payload_length) != QV_PROBE_OK) return QV_PROBE_SEND_FAILED;
  return probe_receive(h, buffer, capacity, length);
}

}  // namespace jtagpod
