/*
 * An in-memory device bus for tests: drives, class interface lists and openable paths map to
 * SimDevice objects, with faults set per path and an optional trace of calls. Handles from open
 * hold weak references to devices, so remove_device and clear detach open handles rather than
 * closing them, and later calls on those handles fail. Every public method takes mutex_, and
 * take_fault and find_open expect it held. A fault is checked before the device is called, so a
 * faulted call never reaches the device.
 */
#include "devices/sim_bus.h"

#include <algorithm>
#include <cctype>

#include "platform/clock.h"

namespace devices {

// Defaults: opening works and every other operation fails, so a subclass overrides only what it
// serves.
bool SimDevice::open(int) { return true; }
bool SimDevice::scsi(int, ScsiPassThroughDirect&) { return false; }
bool SimDevice::write(int, const uint8_t*, uint32_t, uint32_t*) { return false; }
bool SimDevice::read(int, uint8_t*, uint32_t, uint32_t*) { return false; }
bool SimDevice::set_serial_line(int, uint32_t) { return false; }

// Every command succeeds with no data moved.
bool BlankDrive::scsi(int, ScsiPassThroughDirect& request) {
  request.DataTransferLength = 0;
  return true;
}

std::string drive_path(char letter) {
  return std::string("\\\\.\\") + static_cast<char>(std::toupper(static_cast<unsigned char>(letter))) + ":";
}

// The letter is stored in upper case, so 'e' and 'E' name one drive; a second add for a letter
// replaces the first.
void SimBus::add_drive(char letter, DriveType type, std::shared_ptr<SimDevice> device, int endpoint) {
  std::lock_guard lock(mutex_);
  const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
  drives_[upper] = Drive{type};
  targets_[drive_path(upper)] = Target{std::move(device), endpoint};
}

// Inserts before the first member ranked higher, so members of equal rank keep the order they were
// added in.
void SimBus::insert_member(std::vector<Member>& members, Member m) {
  const auto place = std::find_if(members.begin(), members.end(), [&](const Member& k) { return k.rank > m.rank; });
  members.insert(place, std::move(m));
}

void SimBus::add_interface(const Guid& cls, const std::string& path, std::shared_ptr<SimDevice> device,
                           int endpoint, int rank) {
  std::lock_guard lock(mutex_);
  auto it = std::find_if(classes_.begin(), classes_.end(), [&](const ClassList& c) { return c.cls == cls; });
  if (it == classes_.end()) it = classes_.insert(classes_.end(), ClassList{cls, {}});
  insert_member(it->members, Member{path, rank});
  targets_[path] = Target{std::move(device), endpoint};
}

// The member has no path, so interface_path reports Failed at its index; it has rank 0 and no
// target.
void SimBus::add_failing_interface(const Guid& cls) {
  std::lock_guard lock(mutex_);
  auto it = std::find_if(classes_.begin(), classes_.end(), [&](const ClassList& c) { return c.cls == cls; });
  if (it == classes_.end()) it = classes_.insert(classes_.end(), ClassList{cls, {}});
  insert_member(it->members, Member{std::nullopt, 0});
}

void SimBus::add_path(const std::string& path, std::shared_ptr<SimDevice> device, int endpoint) {
  std::lock_guard lock(mutex_);
  targets_[path] = Target{std::move(device), endpoint};
}

// Each target that device serves is removed, with the class members of the same path and, for a
// "\\.\X:" path, its drive entry; open handles on it stay open but lose the device.
void SimBus::remove_device(const SimDevice* device) {
  std::lock_guard lock(mutex_);
  for (auto it = targets_.begin(); it != targets_.end();) {
    if (it->second.device.get() != device) {
      ++it;
      continue;
    }
    for (auto& c : classes_) {
      std::erase_if(c.members, [&](const Member& m) { return m.path && *m.path == it->first; });
    }
    // it->first[4] is the letter, which drive_path stored in upper case.
    if (it->first.size() == 6 && it->first.starts_with("\\\\.\\")) drives_.erase(it->first[4]);
    it = targets_.erase(it);
  }
  for (auto& [handle, entry] : open_) {
    if (entry.device.lock().get() == device) entry.device.reset();
  }
}

// open_ is kept so its handles can still be closed; their devices are dropped, so I/O on them
// fails.
void SimBus::clear() {
  std::lock_guard lock(mutex_);
  drives_.clear();
  classes_.clear();
  targets_.clear();
  open_faults_.clear();
  io_faults_.clear();
  part_faults_.clear();
  trace_.clear();
  for (auto& [handle, entry] : open_) entry.device.reset();
}

void SimBus::fail_open(const std::string& path, uint32_t error) {
  std::lock_guard lock(mutex_);
  open_faults_[path] = error;
}

void SimBus::fail_calls(const std::string& path, SimOp op, uint32_t count) {
  std::lock_guard lock(mutex_);
  // Makes the next count calls of op on path fail; fail_until sets the time bound in the same
  // record, and both can hold at once.
  io_faults_[{path, op}].count = count;
}

void SimBus::fail_until(const std::string& path, SimOp op, uint32_t tick_ms) {
  std::lock_guard lock(mutex_);
  io_faults_[{path, op}].until_tick = tick_ms;
}

// The next write on path longer than taken passes only taken bytes to the device and fails, and
// writes then fail until refused_until_tick; shorter writes pass and leave this set.
void SimBus::take_part_then_fail(const std::string& path, uint32_t taken, uint32_t refused_until_tick) {
  std::lock_guard lock(mutex_);
  part_faults_[path] = PartFault{taken, refused_until_tick};
}

void SimBus::turn_trace_on() {
  std::lock_guard lock(mutex_);
  trace_.turn_on();
}

std::vector<SimTraceEntry> SimBus::trace_of(SimOp op) const {
  std::lock_guard lock(mutex_);
  std::vector<SimTraceEntry> out;
  std::copy_if(trace_.entries().begin(), trace_.entries().end(), std::back_inserter(out),
               [&](const auto& e) { return e.op == op; });
  return out;
}

std::size_t SimBus::trace_dropped() const {
  std::lock_guard lock(mutex_);
  return trace_.dropped();
}

void SimBus::clear_trace() {
  std::lock_guard lock(mutex_);
  trace_.clear();
}

bool SimBus::take_fault(const std::string& path, SimOp op) {
  auto it = io_faults_.find({path, op});
  if (it == io_faults_.end()) return false;
  Fault& f = it->second;
  // A time bound not yet reached fails the call without using up the count; after the bound, each
  // failure uses one of count.
  if (f.until_tick && platform::tick_ms() < *f.until_tick) return true;
  if (f.count > 0) {
    --f.count;
    return true;
  }
  return false;
}

SimBus::OpenHandle* SimBus::find_open(Handle handle) {
  auto it = open_.find(handle);
  return it == open_.end() ? nullptr : &it->second;
}

DriveType SimBus::drive_type(char letter) {
  std::lock_guard lock(mutex_);
  auto it = drives_.find(static_cast<char>(std::toupper(static_cast<unsigned char>(letter))));
  // An unknown letter gives NoRootDir.
  return it == drives_.end() ? DriveType::NoRootDir : it->second.type;
}

EnumResult SimBus::interface_path(const Guid& cls, uint32_t index, std::string* path) {
  std::lock_guard lock(mutex_);
  auto it = std::find_if(classes_.begin(), classes_.end(), [&](const ClassList& c) { return c.cls == cls; });
  // An index past the end gives NoMoreItems; path may be null to test an index alone.
  if (it == classes_.end() || index >= it->members.size()) return EnumResult::NoMoreItems;
  const Member& m = it->members[index];
  if (!m.path) return EnumResult::Failed;
  if (path) *path = *m.path;
  return EnumResult::Found;
}

Handle SimBus::open(const std::string& path, uint32_t* error) {
  std::lock_guard lock(mutex_);
  uint32_t err = 0;
  auto target = targets_.find(path);
  // Precedence: a set open fault, then a missing target, then the device refusing the open. A
  // target with no device opens, and all I/O on that handle then fails.
  if (auto fault = open_faults_.find(path); fault != open_faults_.end()) {
    err = fault->second;
  } else if (target == targets_.end()) {
    err = kErrorFileNotFound;
  } else if (target->second.device && !target->second.device->open(target->second.endpoint)) {
    err = kErrorGenFailure;
  }
  *error = err;
  if (err != 0) {
    if (trace_.on()) trace_.add(SimTraceEntry{SimOp::Open, path});
    return kInvalidHandle;
  }
  // Handles are handed out in steps of 4; clear leaves next_handle_ as it is.
  const Handle h = next_handle_;
  next_handle_ += 4;
  open_[h] = OpenHandle{path, target->second.device, target->second.endpoint};
  if (trace_.on()) trace_.add(SimTraceEntry{SimOp::Open, path, h, true});
  return h;
}

bool SimBus::close(Handle handle) {
  std::lock_guard lock(mutex_);
  auto it = open_.find(handle);
  const bool ok = it != open_.end();
  // An unknown handle fails and is traced with an empty path.
  if (trace_.on()) trace_.add(SimTraceEntry{SimOp::Close, ok ? it->second.path : std::string(), handle, ok});
  if (ok) open_.erase(it);
  return ok;
}

bool SimBus::scsi_pass_through(Handle handle, ScsiPassThroughDirect& request) {
  std::lock_guard lock(mutex_);
  OpenHandle* h = find_open(handle);
  std::optional<SimTraceEntry> entry;
  if (trace_.on()) {
    entry = SimTraceEntry{SimOp::Scsi, h ? h->path : std::string(), handle};
    entry->request = request;
    // The traced copy drops the buffer pointer; data-out bytes are copied before the call, and
    // data-in bytes after it, at most min(done, requested).
    entry->request.DataBuffer = nullptr;
    entry->requested = request.DataTransferLength;
    if (request.DataIn == kScsiDataOut && request.DataBuffer) {
      entry->data.assign(request.DataBuffer, request.DataBuffer + request.DataTransferLength);
    }
  }
  auto device = h ? h->device.lock() : nullptr;
  // Short-circuit: a fault is used up only when the handle still has a live device.
  const bool ok = device && !take_fault(h->path, SimOp::Scsi) && device->scsi(h->endpoint, request);
  if (entry) {
    entry->ok = ok;
    if (ok) {
      entry->done = request.DataTransferLength;
      if (request.DataIn == kScsiDataIn && request.DataBuffer) {
        entry->data.assign(request.DataBuffer, request.DataBuffer + std::min(entry->done, entry->requested));
      }
    }
    trace_.add(std::move(*entry));
  }
  return ok;
}

bool SimBus::read(Handle handle, uint8_t* buffer, uint32_t n, uint32_t* done) {
  std::lock_guard lock(mutex_);
  OpenHandle* h = find_open(handle);
  auto device = h ? h->device.lock() : nullptr;
  uint32_t moved = 0;
  const bool ok = device && !take_fault(h->path, SimOp::Read) && device->read(h->endpoint, buffer, n, &moved);
  // *done is written only when the read works, and the device's count is cut to n.
  if (ok) {
    moved = std::min(moved, n);
    *done = moved;
  }
  if (trace_.on()) {
    SimTraceEntry entry{SimOp::Read, h ? h->path : std::string(), handle, ok, n};
    if (ok) {
      entry.done = moved;
      entry.data.assign(buffer, buffer + moved);
    }
    trace_.add(std::move(entry));
  }
  return ok;
}

bool SimBus::write(Handle handle, const uint8_t* buffer, uint32_t n, uint32_t* done) {
  std::lock_guard lock(mutex_);
  OpenHandle* h = find_open(handle);
  auto device = h ? h->device.lock() : nullptr;
  uint32_t moved = 0;
  bool ok = false;
  if (device && !take_fault(h->path, SimOp::Write)) {
    const auto part = part_faults_.find(h->path);
    // The part fault is used once: it is erased here and becomes a time-bounded write fault.
    if (part != part_faults_.end() && n > part->second.taken) {
      device->write(h->endpoint, buffer, part->second.taken, &moved);
      moved = std::min(moved, part->second.taken);
      io_faults_[{h->path, SimOp::Write}].until_tick = part->second.refused_until_tick;
      part_faults_.erase(part);
    } else {
      ok = device->write(h->endpoint, buffer, n, &moved);
    }
  }
  // What the device took counts, whether the call worked or not.
  *done = std::min(moved, n);
  if (trace_.on()) {
    SimTraceEntry entry{SimOp::Write, h ? h->path : std::string(), handle, ok, n, *done};
    // The trace keeps all n bytes asked for; done shows how many the device took.
    if (buffer) entry.data.assign(buffer, buffer + n);
    trace_.add(std::move(entry));
  }
  return ok;
}

bool SimBus::set_serial_line(Handle handle, uint32_t baud) {
  std::lock_guard lock(mutex_);
  OpenHandle* h = find_open(handle);
  auto device = h ? h->device.lock() : nullptr;
  // Fails for an unknown handle or one whose device is gone.
  return device && device->set_serial_line(h->endpoint, baud);
}

std::size_t SimBus::open_handle_count() const {
  std::lock_guard lock(mutex_);
  return open_.size();
}

}  // namespace devices
