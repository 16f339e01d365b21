// The simulated biometric service's template file, as the input. A file the store opens is
// changed (a record added, the first one removed), which writes it anew; opened again, it must
// hold exactly the records the store held.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "biosvc/storage.h"
#include "fuzz_support.h"

namespace {

// The index vectors' size the harness's stores keep (the seeds' size).
constexpr uint32_t kIndexSize = 4;

bool same_records(const std::vector<biosvc::StoredRecord>& a, const std::vector<biosvc::StoredRecord>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::memcmp(&a[i].identity, &b[i].identity, sizeof a[i].identity) != 0 || a[i].sub_factor != b[i].sub_factor ||
        a[i].index_vector != b[i].index_vector || a[i].template_blob != b[i].template_blob ||
        a[i].payload_blob != b[i].payload_blob) {
      return false;
    }
  }
  return true;
}

// A record of a GUID identity that the seeds do not hold.
HRESULT add_record(biosvc::FileStorage& store) {
  WINBIO_IDENTITY identity{};
  identity.Type = WINBIO_ID_TYPE_GUID;
  identity.Value.TemplateGuid = {0xF022A7E5, 0x1B2C, 0x4D3E, {1, 2, 3, 4, 5, 6, 7, 8}};
  uint32_t index[kIndexSize] = {1, 2, 3, 4};
  uint8_t template_blob[] = {0x54, 0x4D, 0x50, 0x4C, 0x00, 0xFF};
  const WINBIO_STORAGE_RECORD record{&identity, 0xF5, index, kIndexSize, template_blob,
                                     sizeof template_blob, nullptr, 0};
  return store.add(record);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string path = fuzz::write_input("templates.db", data, size);
  std::vector<biosvc::StoredRecord> kept;
  {
    // One writer at a time: the store is closed before it is opened again.
    biosvc::FileStorage store(path, kIndexSize);
    if (store.open(nullptr) != S_OK) return 0;

    bool changed = add_record(store) == S_OK;
    if (!store.records().empty()) {
      const biosvc::StoredRecord first = store.records().front();
      changed = store.remove(first.identity, first.sub_factor) == S_OK || changed;
    }
    if (!changed) return 0;
    kept = store.records();
  }

  biosvc::FileStorage reopened(path, kIndexSize);
  std::string error;
  fuzz::require(reopened.open(&error) == S_OK, "a file the store wrote does not open again: " + error);
  fuzz::require(same_records(reopened.records(), kept), "a file the store wrote reads back otherwise");
  return 0;
}
