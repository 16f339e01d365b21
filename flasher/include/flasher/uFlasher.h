// TFrmFlasher: Flasher's form without its windows. It holds what the form shows (the ELF file's
// edit text, the chip and burn-mode combos, the section rows with their check boxes, the banner
// and the gauge, the enabling), answers the form's events, keeps "Flasher.ini" and starts the
// burns on ThreadISP. The view shows the state after each change and reports the user's actions.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "flasher/chip_list.h"
#include "flasher/uISP.h"
#include "flasher/uToolDll.h"
#include "platform/file_identity.h"

namespace flasher {

// Texts of the form.
inline constexpr const char* kCaption = "Burn program code to flash";
inline constexpr const char* kBoxCaption = "Flasher";
inline constexpr const char* kSelectFileFirst = "Please select file first";
inline constexpr const char* kBurning = "Burning , please wait...";
inline constexpr const char* kSelectValidFile = "Please select valid file will be burned to flash!";
inline constexpr const char* kSectionsReloaded =
    "The section list was reloaded, please check the sections and press Start again.";
inline constexpr const char* kFileChangedReloaded =
    "The file changed since its sections were listed. The section list was reloaded, please check the sections and "
    "press Start again.";
inline constexpr std::array<const char*, 3> kBurnModeItems = {
    "Normal (Burn Embed Flash)", "Burn Embed Flash by Selected Sections", "Burn Embed Flash & Extend Flash "};
inline constexpr const char* kFileFilter = "*.elf;*.axf|*.elf;*.axf|*.*|*.*";
inline constexpr const char* kSettingsFile = "Flasher.ini";
inline constexpr const char* kSettingsSection = "Flasher";
inline constexpr const char* kChipListFile = "ChipConfig.xml";

// Form heights with the section list shown and hidden.
inline constexpr int kHeightWithList = 390;
inline constexpr int kHeightWithoutList = 280;
// The gauge: the timer's period, its step and the value it climbs to.
inline constexpr int kTimerMs = 1000;
inline constexpr int kGaugeStep = 10;
inline constexpr int kGaugeClimbsBelow = 90;

// One row of the section list.
struct SectionRow {
  std::string no;      // the row number from 1
  std::string name;    // at most 32 characters
  std::string flags;   // FlagText of sh_flags
  std::string addr;    // "0x%x"
  std::string size;    // "0x%x"
  std::string offset;  // "0x%x"
  bool checked = false;
  bool operator==(const SectionRow&) const = default;
};

// "A" for bit 1, then "+W" for bit 0, "+X" for bit 2 and "+M" for any of the top four bits.
std::string FlagText(uint32_t sh_flags);
SectionRow MakeRow(std::size_t index, const _NameSections& record);

enum class BoxKind { Information, Error };

// What the form tells its view.
struct FormView {
  // The state changed: show it again.
  std::function<void()> changed;
  // A modal box with an OK button; returns once it is closed.
  std::function<void(BoxKind, const std::string&)> box;
  // Runs a function on the form's thread (from any thread).
  std::function<void(std::function<void()>)> post;
};

class TFrmFlasher {
 public:
  // `folder` (with its trailing separator) holds "ChipConfig.xml" and "Flasher.ini".
  TFrmFlasher(ToolDll& dll, std::string folder, FormView view);
  // Waits for a running burn.
  ~TFrmFlasher();
  TFrmFlasher(const TFrmFlasher&) = delete;
  TFrmFlasher& operator=(const TFrmFlasher&) = delete;

  // Form creation: the chip list, the settings, the command line's ELF path and chip text.
  void Create(const std::vector<std::string>& args);

  // ---- the user's actions ----
  // The edit box's text was edited (no other effect).
  void EditChanged(const std::string& text) { edit_text_ = text; }
  // A file was chosen with the "..." button.
  void FileChosen(const std::string& path);
  void ChipSelected(int index);
  void BurnModeSelected(int index);
  void RunClicked(bool checked);
  void RowChecked(std::size_t row, bool checked);
  void Start();
  // One tick of Timer1.
  void TimerTick();

  // ---- what the form shows ----
  const std::string& edit_text() const { return edit_text_; }
  const std::vector<std::string>& chip_items() const { return chip_items_; }
  int chip_index() const { return chip_index_; }
  int burn_mode() const { return burn_mode_; }
  bool run_checked() const { return run_; }
  const std::vector<SectionRow>& rows() const { return rows_; }
  bool list_visible() const { return list_visible_; }
  int height() const { return height_; }
  const std::string& banner() const { return banner_; }
  int gauge() const { return gauge_; }
  bool gauge_visible() const { return gauge_visible_; }
  bool timer_enabled() const { return timer_enabled_; }
  // While a burn runs the cursor is the hourglass and the form does not close.
  bool burning() const { return burning_; }
  // Start, Cancel, "...", the chip and burn-mode combos and "Run after burned": none of them can
  // change a burn while it runs, so they are disabled until it has reported.
  bool controls_enabled() const { return !burning_; }
  // The folder the file dialog opens in: that of the edit box's path.
  std::string DialogFolder() const;

  // ---- the form's state behind the controls ----
  int chip_type() const { return chip_type_; }
  const std::string& elf_path() const { return elf_path_; }
  const std::vector<_NameSections>& sections() const { return sections_; }
  bool sections_held() const { return held_; }
  uint32_t section_count() const { return count_; }
  std::string SettingsPath() const { return folder_ + kSettingsFile; }

 private:
  // The combos as the program sets them: their change events run as the user's do.
  void SetChipIndex(int index);
  void SetBurnMode(int index);
  void ChipChanged();
  void ElfPathChanged();
  // The two passes over the saved selection or the burnable sections of the loaded path: the
  // records, or nullopt when a pass fails or lists none. `count` is the first pass's.
  std::optional<std::vector<_NameSections>> ListSections(bool saved_selection, uint32_t& count);
  bool LoadSections(bool saved_selection);
  // Whether every ticked record is still a burnable section of the file the path names now.
  bool TickedStillListed();
  // Lists the file again; each section keeps its tick by its name (a new one has its listed tick).
  void ListAgainWithTheTicks();
  void FillList();
  void LoadSettings();
  void SaveSettings();
  void Report(const BurnOutcome& outcome);
  void Changed() const;

  ToolDll& dll_;
  std::string folder_;
  FormView view_;
  std::string chip_document_;  // empty: no chip list

  // Controls.
  std::string edit_text_;
  std::vector<std::string> chip_items_;
  int chip_index_ = -1;
  int burn_mode_ = -1;
  bool run_ = true;
  std::vector<SectionRow> rows_;
  bool list_visible_ = false;
  int height_ = kHeightWithoutList;
  std::string banner_ = kSelectFileFirst;
  int gauge_ = 0;
  bool gauge_visible_ = false;
  bool timer_enabled_ = false;
  bool burning_ = false;

  // Form state.
  std::string elf_path_;
  // The version of the file the sections were listed from (none when it changed while listed).
  std::optional<platform::FileIdentity> listed_identity_;
  std::vector<_NameSections> sections_;
  bool held_ = false;
  uint32_t count_ = 0;
  int chip_type_ = kDefaultChipType;
  bool loading_ = false;

  std::unique_ptr<ThreadISP> worker_;
};

}  // namespace flasher
