#include "Frame.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <new>

#include "Debugger.h"
#include "jtagpod/jtagpod.h"
#include "platform/clock.h"
#include "platform/ini_file.h"
#include "platform/paths.h"
#include "symbase/ProjectMngr.h"

namespace tc {
namespace {

std::atomic<int> g_logFlag{0};

// Serialises reading the settings into the flag with writing them, so that a thread starting or
// ending while the host sets the flag never stores the file's old value over the new one.
std::mutex& SettingsMutex() {
  static std::mutex m;
  return m;
}

// Serialises the appends of whole lines to the log file, so that lines of workers and of
// exports never mix.
std::mutex& LogFileMutex() {
  static std::mutex m;
  return m;
}

}  // namespace

std::string SettingsPath() { return platform::host_folder() + "ApiDLL.ini"; }

void ReloadLogFlag() {
  std::lock_guard lock(SettingsMutex());
  g_logFlag = platform::ini_read_int(SettingsPath(), "KTIDE_DEBUG", "LogFlag", 0);
}

bool LogOn() { return g_logFlag.load() != 0; }
int LogFlag() { return g_logFlag.load(); }
void StoreLogFlag(int flag) {
  std::lock_guard lock(SettingsMutex());
  g_logFlag = flag;
  platform::ini_write_string(SettingsPath(), "KTIDE_DEBUG", "LogFlag", std::to_string(flag));
}

std::string LogFolder() {
  if (const char* dir = std::getenv("TOOLKIT_LOG_DIR"); dir && *dir) {
    std::string folder = dir;
    if (folder.back() != '/') folder += '/';
    return folder;
  }
  std::string data;
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) data = xdg;
  else if (const char* home = std::getenv("HOME"); home && *home) data = std::string(home) + "/.local/share";
  else return "./";
  return data + "/toolkit/log/";
}

void WriteLogLine(std::string_view message) {
  if (!LogOn()) return;
  const std::tm t = platform::clock().local_time();
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%02d%02d%02d %02d%02d%02d", (t.tm_year + 1900 - 2000) % 100, t.tm_mon + 1,
                t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
  const std::string path = LogFolder() + "ApiDLL_" + std::string(stamp, 6) + ".txt";
  std::string line = "\n[";
  line += stamp;
  line += "]: ";
  line += message;
  std::lock_guard lock(LogFileMutex());
  if (std::FILE* f = std::fopen(path.c_str(), "a")) {
    std::fwrite(line.data(), 1, line.size(), f);
    std::fclose(f);
  }
}

// ---- LogLine ----

LogLine LogLine::Enter(const char* name) { return LogLine(std::string("enter ") + name + "(); "); }

LogLine LogLine::Leave(const char* name, uint32_t nRes) {
  LogLine line(std::string("leave ") + name + "(); ");
  line.Hex("nRes", nRes);
  return line;
}

void LogLine::Append(std::string_view text) {
  if (text_.size() >= kMaxLogMessage) return;
  text_.append(text.substr(0, kMaxLogMessage - text_.size()));
}

void LogLine::Name(const char* name) {
  if (!first_) Append(break_ ? ",\n\t " : ", ");
  first_ = false;
  break_ = false;
  Append(name);
  Append("=");
}

LogLine& LogLine::Break() {
  break_ = true;
  return *this;
}

LogLine& LogLine::Raw(std::string_view text) {
  Append(text);
  return *this;
}

LogLine& LogLine::Dec(const char* name, long long value) {
  Name(name);
  Append(std::to_string(value));
  return *this;
}

LogLine& LogLine::Hex(const char* name, uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", value);
  Name(name);
  Append(text);
  return *this;
}

LogLine& LogLine::Ptr(const char* name, const void* value) {
  if (!value) return Null(name);
  Name(name);
  char text[32];
  std::snprintf(text, sizeof text, "0x%08" PRIxPTR, reinterpret_cast<uintptr_t>(value));
  Append(text);
  return *this;
}

LogLine& LogLine::Text(const char* name, const char* text) { return Buffer(name, text, kMaxLogMessage); }

LogLine& LogLine::Buffer(const char* name, const char* buffer, std::size_t size) {
  if (!buffer) return Null(name);
  Name(name);
  Append(std::string_view(buffer, strnlen(buffer, size)));
  return *this;
}

LogLine& LogLine::Null(const char* name) {
  Name(name);
  Append("(null)");
  return *this;
}

LogLine& LogLine::DecAt(const char* name, const int* value) { return value ? Dec(name, *value) : Null(name); }

LogLine& LogLine::HexAt(const char* name, const uint32_t* value) { return value ? Hex(name, *value) : Null(name); }

LogLine& LogLine::UDecAt(const char* name, const uint32_t* value) { return value ? Dec(name, *value) : Null(name); }

LogLine& LogLine::PtrAt(const char* name, const intptr_t* value) {
  return value ? Ptr(name, reinterpret_cast<const void*>(*value)) : Null(name);
}

LogLine& LogLine::Dump(const uint8_t* buf, uint32_t len) {
  if (!buf || len == 0) return *this;
  Append("\n\t*pBuf=");
  for (uint32_t i = 0; i < len && i < 8; ++i) {
    char text[4];
    std::snprintf(text, sizeof text, "%02X ", buf[i]);
    Append(text);
  }
  return *this;
}

// ---- Error report ----

std::string ErrorReportPath() { return platform::host_folder() + "debug.exp"; }

void ReportErrorStack(const CBaseException* e) {
  if (e) e->OutputErrStack(ErrorReportPath());
}

// ---- Registries ----

HostCallbacks& Callbacks() {
  static HostCallbacks callbacks;
  return callbacks;
}

// The registry is never destroyed: the library's unload empties it, and it must still be there
// when the unload runs, whatever the order of the library's own teardown.
Registry& Reg() {
  alignas(Registry) static unsigned char storage[sizeof(Registry)];
  static Registry* registry = new (storage) Registry;
  return *registry;
}

DebuggerUse::DebuggerUse(std::shared_ptr<CDebugger> d) : d_(std::move(d)) {}

DebuggerUse::~DebuggerUse() {
  std::vector<Message> raised = messages_.End();
  if (!d_) {
    ShowMessages(raised);
    return;
  }
  d_->ShowMessages(std::move(raised));
  d_->LeaveHostCall();
  // The reference goes with the use: the last one deletes a disconnected debugger.
}

DebuggerUse FindDebugger(int nDebugID) {
  Registry& reg = Reg();
  std::lock_guard lock(reg.lock);
  const auto it = reg.debuggers.find(nDebugID);
  if (it == reg.debuggers.end() || !it->second->EnterHostCall()) return {};
  const std::shared_ptr<CDebugger>& d = it->second;
  d->m_pfnDownloadUpdater = Callbacks().progress.load();
  d->m_pfnHostQuery = Callbacks().query.load();
  return DebuggerUse(d);
}

std::recursive_mutex& ProjectLock() { return Reg().projectUse; }

SharedProject FindProject(int nPrjID) {
  Registry& reg = Reg();
  std::lock_guard lock(reg.lock);
  const auto it = reg.projects.find(nPrjID);
  return it == reg.projects.end() ? SharedProject() : SharedProject(it->second);
}

int AddProject(std::shared_ptr<CProjectMngr> p) {
  if (!p) return 0;
  Registry& reg = Reg();
  std::lock_guard lock(reg.lock);
  const int id = NextId(reg.projects);
  reg.projects[id] = std::move(p);
  return id;
}

void Unload() {
  Registry& reg = Reg();
  std::map<int, std::shared_ptr<CProjectMngr>> projects;
  std::map<int, std::shared_ptr<CDebugger>> debuggers;
  std::map<int, void*> deviceIds;
  std::vector<_SDevInfo> devices;
  std::shared_ptr<ProbeLink> connection;
  {
    std::lock_guard lock(reg.lock);
    projects.swap(reg.projects);
    debuggers.swap(reg.debuggers);
    deviceIds.swap(reg.deviceIds);
    devices.swap(reg.devices);
    // The connection itself stays open (CloseDevice closes it); only the record goes.
    connection.swap(reg.connection);
  }
  // Workers first, and the host calls inside: none may still use a project or a probe when they
  // go.
  for (const auto& [id, d] : debuggers) d->Shutdown(true);
  projects.clear();
  debuggers.clear();
  for (const auto& [id, h] : deviceIds)
    if (h) QV_CloseUsb(h);
}

void CopyText(char* buffer, std::size_t size, const std::string& text) {
  if (!buffer || size == 0) return;
  const std::size_t n = std::min(text.size(), size - 1);
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
}

}  // namespace tc

// Load and unload of the library: the settings file is read at both, the registries are torn
// down at unload.
//
// At process exit the destructors of static objects, the libraries' below this one included, run
// before any library's destructor: the teardown, which still calls into those libraries (the
// workers' last probe exchanges, the closing of the probes), is therefore also one of the
// process's exit handlers. Registered once this library is loaded, after the libraries it uses,
// it runs before the static objects they made at their own load go; an object they make later, at
// a first call, would go before it, so what the teardown reaches (the device bus) is made at load.
// At dlclose the destructor runs it. Whichever comes first tears down; the other finds nothing
// left to do.
// The handler is registered for this library (its DSO handle), so that a dlclose takes it off
// the list with the library.
extern "C" void* __dso_handle;

namespace {

std::atomic<bool> g_unloaded{false};

void UnloadOnce(void*) {
  if (g_unloaded.exchange(true)) return;
  tc::ReloadLogFlag();
  tc::Unload();
}

}  // namespace

__attribute__((constructor)) static void TargetCtlLoad() {
  tc::ReloadLogFlag();
  abi::__cxa_atexit(&UnloadOnce, nullptr, &__dso_handle);
}

__attribute__((destructor)) static void TargetCtlUnload() { UnloadOnce(nullptr); }
