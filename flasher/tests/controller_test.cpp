// TFrmFlasher against a scripted TargetCtl: start-up, the chip list and the settings file, the
// command line, the section list, the burns of every mode with their texts, the gauge, and the
// form kept still while a burn runs.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include "fake_tooldll.h"
#include "flasher/uFlasher.h"
#include "scratch.h"

namespace flasher {
namespace {

namespace fs = std::filesystem;
using platform::testing::read_file;
using platform::testing::TempDir;
using platform::testing::write_file;
using testing::FakeToolDll;
using testing::Section;

// The chip list the form reads from ChipConfig.xml. Its Describe texts fill the chip combo in
// order, and its VeskType values become chip_type, so index 0 gives 6 and index 1 gives 108.
constexpr const char* kChips = R"xml(<ChipClassifyList>
  <Chip Describe="QV12 (512K, series 600)"><VeskType>6</VeskType></Chip>
  <Chip Describe="QV08 (SDRAM, series 3008)"><VeskType>108</VeskType></Chip>
</ChipClassifyList>
)xml";

// One box the view was asked to open. Equality covers both kind and text, so a test can compare
// the whole list of boxes in one check.
struct Box {
  BoxKind kind;
  std::string text;
  bool operator==(const Box&) const = default;
};

// The form's folder with a chip list and two programs, a scripted TargetCtl, and a view that
// writes down the boxes and queues what the worker posts.
class Form : public ::testing::Test {
 protected:
  // Each test starts in a fresh folder with the chip list and two small programs. The fake's
  // burnable map gives a.elf three sections, with .sqi unticked, and b.elf one section. These
  // lists are what the form shows when no saved selection exists.
  void SetUp() override {
    write_file(dir_.file("ChipConfig.xml"), kChips);
    write_file(dir_.file("a.elf"), "\x7f" "ELF a");
    write_file(dir_.file("b.elf"), "\x7f" "ELF b");
    a_ = dir_.file("a.elf");
    b_ = dir_.file("b.elf");
    dll_.burnable[a_] = {Section(".text", 0x6, 0x80000100, 0x34, 0x400, true),
                         Section(".rodata", 0x2, 0x80000500, 0x434, 0x80, true),
                         Section(".sqi", 0x2, 0x88000000, 0x4b4, 0x200, false)};
    dll_.burnable[b_] = {Section(".text", 0x6, 0x80000100, 0x34, 0x100, true)};
  }
  // Release comes before the form is destroyed. Destroying the form joins the worker, and a held
  // burn would otherwise never return to it.
  void TearDown() override {
    dll_.Release();
    form_.reset();
  }

  // Replaces any earlier form, so a test may call Create more than once. The folder is passed with
  // a trailing slash. The view counts changes, records each box, and queues each posted function
  // under the mutex, waking TakeReport.
  TFrmFlasher& Create(std::vector<std::string> args = {}) {
    form_ = std::make_unique<TFrmFlasher>(
        dll_, dir_.path().string() + "/",
        FormView{[this] { ++changes_; }, [this](BoxKind kind, const std::string& text) { boxes_.push_back({kind, text}); },
                 [this](std::function<void()> fn) {
                   std::lock_guard lock(mutex_);
                   posted_.push_back(std::move(fn));
                   cv_.notify_all();
                 }});
    form_->Create(args);
    return *form_;
  }
  // Runs what the worker posted, once it has.
  void TakeReport() {
    std::function<void()> fn;
    {
      std::unique_lock lock(mutex_);
      // Waits up to ten seconds for a post. The function runs only after the lock is released, so
      // anything it posts does not block on mutex_.
      ASSERT_TRUE(cv_.wait_for(lock, std::chrono::seconds(10), [this] { return !posted_.empty(); }))
          << "the worker reported nothing";
      fn = std::move(posted_.front());
      posted_.pop_front();
    }
    fn();
  }
  // Reads the settings file as raw text, so tests compare its exact spelling and key order rather
  // than parsed values.
  std::string Ini() const { return read_file(dir_.file("Flasher.ini")); }
  // Builds the file as the form writes it: one [Flasher] section with the keys in this order. For
  // example, IniText(1, 0, "", 0) gives
  // "[Flasher]\nBurnMode=1\nRunMode=0\nElfPath=\nChipIndex=0\n".
  static std::string IniText(int mode, int run, const std::string& path, int chip) {
    return "[Flasher]\nBurnMode=" + std::to_string(mode) + "\nRunMode=" + std::to_string(run) + "\nElfPath=" + path +
           "\nChipIndex=" + std::to_string(chip) + "\n";
  }
  // Burns with the form as it is and takes the report.
  void Burn() {
    form_->Start();
    // If Start showed a box instead of launching the worker, the ASSERT leaves the helper before
    // TakeReport can wait ten seconds for a post that never comes.
    ASSERT_TRUE(form_->burning());
    TakeReport();
  }

  TempDir dir_;
  std::string a_, b_;
  FakeToolDll dll_;
  std::unique_ptr<TFrmFlasher> form_;
  std::vector<Box> boxes_;
  int changes_ = 0;
  std::mutex mutex_;
  std::condition_variable cv_;
  // Functions the worker posted for the form's thread, oldest first. They are guarded by mutex_
  // and signalled through cv_.
  std::deque<std::function<void()>> posted_;
};

// ---- start-up and the settings file ----

TEST_F(Form, StartUpWithoutSettingsSelectsTheFirstChipAndCreatesTheFile) {
  // With no settings file, the first chip is selected and its type 6 is sent once. The form then
  // writes its defaults: mode 0, run on, no path, chip 0.
  TFrmFlasher& form = Create();
  EXPECT_EQ(form.chip_items(), (std::vector<std::string>{"QV12 (512K, series 600)", "QV08 (SDRAM, series 3008)"}));
  EXPECT_EQ(form.chip_index(), 0);
  EXPECT_EQ(form.chip_type(), 6);
  EXPECT_EQ(form.burn_mode(), 0);
  EXPECT_TRUE(form.run_checked());
  EXPECT_EQ(form.edit_text(), "");
  EXPECT_EQ(form.banner(), "Please select file first");
  EXPECT_FALSE(form.gauge_visible());
  EXPECT_FALSE(form.list_visible());
  EXPECT_EQ(form.height(), 280);
  EXPECT_FALSE(form.burning());
  EXPECT_EQ(dll_.Calls(), std::vector<std::string>{"IDE_AutoSetSFAddrEx(6)"}) << "no ELF path: no section list";
  EXPECT_EQ(Ini(), IniText(0, 1, "", 0));
}

// Without ChipConfig.xml the combo is empty and the index is -1. chip_type falls back to 6, no
// chip call is made, and -1 is what gets saved.
TEST_F(Form, StartUpWithoutChipListHasNoChipsAndChipTypeSix) {
  fs::remove(dir_.file("ChipConfig.xml"));
  TFrmFlasher& form = Create();
  EXPECT_TRUE(form.chip_items().empty());
  EXPECT_EQ(form.chip_index(), -1);
  EXPECT_EQ(form.chip_type(), 6);
  EXPECT_TRUE(dll_.Calls().empty()) << "no chip item was selected";
  EXPECT_EQ(Ini(), IniText(0, 1, "", -1));
}

// The file is loaded despite a lowercase section name, blanks around '=', a comment line and
// another key order. Since nothing changes, it stays byte for byte.
TEST_F(Form, ExistingSettingsAreLoadedAndNotRewritten) {
  // Spelled as no rewrite would write it.
  const std::string ini = "; kept as it is\n[flasher]\nChipIndex = 1\nElfPath = " + a_ +
                          "\nRunMode = 0\nBurnMode = 1\n";
  write_file(dir_.file("Flasher.ini"), ini);
  TFrmFlasher& form = Create();
  EXPECT_EQ(form.burn_mode(), 1);
  EXPECT_TRUE(form.list_visible());
  EXPECT_EQ(form.height(), 390);
  EXPECT_FALSE(form.run_checked());
  EXPECT_EQ(form.edit_text(), a_);
  EXPECT_EQ(form.chip_index(), 1);
  EXPECT_EQ(form.chip_type(), 108);
  EXPECT_EQ(form.elf_path(), a_);
  EXPECT_EQ(form.rows().size(), 3u);
  // The calls run in this order: type 6 from the first item at start-up, then 108 from the saved
  // ChipIndex, then the saved selection, then the section list read twice, first with a null
  // buffer and then into one.
  EXPECT_EQ(dll_.Calls(), (std::vector<std::string>{"IDE_AutoSetSFAddrEx(6)", "IDE_AutoSetSFAddrEx(108)",
                                                    "IDE_ReadSectionsSelInfo(" + a_ + ",null,null)",
                                                    "GetSectionlist(" + a_ + ",null,0)",
                                                    "GetSectionlist(" + a_ + ",buffer,0)"}));
  EXPECT_EQ(Ini(), ini);
}

// BurnMode 7 and ChipIndex 5 lie past the three modes and two chips, so both combos end with no
// selection. chip_type stays 6, and the list stays hidden at height 280.
TEST_F(Form, SettingsOutsideTheCombosLeaveThemWithoutSelection) {
  write_file(dir_.file("Flasher.ini"), "[Flasher]\nBurnMode=7\nRunMode=1\nElfPath=\nChipIndex=5\n");
  TFrmFlasher& form = Create();
  EXPECT_EQ(form.burn_mode(), -1);
  EXPECT_EQ(form.chip_index(), -1);
  EXPECT_EQ(form.chip_type(), 6);
  EXPECT_EQ(form.height(), 280);
}

TEST_F(Form, EveryChangeOfModeRunOrChipWithAnElfRewritesTheFile) {
  TFrmFlasher& form = Create();
  // Mode 2 keeps the list hidden. Mode 1 shows it and grows the form from 280 to 390, and each
  // change is written at once.
  form.BurnModeSelected(2);
  EXPECT_EQ(Ini(), IniText(2, 1, "", 0));
  EXPECT_EQ(form.height(), 280);
  form.BurnModeSelected(1);
  EXPECT_EQ(Ini(), IniText(1, 1, "", 0));
  EXPECT_TRUE(form.list_visible());
  EXPECT_EQ(form.height(), 390);
  form.RunClicked(false);
  EXPECT_EQ(Ini(), IniText(1, 0, "", 0));

  // A chip change without an ELF path loaded: the chip settings only.
  dll_.TakeCalls();
  form.ChipSelected(1);
  EXPECT_EQ(form.chip_type(), 108);
  EXPECT_EQ(Ini(), IniText(1, 0, "", 0));
  // Only the chip call is made, since no ELF path is loaded yet.
  EXPECT_EQ(dll_.TakeCalls(), std::vector<std::string>{"IDE_AutoSetSFAddrEx(108)"});

  // Choosing a file writes its path together with the chip index 1 chosen above.
  form.FileChosen(a_);
  EXPECT_EQ(Ini(), IniText(1, 0, a_, 1));
  dll_.TakeCalls();
  // With one: the list is read again and the file written.
  form.ChipSelected(0);
  EXPECT_EQ(Ini(), IniText(1, 0, a_, 0));
  EXPECT_EQ(dll_.TakeCalls(), (std::vector<std::string>{"IDE_AutoSetSFAddrEx(6)",
                                                         "IDE_ReadSectionsSelInfo(" + a_ + ",null,null)",
                                                         "GetSectionlist(" + a_ + ",null,0)",
                                                         "GetSectionlist(" + a_ + ",buffer,0)"}));
}

// ---- command line ----

TEST_F(Form, CommandLineSetsThePathAndSelectsTheChipInAnyCase) {
  // The saved file names no path and chip 0. The command line's path and chip text override them
  // in the form only.
  write_file(dir_.file("Flasher.ini"), IniText(0, 1, "", 0));
  // The chip text is matched against the items regardless of case, so this lowercase and uppercase
  // mix selects index 1.
  TFrmFlasher& form = Create({b_, "qv08 (sdram, SERIES 3008)"});
  EXPECT_EQ(form.edit_text(), b_);
  EXPECT_EQ(form.chip_index(), 1);
  EXPECT_EQ(form.chip_type(), 108);
  EXPECT_EQ(dll_.Calls().at(2), "IDE_AutoSetSFAddrEx(108)") << "the chip change runs as loading the settings does";
  EXPECT_EQ(form.elf_path(), b_);
  ASSERT_EQ(form.rows().size(), 1u);
  EXPECT_EQ(Ini(), IniText(0, 1, "", 0)) << "the command line is not saved at start-up";
}

// "QV08" is only the start of an item's text, so nothing is selected. The path still loads, and
// its section list is read as usual.
TEST_F(Form, ACommandLineChipThatMatchesNoItemLeavesNoSelectionAndChipTypeSix) {
  TFrmFlasher& form = Create({b_, "QV08"});
  EXPECT_EQ(form.chip_index(), -1) << "the whole text must match";
  EXPECT_EQ(form.chip_type(), 6);
  EXPECT_EQ(dll_.Calls().back(), "GetSectionlist(" + b_ + ",buffer,0)");
}

// ---- the section list ----

TEST(FlagText, Table) {
  // As the cases show, 0x2 gives A, 0x1 adds +W, 0x4 adds +X, and a high bit such as 0x10000000 or
  // 0x80000000 adds +M. The bits 0x0FFFFFF8 print nothing. Without 0x2 the text keeps its leading
  // '+', so 0x4 gives "+X".
  struct Case {
    uint32_t flags;
    const char* text;
  } cases[] = {{0x6, "A+X"}, {0x3, "A+W"}, {0x10000002, "A+M"}, {0x0, ""}, {0x7, "A+W+X"},
               {0xF0000007, "A+W+X+M"}, {0x4, "+X"}, {0x80000000, "+M"}, {0x0FFFFFF8, ""}};
  for (const Case& c : cases) EXPECT_EQ(FlagText(c.flags), c.text) << std::hex << c.flags;
}

// MakeRow numbers rows from one, so index 4 shows "5". It takes a name filling all 32 bytes whole,
// and prints address, size, then offset in lowercase hex with 0x. Section's arguments come in the
// order address, offset, size.
TEST(SectionRows, ShowNumberNameFlagsAndHexValuesWithTheCheck) {
  _NameSections record = Section("", 0x6, 0x80000100, 0x34, 0x1F0, true);
  std::memset(record.name, 'n', sizeof record.name);  // 32 characters, no end
  const SectionRow row = MakeRow(4, record);
  EXPECT_EQ(row, (SectionRow{"5", std::string(32, 'n'), "A+X", "0x80000100", "0x1f0", "0x34", true}));
  EXPECT_FALSE(MakeRow(0, Section(".x", 0, 0, 0, 0, false)).checked);
}

// A saved selection for a_ wins over its burnable list. It gives two rows with the saved ticks, so
// .text is unticked, and flags 0x2 show as "A".
TEST_F(Form, TheSavedSelectionComesFirstAndTheBurnableSectionsOtherwise) {
  dll_.saved[a_] = {Section(".text", 0x6, 0x80000100, 0x34, 0x400, false),
                    Section(".rodata", 0x2, 0x80000500, 0x434, 0x80, true)};
  TFrmFlasher& form = Create({a_});
  ASSERT_EQ(form.rows().size(), 2u);
  EXPECT_EQ(form.rows()[0], (SectionRow{"1", ".text", "A+X", "0x80000100", "0x400", "0x34", false}));
  EXPECT_EQ(form.rows()[1], (SectionRow{"2", ".rodata", "A", "0x80000500", "0x80", "0x434", true}));
  EXPECT_EQ(form.section_count(), 2u);

  // Neither list: nothing shown, nothing held.
  TFrmFlasher& other = Create({dir_.file("none.elf")});
  EXPECT_TRUE(other.rows().empty());
  EXPECT_FALSE(other.sections_held());
}

// The file dialog opens in the current file's folder, with a trailing slash. A file that has
// neither list empties the rows and drops the held sections.
TEST_F(Form, AnotherFileReplacesTheListAndDialogOpensInTheFilesFolder) {
  TFrmFlasher& form = Create({a_});
  ASSERT_EQ(form.rows().size(), 3u);
  EXPECT_EQ(form.DialogFolder(), dir_.path().string() + "/");
  form.FileChosen(b_);
  EXPECT_EQ(form.rows().size(), 1u);
  EXPECT_EQ(form.section_count(), 1u);
  form.FileChosen(dir_.file("none.elf"));
  EXPECT_TRUE(form.rows().empty());
  EXPECT_FALSE(form.sections_held());
}

// ---- burns ----

TEST_F(Form, EachModeCallsItsBurnWithTheFormsArguments) {
  struct Case {
    int mode;
    bool run;
    std::string call;
  } cases[] = {
      {0, true, "J_ARC_Update(" + a_ + ",null,0,1,108,0,115200)"},
      {0, false, "J_ARC_Update(" + a_ + ",null,0,0,108,0,115200)"},
      {1, true, "BurnSelect(" + a_ + ",[.text=1 .rodata=0 .sqi=1],3,1,null,0,0)"},
      {2, false, "J_Update418KEx(" + a_ + ",null,0,0,0,null,0,null,0)"},
  };
  for (const Case& c : cases) {
    TFrmFlasher& form = Create({a_, "QV08 (SDRAM, series 3008)"});
    form.BurnModeSelected(c.mode);
    form.RunClicked(c.run);
    form.RowChecked(1, false);
    form.RowChecked(2, true);
    // Drops the start-up and list calls, so only the burn's own call remains to compare.
    dll_.TakeCalls();
    // Holding keeps the burn from returning, so the banner, gauge and timer can be checked
    // mid-burn before Release lets the worker report.
    dll_.Hold();
    form.Start();
    EXPECT_TRUE(form.burning());
    EXPECT_EQ(form.banner(), "Burning , please wait...");
    EXPECT_TRUE(form.gauge_visible());
    EXPECT_EQ(form.gauge(), 0);
    EXPECT_TRUE(form.timer_enabled());
    dll_.Release();
    TakeReport();
    EXPECT_EQ(dll_.TakeCalls(), std::vector<std::string>{c.call}) << "mode " << c.mode;
    EXPECT_FALSE(form.burning());
    EXPECT_EQ(form.banner(), "Update success");
    EXPECT_EQ(form.gauge(), 100);
    EXPECT_TRUE(form.gauge_visible());
    EXPECT_TRUE(boxes_.empty());
  }
}

// Results 1 to 4 have their own texts, and every other value, above or below, gives "Unknow
// error.". A failure hides the gauge and stops the timer, but the banner keeps its burning text
// until a later success replaces it.
TEST_F(Form, ResultsShowTheirTextsAndAFailureKeepsTheBurningBanner) {
  struct Case {
    int result;
    const char* text;
  } cases[] = {{1, "Open Device failed, Please set device to Update mode!"},
               {2, "Elf file don't exist the code to burn to flash!"},
               {3, "Update failed,please retry!"},
               {4, "Not selected sections."},
               {5, "Unknow error."},
               {6, "Unknow error."},
               {16, "Unknow error."},
               {-2, "Unknow error."}};
  // One form serves every case. Each report leaves it idle, so the next Start is accepted.
  TFrmFlasher& form = Create({a_});
  for (const Case& c : cases) {
    boxes_.clear();
    dll_.result = c.result;
    Burn();
    EXPECT_EQ(boxes_, (std::vector<Box>{{BoxKind::Error, c.text}})) << c.result;
    EXPECT_FALSE(form.gauge_visible());
    EXPECT_FALSE(form.burning());
    EXPECT_FALSE(form.timer_enabled());
    EXPECT_EQ(form.banner(), "Burning , please wait...");
  }
  dll_.result = 0;
  Burn();
  EXPECT_EQ(form.banner(), "Update success");
}

// A saved BurnMode 3 matches no mode. Start still runs a worker, but it calls nothing in TargetCtl
// and reports the unknown error.
TEST_F(Form, ABurnModeWithoutSelectionIsAnUnknownErrorWithoutACall) {
  write_file(dir_.file("Flasher.ini"), IniText(3, 1, a_, 0));
  TFrmFlasher& form = Create();
  ASSERT_EQ(form.burn_mode(), -1);
  dll_.TakeCalls();
  Burn();
  EXPECT_EQ(boxes_, (std::vector<Box>{{BoxKind::Error, "Unknow error."}}));
  EXPECT_TRUE(dll_.Calls().empty());
}

// An empty path, a blank-only path, a missing file and a directory are all refused before any
// burn. Each is refused in the same way: the information box, the idle banner, and no call.
TEST_F(Form, StartWithoutAValidFileShowsTheInformationBoxAndStartsNothing) {
  fs::create_directory(dir_.file("folder.elf"));
  TFrmFlasher& form = Create();
  for (const std::string& text : {std::string(), std::string("   "), dir_.file("missing.elf"), dir_.file("folder.elf")}) {
    boxes_.clear();
    dll_.TakeCalls();
    form.EditChanged(text);
    form.Start();
    EXPECT_EQ(boxes_, (std::vector<Box>{{BoxKind::Information, "Please select valid file will be burned to flash!"}}))
        << "'" << text << "'";
    EXPECT_FALSE(form.burning());
    EXPECT_FALSE(form.gauge_visible());
    EXPECT_EQ(form.banner(), "Please select file first");
    EXPECT_TRUE(dll_.Calls().empty());
  }
  // A typed path that names a file is burnt, blanks and all ("  x" is trimmed only for the check).
  form.EditChanged(" " + a_);
  Burn();
  // The burn gets the typed path with its blank kept. Normal mode with chip 0 passes type 6.
  EXPECT_EQ(dll_.Calls(), std::vector<std::string>{"J_ARC_Update( " + a_ + ",null,0,1,6,0,115200)"});
}

// Mode 1 burns only the file whose sections are listed. A different path in the edit box is listed
// instead, and the user is asked to check the ticks.
TEST_F(Form, SelectedModeWithAnotherTypedFileReloadsTheListInsteadOfBurning) {
  TFrmFlasher& form = Create({a_});
  form.BurnModeSelected(1);
  form.EditChanged(b_);
  dll_.TakeCalls();
  form.Start();
  EXPECT_EQ(boxes_, (std::vector<Box>{{BoxKind::Information,
                                      "The section list was reloaded, please check the sections and press Start again."}}));
  EXPECT_FALSE(form.burning());
  EXPECT_FALSE(form.gauge_visible());
  EXPECT_EQ(form.elf_path(), b_);
  ASSERT_EQ(form.rows().size(), 1u);
  EXPECT_EQ(dll_.TakeCalls(), (std::vector<std::string>{"IDE_ReadSectionsSelInfo(" + b_ + ",null,null)",
                                                         "GetSectionlist(" + b_ + ",null,0)",
                                                         "GetSectionlist(" + b_ + ",buffer,0)"}));
  // Pressed again, the new file burns with its own records.
  Burn();
  // b_'s single section is passed with count 1 and its listed tick.
  EXPECT_EQ(dll_.Calls(), std::vector<std::string>{"BurnSelect(" + b_ + ",[.text=1],1,1,null,0,0)"});
}

// The program changed after its sections were listed. A touch or a relink that leaves every
// ticked section where it was burns at once, with the user's ticks (the burn checks the records
// again on its own opening of the file). Another layout, renamed over the path or written in
// place, is listed again instead: each section keeps the user's tick by its name, a new one has
// its listed tick, nothing is burnt, and Start pressed again burns with those ticks.
TEST_F(Form, SelectedModeWithAFileChangedSinceItsListingKeepsTheUsersTicks) {
  // The sections as first listed. The cases compare the file's state at Start against this list.
  const std::vector<_NameSections> listed = dll_.burnable[a_];
  // Another layout: .text grew, .rodata moved behind it, and a section came in.
  std::vector<_NameSections> moved = listed;
  // .text grows by 0x20 bytes, so .rodata moves by 0x20 in both address and file offset, and .init
  // comes after it. The file now has four burnable sections where there were three.
  moved[0].size += 0x20;
  moved[1].addr += 0x20;
  moved[1].offset += 0x20;
  moved.push_back(Section(".init", 0x6, 0x80000600, 0x4d4, 0x10, true));
  struct Case {
    const char* what;
    std::function<void()> change;
    std::vector<_NameSections> now;  // the burnable sections of the file as it is then
    bool listed_again;
  };
  // The first two cases leave the burnable sections as listed, with a new timestamp or new
  // content. The last two give the moved layout, either by rename or by writing in place.
  const Case cases[] = {
      {"touched", [this] {
         std::filesystem::last_write_time(a_, std::filesystem::last_write_time(a_) + std::chrono::hours(1));
       }, listed, false},
      {"relinked with the same layout, renamed over", [this] {
         write_file(dir_.file("a.new"), "\x7f" "ELF a, relinked");
         std::filesystem::rename(dir_.file("a.new"), a_);
       }, listed, false},
      {"another layout renamed over", [this] {
         write_file(dir_.file("a.new"), "\x7f" "ELF a, rebuilt");
         std::filesystem::rename(dir_.file("a.new"), a_);
       }, moved, true},
      {"another layout written in place", [this] { write_file(a_, "\x7f" "ELF a, written again"); }, moved, true},
  };
  // The two section-list reads, without and with a buffer, that Start makes to compare the file
  // with its listing before a burn.
  const std::string check = "GetSectionlist(" + a_ + ",null,0)", fill = "GetSectionlist(" + a_ + ",buffer,0)";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case restores a_ and its listed sections before creating a new form, since the previous
    // case changed both.
    write_file(a_, "\x7f" "ELF a");
    dll_.burnable[a_] = listed;
    TFrmFlasher& form = Create({a_});
    form.BurnModeSelected(1);
    // The user leaves .rodata out and takes .sqi, against the listed ticks.
    form.RowChecked(1, false);
    form.RowChecked(2, true);
    boxes_.clear();
    c.change();
    // From here the fake answers with the file's new sections, which is what Start finds when it
    // checks again.
    dll_.burnable[a_] = c.now;
    dll_.TakeCalls();
    form.Start();
    if (c.listed_again) {
      EXPECT_EQ(boxes_, (std::vector<Box>{{BoxKind::Information, kFileChangedReloaded}}));
      EXPECT_FALSE(form.burning());
      EXPECT_FALSE(form.gauge_visible());
      const std::string saved = "IDE_ReadSectionsSelInfo(" + a_ + ",null,null)";
      // The check finds another layout, so the form reads the saved selection and lists the file
      // again: check, fill, saved, then check and fill.
      EXPECT_EQ(dll_.TakeCalls(), (std::vector<std::string>{check, fill, saved, check, fill}));
      ASSERT_EQ(form.rows().size(), 4u);
      std::vector<std::pair<std::string, bool>> ticks;
      for (const SectionRow& row : form.rows()) ticks.emplace_back(row.name, row.checked);
      // The user's ticks follow the names: .text and .sqi stay ticked and .rodata stays off. The
      // new .init takes its listed tick.
      EXPECT_EQ(ticks, (std::vector<std::pair<std::string, bool>>{
                           {".text", true}, {".rodata", false}, {".sqi", true}, {".init", true}}));
      // The form now holds the new records, so .rodata's offset is 0x434 + 0x20 = 0x454.
      EXPECT_EQ(form.sections()[1].offset, moved[1].offset);
      Burn();
      EXPECT_EQ(dll_.TakeCalls(),
                std::vector<std::string>{"BurnSelect(" + a_ + ",[.text=1 .rodata=0 .sqi=1 .init=1],4,1,null,0,0)"});
    } else {
      ASSERT_TRUE(form.burning());
      TakeReport();
      EXPECT_EQ(boxes_, std::vector<Box>{});
      // With the same layout, the check's two reads are followed directly by the burn with the
      // user's ticks.
      EXPECT_EQ(dll_.TakeCalls(), (std::vector<std::string>{
                                      check, fill, "BurnSelect(" + a_ + ",[.text=1 .rodata=0 .sqi=1],3,1,null,0,0)"}));
    }
    form_.reset();
  }
}

// none.elf has no list when the form is created, so no sections are held. The file is written only
// afterwards, so that Start's file check passes and BurnSelect gets a null array with count 0.
TEST_F(Form, SelectedModeWithoutSectionsPassesNoRecords) {
  TFrmFlasher& form = Create({dir_.file("none.elf")});
  write_file(dir_.file("none.elf"), "\x7f" "ELF");
  form.BurnModeSelected(1);
  dll_.TakeCalls();
  dll_.result = 4;  // as TargetCtl answers a null array
  Burn();
  EXPECT_EQ(dll_.Calls(), std::vector<std::string>{"BurnSelect(" + dir_.file("none.elf") + ",[null],0,1,null,0,0)"});
  EXPECT_EQ(boxes_, (std::vector<Box>{{BoxKind::Error, "Not selected sections."}}));
}

TEST_F(Form, WhileABurnRunsNothingThatChangesItChangesAndTheGaugeClimbsToNinety) {
  TFrmFlasher& form = Create({a_});
  form.BurnModeSelected(1);
  // Before Start the timer is off, so a tick changes nothing.
  form.TimerTick();
  EXPECT_EQ(form.gauge(), 0) << "the timer runs only during a burn";
  dll_.Hold();
  form.Start();
  const std::vector<_NameSections> before = form.sections();
  dll_.TakeCalls();
  // The controls are disabled in the window; the form refuses them as well.
  EXPECT_FALSE(form.controls_enabled());
  // The file as it stands at Start; the refused changes below must not alter it.
  const std::string ini = Ini();
  form.ChipSelected(1);
  form.FileChosen(b_);
  form.BurnModeSelected(2);
  form.RunClicked(false);
  EXPECT_EQ(form.chip_index(), 0);
  EXPECT_EQ(form.elf_path(), a_);
  EXPECT_EQ(form.burn_mode(), 1);
  EXPECT_TRUE(form.list_visible());
  EXPECT_TRUE(form.run_checked());
  EXPECT_EQ(Ini(), ini) << "nothing saved during the burn";
  EXPECT_EQ(form.sections().size(), before.size());
  EXPECT_TRUE(dll_.Calls().empty());

  std::vector<int> gauge;
  // Each tick adds 10 until 90, where the gauge stops. Eleven ticks give nine steps and two ticks
  // held at 90, and only the report sets 100.
  for (int tick = 0; tick < 11; ++tick) {
    form.TimerTick();
    gauge.push_back(form.gauge());
  }
  EXPECT_EQ(gauge, (std::vector<int>{10, 20, 30, 40, 50, 60, 70, 80, 90, 90, 90}));
  dll_.Release();
  TakeReport();
  EXPECT_EQ(form.gauge(), 100);
  EXPECT_FALSE(form.timer_enabled());
  EXPECT_TRUE(form.controls_enabled());
  // The report stopped the timer, so a later tick leaves 100 as it is.
  form.TimerTick();
  EXPECT_EQ(form.gauge(), 100);
}

// Destroying the form while a burn is held must wait for it. The helper thread releases the burn
// 20 ms after the burn is seen waiting, and reset returns only after that.
TEST_F(Form, ClosingWaitsForTheBurn) {
  Create({a_});
  dll_.Hold();
  form_->Start();
  std::thread release([this] {
    while (!dll_.BurnWaiting()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    dll_.Release();
  });
  form_.reset();  // joins the worker; its report is dropped with the form
  release.join();
  EXPECT_EQ(dll_.Calls().back(), "J_ARC_Update(" + a_ + ",null,0,1,6,0,115200)");
}

}  // namespace
}  // namespace flasher
