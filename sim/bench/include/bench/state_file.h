// A file of the bench folder that keeps the state of a simulated memory across processes (the
// ARC chip's internal and SQI flash, the module's flash), held by one process at a time.
//
// Layout: a 64-byte header, then the memory's contents.
//   0  8   "TKBENCH1"
//   8  24  the memory's name, NUL-padded
//   32 4   the size of the contents, little-endian
//   36 4   the process that holds the file, little-endian (0: none recorded)
//   40 24  zero
// A new file is written whole beside its place and linked into it, so no process ever sees a
// part of one. The holder maps the file shared: every change of the memory is in the file as it
// is made. The hold is an exclusive lock on the open file (released when the holder ends, however
// it ends), so a second holder, in this process or another, is refused.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace bench {

class StateFile {
 public:
  static constexpr uint32_t kHeaderSize = 64;
  static constexpr uint32_t kHolderOffset = 36;

  enum class Outcome {
    Held,           // the file is this process's
    HeldElsewhere,  // another holder has it
    Damaged,        // the file is not one the bench wrote for this memory
    Failed,         // the folder or the file could not be made or read
  };

  struct Result {
    Outcome outcome = Outcome::Failed;
    std::unique_ptr<StateFile> file;  // when Held
    std::string message;              // otherwise: what happened, naming the file
  };

  // Holds "<folder>/<name>.bin" with `size` bytes of contents, making the folder and the file when
  // they are not there yet; `fill_new` writes a new file's contents.
  static Result hold(const std::string& folder, const std::string& name, uint32_t size,
                     const std::function<void(uint8_t* cells)>& fill_new);

  // Removes "<folder>/<name>.bin" unless another holder has it: "" when it is gone (or was not
  // there), else what stopped it, naming the file and its holder as hold() does.
  static std::string remove(const std::string& folder, const std::string& name);

  ~StateFile();
  StateFile(const StateFile&) = delete;
  StateFile& operator=(const StateFile&) = delete;

  uint8_t* cells() { return map_ + kHeaderSize; }
  uint32_t size() const { return size_; }
  const std::string& path() const { return path_; }

 private:
  StateFile(std::string path, int fd, uint8_t* map, uint32_t size)
      : path_(std::move(path)), fd_(fd), map_(map), size_(size) {}

  std::string path_;
  int fd_;
  uint8_t* map_;
  uint32_t size_;
};

// A process as the hold messages name it: "process 4242 (SensorBench)", or without the program's
// name when it cannot be read.
std::string process_text(pid_t pid);

}  // namespace bench
