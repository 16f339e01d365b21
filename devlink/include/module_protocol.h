/*
 * The fingerprint module's host protocol, shared by the host libraries and the module firmware.
 *
 * Every exchange is one request and one reply. The host sends a TPCCmd header followed by cLen
 * payload bytes; the module answers with a TRespond block followed by cLen data bytes. Over the
 * SCSI transport the header travels as the first six bytes of the send CDB (EF 01 ...), and the
 * reply block and its data are fetched with the status CDB (EF 02) and the data CDB (EF 03).
 *
 * Layouts are given as byte offsets (multi-byte fields are little-endian unless said otherwise);
 * the record types are plain byte arrays so that no compiler packs or pads them. Pure C11 with
 * <stdint.h> only: the firmware builds it freestanding.
 */
#ifndef MODULE_PROTOCOL_H
#define MODULE_PROTOCOL_H

#include <stdint.h>

#ifdef __cplusplus
#define MP_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define MP_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

/* ---- TPCCmd: the request header, followed by cLen payload bytes ---- */
#define TPCCMD_SIZE 6u
#define TPCCMD_CHEAD 0u  /* 2 bytes: TPCCMD_HEAD0, TPCCMD_HEAD1 */
#define TPCCMD_CCMD 2u   /* command code */
#define TPCCMD_CPARAM 3u /* command parameter; the host always sends 0 */
#define TPCCMD_CLEN 4u   /* u16: payload length */
#define TPCCMD_HEAD0 0xEFu
#define TPCCMD_HEAD1 0x01u

typedef struct TPCCmd {
  uint8_t bytes[TPCCMD_SIZE];
} TPCCmd;

/* ---- TRespond: the reply block, followed by cLen data bytes ---- */
#define TRESPOND_SIZE 4u
#define TRESPOND_CCMD 0u /* the request's command echoed */
#define TRESPOND_CSW 1u  /* status, an RT_* code */
#define TRESPOND_CLEN 2u /* u16: data length */

typedef struct TRespond {
  uint8_t bytes[TRESPOND_SIZE];
} TRespond;

/* Longest payload or reply data that cLen can announce. */
#define MP_MAX_DATA_LEN 65535u

/* ---- SCSI transport: byte 0 of every CDB is TPCCMD_HEAD0; byte 1 selects the phase ---- */
#define MP_CDB_SEND 0x01u   /* CDB bytes 0..5 = the TPCCmd; data out = the payload */
#define MP_CDB_STATUS 0x02u /* data in = the 4-byte TRespond */
#define MP_CDB_DATA 0x03u   /* data in = the reply data */
#define MP_CDB_LENGTH 10u

/* ---- Status codes: 0..7 are the module's cSW values; 8 comes from the host's transport ---- */
#define RT_OK 0u
#define RT_FAIL 1u
#define RT_COMMAND_ERR 2u
#define RT_PARAM_ERR 3u
#define RT_OVERTIME 4u
#define RT_ECC_ERR 5u
#define RT_WRITE_ERR 6u
#define RT_READ_ERR 7u
#define RT_PACKAGE_ERR 8u

/* ---- Commands ---- */
#define CMD_GET_DEV_INFO 0x04u   /* no payload; reply: the TDevInfo */
#define CMD_GET_DEV_CONFIG 0x13u /* no payload; this module answers RT_COMMAND_ERR */
#define CMD_DIY 0xFEu            /* payload byte 0 is a sub-command */

/* ---- Sub-commands of CMD_DIY (payload byte 0) ---- */
#define MP_SUB_GET_IMAGE 0x01u      /* [01]: frame, status */
#define MP_SUB_GET_DEV_INFO 0xF4u   /* [F4]: the TDevInfo, cSW 0, no status byte */
#define MP_SUB_READ_CALIB 0xF5u     /* [F5]: stored CalibRecord bytes 0..6933, status */
#define MP_SUB_GAIN_JUDGE 0xF6u     /* [F6]: gain-check frame, register samples, finger byte */
#define MP_SUB_SET_THRESHOLD 0xF7u  /* [F7, th0, th1]: answer */
#define MP_SUB_GET_IMAGE_EXT 0xF8u  /* [F8]: frame, register samples, OTP bytes, status */
#define MP_SUB_WRITE_CALIB 0xF9u    /* [F9, index, size hi, size lo, data]: answer */
#define MP_SUB_BOOT_CONTROL 0x1Au   /* [1A, mode]: answer, then the action */

/* Reply data lengths of the sub-commands. */
#define MP_REPLY_GET_IMAGE 6913u      /* frame + status */
#define MP_REPLY_GAIN_JUDGE 6933u     /* frame + samples + finger byte */
#define MP_REPLY_READ_CALIB 6935u     /* CalibRecord bytes 0..6933 + status */
#define MP_REPLY_GET_IMAGE_EXT 6937u  /* frame + samples + OTP bytes + status */
#define MP_REPLY_MAX 6937u            /* the longest reply of any command */
#define MP_REPLY_ANSWER 1u            /* a one-byte answer */

/* One-byte answers. The fail answer is cSW 0, cLen 1, data [MP_ANSWER_FAIL]. */
#define MP_ANSWER_OK 0u
#define MP_ANSWER_FAIL 1u
#define MP_ANSWER_NO_CALIB 2u /* MP_SUB_READ_CALIB: no valid record stored */

/* Payload lengths the module accepts: the threshold pair is tested on the low byte of cLen, boot
 * control on the whole 16-bit cLen. */
#define MP_SET_THRESHOLD_LEN 3u
#define MP_BOOT_CONTROL_LEN 2u
#define MP_BOOT_CLEAR_PROGRAM_FLAG 0u /* mode: stay in the boot ROM's download mode at reset */
#define MP_BOOT_ERASE_CHIP 2u         /* mode: erase the whole flash, firmware included */

/* ---- Sensor frame and the layouts inside the replies ---- */
#define MP_FRAME_ROWS 72u
#define MP_FRAME_COLS 64u
#define MP_FRAME_SIZE 6912u            /* FpRawImage: 12-bit samples packed two in three bytes */
#define MP_REG_SAMPLES_OFFSET 6912u    /* 10 samples, u16 big-endian each (registers 0x16, 0x17) */
#define MP_REG_SAMPLE_COUNT 10u
#define MP_REG_SAMPLES_SIZE 20u
#define MP_FINGER_BYTE_OFFSET 6932u    /* MP_SUB_GAIN_JUDGE: 1 a finger is on the sensor, 0 none */
#define MP_OTP_OFFSET 6932u            /* MP_SUB_GET_IMAGE_EXT: the 4 stored sensor OTP bytes */
#define MP_OTP_SIZE 4u

/* Records that the host keeps. */
#define MP_ADJUST_IMAGE_SIZE 6912u /* AdjustImage: a frame of the empty sensor */
#define MP_ADJ_DATA0_SIZE 6932u    /* AdjData0: gain-check frame and samples */
#define MP_ADJ_DATA1_SIZE 6936u    /* AdjData1: frame, samples and OTP bytes */

/* ---- TDevInfo (reply of CMD_GET_DEV_INFO and MP_SUB_GET_DEV_INFO) ---- */
#define TDEVINFO_SIZE 32u
#define TDEVINFO_VER 0u      /* version text, NUL-padded */
#define TDEVINFO_VER_LEN 16u
#define TDEVINFO_SN 16u      /* serial: SN_USE_LEN bytes of the chip's serial record, then zeros */
#define TDEVINFO_SN_LEN 16u
#define SN_USE_LEN 12u

typedef struct TDevInfo {
  uint8_t bytes[TDEVINFO_SIZE];
} TDevInfo;

/* ---- CalibRecord: uploaded by the host with MP_SUB_WRITE_CALIB ---- */
#define CALIB_RECORD_SIZE 6936u
#define CALIB_RECORD_READ_SIZE 6934u       /* the part MP_SUB_READ_CALIB returns */
#define CALIB_RECORD_ADJUST_IMAGE 0u       /* the AdjustImage */
#define CALIB_RECORD_DEFECT_COUNT 6912u    /* u16 big-endian */
#define CALIB_RECORD_DEFECT_ENTRIES 6914u  /* the first ten defect entries */
#define CALIB_RECORD_DEFECT_ENTRIES_SIZE 20u
#define CALIB_RECORD_THRESHOLD 6934u       /* finger-detect threshold pair, th0 then th1 */

/* Upload chunks: [F9, index, size >> 8, size & 0xFF, size bytes]. */
#define CALIB_CHUNK_SIZE 1024u
#define CALIB_CHUNK_INDEX 1u
#define CALIB_CHUNK_SIZE_HI 2u
#define CALIB_CHUNK_SIZE_LO 3u
#define CALIB_CHUNK_DATA 4u

/* ---- Calibration area in the module's flash, offsets from its start ---- */
#define START_FLASH_ADD 0x30000u          /* main-flash offset of the area */
#define CALIB_AREA_VALID_FLAG 0u          /* CALIB_AREA_FLAG0, CALIB_AREA_FLAG1 once valid */
#define CALIB_AREA_FLAG0 0xA5u
#define CALIB_AREA_FLAG1 0x5Au
#define CALIB_AREA_RECORD 2u              /* the CalibRecord */
#define CALIB_AREA_THRESHOLD 6936u        /* = CALIB_AREA_RECORD + CALIB_RECORD_THRESHOLD */
#define CALIB_AREA_OTP 6942u              /* the 4 sensor OTP bytes */
#define CALIB_AREA_SIZE 6946u

MP_STATIC_ASSERT(sizeof(TPCCmd) == 6, "TPCCmd is 6 bytes");
MP_STATIC_ASSERT(sizeof(TRespond) == 4, "TRespond is 4 bytes");
MP_STATIC_ASSERT(sizeof(TDevInfo) == 32, "TDevInfo is 32 bytes");
MP_STATIC_ASSERT(CALIB_AREA_THRESHOLD == CALIB_AREA_RECORD + CALIB_RECORD_THRESHOLD, "threshold pair");
MP_STATIC_ASSERT(MP_REPLY_GET_IMAGE_EXT == MP_ADJ_DATA1_SIZE + 1u, "F8 reply");
MP_STATIC_ASSERT(MP_REPLY_GAIN_JUDGE == MP_ADJ_DATA0_SIZE + 1u, "F6 reply");
MP_STATIC_ASSERT(MP_REPLY_READ_CALIB == CALIB_RECORD_READ_SIZE + 1u, "F5 reply");

/* ---- Little-endian and big-endian fields ---- */
static inline uint16_t mp_get_u16le(const uint8_t* p) { return (uint16_t)(p[0] | (p[1] << 8)); }
static inline uint16_t mp_get_u16be(const uint8_t* p) { return (uint16_t)((p[0] << 8) | p[1]); }
static inline void mp_put_u16le(uint8_t* p, uint16_t v) {
  p[0] = (uint8_t)(v & 0xFFu);
  p[1] = (uint8_t)(v >> 8);
}
static inline void mp_put_u16be(uint8_t* p, uint16_t v) {
  p[0] = (uint8_t)(v >> 8);
  p[1] = (uint8_t)(v & 0xFFu);
}

/* Fills a request header. */
static inline void mp_make_request(TPCCmd* h, uint8_t cmd, uint16_t len) {
  h->bytes[TPCCMD_CHEAD] = (uint8_t)TPCCMD_HEAD0;
  h->bytes[TPCCMD_CHEAD + 1u] = (uint8_t)TPCCMD_HEAD1;
  h->bytes[TPCCMD_CCMD] = cmd;
  h->bytes[TPCCMD_CPARAM] = 0u;
  mp_put_u16le(&h->bytes[TPCCMD_CLEN], len);
}

/* Fills a reply block. */
static inline void mp_make_reply(TRespond* r, uint8_t cmd, uint8_t sw, uint16_t len) {
  r->bytes[TRESPOND_CCMD] = cmd;
  r->bytes[TRESPOND_CSW] = sw;
  mp_put_u16le(&r->bytes[TRESPOND_CLEN], len);
}

#endif /* MODULE_PROTOCOL_H */
