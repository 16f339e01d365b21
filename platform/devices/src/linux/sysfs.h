// Small readers of the kernel's sysfs and device folders. Every reader takes the folder it looks
// in, so tests point them at trees of their own.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace devices::linux_hw {

// The text of an attribute file with surrounding white space removed; none when it cannot be read.
std::optional<std::string> read_attribute(const std::filesystem::path& file);

// The bytes of a binary attribute file, at most `limit` of them; none when it cannot be read.
std::optional<std::vector<uint8_t>> read_bytes(const std::filesystem::path& file, std::size_t limit);

// The names of the entries of a folder, sorted; empty when it cannot be read.
std::vector<std::string> entry_names(const std::filesystem::path& folder);

// The name of the folder a link (or folder) resolves to; none when it does not resolve.
std::optional<std::string> resolved_name(const std::filesystem::path& link);

// Lower case, with every character other than letters, digits, '.' and '-' replaced by '_', so
// the text can stand as one '#'-separated field of a device path.
std::string path_field(const std::string& text);

}  // namespace devices::linux_hw
