// ThreadISP: one burn on a thread of its own. It calls the TargetCtl burn of the burn mode and
// hands the result text to the form's thread.
#pragma once

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "flasher/chip_list.h"
#include "flasher/uToolDll.h"

namespace flasher {

// Burn modes: the burn-mode combo's item index.
enum BurnMode : int { kBurnNormal = 0, kBurnSelected = 1, kBurnWithSqi = 2 };

// Texts of the burn results.
inline constexpr const char* kUpdateSuccess = "Update success";
inline constexpr const char* kOpenDeviceFailed = "Open Device failed, Please set device to Update mode!";
inline constexpr const char* kNoCodeToBurn = "Elf file don't exist the code to burn to flash!";
inline constexpr const char* kUpdateFailed = "Update failed,please retry!";
inline constexpr const char* kNotSelected = "Not selected sections.";
inline constexpr const char* kUnknowError = "Unknow error.";

// What one burn needs; the worker owns its copy of the section records.
struct BurnRequest {
  std::string elf_path;
  bool run = true;
  int mode = kBurnNormal;
  std::vector<_NameSections> sections;  // the records BurnSelect is given (none: a null array)
  uint32_t section_count = 0;
  int chip_type = kDefaultChipType;
};

// The text of a burn result: 0 to 4 have their own, every other result "Unknow error.".
std::string ResultText(int result);

// Runs the burn of `request` on the calling thread and gives the result text; a burn mode other
// than 0 to 2 gives "Unknow error." without a call.
struct BurnOutcome {
  bool success = false;
  std::string text;
};
BurnOutcome RunBurn(ToolDll& dll, BurnRequest request);

class ThreadISP {
 public:
  // `report` is called on the worker thread when the burn has ended; it is expected to pass the
  // outcome on to the form's thread.
  using Report = std::function<void(const BurnOutcome&)>;

  ThreadISP(ToolDll& dll, BurnRequest request, Report report);
  // Waits for the burn to end.
  ~ThreadISP();
  ThreadISP(const ThreadISP&) = delete;
  ThreadISP& operator=(const ThreadISP&) = delete;

 private:
  std::thread thread_;
};

}  // namespace flasher
