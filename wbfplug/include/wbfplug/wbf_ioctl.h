// WbfPlug's vendor control codes (device type 0x44, buffered, any access) and where the module's
// sample sits in the records the sensor driver hands the engine. Shared by the engine, the
// simulated sensor driver and BioCheck.
#pragma once

#include <cstdint>

#include "fp_formats.h"

inline constexpr uint32_t IOCTL_BIO_SET_ACTION = 0x442008;      // in: u32 (1 enrollment starts, 0 it ends); out: 24 bytes
inline constexpr uint32_t IOCTL_BIO_GET_MODE = 0x442014;        // in: u32 0; out: u32 mode
inline constexpr uint32_t IOCTL_BIO_SET_SID = 0x442018;         // in: SID bytes (engine, privileged)
inline constexpr uint32_t IOCTL_BIO_SET_SUBFACTOR = 0x44201C;   // in: byte 0 the sub-factor (engine)
inline constexpr uint32_t IOCTL_BIO_GET_SN_VERSION = 0x442028;  // in: 4 zero bytes; out: 32 bytes

inline constexpr uint32_t WBF_SET_ACTION_REPLY_SIZE = 24;
inline constexpr uint32_t WBF_SN_VERSION_SIZE = 32;  // bytes 0..15 version text, 16..31 serial number text

// The sample format of the module.
inline constexpr uint16_t WBF_FORMAT_OWNER = 0x1B;
inline constexpr uint16_t WBF_FORMAT_TYPE = 0x401;

// The BIR the sensor driver delivers: header block {48 at 32}, standard data block {13,884 at
// 80}, the module's SensorSample at 136.
inline constexpr uint32_t WBF_BIR_HEADER_OFFSET = 32;
inline constexpr uint32_t WBF_BIR_HEADER_SIZE = 48;
inline constexpr uint32_t WBF_BIR_DATA_OFFSET = 80;
inline constexpr uint32_t WBF_BIR_DATA_SIZE = 13884;
inline constexpr uint32_t WBF_BIR_SAMPLE_OFFSET = 136;
inline constexpr uint32_t WBF_BIR_SIZE = WBF_BIR_DATA_OFFSET + WBF_BIR_DATA_SIZE;  // 13,964
static_assert(WBF_BIR_SAMPLE_OFFSET + FP_SENSOR_SAMPLE_BYTES == WBF_BIR_SIZE);

// The capture reply: 20 bytes of capture data, then the BIR; the engine's reply buffer is
// 13,988 bytes.
inline constexpr uint32_t WBF_CAPTURE_REPLY_SIZE = 13988;
inline constexpr uint32_t WBF_CAPTURE_REPLY_MIN = 20 + WBF_BIR_SIZE;  // 13,984
