// WbfPlug's vendor control codes (device type 0x44, buffered, any access), where the module's
// sample sits in the records the sensor driver hands the engine, and the engine's merge limit.
// Shared by the engine, the simulated service with its sensor driver, and BioCheck.
#pragma once

#include <cstdint>

#include "fp_formats.h"
#include "platform/winbio_engine.h"

inline constexpr uint32_t IOCTL_BIO_SET_ACTION = 0x442008;      // in: u32 (1 enrollment starts, 0 it ends); out: 24 bytes
inline constexpr uint32_t IOCTL_BIO_GET_MODE = 0x442014;        // in: u32 0; out: u32 mode
inline constexpr uint32_t IOCTL_BIO_SET_SID = 0x442018;         // in: SID bytes (engine, privileged)
inline constexpr uint32_t IOCTL_BIO_SET_SUBFACTOR = 0x44201C;   // in: byte 0 the sub-factor (engine)
inline constexpr uint32_t IOCTL_BIO_GET_SN_VERSION = 0x442028;  // in: 4 zero bytes; out: 32 bytes

inline constexpr uint32_t WBF_SET_ACTION_REPLY_SIZE = 24;
inline constexpr uint32_t WBF_SN_VERSION_SIZE = 32;  // bytes 0..15 version text, 16..31 serial number text

// Samples the engine merges at most into one enrollment; it refuses every sample after them.
inline constexpr int WBF_MERGE_ATTEMPTS = 123;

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

// Little-endian fields of these records.
inline void wbf_put_u16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void wbf_put_u32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline uint16_t wbf_get_u16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint32_t wbf_get_u32(const uint8_t* p)
{
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// The 32-byte parameters of a capture request for the module's format: payload size 32, the
// purpose, format owner and type, raw data.
inline void wbf_capture_parameters(uint8_t purpose, uint8_t parameters[WINBIO_CAPTURE_PARAMETERS_SIZE])
{
    for (uint32_t i = 0; i < WINBIO_CAPTURE_PARAMETERS_SIZE; ++i)
        parameters[i] = 0;
    wbf_put_u32(parameters, WINBIO_CAPTURE_PARAMETERS_SIZE);
    parameters[WINBIO_CAPTURE_PARAM_PURPOSE] = purpose;
    wbf_put_u16(parameters + WINBIO_CAPTURE_PARAM_OWNER, WBF_FORMAT_OWNER);
    wbf_put_u16(parameters + WINBIO_CAPTURE_PARAM_TYPE, WBF_FORMAT_TYPE);
    parameters[WINBIO_CAPTURE_PARAM_FLAGS] = WINBIO_DATA_FLAG_RAW;
}

// Points a BIR's header and standard data blocks where the module's sample lies (each block
// descriptor is size, then offset).
inline void wbf_set_bir_blocks(uint8_t* bir)
{
    wbf_put_u32(bir + 0, WBF_BIR_HEADER_SIZE);
    wbf_put_u32(bir + 4, WBF_BIR_HEADER_OFFSET);
    wbf_put_u32(bir + 8, WBF_BIR_DATA_SIZE);
    wbf_put_u32(bir + 12, WBF_BIR_DATA_OFFSET);
}
