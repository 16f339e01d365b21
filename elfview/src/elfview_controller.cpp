#include "elfview_controller.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <span>

#include "chip_config.h"
#include "chip_list.h"
#include "platform/file_error.h"
#include "platform/hex_text.h"
#include "platform/ini_file.h"
#include "platform/pending_file.h"
#include "platform/prompt.h"
#include "program_file.h"
#include "qm_elf_mngr.h"
#include "section_ticks.h"

namespace elfview {
namespace {

// Export payloads are read, encrypted and written in parts of this many bytes (a multiple of 8,
// so that the cipher's blocks never straddle two parts).
constexpr std::size_t kCopyChunk = 64 * 1024;
static_assert(kCopyChunk % 8 == 0);

// The refusal of a ticked section that no burn-data writer takes.
std::string out_of_bounds_text(const _NameSections& r) {
  char text[256];
  std::snprintf(text, sizeof text,
                "无法导出Section \"%.*s\"：sh_addr 0x%x, sh_size 0x%x（每段最大0x%x字节，且不得超出4GB地址空间）!",
                static_cast<int>(strnlen(r.name, sizeof r.name)), r.name, r.addr, r.size, formatted_dat::kMaxRecordSize);
  return text;
}

}  // namespace

uint32_t CodeEndAddress(const std::vector<_NameSections>& records) {
  const _NameSections* last = nullptr;
  for (const _NameSections& r : records) {
    if (r.valid && (!last || r.addr >= last->addr)) last = &r;
  }
  const uint32_t end = last ? last->addr + last->size : 0;
  return ((end >> 10) + 1) << 10;
}

std::string ExportReport(const std::string& path, int sections, uint64_t bytes) {
  char sizes[64];
  std::snprintf(sizes, sizeof sizes, "\r\nSectionNums：%d\r\n写入数据大小：%" PRIu64, sections, bytes);
  return "Success\r\n数据文件路径：" + path + sizes;
}

ElfViewController::ElfViewController(std::string program_folder) : folder_(std::move(program_folder)) {}

void ElfViewController::set_dialogs(RegDialog reg_dialog, KeyDialog key_dialog) {
  reg_dialog_ = std::move(reg_dialog);
  key_dialog_ = std::move(key_dialog);
}

std::string ElfViewController::chip_config_path() const { return folder_ + chip_config::kFileName; }

uint32_t ElfViewController::guard_word(const char* key) const {
  return static_cast<uint32_t>(platform::ini_read_int(folder_ + kSettingsFile, "RegCells", key, 0));
}

void ElfViewController::init() {
  sections_.InitList();
  sections_.AddExtendedStyle(cj::kStyleGridLines | cj::kStyleCheckBoxes);
  const cj::Column columns[] = {{"NO.", cj::kLeft, 46},     {"SecName", cj::kLeft, 128}, {"sh_flag", cj::kCentre, 66},
                                {"sh_addr", cj::kLeft, 80}, {"sh_size", cj::kLeft, 80},  {"sh_offset", cj::kLeft, 80}};
  sections_.InsertColumns(0, columns);

  // FillChipCombo
  chip_index_ = -1;
  const ChipListResult result = read_chip_descriptions(chip_config_path(), chips_);
  if (result == kChipListOk && !chips_.empty()) chip_index_ = 0;
  chip_list_loaded_ = result == kChipListOk;
  if (chip_list_loaded_) {
    title_ = kTitle;
  } else {
    platform::message_box("无法加载芯片类型列表，请确认xml文件是否存在!", kCaption);
  }
}

void ElfViewController::browse() {
  const std::string chosen = platform::choose_file("", kElfFilter);
  if (chosen.empty()) return;
  path_ = chosen;
  cells_.clear();
  add_registers_ = false;
  refresh_sections();
}

void ElfViewController::set_difference(bool on) {
  difference_ = on;
  refresh_sections();
}

void ElfViewController::set_list_all(bool on) {
  list_all_ = on;
  refresh_sections();
}

void ElfViewController::set_list_mode(int mode) {
  if (mode == 1 && !chip_list_loaded_) return;  // the radio is disabled
  list_mode_ = mode;
  refresh_sections();
}

void ElfViewController::select_chip(int index) {
  if (index == chip_index_) return;
  chip_index_ = index >= 0 && index < static_cast<int>(chips_.size()) ? index : -1;
  refresh_sections();
}

void ElfViewController::set_add_registers(bool on) { add_registers_ = on; }

void ElfViewController::clear_list() {
  sections_.Reset();
  list_valid_ = false;
  records_.clear();
  listed_path_.clear();
}

void ElfViewController::refresh_sections() { list_sections(nullptr); }

void ElfViewController::list_sections(const std::vector<_NameSections>* ticks) {
  if (path_.empty()) return;
  CQmElfMngr elf;
  if (elf.Qm_LoadELF(path_.c_str()) != elfexport::kOk) {
    // Records of the previous file must not be exported with this file's bytes.
    clear_list();
    return;
  }
  clear_list();
  // Everything listed comes from this load; the export takes its ticked records from this version
  // or from a later one that still holds every one of them.
  entry_ = elf.getEntry();
  listed_identity_ = elf.Program()->Identity();
  const bool listed = list_mode_ == 0 ? list_normal(elf) : list_burnable(elf);
  if (listed) {
    if (ticks) formatted_dat::keep_ticks(*ticks, records_);
    show_records(elf);
  } else {
    records_.clear();
  }
  elf.Qm_UnloadELF();
}

bool ElfViewController::list_normal(CQmElfMngr& elf) {
  const int gaps = difference_ ? 1 : 0;
  auto list = [&](_NameSections* out, unsigned* count) {
    return list_all_ ? elf.Qm_GetAllSections(out, count, gaps) : elf.Qm_GetValSections(out, count, gaps);
  };
  unsigned count = 0;
  if (list(nullptr, &count) != elfexport::kOk) return false;
  records_.assign(count, _NameSections{});
  if (count == 0) return true;
  unsigned filled = count;
  return list(records_.data(), &filled) == elfexport::kOk && filled == count;
}

bool ElfViewController::list_burnable(CQmElfMngr& elf) {
  if (chip_index_ < 0) return false;
  std::string text;
  uint32_t flash_base = 0;
  if (read_chip_flash_base(chip_config_path(), chip_index_, text) != kChipListOk || !platform::parse_hex_text(text, flash_base))
    flash_base = 0;
  // Pz_GetBurnSecLs's list, of the file loaded here rather than of another opening of the path.
  records_ = elfexport::BurnSections(*elf.Program(), flash_base);
  return !records_.empty();
}

void ElfViewController::show_records(CQmElfMngr& elf) {
  for (std::size_t i = 0; i < records_.size(); ++i) {
    const _NameSections& r = records_[i];
    char flags[elfexport::kPathSize] = {};
    elf.gets_sh_flags(flags, r.flags);
    const std::string number = std::to_string(i), name(r.name, strnlen(r.name, sizeof r.name));
    const std::string address = format_hex(r.addr), size = format_hex(r.size), offset = format_hex(r.offset);
    sections_.InsertRow(-1, {number.c_str(), name.c_str(), flags, address.c_str(), size.c_str(), offset.c_str()});
    sections_.SetChecked(static_cast<int>(i), r.valid != 0);
  }
  sections_.ShadeOddRows();
  list_valid_ = true;
  listed_path_ = path_;
}

bool ElfViewController::ticked_still_sections(const elfexport::ProgramFile& elf) const {
  if (!elf.IsElf()) return false;
  const elfexport::ListedRecords now(elf);
  return std::all_of(records_.begin(), records_.end(),
                     [&](const _NameSections& r) { return !r.valid || now.Holds(r); });
}

void ElfViewController::take_ticks() {
  for (std::size_t i = 0; i < records_.size(); ++i) records_[i].valid = sections_.Checked(static_cast<int>(i)) ? 1 : 0;
}

void ElfViewController::register_cells() {
  if (!list_valid_) {
    warn(kLoadFirst);
    return;
  }
  take_ticks();
  if (cells_.size() < 3) cells_.assign(3, _RegCell{});
  bool high = false;
  if (list_mode_ == 1 && chip_index_ >= 0) {
    for (const char* chip : kHighCodeEndChips) high = high || chips_[chip_index_].find(chip) != std::string::npos;
  }
  cells_[0] = {kGuardRegister0, guard_word("GuardWord0"), 0};
  cells_[1] = {kGuardRegister1, guard_word("GuardWord1"), 0};
  cells_[2] = {high ? kCodeEndRegisterHigh : kCodeEndRegister, CodeEndAddress(records_), 0};
  if (!reg_dialog_) return;
  if (auto edited = reg_dialog_(cells_)) {
    cells_ = std::move(*edited);
    if (cells_.size() > formatted_dat::kMaxCells) cells_.resize(formatted_dat::kMaxCells);
  }
}

bool ElfViewController::hot_key(HotKey key) {
  switch (key) {
    case HotKey::kCtrlAlt1:
      if (key_dialog_) {
        if (auto settings = key_dialog_(encryption_.enabled(), encryption_.method())) {
          encryption_.set(settings->enabled, settings->method, settings->key);
          wipe(settings->key);
        }
      }
      return true;
    case HotKey::kCtrlAltH:
      warn(kHelpText, kHelpCaption);
      return true;
  }
  return false;
}

void ElfViewController::export_burn_file() {
  // Only the file the list came from: another file's bytes at these offsets would be garbage.
  if (!list_valid_ || (!path_.empty() && path_ != listed_path_)) {
    warn(kLoadFirst);
    return;
  }
  take_ticks();
  for (const _NameSections& r : records_) {
    if (r.valid && !formatted_dat::record_in_bounds(r.addr, r.size)) {
      warn(out_of_bounds_text(r));
      return;
    }
  }
  const std::string out_path = platform::choose_save_file("ElfDate", "*.dat", kDatFilter);
  if (out_path.empty()) {
    warn("你取消了导出操作!");
    return;
  }
  if (path_.empty()) {
    warn("ELF路径为空!");
    return;
  }
  const elfexport::ProgramFile elf(path_);
  if (!elf.IsOpen()) {
    warn("打开Elf文件失败!");
    return;
  }
  // The records were listed from an earlier opening. A file changed since (a touch, a relink, a
  // rebuild renamed over the path) is exported from this opening when every ticked record is still
  // one of its sections; otherwise it is listed again, with the user's ticks, and nothing exported.
  if (elf.Identity() != listed_identity_ && !ticked_still_sections(elf)) {
    warn(kFileChanged);
    const std::vector<_NameSections> ticked = records_;
    list_sections(&ticked);
    return;
  }
  const uint32_t entry = elf.Header().e_entry;
  const uint64_t held_end = elf.HeldEnd();
  // Written beside the chosen path and put there once whole: the chosen path may name the ELF
  // file being read.
  platform::PendingFile out(out_path);
  if (!out.created()) {
    warn("创建导出文件失败!" + platform::file_failure_lines(out_path, out.error()));
    return;
  }

  bool failed = false;
  bool elf_failed = false;  // the ELF file could not be read, or ended before what it holds
  int read_error = 0;       // why, when the system said
  uint64_t written = 0;
  auto write = [&](std::span<const uint8_t> bytes) {
    failed = !out.write(bytes) || failed;
    written += bytes.size();
  };
  std::vector<uint8_t> frame;
  if (!formatted_dat::put_header(frame, entry, cells_)) failed = true;
  write(frame);

  int ticked = 0;
  std::vector<uint8_t> chunk;
  for (const _NameSections& r : records_) {
    if (!r.valid) continue;
    ++ticked;
    if (r.size == 0) continue;
    frame.clear();
    formatted_dat::put_record_header(frame, r.size, r.addr);
    write(frame);
    // Bytes past the end of the ELF file are written as zeros when they lie beyond everything
    // the file holds by its headers; below that the file was cut short.
    uint64_t at = r.offset, left = r.size;
    while (left > 0 && !failed) {
      chunk.assign(static_cast<std::size_t>(std::min<uint64_t>(left, kCopyChunk)), 0);
      errno = 0;
      if (!elf.ReadOrZeros(at, chunk.data(), chunk.size(), held_end)) {
        failed = elf_failed = true;
        read_error = errno;
      }
      encryption_.encrypt_payload(chunk);
      write(chunk);
      at += chunk.size();
      left -= chunk.size();
    }
  }
  frame.clear();
  formatted_dat::put_terminator(frame);
  write(frame);

  if (elf_failed) {
    warn("写入导出文件失败!" + platform::file_failure_lines(path_, read_error));
    return;
  }
  if (failed || !out.commit()) {
    warn("写入导出文件失败!" + platform::file_failure_lines(out_path, out.error()));
    return;
  }
  warn(ExportReport(out_path, ticked, written), "操作成功");
}

}  // namespace elfview
