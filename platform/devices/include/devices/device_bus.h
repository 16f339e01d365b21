// The device bus: every access of the toolkit to attached hardware goes through these operations,
// which mirror the operating-system services the libraries were written against: drive letters
// with their types, device interfaces listed by class and member index, open and close by path,
// SCSI pass-through on a drive handle, byte reads and writes on an opened path (bulk pipes,
// serial ports) and the line setting of a serial port.
//
// The operations go to the current backend: the one a test installed (set_backend), else the
// process's default, chosen once at the first operation that needs it by the setting
// TOOLKIT_DEVICES: "sim" loads the simulated bench (the shared library libtoolkit_bench.so beside
// this library), unset or "hardware" is the hardware backend (hardware_backend.h). Installing a
// backend never loads the bench. Paths stay in the Windows forms the libraries build and compare
// ("\\.\E:", "\\?\usb#vid_7a41&pid_0101#...#{guid}", "<interface>\PIPE01"): they are data here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/export.h"

namespace devices {

// An open device or pipe. kInvalidHandle (and 0) never name one.
using Handle = std::intptr_t;
inline constexpr Handle kInvalidHandle = -1;
inline bool valid_handle(Handle h) { return h != kInvalidHandle && h != 0; }

// Drive types as the system reports them for a drive root.
enum class DriveType : uint32_t {
  Unknown = 0,
  NoRootDir = 1,
  Removable = 2,
  Fixed = 3,
  Remote = 4,
  CdRom = 5,
  RamDisk = 6,
};

// A device interface class.
struct Guid {
  uint32_t data1;
  uint16_t data2;
  uint16_t data3;
  uint8_t data4[8];
  friend bool operator==(const Guid&, const Guid&) = default;
};

// The system's class of CD-ROM device interfaces.
inline constexpr Guid kGuidDevinterfaceCdrom{
    0x53F56308, 0xB6BF, 0x11D0, {0x94, 0xF2, 0x00, 0xA0, 0xC9, 0x1E, 0xFB, 0x8B}};

// Outcome of asking for one member index of an interface class.
enum class EnumResult {
  Found,        // the member exists; its device path is given
  Failed,       // this member could not be read (later members may exist)
  NoMoreItems,  // past the last member
};

// Windows error numbers that the bus reports for a failed open.
inline constexpr uint32_t kErrorFileNotFound = 2;
inline constexpr uint32_t kErrorAccessDenied = 5;
inline constexpr uint32_t kErrorGenFailure = 31;

// Direction values of ScsiPassThroughDirect::DataIn.
inline constexpr uint8_t kScsiDataOut = 0;  // to the device
inline constexpr uint8_t kScsiDataIn = 1;   // from the device

// The fields of one SCSI_PASS_THROUGH_DIRECT request, as the caller fills them. The caller's
// block is 80 bytes on the wire (Length 44 names the structure part; sense data, when asked
// for, starts at SenseInfoOffset); here every field is carried by name. On success the backend
// sets DataTransferLength to the number of bytes moved (never more than was asked) and ScsiStatus.
struct ScsiPassThroughDirect {
  uint16_t Length = 0;
  uint8_t ScsiStatus = 0;
  uint8_t PathId = 0;
  uint8_t TargetId = 0;
  uint8_t Lun = 0;
  uint8_t CdbLength = 0;
  uint8_t SenseInfoLength = 0;
  uint8_t DataIn = 0;
  uint32_t DataTransferLength = 0;
  uint32_t TimeOutValue = 0;  // seconds
  uint8_t* DataBuffer = nullptr;
  uint32_t SenseInfoOffset = 0;
  uint8_t Cdb[16] = {};
};

// The longest a pass-through request waits for the device on the hardware backend, whatever
// time-out the caller asks for.
inline constexpr uint32_t kPassThroughTimeoutMaxS = 30;

// A pass-through request as the toolkit's drive protocols send it: the 80-byte block with
// Length 44, PathId 0, TargetId 1, Lun 0, CdbLength 10 and no sense data (SenseInfoLength 0,
// SenseInfoOffset 48) and the time-out in seconds. The caller fills the CDB.
inline ScsiPassThroughDirect drive_request(uint8_t data_in, uint8_t* data, uint32_t length, uint32_t timeout_s) {
  ScsiPassThroughDirect r;
  r.Length = 44;
  r.PathId = 0;
  r.TargetId = 1;
  r.Lun = 0;
  r.CdbLength = 10;
  r.SenseInfoLength = 0;
  r.SenseInfoOffset = 48;
  r.TimeOutValue = timeout_s;
  r.DataIn = data_in;
  r.DataBuffer = data;
  r.DataTransferLength = length;
  return r;
}

// One backend of the bus. Every operation is complete when it returns; none blocks for a user.
class TK_EXPORT Backend {
 public:
  virtual ~Backend() = default;

  // The type of the drive `letter` ('A'..'Z'), as for its root "<letter>:".
  virtual DriveType drive_type(char letter) = 0;

  // Member `index` of the present interfaces of class `cls`; on Found, *path is its device path.
  virtual EnumResult interface_path(const Guid& cls, uint32_t index, std::string* path) = 0;

  // Opens a device, drive or pipe by path for reading and writing, shared, existing only.
  // kInvalidHandle on failure, with the Windows error number in *error when given.
  virtual Handle open(const std::string& path, uint32_t* error) = 0;

  // Closes a handle of open(); false when it is not open.
  virtual bool close(Handle handle) = 0;

  // One pass-through request on a drive handle. False when the request failed.
  virtual bool scsi_pass_through(Handle handle, ScsiPassThroughDirect& request) = 0;

  // Reads or writes up to n bytes on an opened path (a bulk pipe); *done = the bytes moved.
  // False when the transfer failed.
  virtual bool read(Handle handle, uint8_t* buffer, uint32_t n, uint32_t* done) = 0;
  virtual bool write(Handle handle, const uint8_t* buffer, uint32_t n, uint32_t* done) = 0;

  // Handles opened and not yet closed.
  virtual std::size_t open_handle_count() const = 0;

  // Sets an opened serial port ("COMn") to `baud` bits per second, 8 data bits, no parity, one
  // stop bit. False when the handle is no serial port or the rate is not available; a backend
  // without serial ports refuses every handle.
  virtual bool set_serial_line(Handle, uint32_t) { return false; }
};

// The current backend (the process's default unless one was set).
TK_EXPORT Backend& backend();

// Makes `b` current; nullptr returns to the process's default. The caller keeps it alive while set.
TK_EXPORT void set_backend(Backend* b);

// Sets a backend for the life of a scope (for tests).
class TK_EXPORT ScopedBackend {
 public:
  explicit ScopedBackend(Backend& b) { set_backend(&b); }
  ~ScopedBackend() { set_backend(nullptr); }
  ScopedBackend(const ScopedBackend&) = delete;
  ScopedBackend& operator=(const ScopedBackend&) = delete;
};

// The operations on the current backend. scsi_pass_through() also fails when the backend
// reports more bytes moved than were asked for.
TK_EXPORT DriveType drive_type(char letter);
TK_EXPORT EnumResult interface_path(const Guid& cls, uint32_t index, std::string* path);
TK_EXPORT Handle open(const std::string& path, uint32_t* error = nullptr);
TK_EXPORT bool close(Handle handle);
TK_EXPORT bool scsi_pass_through(Handle handle, ScsiPassThroughDirect& request);
TK_EXPORT bool read(Handle handle, uint8_t* buffer, uint32_t n, uint32_t* done);
TK_EXPORT bool write(Handle handle, const uint8_t* buffer, uint32_t n, uint32_t* done);
TK_EXPORT std::size_t open_handle_count();
TK_EXPORT bool set_serial_line(Handle handle, uint32_t baud);

// One phase of a drive protocol (drive_request): true when the request worked and moved every
// byte of the phase, `length` bytes, which is all it asked for unless the driver was asked for
// more than the phase holds (a protocol that never asks a driver for a single byte). A drive that
// answers with fewer bytes has not answered the phase: a status block it did not fill, or data it
// did not send, would otherwise be taken for its reply.
inline bool whole_phase(Handle drive, ScsiPassThroughDirect& request, uint32_t length) {
  return valid_handle(drive) && scsi_pass_through(drive, request) && request.DataTransferLength >= length;
}
inline bool whole_phase(Handle drive, ScsiPassThroughDirect& request) {
  return whole_phase(drive, request, request.DataTransferLength);
}

}  // namespace devices
