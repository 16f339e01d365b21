// ElfView's main dialog CElfViewDlg (dialog 102) without its window: the state, the enabling
// rules, the texts and the calls into ElfExport. The Qt dialog maps its controls onto these
// calls and shows what the controller holds; the two sub-dialogs are reached through hooks so
// that tests can answer them.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cj_list_model.h"
#include "des_cipher.h"
#include "dialog_models.h"
#include "formatted_dat.h"
#include "platform/file_identity.h"

class CQmElfMngr;
namespace elfexport {
class ProgramFile;
}

namespace elfview {

inline constexpr const char* kTitle = "ELF解析工具(支持axf) V1.06";
inline constexpr const char* kVersion = "1.06";
inline constexpr const char* kNotice = "注意：当前为加密导出";
inline constexpr COLORREF kNoticeColour = RGB(255, 128, 128);
inline constexpr const char* kLoadFirst = "请先加载ELF文件";
// The file was rebuilt or written since its sections were listed: they are listed again.
inline constexpr const char* kFileChanged = "ELF文件在列出段后已被修改，已重新加载段列表，请确认后再导出!";
inline constexpr const char* kElfFilter = "Elf file (*.elf;*.axf)|*.elf;*.axf|All Files (*.*)|*.*||";
inline constexpr const char* kDatFilter = "ELF解析数据(*.dat)|*.dat||";
inline constexpr const char* kHelpText =
    "Kito秘籍如下:\r\n\r\nCtrl + Alt + H : 秘籍显示\r\nCtrl + Alt + 1 : 使用Des加密导出";
inline constexpr const char* kHelpCaption = "Kito秘籍";

// Register cells 0 to 2 as the register dialog resets them.
inline constexpr uint32_t kGuardRegister0 = 0xFC00D01C;
inline constexpr uint32_t kGuardRegister1 = 0xFC00D01D;
inline constexpr uint32_t kCodeEndRegister = 0xFC00D020;
inline constexpr uint32_t kCodeEndRegisterHigh = 0xFC010020;  // chips whose text names one below
inline constexpr const char* kHighCodeEndChips[] = {"KT605", "KT1xx", "QV08", "QV11"};

// The settings file beside the program: [RegCells] GuardWord0 and GuardWord1, the fixed
// write-guard values of the two control registers (decimal or 0x hex; 0 when missing).
inline constexpr const char* kSettingsFile = "ElfView.ini";

enum class HotKey { kCtrlAlt1, kCtrlAltH };

// The next 1 KB boundary strictly above the end of the ticked record with the highest address
// (the later of equal addresses); 1024 when none is ticked.
uint32_t CodeEndAddress(const std::vector<_NameSections>& records);

// The box of a written export: its path, the ticked sections (empty ones included) and the
// bytes written, in full.
std::string ExportReport(const std::string& path, int sections, uint64_t bytes);

struct KeySettings {
  bool enabled;
  Method method;
  std::string key;
};

class ElfViewController {
 public:
  // Answers of the two sub-dialogs: nullopt when the user cancelled.
  using RegDialog = std::function<std::optional<std::vector<_RegCell>>(const std::vector<_RegCell>& cells)>;
  using KeyDialog = std::function<std::optional<KeySettings>(bool enabled, Method method)>;

  // `program_folder` holds ChipConfig.xml and ElfView.ini (with a trailing separator).
  explicit ElfViewController(std::string program_folder);

  void set_dialogs(RegDialog reg_dialog, KeyDialog key_dialog);

  // Dialog initialisation: the section list's columns, the chip list and the title.
  void init();

  // ---- what the dialog shows ----
  const std::string& title() const { return title_; }
  const std::string& path() const { return path_; }
  cj::ListModel& sections() { return sections_; }
  const std::vector<std::string>& chips() const { return chips_; }
  int chip_index() const { return chip_index_; }
  bool difference() const { return difference_; }
  bool list_all() const { return list_all_; }
  int list_mode() const { return list_mode_; }
  bool add_registers() const { return add_registers_; }
  bool register_button_visible() const { return add_registers_; }
  bool options_enabled() const { return list_mode_ == 0; }       // 1004 and 1005
  bool chip_combo_enabled() const { return list_mode_ == 1; }    // 1010
  bool burnable_radio_enabled() const { return chip_list_loaded_; }  // 1009
  std::string notice() const { return encryption_.enabled() ? kNotice : ""; }

  // ---- what the dialog holds ----
  bool list_valid() const { return list_valid_; }
  uint32_t entry() const { return entry_; }
  const std::vector<_NameSections>& records() const { return records_; }
  const std::vector<_RegCell>& cells() const { return cells_; }
  const Encryption& encryption() const { return encryption_; }

  // ---- the controls ----
  void set_path(const std::string& path) { path_ = path; }  // typing into 1002
  void browse();                                             // 1003
  void set_difference(bool on);                              // 1004
  void set_list_all(bool on);                                // 1005
  void export_burn_file();                                   // 1006
  void register_cells();                                     // 1007
  void set_list_mode(int mode);                              // 1008 (0), 1009 (1)
  void select_chip(int index);                               // 1010
  void set_add_registers(bool on);                           // 1013
  void refresh_sections();                                   // 1000, and the changes above
  // A hot key pressed anywhere in the dialog; true when it was one (and is consumed).
  bool hot_key(HotKey key);

 private:
  std::string chip_config_path() const;
  void clear_list();
  // RefreshSections; with `ticks`, each listed section keeps the tick of its name there (a section
  // new to the list has its listed tick).
  void list_sections(const std::vector<_NameSections>* ticks);
  // Whether every ticked record is still a section of `elf` (the same name, address, offset and
  // size).
  bool ticked_still_sections(const elfexport::ProgramFile& elf) const;
  void take_ticks();
  bool list_normal(CQmElfMngr& elf);
  bool list_burnable(CQmElfMngr& elf);
  void show_records(CQmElfMngr& elf);
  uint32_t guard_word(const char* key) const;

  std::string folder_;
  RegDialog reg_dialog_;
  KeyDialog key_dialog_;

  std::string title_ = kProgramName;
  std::string path_;
  std::string listed_path_;  // the file the listed records came from
  platform::FileIdentity listed_identity_;  // and its version
  cj::ListModel sections_;
  std::vector<std::string> chips_;
  int chip_index_ = -1;
  bool chip_list_loaded_ = false;
  bool difference_ = false;
  bool list_all_ = true;
  int list_mode_ = 0;
  bool add_registers_ = false;

  bool list_valid_ = false;
  uint32_t entry_ = 0;
  std::vector<_NameSections> records_;
  std::vector<_RegCell> cells_;
  Encryption encryption_;
};

}  // namespace elfview
