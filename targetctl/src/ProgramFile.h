// A program file held open for the length of one burn, so that everything sent comes from one
// version of it. The path is followed once, when the file is opened: a file renamed over the path
// afterwards is another file, and the bytes still come from this one. A file written in place
// since it was opened (its size or modification time differs) gives no more bytes, nor does a read
// that the file cannot give whole.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace tc {

class ProgramFile {
 public:
  explicit ProgramFile(std::string path);
  ~ProgramFile();
  ProgramFile(const ProgramFile&) = delete;
  ProgramFile& operator=(const ProgramFile&) = delete;

  bool IsOpen() const { return fd_ >= 0; }
  const std::string& Path() const { return path_; }
  // The size when it was opened.
  uint64_t Size() const { return static_cast<uint64_t>(opened_.st_size); }

  // True when the path still names this file, unchanged: whatever was read through the path since
  // the opening (the program headers) came from this version.
  bool IsAtItsPath() const;

  // n bytes from offset into out; false when the file changed or does not hold them all.
  bool Read(uint64_t offset, uint8_t* out, std::size_t n) const;

 private:
  bool Unchanged(const struct stat& now) const;

  std::string path_;
  int fd_ = -1;
  struct stat opened_ {};
};

}  // namespace tc
