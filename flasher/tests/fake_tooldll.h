// A scripted TargetCtl for Flasher's tests: section lists and saved selections by ELF path, a
// result for the burns, every call written down as a line, and a burn that can be held until the
// test lets it go.
#pragma once

#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "flasher/uToolDll.h"

namespace flasher::testing {

// Value-initializing r zeroes every field first, so a name shorter than the buffer is padded with
// zeros; valid is stored as 1 or 0.
inline _NameSections Section(const char* name, uint32_t flags, uint32_t addr, uint32_t offset, uint32_t size,
                             bool valid) {
  _NameSections r{};
  std::strncpy(r.name, name, sizeof r.name);
  r.flags = flags;
  r.addr = addr;
  r.offset = offset;
  r.size = size;
  r.valid = valid ? 1 : 0;
  return r;
}

class FakeToolDll final : public ToolDll {
 public:
  // The log line says "null" or "buffer" for records, so a test can tell the count pass from the
  // fill pass.
  uint32_t GetSectionlist(char* elf_path, _NameSections* records, uint32_t* count, uint32_t unused) override {
    Log(std::string("GetSectionlist(") + elf_path + "," + (records ? "buffer" : "null") + "," +
        std::to_string(unused) + ")");
    return List(burnable, elf_path, records, count);
  }
  uint32_t IDE_ReadSectionsSelInfo(char* elf_path, _NameSections* records, uint32_t* count, uint32_t* value) override {
    Log(std::string("IDE_ReadSectionsSelInfo(") + elf_path + "," + (records ? "buffer" : "null") + "," +
        (value ? "value" : "null") + ")");
    return List(saved, elf_path, records, count);
  }
  uint32_t IDE_AutoSetSFAddrEx(int chip_type) override {
    Log("IDE_AutoSetSFAddrEx(" + std::to_string(chip_type) + ")");
    return 0;
  }
  int J_ARC_Update(char* elf_path, _RegCell* cells, int cell_count, int run_flag, int chip_type, int port,
                   int baud) override {
    Log(std::string("J_ARC_Update(") + elf_path + "," + (cells ? "cells" : "null") + "," + std::to_string(cell_count) +
        "," + std::to_string(run_flag) + "," + std::to_string(chip_type) + "," + std::to_string(port) + "," +
        std::to_string(baud) + ")");
    return Burn();
  }
  // Unlike the other burns, this one waits in Burn before it logs, so while a burn is held its
  // line is not yet in Calls().
  int BurnSelect(char* elf_path, _NameSections* records, int count, char run_flag, _RegCell* cells, int cell_count,
                 int confirm) override {
    // The records as the burn sees them once it is let go.
    const int result = Burn();
    // The records are read only after the burn is released, so they are logged as they stand then.
    std::string list;
    // A null records logs "null"; otherwise the entries are joined by spaces as name=valid, e.g.
    // "text=1 data=0".
    for (int i = 0; records && i < count; ++i)
      list += std::string(i ? " " : "") + records[i].name + "=" + std::to_string(records[i].valid);
    Log(std::string("BurnSelect(") + elf_path + ",[" + (records ? list : "null") + "]," + std::to_string(count) + "," +
        std::to_string(static_cast<int>(run_flag)) + "," + (cells ? "cells" : "null") + "," +
        std::to_string(cell_count) + "," + std::to_string(confirm) + ")");
    return result;
  }
  int J_Update418KEx(char* elf_path, char* extra_path, uint32_t extra_addr, int keep_files, int run_flag,
                     char* device_path, int full_path, _RegCell* cells, int cell_count) override {
    Log(std::string("J_Update418KEx(") + elf_path + "," + (extra_path ? extra_path : "null") + "," +
        std::to_string(extra_addr) + "," + std::to_string(keep_files) + "," + std::to_string(run_flag) + "," +
        (device_path ? device_path : "null") + "," + std::to_string(full_path) + "," + (cells ? "cells" : "null") +
        "," + std::to_string(cell_count) + ")");
    return Burn();
  }

  // The calls so far, and forgetting them.
  std::vector<std::string> Calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  std::vector<std::string> TakeCalls() {
    std::lock_guard lock(mutex_);
    // std::exchange hands back the lines and leaves calls_ empty under one lock, so no line is
    // lost between reading and clearing.
    return std::exchange(calls_, {});
  }
  // Holds the next burns until Release().
  void Hold() {
    std::lock_guard lock(mutex_);
    held_ = true;
  }
  // held_ is cleared under the lock before notify_all, so every waiting burn's predicate sees it
  // and all of them proceed.
  void Release() {
    {
      std::lock_guard lock(mutex_);
      held_ = false;
    }
    cv_.notify_all();
  }
  // True once a held burn waits.
  bool BurnWaiting() {
    std::lock_guard lock(mutex_);
    return waiting_;
  }

  // Both maps are keyed by the exact ELF path string the caller passes; burnable answers
  // GetSectionlist and saved answers IDE_ReadSectionsSelInfo.
  std::map<std::string, std::vector<_NameSections>> burnable;
  std::map<std::string, std::vector<_NameSections>> saved;
  // Every burn override returns this once let go; the list calls return 0 or 1 regardless of it.
  int result = 0;

 private:
  void Log(std::string line) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(line));
  }
  // With held_ false this returns at once; otherwise cv_.wait releases mutex_ while blocked, so
  // the test thread can still Log, poll BurnWaiting and Release.
  int Burn() {
    std::unique_lock lock(mutex_);
    waiting_ = true;
    cv_.wait(lock, [this] { return !held_; });
    waiting_ = false;
    return result;
  }
  // The two passes of the list calls: the count, then at most count records.
  static uint32_t List(const std::map<std::string, std::vector<_NameSections>>& lists, const char* path,
                       _NameSections* records, uint32_t* count) {
    const auto found = lists.find(path);
    // An unknown path answers 1 and leaves *count untouched.
    if (found == lists.end()) return 1;
    // The count pass writes the stored size into *count.
    if (!records) {
      *count = static_cast<uint32_t>(found->second.size());
      return 0;
    }
    // The fill pass copies at most *count records and at most as many as are stored, e.g. *count 2
    // with 3 stored copies 2, and leaves *count as it was.
    for (uint32_t i = 0; i < *count && i < found->second.size(); ++i) records[i] = found->second[i];
    return 0;
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> calls_;
  bool held_ = false;
  bool waiting_ = false;
};

}  // namespace flasher::testing
