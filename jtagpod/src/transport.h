// One probe exchange over either transport: the command word with its payload out, the status
// block with its data back.
#pragma once

#include <cstdint>

#include "devices/device_bus.h"
#include "probe_handle.h"

namespace jtagpod {

// A pass-through request with the probe's fields (Length, PathId, TargetId, Lun, CDB length 10,
// no sense data, time-out) and CDB byte 0 = `cdb`.
devices::ScsiPassThroughDirect scsi_request(uint8_t cdb, uint8_t data_in, uint8_t* data, uint32_t length);

// Every phase must move all the bytes it asks for (a SCSI pass-through, every USB pipe call);
// one that moves fewer fails, and nothing it brought is handed over as data.

// Sends the command word {opcode, param, length} and `length` payload bytes. Over SCSI the busy
// word is taken first (and given back when the send fails). 0 done; SCSI: 8 the pass-through
// failed or took part of the payload; USB: 4 a pipe write failed or took part of its bytes.
int probe_send(ProbeHandle& h, uint8_t opcode, uint8_t param, const uint8_t* payload, uint16_t length);

// Reads the status block and, when the result is 0, the data into `buffer` (which holds
// `capacity` bytes). Over SCSI the busy word is given back afterwards.
//   - No buffer: announced data are read and dropped over USB, not fetched over SCSI.
//   - A buffer and more data announced than it holds: 8 (the data are read and dropped over USB,
//     not fetched over SCSI).
//   - Otherwise the data are read into `buffer`.
// *length = the announced length. Result: 0; 8 a status or data phase failed or moved fewer bytes
// than it asked (a status block short of 4 bytes, data short of the length announced); a USB
// pipe's result; 16 for a busy probe (result 4 or 5); any other result byte as it came. *length is
// written only for result 0.
int probe_receive(ProbeHandle& h, uint8_t* buffer, uint32_t capacity, uint16_t* length);

// A send and its receive; 4 when the send failed (nothing is read then).
int probe_exchange(ProbeHandle& h, uint8_t opcode, uint8_t param, const uint8_t* payload, uint16_t payload_length,
                   uint8_t* buffer, uint32_t capacity, uint16_t* length);

}  // namespace jtagpod
