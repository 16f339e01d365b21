// A debug host that ends without shutting anything down, as an IDE closed from its window does:
// it opens a project, a probe by OpenDevice and a debugger, and (with "running") leaves an Excute
// blocked on a worker thread, or (with "hardware") also opens a serial port on the hardware
// device bus, the bus's first use, after the library's load; then it returns from main. Built
// twice: one copy loads TargetCtl at run time (TARGETCTL_LIBRARY names it), the other is linked
// against it. Its exit status is what the tests look at: 4 when the library's teardown closed its
// probe after the hardware bus was gone.
//
//   targetctl_exit_host_<loaded|linked> <host folder> <program.elf> <connected|running|hardware>
#include <dlfcn.h>
#include <fcntl.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "devices/hardware_backend.h"
#include "devices/sim_bus.h"
#include "platform/paths.h"
#include "probe_path.h"
#include "flow_places.h"
#include "leak_check_off.h"
#include "sim/arc/arc_probe_target.h"
#include "sim/arc/elf_image.h"
#include "sim/jtag_probe.h"
#include "targetctl/TargetCtl.h"

namespace {

// The simulated bench, kept for the whole process as hardware is: the device bus holds it (the
// bus is its first member).
struct SimBench {
  devices::SimBus bus;
  std::shared_ptr<simarc::ArcProbeTarget> arc = std::make_shared<simarc::ArcProbeTarget>();
  std::shared_ptr<sim::JtagProbe> probe = std::make_shared<sim::JtagProbe>(arc);
};

#ifdef TARGETCTL_LIBRARY
// An export of the library loaded at the first call.
template <typename F>
F* Fn(const char* name) {
  static void* lib = dlopen(TARGETCTL_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  void* f = lib ? dlsym(lib, name) : nullptr;
  if (!f) {
    std::fprintf(stderr, "exit_host: no export %s: %s\n", name, dlerror());
    std::exit(3);
  }
  return reinterpret_cast<F*>(f);
}
#define TC(name) Fn<decltype(::name)>(#name)
#else
#define TC(name) (&::name)
#endif

// The bench's bus as the library's teardown finds it at exit, with a witness: the teardown closes
// its probe's handles while the hardware bus still holds the serial port the host opened on it,
// or the process ends at once with status 4.
class WitnessBus final : public devices::Backend {
 public:
  explicit WitnessBus(devices::Backend& bench) : bench_(bench) {}
  devices::DriveType drive_type(char letter) override { return bench_.drive_type(letter); }
  devices::EnumResult interface_path(const devices::Guid& cls, uint32_t index, std::string* path) override {
    return bench_.interface_path(cls, index, path);
  }
  devices::Handle open(const std::string& path, uint32_t* error) override { return bench_.open(path, error); }
  bool close(devices::Handle handle) override {
    if (devices::hardware_backend().open_handle_count() != 1) {
      std::fprintf(stderr, "exit_host: the teardown closes its probe after the hardware bus went\n");
      std::_Exit(4);
    }
    return bench_.close(handle);
  }
  bool scsi_pass_through(devices::Handle handle, devices::ScsiPassThroughDirect& request) override {
    return bench_.scsi_pass_through(handle, request);
  }
  bool read(devices::Handle handle, uint8_t* buffer, uint32_t n, uint32_t* done) override {
    return bench_.read(handle, buffer, n, done);
  }
  bool write(devices::Handle handle, const uint8_t* buffer, uint32_t n, uint32_t* done) override {
    return bench_.write(handle, buffer, n, done);
  }
  std::size_t open_handle_count() const override { return bench_.open_handle_count(); }

 private:
  devices::Backend& bench_;
};

// A pseudo-terminal whose other end serves as serial port COM9; its own end stays open.
void MakePortNine() {
  const int own = posix_openpt(O_RDWR | O_NOCTTY);
  if (own < 0 || grantpt(own) != 0 || unlockpt(own) != 0 || !ptsname(own)) {
    std::fprintf(stderr, "exit_host: no pseudo-terminal\n");
    std::exit(2);
  }
  setenv("TOOLKIT_COM9", ptsname(own), 1);
}

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "exit_host: %s\n", what);
  std::exit(2);
}

std::string ReadAll(const std::filesystem::path& folder) {
  std::string all;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    std::ifstream in(entry.path(), std::ios::binary);
    all.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return all;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) Fail("usage: <host folder> <program.elf> <connected|running>");
  const std::filesystem::path host = argv[1];
  std::string program = argv[2];
  const std::string mode = argv[3];
  const std::filesystem::path logs = host / "log";
  std::filesystem::create_directories(logs);
  setenv("TOOLKIT_LOG_DIR", logs.c_str(), 1);
  platform::set_host_folder(host.string());

  auto* bench = new SimBench;
  bench->probe->attach_usb(bench->bus, tctest::kProbePath);
  devices::set_backend(&bench->bus);
  simarc::load_segments(bench->arc->target(), simarc::read_elf_file(program));

  int n = 0;
  if (TC(SearchValidDeviceNum)(1, &n) != 0 || n != 1) Fail("no probe");
  _SDevInfo record{0, nullptr, nullptr, TC_DEV_KIND_USB_JTAG, 0};
  TC(QueryValidDeviceInfo)(&record, 1);
  int dev = 0, prj = 0, dbg = 0;
  if (TC(OpenDevice)(&record, &dev) != 0) Fail("OpenDevice");
  if (TC(OpenProject)(program.data(), &prj) != 0) Fail("OpenProject");
  {
    // The connection stays open past the unload, as it should (only CloseDevice closes it).
    [[maybe_unused]] tctest::ScopedLeakCheckOff off;
    if (TC(ConnectDebug)(dev, prj, &dbg, 600) != 0) Fail("ConnectDebug");
  }
  char file[TC_FILE_TEXT_BYTES] = {};
  int line = 0;
  if (TC(Restart)(dbg, file, &line, nullptr) != 0 || line != 85) Fail("Restart");

  if (mode == "running") {
    // The program loops at line 90 for ever; Excute waits on its worker until the process ends.
    const uint16_t self = tctest::BranchToSelf(tctest::kLine90First);
    uint8_t bytes[2] = {static_cast<uint8_t>(self), static_cast<uint8_t>(self >> 8)};
    if (TC(WriteMemory)(dbg, tctest::kLine90First, bytes, 2, 0) != 0) Fail("WriteMemory");
    TC(IDE_SetLog)(1);
    std::thread([dbg] {
      char stop[TC_FILE_TEXT_BYTES] = {};
      int stopLine = 0;
      uint32_t addr = 0;
      TC(Excute)(dbg, stop, &stopLine, &addr);
    }).detach();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (ReadAll(logs).find("ProbeRunStatus : eState = 0") == std::string::npos) {
      if (std::chrono::steady_clock::now() > end) Fail("the run never started");
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  } else if (mode == "hardware") {
    MakePortNine();
    uint32_t error = 0;
    if (!devices::valid_handle(devices::hardware_backend().open("\\\\.\\COM9", &error)))
      Fail("COM9 on the hardware bus");
    devices::set_backend(new WitnessBus(bench->bus));
  } else if (mode != "connected") {
    Fail("mode");
  }
  // Ends here with the device, the project and the debugger open.
  return 0;
}
