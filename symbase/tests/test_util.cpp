#include "test_util.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace symtest {

namespace fs = std::filesystem;

void ScratchTest::SetUp() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  dir_ = fs::temp_directory_path() /
         ("symbase_" + std::to_string(::getpid()) + "_" + info->test_suite_name() + "_" + info->name());
  fs::remove_all(dir_);
  fs::create_directories(dir_);
}

void ScratchTest::TearDown() { fs::remove_all(dir_); }

std::string ScratchTest::WriteFile(const std::string& name, const std::vector<uint8_t>& bytes) const {
  const std::string path = PathOf(name);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return path;
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string ErrStack(const CBaseException& e) {
  const fs::path path = fs::temp_directory_path() / ("symbase_errstack_" + std::to_string(::getpid()) + ".exp");
  e.OutputErrStack(path.string());
  std::string text = ReadText(path.string());
  fs::remove(path);
  return text;
}

std::string ErrMessage(const CBaseException& e) {
  const std::string text = ErrStack(e);
  const std::string head = text.substr(0, text.find('\n'));
  return head.substr(head.find('\t', head.find('\t', head.find('\t') + 1) + 1) + 1);
}

int SourceLine(const std::string& relative_path, const std::string& text) {
  const char* root = std::getenv("TOOLKIT_SOURCE_DIR");
  std::ifstream in(std::string(root != nullptr ? root : ".") + "/" + relative_path);
  std::string line;
  for (int n = 1; std::getline(in, line); ++n)
    if (line.find(text) != std::string::npos) return n;
  ADD_FAILURE() << "no line with " << text << " in " << relative_path;
  return 0;
}

}  // namespace symtest
