// The simulator backend of the device bus: a registry in which tests and the simulated bench
// place drives, device interfaces and paths, each served by a SimDevice. It counts open handles,
// takes scripted faults (opens that fail, reads and writes that fail for a number of calls or
// until a time on the platform clock), and, for a test that turns it on, keeps a trace of the
// operations with their bytes and the request fields.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "devices/device_bus.h"
#include "platform/recording.h"

namespace devices {

// A simulated device. One device can be reached through several paths; each path is registered
// with an endpoint number that the device gives its own meaning (for example its drive, its
// write pipe and its read pipe).
class TK_EXPORT SimDevice {
 public:
  virtual ~SimDevice() = default;
  // False refuses the open of a path of this endpoint.
  virtual bool open(int endpoint);
  // A pass-through request on a handle of this endpoint; see ScsiPassThroughDirect.
  virtual bool scsi(int endpoint, ScsiPassThroughDirect& request);
  virtual bool write(int endpoint, const uint8_t* buffer, uint32_t n, uint32_t* done);
  virtual bool read(int endpoint, uint8_t* buffer, uint32_t n, uint32_t* done);
  // The line setting of a serial port of this endpoint; see Backend::set_serial_line.
  virtual bool set_serial_line(int endpoint, uint32_t baud);
};

// A drive that takes every pass-through request and moves no byte, as a disk that ignores vendor
// commands may answer them.
class TK_EXPORT BlankDrive : public SimDevice {
 public:
  bool scsi(int endpoint, ScsiPassThroughDirect& request) override;
};

enum class SimOp { Open, Close, Scsi, Read, Write };

// One operation as the bus saw it.
struct SimTraceEntry {
  SimOp op;
  std::string path;
  Handle handle = kInvalidHandle;
  bool ok = false;
  uint32_t requested = 0;  // read/write: bytes asked; scsi: DataTransferLength asked
  uint32_t done = 0;       // bytes moved
  std::vector<uint8_t> data;           // bytes written, or bytes returned
  ScsiPassThroughDirect request{};     // scsi: the request as given (DataBuffer not kept)
};

class TK_EXPORT SimBus final : public Backend {
 public:
  // A drive letter of the given type; `device` serves "\\.\<letter>:" (none: the drive opens but
  // takes no requests, like a disk that is not one of our devices).
  void add_drive(char letter, DriveType type, std::shared_ptr<SimDevice> device = nullptr, int endpoint = 0);
  // The next member of an interface class, reached by `path`. Members stand in the order of their
  // `rank`, and in the order they were added within one rank: a device that leaves and comes back
  // (a restart) keeps its place before the members of a higher rank.
  void add_interface(const Guid& cls, const std::string& path, std::shared_ptr<SimDevice> device, int endpoint = 0,
                     int rank = 0);
  // The next member of an interface class, whose enumeration fails.
  void add_failing_interface(const Guid& cls);
  // Any other path of a device (pipes).
  void add_path(const std::string& path, std::shared_ptr<SimDevice> device, int endpoint);
  // Unplugs a device: its drives, interfaces and paths go; open handles to it fail from now on.
  void remove_device(const SimDevice* device);
  // Empties the registry, the faults and the trace (open handles stay counted until closed;
  // the trace stays on or off).
  void clear();

  // Faults. The open of `path` fails with `error` until cleared.
  void fail_open(const std::string& path, uint32_t error = kErrorGenFailure);
  // The next `count` reads (or writes) on `path` fail.
  void fail_calls(const std::string& path, SimOp op, uint32_t count);
  // Reads (or writes) on `path` fail while the platform clock's tick is before `tick_ms`.
  void fail_until(const std::string& path, SimOp op, uint32_t tick_ms);
  // The next write on `path` of more than `taken` bytes gives the device its first `taken` bytes
  // and fails, reporting them moved, as a driver whose transfer timed out part-way; writes on
  // `path` then fail while the platform clock's tick is before `refused_until_tick`.
  void take_part_then_fail(const std::string& path, uint32_t taken, uint32_t refused_until_tick);

  // The trace: off until turned on (a bus that serves a program keeps none); then the first
  // kTraceLimit operations since the last clear, and a count of those after them.
  static constexpr std::size_t kTraceLimit = 100000;
  void turn_trace_on();
  const std::vector<SimTraceEntry>& trace() const { return trace_.entries(); }
  std::vector<SimTraceEntry> trace_of(SimOp op) const;
  std::size_t trace_dropped() const;
  void clear_trace();

  DriveType drive_type(char letter) override;
  EnumResult interface_path(const Guid& cls, uint32_t index, std::string* path) override;
  Handle open(const std::string& path, uint32_t* error) override;
  bool close(Handle handle) override;
  bool scsi_pass_through(Handle handle, ScsiPassThroughDirect& request) override;
  bool read(Handle handle, uint8_t* buffer, uint32_t n, uint32_t* done) override;
  bool write(Handle handle, const uint8_t* buffer, uint32_t n, uint32_t* done) override;
  std::size_t open_handle_count() const override;
  bool set_serial_line(Handle handle, uint32_t baud) override;

 private:
  struct Target {
    std::shared_ptr<SimDevice> device;
    int endpoint = 0;
  };
  struct Drive {
    DriveType type;
  };
  struct Member {
    std::optional<std::string> path;  // none: enumeration of this member fails
    int rank = 0;
  };
  struct ClassList {
    Guid cls;
    std::vector<Member> members;
  };
  struct OpenHandle {
    std::string path;
    std::weak_ptr<SimDevice> device;
    int endpoint = 0;
  };
  struct Fault {
    uint32_t count = 0;
    std::optional<uint32_t> until_tick;
  };
  struct PartFault {
    uint32_t taken = 0;
    uint32_t refused_until_tick = 0;
  };

  // After the members of its rank and lower, before those of a higher rank.
  static void insert_member(std::vector<Member>& members, Member m);
  bool take_fault(const std::string& path, SimOp op);
  OpenHandle* find_open(Handle handle);

  mutable std::recursive_mutex mutex_;
  std::map<char, Drive> drives_;
  std::vector<ClassList> classes_;
  std::map<std::string, Target> targets_;
  std::map<std::string, uint32_t> open_faults_;
  std::map<std::pair<std::string, SimOp>, Fault> io_faults_;
  std::map<std::string, PartFault> part_faults_;
  std::map<Handle, OpenHandle> open_;
  Handle next_handle_ = 0x100;
  platform::Recording<SimTraceEntry> trace_{kTraceLimit};
};

// The path of drive `letter`'s device: "\\.\<letter>:".
TK_EXPORT std::string drive_path(char letter);

}  // namespace devices
