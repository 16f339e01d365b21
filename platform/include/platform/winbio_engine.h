// The biometric service's engine-adapter contract, as this platform gives it: result codes, the
// records the service and an engine adapter exchange, the engine function table an adapter
// returns from its one export, the pipeline the service passes to every call, the storage
// adapter's calls and the sensor driver's control call.
//
// The layouts are those of the service's 64-bit build; every size the adapters rely on is
// checked below. The service owns the pipeline; the engine keeps its state in the pipeline's
// engine context, which only it reads.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {
class ManualResetEvent;
}

using HRESULT = int32_t;

// ---- results ----
inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
inline constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
inline constexpr HRESULT E_ACCESSDENIED = static_cast<HRESULT>(0x80070005u);
inline constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);

inline constexpr HRESULT WINBIO_I_MORE_DATA = 0x00090001;                                // more samples needed
inline constexpr HRESULT WINBIO_E_UNKNOWN_ID = static_cast<HRESULT>(0x80098003u);        // identification found no one
inline constexpr HRESULT WINBIO_E_CANCELED = static_cast<HRESULT>(0x80098004u);          // operation cancelled
inline constexpr HRESULT WINBIO_E_NO_MATCH = static_cast<HRESULT>(0x80098005u);          // verification: no match
inline constexpr HRESULT WINBIO_E_BAD_CAPTURE = static_cast<HRESULT>(0x80098008u);       // unusable sample
inline constexpr HRESULT WINBIO_E_INVALID_CONTROL_CODE = static_cast<HRESULT>(0x80098009u);
inline constexpr HRESULT WINBIO_E_INVALID_DEVICE_STATE = static_cast<HRESULT>(0x8009800Fu);
inline constexpr HRESULT WINBIO_E_DUPLICATE_TEMPLATE = static_cast<HRESULT>(0x8009801Cu);
inline constexpr HRESULT WINBIO_E_DATABASE_NO_RESULTS = static_cast<HRESULT>(0x8009801Fu);
inline constexpr HRESULT WINBIO_E_DATABASE_NO_MORE_RECORDS = static_cast<HRESULT>(0x80098020u);
inline constexpr HRESULT WINBIO_E_DATABASE_BAD_INDEX_VECTOR = static_cast<HRESULT>(0x80098022u);
inline constexpr HRESULT WINBIO_E_ENROLLMENT_NOT_IN_PROGRESS = static_cast<HRESULT>(0x8009802Cu);

// Windows error numbers of the sensor driver's control call.
inline constexpr uint32_t WINBIO_IO_DONE = 0;
inline constexpr uint32_t WINBIO_IO_INVALID_PARAMETER = 87;
inline constexpr uint32_t WINBIO_IO_INSUFFICIENT_BUFFER = 122;
inline constexpr uint32_t WINBIO_IO_NOT_READY = 21;
inline constexpr uint32_t WINBIO_IO_OPERATION_ABORTED = 995;
inline constexpr uint32_t WINBIO_IO_PENDING = 997;  // completes later through the overlapped record

// ---- small records ----
struct WINBIO_GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
};
static_assert(sizeof(WINBIO_GUID) == 16);

struct WINBIO_REGISTERED_FORMAT {
  uint16_t Owner;
  uint16_t Type;
};

inline constexpr uint32_t WINBIO_ID_TYPE_NULL = 0;
inline constexpr uint32_t WINBIO_ID_TYPE_WILDCARD = 1;
inline constexpr uint32_t WINBIO_ID_TYPE_GUID = 2;
inline constexpr uint32_t WINBIO_ID_TYPE_SID = 3;
inline constexpr uint32_t WINBIO_SID_MAX = 68;

struct WINBIO_IDENTITY {
  uint32_t Type;
  union {
    uint32_t Null;
    uint32_t Wildcard;
    WINBIO_GUID TemplateGuid;
    struct {
      uint32_t Size;
      uint8_t Data[WINBIO_SID_MAX];
    } AccountSid;
  } Value;
};
static_assert(sizeof(WINBIO_IDENTITY) == 76);

inline constexpr uint8_t WINBIO_SUBTYPE_NO_INFORMATION = 0;
inline constexpr uint8_t WINBIO_SUBTYPE_ANY = 0xFF;

// Purposes of a sample.
inline constexpr uint8_t WINBIO_NO_PURPOSE_AVAILABLE = 0;
inline constexpr uint8_t WINBIO_PURPOSE_VERIFY = 1;
inline constexpr uint8_t WINBIO_PURPOSE_IDENTIFY = 2;
inline constexpr uint8_t WINBIO_PURPOSE_ENROLL = 4;
inline constexpr uint8_t WINBIO_DATA_FLAG_RAW = 0x20;

inline constexpr uint32_t WINBIO_TYPE_FINGERPRINT = 8;

// ---- biometric information record (BIR) ----
// Four block descriptors (size, then offset), then the blocks they point to.
struct WINBIO_BIR_DATA {
  uint32_t Size;
  uint32_t Offset;
};
struct WINBIO_BIR {
  WINBIO_BIR_DATA HeaderBlock;
  WINBIO_BIR_DATA StandardDataBlock;
  WINBIO_BIR_DATA VendorDataBlock;
  WINBIO_BIR_DATA SignatureBlock;
};
static_assert(sizeof(WINBIO_BIR) == 32);
// Inside the header block: the data format (owner, then type, each u16).
inline constexpr uint32_t WINBIO_BIR_HEADER_FORMAT_OWNER = 40;
inline constexpr uint32_t WINBIO_BIR_HEADER_FORMAT_TYPE = 42;

// ---- the sensor driver's capture request ----
// Parameters (32 bytes): u32 payload size, purpose byte at 4, format owner and type (u16) at 6
// and 8, the vendor format GUID at 12, the data flags byte at 28.
inline constexpr uint32_t WINBIO_CAPTURE_PARAMETERS_SIZE = 32;
inline constexpr uint32_t WINBIO_CAPTURE_PARAM_PURPOSE = 4;
inline constexpr uint32_t WINBIO_CAPTURE_PARAM_OWNER = 6;
inline constexpr uint32_t WINBIO_CAPTURE_PARAM_TYPE = 8;
inline constexpr uint32_t WINBIO_CAPTURE_PARAM_VENDOR_FORMAT = 12;
inline constexpr uint32_t WINBIO_CAPTURE_PARAM_FLAGS = 28;
// Reply: u32 payload size, the HRESULT of the capture, u32 sensor status, u32 reject detail,
// u32 BIR size, then the BIR.
inline constexpr uint32_t WINBIO_CAPTURE_DATA_HRESULT = 4;
inline constexpr uint32_t WINBIO_CAPTURE_DATA_SENSOR_STATUS = 8;
inline constexpr uint32_t WINBIO_CAPTURE_DATA_REJECT_DETAIL = 12;
inline constexpr uint32_t WINBIO_CAPTURE_DATA_BIR_SIZE = 16;
inline constexpr uint32_t WINBIO_CAPTURE_DATA_BIR = 20;

// Standard control code of the sensor driver.
inline constexpr uint32_t IOCTL_BIOMETRIC_CAPTURE_DATA = 0x440014;

// ---- the sensor driver's control call ----
// A request that answers WINBIO_IO_PENDING completes later: the driver then sets `Status` (a
// Windows error number) and `Transferred`, and sets `Event`.
struct WINBIO_OVERLAPPED {
  platform::ManualResetEvent* Event;
  uint32_t Status;
  uint32_t Transferred;
};

struct WINBIO_SENSOR_DEVICE {
  void* Context;
  // Sends `code` with `in` and replies into `out`. Returns WINBIO_IO_DONE with the reply's size
  // in `*returned`, WINBIO_IO_PENDING when the request completes through `overlapped` (never
  // without one), or the Windows error number of the failure.
  uint32_t (*DeviceIoControl)(WINBIO_SENSOR_DEVICE* device, uint32_t code, const void* in, uint32_t in_size,
                              void* out, uint32_t out_size, uint32_t* returned, WINBIO_OVERLAPPED* overlapped);
};

// ---- storage ----
struct WINBIO_STORAGE_RECORD {
  WINBIO_IDENTITY* Identity;
  uint8_t SubFactor;
  uint32_t* IndexVector;
  size_t IndexElementCount;
  uint8_t* TemplateBlob;
  size_t TemplateBlobSize;
  uint8_t* PayloadBlob;
  size_t PayloadBlobSize;
};

struct WINBIO_PIPELINE;
struct WINIBIO_ENGINE_CONTEXT;  // the engine's own, opaque to the service

// The storage adapter's calls an engine makes. A query builds the result set; FirstRecord and
// NextRecord move through it; GetCurrentRecord hands out a copy of the record under the cursor
// whose buffers stay valid and writable until the next storage call.
struct WINBIO_STORAGE_INTERFACE {
  HRESULT (*AddRecord)(WINBIO_PIPELINE* pipeline, WINBIO_STORAGE_RECORD* record);
  HRESULT (*DeleteRecord)(WINBIO_PIPELINE* pipeline, WINBIO_IDENTITY* identity, uint8_t sub_factor);
  HRESULT (*QueryBySubject)(WINBIO_PIPELINE* pipeline, WINBIO_IDENTITY* identity, uint8_t sub_factor);
  HRESULT (*QueryByContent)(WINBIO_PIPELINE* pipeline, uint8_t sub_factor, uint32_t* index_vector,
                            size_t index_element_count);
  HRESULT (*GetRecordCount)(WINBIO_PIPELINE* pipeline, size_t* record_count);
  HRESULT (*FirstRecord)(WINBIO_PIPELINE* pipeline);
  HRESULT (*NextRecord)(WINBIO_PIPELINE* pipeline);
  HRESULT (*GetCurrentRecord)(WINBIO_PIPELINE* pipeline, WINBIO_STORAGE_RECORD* record);
};

// ---- the engine function table ----
struct WINBIO_ADAPTER_INTERFACE_VERSION {
  uint16_t MajorVersion;
  uint16_t MinorVersion;
};
inline constexpr uint32_t WINBIO_ADAPTER_TYPE_ENGINE = 2;
inline constexpr uint32_t WINBIO_COMPONENT_SENSOR = 1;
inline constexpr uint32_t WINBIO_COMPONENT_ENGINE = 2;
inline constexpr uint32_t WINBIO_COMPONENT_STORAGE = 3;

// Enrollment status of the V3 calls, and the extended-information record (both sized as the
// engine checks them).
struct WINBIO_EXTENDED_ENROLLMENT_PARAMETERS {
  size_t Size;
  uint8_t SubFactor;
};
static_assert(sizeof(WINBIO_EXTENDED_ENROLLMENT_PARAMETERS) == 16);

struct WINBIO_ENROLLMENT_REQUIREMENTS {
  uint32_t GeneralSamples;
  uint32_t Center;
  uint32_t TopEdge;
  uint32_t BottomEdge;
  uint32_t LeftEdge;
  uint32_t RightEdge;
};

struct WINBIO_EXTENDED_ENGINE_INFO {
  uint32_t GenericEngineCapabilities;
  uint32_t Factor;
  uint32_t FingerprintCapabilities;
  WINBIO_ENROLLMENT_REQUIREMENTS EnrollmentRequirements;
};
static_assert(sizeof(WINBIO_EXTENDED_ENGINE_INFO) == 36);

struct WINBIO_EXTENDED_ENROLLMENT_STATUS {
  HRESULT TemplateStatus;
  uint32_t RejectDetail;
  uint32_t PercentComplete;
  uint32_t Factor;
  uint8_t SubFactor;
  WINBIO_ENROLLMENT_REQUIREMENTS Requirements;  // fingerprint
  uint8_t Reserved[344 - 44];
};
static_assert(sizeof(WINBIO_EXTENDED_ENROLLMENT_STATUS) == 344);

using PWINBIO_PIPELINE = WINBIO_PIPELINE*;

struct WINBIO_ENGINE_INTERFACE {
  WINBIO_ADAPTER_INTERFACE_VERSION Version;
  uint32_t Type;
  size_t Size;
  WINBIO_GUID AdapterId;

  HRESULT (*Attach)(PWINBIO_PIPELINE);                                                           // 0
  HRESULT (*Detach)(PWINBIO_PIPELINE);                                                           // 1
  HRESULT (*ClearContext)(PWINBIO_PIPELINE);                                                     // 2
  HRESULT (*QueryPreferredFormat)(PWINBIO_PIPELINE, WINBIO_REGISTERED_FORMAT*, WINBIO_GUID*);    // 3
  HRESULT (*QueryIndexVectorSize)(PWINBIO_PIPELINE, size_t*);                                    // 4
  HRESULT (*QueryHashAlgorithms)(PWINBIO_PIPELINE, size_t*, size_t*, uint8_t**);                 // 5
  HRESULT (*SetHashAlgorithm)(PWINBIO_PIPELINE, size_t, uint8_t*);                               // 6
  HRESULT (*QuerySampleHint)(PWINBIO_PIPELINE, size_t*);                                         // 7
  HRESULT (*AcceptSampleData)(PWINBIO_PIPELINE, WINBIO_BIR*, size_t, uint8_t, uint32_t*);        // 8
  HRESULT (*ExportEngineData)(PWINBIO_PIPELINE, uint32_t, WINBIO_BIR**, size_t*);                // 9
  HRESULT (*VerifyFeatureSet)(PWINBIO_PIPELINE, WINBIO_IDENTITY*, uint8_t, bool*, uint8_t**, size_t*,
                              uint8_t**, size_t*, uint32_t*);                                    // 10
  HRESULT (*IdentifyFeatureSet)(PWINBIO_PIPELINE, WINBIO_IDENTITY*, uint8_t*, uint8_t**, size_t*, uint8_t**,
                                size_t*, uint32_t*);                                             // 11
  HRESULT (*CreateEnrollment)(PWINBIO_PIPELINE);                                                 // 12
  HRESULT (*UpdateEnrollment)(PWINBIO_PIPELINE, uint32_t*);                                      // 13
  HRESULT (*GetEnrollmentStatus)(PWINBIO_PIPELINE, uint32_t*);                                   // 14
  HRESULT (*GetEnrollmentHash)(PWINBIO_PIPELINE, uint8_t**, size_t*);                            // 15
  HRESULT (*CheckForDuplicate)(PWINBIO_PIPELINE, WINBIO_IDENTITY*, uint8_t*, bool*);             // 16
  HRESULT (*CommitEnrollment)(PWINBIO_PIPELINE, WINBIO_IDENTITY*, uint8_t, uint8_t*, size_t);    // 17
  HRESULT (*DiscardEnrollment)(PWINBIO_PIPELINE);                                                // 18
  HRESULT (*ControlUnit)(PWINBIO_PIPELINE, uint32_t, uint8_t*, size_t, uint8_t*, size_t, size_t*,
                         uint32_t*);                                                             // 19
  HRESULT (*ControlUnitPrivileged)(PWINBIO_PIPELINE, uint32_t, uint8_t*, size_t, uint8_t*, size_t, size_t*,
                                   uint32_t*);                                                   // 20
  HRESULT (*NotifyPowerChange)(PWINBIO_PIPELINE, uint32_t);                                      // 21
  HRESULT (*Reserved1)(PWINBIO_PIPELINE);                                                        // 22, empty
  HRESULT (*PipelineInit)(PWINBIO_PIPELINE);                                                     // 23
  HRESULT (*PipelineCleanup)(PWINBIO_PIPELINE);                                                  // 24
  HRESULT (*Activate)(PWINBIO_PIPELINE);                                                         // 25
  HRESULT (*Deactivate)(PWINBIO_PIPELINE);                                                       // 26
  HRESULT (*QueryExtendedInfo)(PWINBIO_PIPELINE, WINBIO_EXTENDED_ENGINE_INFO*, size_t);          // 27
  HRESULT (*IdentifyAll)(PWINBIO_PIPELINE, size_t*, void**);                                     // 28
  HRESULT (*SetEnrollmentSelector)(PWINBIO_PIPELINE, uint64_t);                                  // 29
  HRESULT (*SetEnrollmentParameters)(PWINBIO_PIPELINE, WINBIO_EXTENDED_ENROLLMENT_PARAMETERS*);  // 30
  HRESULT (*QueryExtendedEnrollmentStatus)(PWINBIO_PIPELINE, WINBIO_EXTENDED_ENROLLMENT_STATUS*, size_t);  // 31
  HRESULT (*RefreshCache)(PWINBIO_PIPELINE);                                                     // 32
  HRESULT (*SelectCalibrationFormat)(PWINBIO_PIPELINE, WINBIO_REGISTERED_FORMAT*, size_t, WINBIO_REGISTERED_FORMAT*);  // 33
  HRESULT (*QueryCalibrationData)(PWINBIO_PIPELINE, bool*, size_t, size_t*, uint8_t*);           // 34
  HRESULT (*SetAccountPolicy)(PWINBIO_PIPELINE, void*, size_t);                                  // 35
  HRESULT (*CreateKey)(PWINBIO_PIPELINE, const uint8_t*, size_t, uint8_t*, size_t, size_t*);     // 36
  HRESULT (*IdentifyFeatureSetSecure)(PWINBIO_PIPELINE, const uint8_t*, size_t, const uint8_t*, size_t,
                                      WINBIO_IDENTITY*, uint8_t*, uint32_t*, uint8_t**, size_t*);  // 37
  HRESULT (*Reserved2)(PWINBIO_PIPELINE);                                                        // 38, empty
};
static_assert(sizeof(WINBIO_ENGINE_INTERFACE) == 344);
static_assert(offsetof(WINBIO_ENGINE_INTERFACE, Attach) == 32);

// What the service passes to every call of an adapter.
inline void* const WINBIO_INVALID_HANDLE = reinterpret_cast<void*>(~uintptr_t{0});

struct WINBIO_PIPELINE {
  WINBIO_SENSOR_DEVICE* SensorHandle;
  void* EngineHandle;  // WINBIO_INVALID_HANDLE: the engine has no device of its own
  void* StorageHandle;
  const WINBIO_ENGINE_INTERFACE* EngineInterface;
  const WINBIO_STORAGE_INTERFACE* StorageInterface;
  WINIBIO_ENGINE_CONTEXT* EngineContext;
  void* StorageContext;
};

// The one export of an engine adapter.
using PWBIO_QUERY_ENGINE_INTERFACE_FN = HRESULT (*)(const WINBIO_ENGINE_INTERFACE** engine_interface);
inline constexpr const char* WBIO_QUERY_ENGINE_INTERFACE_NAME = "WbioQueryEngineInterface";
