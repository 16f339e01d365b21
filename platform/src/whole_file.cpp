#include "platform/whole_file.h"

#include "platform/file_bytes.h"
#include "platform/pending_file.h"

namespace platform {

bool write_whole_file(const std::string& path, std::span<const uint8_t> bytes) {
  PendingFile file(path);
  return file.write(bytes) && file.commit();
}

bool write_whole_file(const std::string& path, std::string_view text) {
  return write_whole_file(path, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

bool copy_whole_file(const std::string& from, const std::string& to) {
  const auto bytes = read_file_bytes(from);
  return bytes && write_whole_file(to, *bytes);
}

}  // namespace platform
