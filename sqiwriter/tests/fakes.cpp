/*
 * Stands in for the device library in tests: each fake device call appends a line to a shared
 * FakeDevices record, stamped with the virtual clock's time, and answers from the results scripted
 * there. FakeDevices::reset must run before any fake is called, since every fake reaches the
 * script and the clock through the two globals it sets. calls_table hands the fakes to the code
 * under test as a DeviceCalls table. The open fakes give out one shared dummy handle and count it,
 * the close fakes count it back, and the other fakes add " bad handle" to their line when passed
 * any other pointer.
 */
#include "fakes.h"

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <utility>

namespace sqiwriter::test {
namespace {

// Set by reset; every fake reads the script and the clock through these.
FakeDevices* g_devices = nullptr;
platform::VirtualClock* g_clock = nullptr;
int g_handle_tag = 0;
// The one handle the open fakes give out; only its address matters, what it points at is never
// read.
void* const kHandle = &g_handle_tag;

void record(const std::string& what) {
  std::lock_guard<std::mutex> lock(g_devices->mutex);
  g_devices->calls.push_back({what, g_clock->now_ms()});
}

// Pops the next scripted answer under the lock, or gives the fallback once the queue is empty, so
// a test scripts only the first few calls.
int next(std::deque<int>& queue, int fallback) {
  std::lock_guard<std::mutex> lock(g_devices->mutex);
  if (queue.empty()) return fallback;
  const int r = queue.front();
  queue.pop_front();
  return r;
}

// An open call's answer from its queue; when it is `found`, the handle is given out and counted.
int open_from(std::deque<int>& queue, int fallback, int found, void** h) {
  // Example: ps_open passes fallback -1 and found 0, so with an empty queue it fails and hands out
  // no handle, while qv_open (0, 0) and nk_open (1, 1) succeed by default.
  const int r = next(queue, fallback);
  if (r == found) {
    *h = kHandle;
    ++g_devices->open_handles;
  }
  return r;
}

int qv_open(int index, void** h) {
  record("qv_open " + std::to_string(index));
  return open_from(g_devices->qv_open_results, 0, 0, h);
}
int qv_update(void* h, int run, const uint8_t* image, uint32_t size) {
  record("qv_update " + std::to_string(run) + " " + std::to_string(size) + (h == kHandle ? "" : " bad handle"));
  // The image is copied before any hold, so a test can inspect it while the call is still waiting.
  g_devices->updates.emplace_back(image, image + size);
  std::unique_lock<std::mutex> lock(g_devices->mutex);
  // With hold_update set, the call marks itself held, wakes any waiter, then blocks until release;
  // released is never cleared within one script, so after the first release later updates pass
  // straight through.
  if (g_devices->hold_update) {
    g_devices->holding = true;
    g_devices->changed.notify_all();
    g_devices->changed.wait(lock, [] { return g_devices->released; });
    g_devices->holding = false;
  }
  return g_devices->qv_update_result;
}
int qv_write_sqi(void* h, const uint8_t* image, uint32_t size) {
  record("qv_write_sqi " + std::to_string(size) + (h == kHandle ? "" : " bad handle"));
  g_devices->sqi_writes.emplace_back(image, image + size);
  return g_devices->qv_write_sqi_result;
}
int qv_close(void* h) {
  record(h == kHandle ? "qv_close" : "qv_close bad handle");
  // Counts down whatever handle it is given, so open_handles returns to zero only when every
  // opened handle is closed once.
  --g_devices->open_handles;
  return 0;
}
int nk_open(int index, void** h) {
  record("nk_open " + std::to_string(index));
  return open_from(g_devices->nk_open_results, 1, 1, h);
}
int nk_format_cd(void* h, const char* path) {
  record(std::string("nk_format_cd ") + path + (h == kHandle ? "" : " bad handle"));
  return g_devices->nk_format_cd_result;
}
int nk_update(void* h) {
  record(h == kHandle ? "nk_update" : "nk_update bad handle");
  return g_devices->nk_update_result;
}
int nk_close(void* h) {
  record(h == kHandle ? "nk_close" : "nk_close bad handle");
  --g_devices->open_handles;
  return 1;
}
int ps_open(void** h, int channel, int a, int b, int c, void* reserved) {
  record("ps_open " + std::to_string(channel) + " " + std::to_string(a) + " " + std::to_string(b) + " " +
         std::to_string(c) + (reserved ? " reserved" : ""));
  return open_from(g_devices->ps_open_results, -1, 0, h);
}
int ps_flasher(void* h, int a, int b, const uint8_t* block, int size) {
  record("ps_flasher " + std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(size) +
         (h == kHandle ? "" : " bad handle"));
  // Keeps only the latest block, replacing the previous one.
  g_devices->flasher_block.assign(block, block + size);
  return g_devices->ps_flasher_result;
}
int ps_close(void* h) {
  record(h == kHandle ? "ps_close" : "ps_close bad handle");
  --g_devices->open_handles;
  return 0;
}

}  // namespace

std::vector<std::string> FakeDevices::names() const {
  std::vector<std::string> out;
  for (const Call& c : calls) out.push_back(c.what);
  return out;
}

// Stamped with the same virtual clock as the fakes' own lines, so test lines sit among the device
// calls in time order.
void FakeDevices::note(const std::string& what) {
  std::lock_guard<std::mutex> lock(mutex);
  calls.push_back({what, g_clock->now_ms()});
}

void FakeDevices::release() {
  std::lock_guard<std::mutex> lock(mutex);
  released = true;
  changed.notify_all();
}

bool FakeDevices::held() const { return holding; }

// Deletes the previous script, so references from an earlier reset or get must not be used
// afterwards; the queues and results start at their defaults.
FakeDevices& FakeDevices::reset(platform::VirtualClock& clock) {
  static FakeDevices* devices = nullptr;
  delete devices;
  devices = new FakeDevices;
  g_devices = devices;
  g_clock = &clock;
  return *devices;
}

FakeDevices& FakeDevices::get() { return *g_devices; }

DeviceCalls FakeDevices::calls_table() {
  // Positional aggregate initialisation, so this order follows DeviceCalls' member order.
  return DeviceCalls{qv_open,  qv_update, qv_write_sqi, qv_close,   nk_open,  nk_format_cd,
                     nk_update, nk_close, ps_open,      ps_flasher, ps_close};
}

Bytes image_of(uint32_t entry, const std::vector<_RegCell>& cells, const std::vector<std::pair<uint32_t, Bytes>>& records) {
  std::vector<formatted_dat::RecordData> spans;
  for (const auto& [address, data] : records) spans.push_back({address, data});
  // The result of build_image is dereferenced, so the cells and records given must form an image
  // it accepts.
  return *formatted_dat::build_image(entry, cells, spans);
}

Bytes pattern(std::size_t n, uint8_t seed) {
  Bytes b(n);
  // Each byte is (i*7+seed)%251, so at most 250 and never 0xFF; seed 5 gives 5, 12, 19 and so on.
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>((i * 7 + seed) % 251);
  return b;
}

void write_file(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // Throws, naming the path, if opening or writing failed.
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

void write_text(const std::filesystem::path& path, const std::string& text) {
  write_file(path, Bytes(text.begin(), text.end()));
}

Bytes read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string read_text(const std::filesystem::path& path) {
  const Bytes b = read_file(path);
  return std::string(b.begin(), b.end());
}

}  // namespace sqiwriter::test
