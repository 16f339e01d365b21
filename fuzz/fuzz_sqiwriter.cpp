// SqiWriter's inputs: the files of its merge dialog, and its settings file. The first byte picks
// which.
//
// Merge: an entry address text, then up to three items, each an address text and a file (kinds
// as the item dialog finds them). A merge that reports success has written a whole burn-data
// file with that entry, no cells and exactly the inputs' records in list order (a formatted
// file's records, a plain file as one record at its address); one that fails leaves no file, and
// one of sound inputs does not fail.
//
// Settings: SqiWriter.ini from the input. Saving what was loaded and loading it again gives the
// same settings (paths as the settings file reads them back).
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "formatted_dat.h"
#include "fuzz_support.h"
#include "platform/file_bytes.h"
#include "sqiwriter/controller.h"
#include "sqiwriter/merge.h"

namespace {

struct Record {
  uint32_t address;
  std::vector<uint8_t> data;
  bool operator==(const Record&) const = default;
};

// A text field of the dialogs: up to `longest` characters, ending at a NUL as the fields do.
std::string text_of(fuzz::Input& in, std::size_t longest) {
  const std::vector<uint8_t> b = in.bytes(in.u8() % (longest + 1));
  return {b.begin(), std::find(b.begin(), b.end(), 0)};
}

// The records an item adds to the merge; nullopt when it cannot be merged.
std::optional<std::vector<Record>> records_of(const sqiwriter::AddedFile& item, const std::vector<uint8_t>& bytes) {
  if (item.kind == sqiwriter::DatKind::kFormatted) {
    const formatted_dat::ReadResult read = formatted_dat::read(bytes);
    if (!read.ok()) return std::nullopt;
    std::vector<Record> records;
    for (const formatted_dat::Record& r : read.image.records)
      records.push_back({r.address, {bytes.begin() + r.data_offset, bytes.begin() + r.data_offset + r.size}});
    return records;
  }
  uint32_t address = 0;
  if (bytes.empty() || sqiwriter::parse_hex_address(item.address, &address) != 0) return std::nullopt;
  return std::vector<Record>{{address, bytes}};
}

void check_merge(fuzz::Input& in) {
  const std::string entry_text = text_of(in, 8);
  std::vector<sqiwriter::AddedFile> items;
  std::optional<std::vector<Record>> expected = std::vector<Record>{};
  const int count = in.u8() % 4;
  for (int i = 0; i < count; ++i) {
    const std::string address = text_of(in, 8);
    const std::vector<uint8_t> bytes = in.bytes(in.u16());
    const std::string path = fuzz::write_input("item" + std::to_string(i) + ".dat", bytes.data(), bytes.size());
    items.push_back({address, path, sqiwriter::read_dat_kind(path)});
    const auto records = records_of(items.back(), bytes);
    if (!records) expected.reset();
    if (expected) expected->insert(expected->end(), records->begin(), records->end());
  }

  std::size_t next = 0;
  sqiwriter::MergeModel model([&](const std::string&, const std::string&) { return items.at(next++); });
  for (std::size_t i = 0; i < items.size(); ++i) model.add();
  model.set_entry(entry_text);
  const std::string output = fuzz::temp_path("merged.dat");
  std::filesystem::remove(output);
  model.set_output(output);
  uint32_t entry = 0;
  const bool sound = expected && !items.empty() && !model.entry().empty() &&
                     sqiwriter::parse_hex_address(model.entry(), &entry) == 0;

  if (!model.merge()) {
    fuzz::require(!std::filesystem::exists(output), "a failed merge left its output file");
    fuzz::require(!sound, "a merge of sound inputs failed");
    return;
  }
  fuzz::require(sound, "a merge of inputs that cannot be merged succeeded");
  const auto bytes = platform::read_file_bytes(output);
  fuzz::require(bytes.has_value(), "a merge reported success without its output file");
  const formatted_dat::ReadResult read = formatted_dat::read(*bytes);
  fuzz::require(read.ok() && read.image.entry == entry && read.image.cells.empty(),
                "a merged file is no whole burn-data file of the entry asked for");
  std::optional<std::vector<Record>> merged = records_of({"", output, sqiwriter::DatKind::kFormatted}, *bytes);
  fuzz::require(merged == expected, "a merged file holds other records than its inputs");
}

bool same_settings(const sqiwriter::Settings& a, const sqiwriter::Settings& b) {
  return a.burn_mode == b.burn_mode && a.inner == b.inner && a.outer == b.outer && a.inner_check == b.inner_check &&
         a.outer_check == b.outer_check;
}

void check_settings(const uint8_t* data, std::size_t size) {
  const sqiwriter::Settings loaded = sqiwriter::load_settings(fuzz::write_input(sqiwriter::kIniFile, data, size));
  const std::string saved = fuzz::temp_path("saved.ini");
  std::filesystem::remove(saved);
  fuzz::require(sqiwriter::save_settings(saved, loaded), "loaded settings cannot be saved");
  sqiwriter::Settings expected = loaded;
  expected.inner = fuzz::as_ini_reads(loaded.inner).substr(0, sqiwriter::kMaxIniPath);
  expected.outer = fuzz::as_ini_reads(loaded.outer).substr(0, sqiwriter::kMaxIniPath);
  fuzz::require(same_settings(sqiwriter::load_settings(saved), expected), "saved settings load otherwise");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  if (data[0] & 1) {
    check_settings(data + 1, size - 1);
  } else {
    fuzz::Input in(data + 1, size - 1);
    check_merge(in);
  }
  return 0;
}
