/*
 * Holds the flasher form's state and logic without any widgets: the chip list and chip type, the
 * burn mode, the run flag, the ELF path and the section records read through TargetCtl. It keeps
 * these choices in an ini file. The view reads the state after each Changed call, and user actions
 * arrive through the handler methods. Start checks the file and, in Selected mode, that the held
 * records still describe it. It then gives a BurnRequest to a ThreadISP worker, whose outcome is
 * posted back to Report on the view's thread. While burning_ is set, the chip, mode, run flag and
 * chosen-file handlers return at once.
 */
#include "flasher/uFlasher.h"

#include <cstdio>
#include <cstring>
#include <filesystem>

#include "platform/file_identity.h"
#include "platform/ini_file.h"
#include "platform/paths.h"
#include "section_ticks.h"

namespace flasher {
namespace {

std::string Hex(uint32_t value) {
  char text[16];
  // Writes lowercase hex with no padding, so 256 gives "0x100".
  std::snprintf(text, sizeof text, "0x%x", value);
  return text;
}

// A file that exists (not a folder).
bool FileExists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

}  // namespace

// Bit 0x2 comes first as A, then +W for 0x1, +X for 0x4, and +M for any of the top four bits. For
// example, 0x6 gives "A+X", while 0x1 alone gives "+W".
std::string FlagText(uint32_t sh_flags) {
  std::string text;
  if (sh_flags & 0x2) text += "A";
  if (sh_flags & 0x1) text += "+W";
  if (sh_flags & 0x4) text += "+X";
  if (sh_flags & 0xF0000000u) text += "+M";
  return text;
}

SectionRow MakeRow(std::size_t index, const _NameSections& record) {
  SectionRow row;
  row.no = std::to_string(index + 1);
  // The name can fill its whole array with no terminator, so strnlen stops at the array's end.
  row.name.assign(record.name, strnlen(record.name, sizeof record.name));
  row.flags = FlagText(record.flags);
  row.addr = Hex(record.addr);
  row.size = Hex(record.size);
  row.offset = Hex(record.offset);
  // A nonzero valid field shows as a ticked row.
  row.checked = record.valid != 0;
  return row;
}

TFrmFlasher::TFrmFlasher(ToolDll& dll, std::string folder, FormView view)
    : dll_(dll), folder_(std::move(folder)), view_(std::move(view)) {}

// Resetting the worker first joins the burn thread, so its callback cannot run while the other
// members are being destroyed.
TFrmFlasher::~TFrmFlasher() { worker_.reset(); }

void TFrmFlasher::Changed() const {
  if (view_.changed) view_.changed();
}

void TFrmFlasher::Create(const std::vector<std::string>& args) {
  loading_ = false;
  chip_type_ = kDefaultChipType;
  const std::string chips = folder_ + kChipListFile;
  // An absent chip list becomes an empty path, for which LoadChipList returns an empty list.
  chip_document_ = FileExists(chips) ? chips : std::string();
  chip_items_ = LoadChipList(chip_document_);
  if (!chip_items_.empty()) SetChipIndex(0);
  LoadSettings();
  // The first argument replaces the saved ElfPath. The second picks the chip whose text equals it
  // ignoring case, and -1 (no chip) when none does.
  if (!args.empty()) edit_text_ = args[0];
  if (args.size() > 1) {
    const std::string wanted = Lower(args[1]);
    int found = -1;
    for (std::size_t i = 0; i < chip_items_.size() && found < 0; ++i)
      if (Lower(chip_items_[i]) == wanted) found = static_cast<int>(i);
    SetChipIndex(found);
  }
  ElfPathChanged();
  Changed();
}

// ---- combos ----

void TFrmFlasher::SetChipIndex(int index) {
  // Any index out of range, including the -1 of no match, becomes -1, meaning no chip.
  chip_index_ = index >= 0 && index < static_cast<int>(chip_items_.size()) ? index : -1;
  ChipSelected(chip_index_);
}

void TFrmFlasher::ChipSelected(int index) {
  // The chip settings and the section list stay as they are while a burn uses them.
  if (burning_) return;
  chip_index_ = index >= 0 && index < static_cast<int>(chip_items_.size()) ? index : -1;
  ChipChanged();
  // The sections are read again for the new chip only once some path has been loaded.
  if (!elf_path_.empty()) {
    ElfPathChanged();
    SaveSettings();
  }
  Changed();
}

void TFrmFlasher::ChipChanged() {
  // With no chip selected, the lookup gets empty text; the tests show this gives type 6.
  const std::string text = chip_index_ >= 0 ? chip_items_[chip_index_] : std::string();
  chip_type_ = FindVeskType(chip_document_, text);
  dll_.IDE_AutoSetSFAddrEx(chip_type_);
}

void TFrmFlasher::SetBurnMode(int index) { BurnModeSelected(index); }

void TFrmFlasher::BurnModeSelected(int index) {
  if (burning_) return;
  // An unknown index becomes -1. It leaves the list and the height as they were, but it is still
  // saved.
  burn_mode_ = index >= 0 && index < static_cast<int>(kBurnModeItems.size()) ? index : -1;
  if (burn_mode_ == kBurnSelected) {
    list_visible_ = true;
    height_ = kHeightWithList;
  } else if (burn_mode_ == kBurnNormal || burn_mode_ == kBurnWithSqi) {
    list_visible_ = false;
    height_ = kHeightWithoutList;
  }
  SaveSettings();
  Changed();
}

void TFrmFlasher::RunClicked(bool checked) {
  if (burning_) return;
  run_ = checked;
  SaveSettings();
  Changed();
}

// Ticks are not saved here. Start copies them into the records.
void TFrmFlasher::RowChecked(std::size_t row, bool checked) {
  if (row < rows_.size()) rows_[row].checked = checked;
}

void TFrmFlasher::FileChosen(const std::string& path) {
  if (burning_) return;
  edit_text_ = path;
  ElfPathChanged();
  SaveSettings();
  Changed();
}

std::string TFrmFlasher::DialogFolder() const { return std::string(platform::folder_of(edit_text_)); }

// ---- sections ----

void TFrmFlasher::ElfPathChanged() {
  elf_path_ = edit_text_;
  // With an empty path, any records already held are kept.
  if (elf_path_.empty()) return;
  if (held_) {
    sections_.clear();
    held_ = false;
    count_ = 0;
    rows_.clear();
  }
  // The file looked at before and after it is listed: the records are of that version only if
  // both looks saw the same one.
  const std::optional<platform::FileIdentity> before = platform::identity_at(elf_path_);
  // The saved selection is tried first, then the plain section list. If both fail, nothing is held
  // and rows_ stays empty.
  if (LoadSections(true) || LoadSections(false)) FillList();
  const std::optional<platform::FileIdentity> after = platform::identity_at(elf_path_);
  // If the file changed between the two looks, no identity is kept, and Start then treats the
  // records as possibly out of date.
  listed_identity_ = before == after ? before : std::nullopt;
}

std::optional<std::vector<_NameSections>> TFrmFlasher::ListSections(bool saved_selection, uint32_t& count) {
  if (elf_path_.empty()) return std::nullopt;
  // TargetCtl takes a writable char*, so the path is copied with a terminator.
  std::vector<char> path(elf_path_.begin(), elf_path_.end());
  path.push_back('\0');
  auto list = [&](_NameSections* records) {
    return saved_selection ? dll_.IDE_ReadSectionsSelInfo(path.data(), records, &count, nullptr)
                           : dll_.GetSectionlist(path.data(), records, &count, 0);
  };
  // The first call passes no buffer and uses the count it reports to size the second. A count of
  // zero counts as failure.
  if (list(nullptr) != 0 || count == 0) return std::nullopt;
  std::vector<_NameSections> records(count);  // zeroed
  if (list(records.data()) != 0) return std::nullopt;
  return records;
}

bool TFrmFlasher::LoadSections(bool saved_selection) {
  // count_ is overwritten by each attempt, even one that fails.
  std::optional<std::vector<_NameSections>> records = ListSections(saved_selection, count_);
  if (!records) return false;
  sections_ = std::move(*records);
  held_ = true;
  return true;
}

bool TFrmFlasher::TickedStillListed() {
  uint32_t count = 0;
  const std::optional<std::vector<_NameSections>> now = ListSections(false, count);
  // The ticked records are compared with a fresh plain list of the file.
  return now && formatted_dat::ticked_still_listed(sections_, *now);
}

void TFrmFlasher::ListAgainWithTheTicks() {
  // The ticks are copied before listing again replaces sections_. keep_ticks then carries them
  // onto the new records, and the rows are redrawn.
  const std::vector<_NameSections> ticked = sections_;
  ElfPathChanged();
  if (!held_) return;
  formatted_dat::keep_ticks(ticked, sections_);
  FillList();
}

void TFrmFlasher::FillList() {
  rows_.clear();
  for (std::size_t i = 0; i < sections_.size(); ++i) rows_.push_back(MakeRow(i, sections_[i]));
}

// ---- settings ----

void TFrmFlasher::LoadSettings() {
  const std::string file = SettingsPath();
  // Without a settings file, only the burn mode is set (to normal), and the other values keep what
  // Create gave them.
  if (!FileExists(file)) {
    SetBurnMode(kBurnNormal);
    return;
  }
  // loading_ stops the setters' SaveSettings from rewriting the file while it is half read.
  loading_ = true;
  SetBurnMode(platform::ini_read_int(file, kSettingsSection, "BurnMode", 0));
  run_ = platform::ini_read_int(file, kSettingsSection, "RunMode", 1) != 0;
  // ElfPath only sets the edit text. Create's ElfPathChanged is what loads it.
  edit_text_ = platform::ini_read_string(file, kSettingsSection, "ElfPath", "");
  SetChipIndex(platform::ini_read_int(file, kSettingsSection, "ChipIndex", 0));
  loading_ = false;
}

void TFrmFlasher::SaveSettings() {
  if (loading_) return;
  const std::string file = SettingsPath();
  // Every setting is written on each save, whatever changed.
  platform::ini_write_string(file, kSettingsSection, "BurnMode", std::to_string(burn_mode_));
  platform::ini_write_string(file, kSettingsSection, "RunMode", run_ ? "1" : "0");
  platform::ini_write_string(file, kSettingsSection, "ElfPath", edit_text_);
  platform::ini_write_string(file, kSettingsSection, "ChipIndex", std::to_string(chip_index_));
}

// ---- burning ----

void TFrmFlasher::Start() {
  if (burning_) return;
  if (burn_mode_ == kBurnSelected && held_)
    for (std::size_t i = 0; i < sections_.size() && i < rows_.size(); ++i) sections_[i].valid = rows_[i].checked;
  gauge_ = 0;
  gauge_visible_ = true;
  const std::string file = Trim(edit_text_);
  // A blank or missing path stops here with a box. The gauge is hidden again before the box shows.
  if (file.empty() || !FileExists(file)) {
    gauge_visible_ = false;
    Changed();
    view_.box(BoxKind::Information, kSelectValidFile);
    return;
  }
  // The records belong to the loaded path: another file is listed first, never burnt with them.
  if (burn_mode_ == kBurnSelected && edit_text_ != elf_path_) {
    gauge_visible_ = false;
    ElfPathChanged();
    Changed();
    view_.box(BoxKind::Information, kSectionsReloaded);
    return;
  }
  // Nor are records of an earlier version of the file. A file changed since it was listed (a
  // touch, a relink) is burnt when every ticked record is still one of its sections, which the
  // burn checks again on the opening it burns from; otherwise it is listed again, with the ticks.
  if (burn_mode_ == kBurnSelected && held_ &&
      (!listed_identity_ || platform::identity_at(elf_path_) != listed_identity_) && !TickedStillListed()) {
    gauge_visible_ = false;
    ListAgainWithTheTicks();
    Changed();
    view_.box(BoxKind::Information, kFileChangedReloaded);
    return;
  }
  // From here on, the handlers refuse changes until Report clears burning_.
  timer_enabled_ = true;
  burning_ = true;
  banner_ = kBurning;
  Changed();

  BurnRequest request;
  request.elf_path = edit_text_;
  request.run = run_;
  request.mode = burn_mode_;
  if (held_) request.sections = sections_;
  // With no records held, the request carries no sections and count_, the last count that was
  // read.
  request.section_count = held_ ? static_cast<uint32_t>(sections_.size()) : count_;
  request.chip_type = chip_type_;
  // The callback runs on the worker thread, so it only posts Report to the view's thread.
  worker_ = std::make_unique<ThreadISP>(dll_, std::move(request), [this](const BurnOutcome& outcome) {
    view_.post([this, outcome] { Report(outcome); });
  });
}

void TFrmFlasher::Report(const BurnOutcome& outcome) {
  // Report runs after the worker's callback has returned, so this reset only waits for the thread
  // to finish.
  worker_.reset();
  timer_enabled_ = false;
  // On success, the banner takes the result text and the gauge fills. On failure, the gauge is
  // hidden before the error box, and the banner keeps its burning text.
  if (outcome.success) {
    banner_ = outcome.text;
    gauge_ = 100;
  } else {
    gauge_visible_ = false;
    Changed();
    view_.box(BoxKind::Error, outcome.text);
  }
  // burning_ is cleared only after the box returns, so the dialog cannot be closed while the box
  // is open.
  burning_ = false;
  Changed();
}

void TFrmFlasher::TimerTick() {
  if (!timer_enabled_) return;
  // The gauge climbs by kGaugeStep on each tick until it reaches kGaugeClimbsBelow, then holds
  // there until Report.
  if (gauge_ < kGaugeClimbsBelow) gauge_ += kGaugeStep;
  Changed();
}

}  // namespace flasher
