/*
 * Runs one burn through TargetCtl. RunBurn picks the TargetCtl call for the request's mode and
 * turns its result code into a success flag and text. ThreadISP runs RunBurn on its own thread and
 * hands the outcome to its callback on that same thread.
 */
#include "flasher/uISP.h"

namespace flasher {

std::string ResultText(int result) {
  // Codes 0 to 4 have their own texts. Any other code, including the starting -1, gives
  // kUnknowError.
  switch (result) {
    case 0: return kUpdateSuccess;
    case 1: return kOpenDeviceFailed;
    case 2: return kNoCodeToBurn;
    case 3: return kUpdateFailed;
    case 4: return kNotSelected;
    default: return kUnknowError;
  }
}

BurnOutcome RunBurn(ToolDll& dll, BurnRequest request) {
  // TargetCtl takes the path as a writable text.
  std::vector<char> path(request.elf_path.begin(), request.elf_path.end());
  path.push_back('\0');
  const int run = request.run ? 1 : 0;
  int result = -1;
  switch (request.mode) {
    // Normal mode passes no register cells, port 0 and 115200 baud.
    case kBurnNormal: result = dll.J_ARC_Update(path.data(), nullptr, 0, run, request.chip_type, 0, 115200); break;
    case kBurnSelected:
      // An empty record list is passed as null.
      result = dll.BurnSelect(path.data(), request.sections.empty() ? nullptr : request.sections.data(),
                              static_cast<int>(request.section_count), static_cast<char>(run), nullptr, 0, 0);
      break;
    case kBurnWithSqi: result = dll.J_Update418KEx(path.data(), nullptr, 0, 0, run, nullptr, 0, nullptr, 0); break;
    // An unknown mode never calls TargetCtl.
    default: return {false, kUnknowError};
  }
  return {result == 0, ResultText(result)};
}

ThreadISP::ThreadISP(ToolDll& dll, BurnRequest request, Report report)
    : thread_([&dll, request = std::move(request), report = std::move(report)]() mutable {
        report(RunBurn(dll, std::move(request)));
      }) {}

ThreadISP::~ThreadISP() {
  // Joining here makes destroying the worker wait until the burn and its callback have finished.
  if (thread_.joinable()) thread_.join();
}

}  // namespace flasher
