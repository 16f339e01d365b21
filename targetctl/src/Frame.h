// The export frame: the call log and its switch, the error report "debug.exp", the probe
// connection and the three id registries (devices, projects, debug connections).
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "HostMessages.h"
#include "SharedProject.h"
#include "UsbProbe.h"
#include "symbase/BaseException.h"
#include "symbase/ElfMngr.h"
#include "targetctl/TargetCtl.h"

class CDebugger;
class CProjectMngr;

namespace tc {

// ---- Settings and log ----

// "ApiDLL.ini" in the host folder.
std::string SettingsPath();
// Reads LogFlag from the settings file into the log flag.
void ReloadLogFlag();
bool LogOn();
// Sets the log flag and writes it to the settings file, as one step against ReloadLogFlag.
void StoreLogFlag(int flag);
int LogFlag();
// The log folder (TOOLKIT_LOG_DIR, else "toolkit/log" in the user's data folder), with a
// trailing '/'.
std::string LogFolder();
// Appends "\n[yymmdd hhmmss]: <message>" to the day's log file when the log flag is set; a file
// that cannot be opened drops the line.
void WriteLogLine(std::string_view message);

// The longest message a log line carries.
inline constexpr std::size_t kMaxLogMessage = 4104;

// One log message, composed in the caller's storage: values are written as name=value with ", "
// between them, and the text is cut at kMaxLogMessage characters.
class LogLine {
 public:
  // "enter <name>(); "
  static LogLine Enter(const char* name);
  // "leave <name>(); nRes=0x%08x"
  static LogLine Leave(const char* name, uint32_t nRes);
  explicit LogLine(std::string_view start) { Append(start); }

  LogLine& Dec(const char* name, long long value);
  LogLine& Hex(const char* name, uint32_t value);
  LogLine& Ptr(const char* name, const void* value);
  // An input text, whole (up to the message's bound).
  LogLine& Text(const char* name, const char* text);
  // A caller's text buffer of `size` bytes: up to its first NUL within those bytes.
  LogLine& Buffer(const char* name, const char* buffer, std::size_t size);
  // The value a caller's storage holds, or "(null)".
  LogLine& DecAt(const char* name, const int* value);
  LogLine& HexAt(const char* name, const uint32_t* value);
  LogLine& UDecAt(const char* name, const uint32_t* value);
  LogLine& PtrAt(const char* name, const intptr_t* value);
  // name=(null)
  LogLine& Null(const char* name);
  // The next value goes on a new line: ",\n\t " in place of ", ".
  LogLine& Break();
  // "\n\t*pBuf=" and the first min(len, 8) bytes as "%02X "; nothing when buf is null or len 0.
  LogLine& Dump(const uint8_t* buf, uint32_t len);
  LogLine& Raw(std::string_view text);

  const std::string& str() const { return text_; }
  void Write() const { WriteLogLine(text_); }
  // Ends an exit line with "\n" (an empty line between calls) and writes it.
  void WriteExit() {
    Append("\n");
    Write();
  }

 private:
  void Append(std::string_view text);
  void Name(const char* name);

  std::string text_;
  bool first_ = true;
  bool break_ = false;
};

// Copies a text into a caller's buffer of `size` bytes, cut to fit with its terminating zero.
// Nothing for a null buffer.
void CopyText(char* buffer, std::size_t size, const std::string& text);
// A host's text argument as a string; a null pointer as the empty text.
inline std::string TextOf(const char* text) { return text ? text : ""; }
// Writes an output the host gave; nothing for a null pointer.
template <typename T>
void Put(T* out, T value) {
  if (out) *out = value;
}

// ---- Error report ----

// "debug.exp" in the host folder.
std::string ErrorReportPath();
// Writes e's error stack to "debug.exp" (nothing for a null e).
void ReportErrorStack(const CBaseException* e);

// The export layer's source file name in error-path records.
inline constexpr const char* kExportFile = "TargetCtl";

// ---- Registries ----

// The host callbacks of the latest PrepareDebug and the two trampolines that reach them.
struct HostCallbacks {
  std::atomic<intptr_t> words[5] = {};
  std::atomic<PFN_UPDATER> progress{nullptr};
  std::atomic<TC_PFN_HOST_QUERY> query{nullptr};
};
HostCallbacks& Callbacks();

// A debugger found by id, held for the length of one export call: a reference (the debugger
// lives while it is held) and a host call inside it (which DisconnectDebug waits for, unless the
// call is in the host's code). The messages for the user raised during the call are shown as it
// ends, when it holds no lock of the library (HostMessages.h).
class DebuggerUse {
 public:
  DebuggerUse() = default;
  explicit DebuggerUse(std::shared_ptr<CDebugger> d);
  DebuggerUse(DebuggerUse&& other) noexcept = default;
  DebuggerUse& operator=(DebuggerUse&&) = delete;
  ~DebuggerUse();
  CDebugger* operator->() const { return d_.get(); }
  CDebugger* get() const { return d_.get(); }
  explicit operator bool() const { return d_ != nullptr; }

 private:
  MessageHold messages_;
  std::shared_ptr<CDebugger> d_;
};

// Allocation rule of all three maps: the number of entries plus one, or the next free number
// above it.
template <typename Map>
int NextId(const Map& map) {
  int id = static_cast<int>(map.size()) + 1;
  while (map.count(id)) ++id;
  return id;
}

struct Registry {
  // Held only to find or change an entry below: never across a device call or a wait.
  std::mutex lock;
  std::vector<_SDevInfo> devices;
  std::map<int, void*> deviceIds;  // OpenDevice's handles; ids are not given back before unload
  std::map<int, std::shared_ptr<CProjectMngr>> projects;
  std::map<int, std::shared_ptr<CDebugger>> debuggers;
  std::recursive_mutex projectUse;  // ProjectLock()
  std::shared_ptr<ProbeLink> connection;  // the probe connection of ConnectDebug and the raw-probe exports
  // The connection lock (0 in the lock order of Debugger.h): held by whoever opens and halts, or
  // closes, the connection above (ConnectDebug, CloseDevice, the raw-probe exports' first call),
  // so that one at a time does, while the registry lock stays free for the other exports; and by
  // a burn for its whole length, so that no connection drives the probe beside it.
  std::mutex connecting;
};
Registry& Reg();

// The debugger of nDebugID with the current host callbacks set, or an empty use.
DebuggerUse FindDebugger(int nDebugID);
// The project of nPrjID, held for the caller (empty when there is none).
SharedProject FindProject(int nPrjID);
// Registers the project under a new id; a null project adds nothing and gives 0.
int AddProject(std::shared_ptr<CProjectMngr> p);

// Library unload: stops and joins every debugger's workers and waits for the host calls inside
// them, lets go of the projects and the debuggers (a project goes with the last debugger that uses
// it), and closes the device map's probe handles.
void Unload();

}  // namespace tc
