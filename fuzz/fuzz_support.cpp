/*
 * Implements the shared helpers: one temporary folder per process, created lazily and removed when
 * the process ends, files written into it from the input, property checks that abort, trimming of
 * settings values, and bounded reads from an input.
 */
#include "fuzz_support.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace fuzz {
namespace {

class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "toolkit_fuzz_XXXXXX").string();
    // mkdtemp replaces the trailing XXXXXX in place, so the pattern must be a writable buffer.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no temporary folder");
    path_ = pattern;
  }
  ~TempFolder() {
    // The error_code form keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace

std::string temp_path(const std::string& name) {
  // The static is built on the first call and destroyed at process exit, which removes every file
  // written here.
  static const TempFolder folder;
  return (folder.path() / name).string();
}

std::string write_input(const std::string& name, const uint8_t* data, std::size_t size) {
  const std::string path = temp_path(name);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  if (!out) throw std::runtime_error(path + ": cannot be written");
  return path;
}

void require(bool holds, const std::string& what) {
  if (holds) return;
  std::fprintf(stderr, "property broken: %s\n", what.c_str());
  // Abort, not exit, so libFuzzer counts a crash.
  std::abort();
}

std::string as_ini_reads(std::string_view value) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!value.empty() && blank(value.front())) value.remove_prefix(1);
  while (!value.empty() && blank(value.back())) value.remove_suffix(1);
  // Quotes go only when both ends match: 'a' gives a, but "a' stays.
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
    value = value.substr(1, value.size() - 2);
  return std::string(value);
}

std::vector<uint8_t> Input::bytes(std::size_t n) {
  // With size 10, at 8 and n 5, take is 2.
  const std::size_t take = std::min(n, size_ - std::min(at_, size_));
  std::vector<uint8_t> out(data_ + at_, data_ + at_ + take);
  at_ += take;
  return out;
}

}  // namespace fuzz
