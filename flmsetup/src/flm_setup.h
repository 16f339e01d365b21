// FlmSetup: installs the Keil MDK flash algorithm files of the QV chip family. It reads the
// Keil MDK folder from the registry and copies each algorithm file found beside the program into
// that folder's Flash subfolder, leaving files that are already there alone.
#pragma once

#include <array>
#include <cstddef>
#include <iosfwd>
#include <string>
#include <vector>

namespace flmsetup {

// Paths are built in buffers of this size, terminator included; a longer path is not used.
inline constexpr std::size_t kPathBuffer = 260;

inline constexpr const char* kMdkKey = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Keil\\Products\\MDK";
inline constexpr const char* kMdkKeyWow64 = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\Keil\\Products\\MDK";
inline constexpr const char* kPathValue = "Path";

// The algorithm files, in the order they are copied.
inline constexpr std::array<const char*, 5> kAlgorithmFiles = {
    "QV06_F256.FLM", "QV03_F256.FLM", "QV09_F512.FLM", "QV11_F1024.FLM", "QV12_F512.FLM",
};

// Exit statuses of the program.
enum ExitStatus : int {
  kInstalled = 0,   // every file present beside the program was copied or was already there
  kNoKeilPath = 1,  // no usable Keil MDK folder in the registry
  kCopyFailed = 2,  // a present file could not be copied
  kBadArguments = 3,  // the command line holds something it does not take
};

// Writes a part of the program's own path into `buffer` (of `size` bytes) as a terminated text:
// kind 0 the full path, 1 the file name after the last separator, 2 the folder before it.
// 0 when written; -1 for another kind, a null buffer or a text that does not fit.
int GetModuleDirectory(char* buffer, std::size_t size, int kind);

enum class Outcome { Copied, AlreadyThere, Failed };

struct FileResult {
  std::string name;
  Outcome outcome;
  std::string reason;  // why it failed
};

struct InstallResult {
  ExitStatus status = kInstalled;
  std::string error;                // the one line that explains a status other than kInstalled
  std::vector<FileResult> files;    // the present files, in the order they were handled
};

// Finds the Keil MDK folder and copies the algorithm files beside the program into its Flash
// folder. Nothing is asked and no folder is created.
InstallResult InstallFlashAlgorithms();

// The program: runs the installation, writes its error line to `err`, gives the exit status.
int run(std::ostream& err);

}  // namespace flmsetup
