// A program rebuilt while its sections are listed in Flasher (the selected-sections burn) or in
// ElfView (the export), each driven on the simulated bench with the real libraries: a section the
// user unticked never reaches the chip's flash or the exported file, whatever the rebuild was, and
// a list made again keeps the user's ticks.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "rebuild_bench.h"
#include "elfview_controller.h"
#include "flasher/uFlasher.h"
#include "formatted_dat.h"

namespace {

namespace fs = std::filesystem;
using namespace oneversion;
using Ticks = std::map<std::string, bool>;

// .rodata of the builds below: where it lies in the first build (and in one relinked with the same
// layout), where it lies once .text has grown, and its size.
constexpr uint32_t kRodataListed = 0x80000500, kRodataMoved = 0x80000540, kRodataSize = 32;

// What one press of the dialog's button gave: the boxes it showed (the export's own success box
// aside) and what it made (the chip's flash, the exported file; nothing when nothing was made).
struct Pressed {
  std::vector<std::string> boxes;
  Bytes made;
};

// One of the two dialogs as the user drives it: the file listed, its rows ticked, its button.
class Dialog {
 public:
  virtual ~Dialog() = default;
  virtual Ticks ticks() = 0;
  virtual void tick(const std::string& name, bool on) = 0;
  virtual Pressed press() = 0;
};

// Flasher in the mode that burns the selected sections.
class FlasherDialog final : public Dialog {
 public:
  explicit FlasherDialog(Bench& bench) : bench_(bench) {
    const fs::path folder = bench.host() / "flasher";
    fs::create_directories(folder);
    const std::string ini = "[Flasher]\nBurnMode=1\nRunMode=0\nElfPath=\nChipIndex=0\n";
    WriteFileBytes(folder / "Flasher.ini", Bytes(ini.begin(), ini.end()));
    form_ = std::make_unique<flasher::TFrmFlasher>(
        dll_, folder.string() + "/",
        flasher::FormView{[] {}, [this](flasher::BoxKind, const std::string& text) { boxes_.push_back(text); },
                          [this](std::function<void()> fn) {
                            std::lock_guard lock(mutex_);
                            posted_.push_back(std::move(fn));
                            cv_.notify_all();
                          }});
    form_->Create({bench.program()});
  }
  Ticks ticks() override {
    Ticks t;
    for (const flasher::SectionRow& row : form_->rows()) t[row.name] = row.checked;
    return t;
  }
  void tick(const std::string& name, bool on) override {
    for (std::size_t i = 0; i < form_->rows().size(); ++i)
      if (form_->rows()[i].name == name) form_->RowChecked(i, on);
  }
  Pressed press() override {
    boxes_.clear();
    form_->Start();
    if (form_->burning()) {
      std::function<void()> report;
      {
        std::unique_lock lock(mutex_);
        EXPECT_TRUE(cv_.wait_for(lock, std::chrono::seconds(30), [&] { return !posted_.empty(); }));
        if (posted_.empty()) return {{"no report"}, {}};
        report = std::move(posted_.front());
        posted_.pop_front();
      }
      report();
    }
    return {boxes_, bench_.Flash()};
  }

 private:
  Bench& bench_;
  flasher::TargetCtlDll dll_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> posted_;
  std::vector<std::string> boxes_;
  std::unique_ptr<flasher::TFrmFlasher> form_;
};

// ElfView in its normal listing.
class ElfViewDialog final : public Dialog {
 public:
  explicit ElfViewDialog(Bench& bench) : bench_(bench), view_((bench.host() / "elfview").string() + "/") {
    fs::create_directories(bench.host() / "elfview");
    view_.init();
    bench.prompt().answer_open(bench.program());
    view_.browse();
    out_ = bench.host() / "view.dat";
  }
  Ticks ticks() override {
    Ticks t;
    for (int r = 0; r < view_.sections().RowCount(); ++r) t[view_.sections().Text(r, 1)] = view_.sections().Checked(r);
    return t;
  }
  void tick(const std::string& name, bool on) override {
    for (int r = 0; r < view_.sections().RowCount(); ++r)
      if (view_.sections().Text(r, 1) == name) view_.sections().SetChecked(r, on);
  }
  Pressed press() override {
    fs::remove(out_);
    bench_.prompt().take();
    bench_.prompt().answer_save(out_.string());
    view_.export_burn_file();
    Pressed pressed{{}, FileBytes(out_)};
    for (const testsupport::Shown& box : bench_.prompt().take())
      if (box.caption != "操作成功") pressed.boxes.push_back(box.text);
    return pressed;
  }

 private:
  Bench& bench_;
  elfview::ElfViewController view_;
  fs::path out_;
};

using MakeDialog = std::function<std::unique_ptr<Dialog>(Bench&)>;

// The user's choice: .rodata (ticked by default) left out; in ElfView also .data (not ticked by
// default) taken.
Ticks UsersChoice(Ticks listed) {
  listed.at(".rodata") = false;
  if (listed.count(".data")) listed.at(".data") = true;
  return listed;
}

// What the dialog makes of `program` with the user's choice when nothing changes under it.
Bytes MadeUnchanged(const MakeDialog& make, const Bytes& program) {
  Bench bench;
  WriteFileBytes(bench.program(), program);
  const std::unique_ptr<Dialog> dialog = make(bench);
  for (const auto& [name, on] : UsersChoice(dialog->ticks())) dialog->tick(name, on);
  const Pressed pressed = dialog->press();
  EXPECT_EQ(pressed.boxes, std::vector<std::string>{});
  return pressed.made;
}

TEST(SectionTicks, AnUntickedSectionNeverReachesTheFlashOrTheExportAfterTheProgramChanged) {
  const Bytes listed = Program(0x400, 1, 0x80000104);
  const Bytes relinked = Program(0x400, 9, 0x80000108);  // the same layout, other bytes and entry
  const Bytes moved = Program(0x440, 9, 0x80000108);     // .text grown, .rodata moved

  const struct {
    const char* name;
    MakeDialog make;
    std::string box;  // the box of a list made again
    // Whether what was made holds the section at `address`.
    std::function<bool(const Bytes& made, uint32_t address)> holds;
  } dialogs[] = {
      {"Flasher: Start", [](Bench& b) { return std::make_unique<FlasherDialog>(b); }, flasher::kFileChangedReloaded,
       // The flash is erased (0xFF) where nothing was burnt.
       [](const Bytes& flash, uint32_t address) {
         if (flash.size() < address - kFlash + kRodataSize) return false;
         const auto at = flash.begin() + (address - kFlash);
         return std::any_of(at, at + kRodataSize, [](uint8_t b) { return b != 0xFF; });
       }},
      {"ElfView: export", [](Bench& b) { return std::make_unique<ElfViewDialog>(b); }, elfview::kFileChanged,
       [](const Bytes& file, uint32_t address) {
         const formatted_dat::ReadResult read = formatted_dat::read(file);
         return std::any_of(read.image.records.begin(), read.image.records.end(),
                            [&](const formatted_dat::Record& r) { return r.address == address; });
       }},
  };
  const struct {
    const char* name;
    std::function<void(const std::string& path)> change;
    const Bytes& now;
    uint32_t rodata;  // .rodata's address in the file as it is now
    bool listed_again;
  } changes[] = {
      {"touched",
       [](const std::string& path) {
         fs::last_write_time(path, fs::last_write_time(path) + std::chrono::hours(1));
       },
       listed, kRodataListed, false},
      {"relinked with the same layout",
       [&](const std::string& path) {
         WriteFileBytes(path + ".new", relinked);
         fs::rename(path + ".new", path);
       },
       relinked, kRodataListed, false},
      {"another layout renamed over",
       [&](const std::string& path) {
         WriteFileBytes(path + ".new", moved);
         fs::rename(path + ".new", path);
       },
       moved, kRodataMoved, true},
  };
  for (const auto& d : dialogs) {
    for (const auto& c : changes) {
      SCOPED_TRACE(std::string(d.name) + ", " + c.name);
      const Bytes expected = MadeUnchanged(d.make, c.now);
      ASSERT_FALSE(expected.empty());
      ASSERT_FALSE(d.holds(expected, c.rodata));
      ASSERT_TRUE(d.holds(expected, 0x80000100)) << "the ticked .text is there";

      Bench bench;
      WriteFileBytes(bench.program(), listed);
      const std::unique_ptr<Dialog> dialog = d.make(bench);
      const Ticks chosen = UsersChoice(dialog->ticks());
      for (const auto& [name, on] : chosen) dialog->tick(name, on);
      c.change(bench.program());

      Pressed pressed = dialog->press();
      if (c.listed_again) {
        EXPECT_EQ(pressed.boxes, std::vector<std::string>{d.box});
        EXPECT_EQ(pressed.made, Bytes{}) << "nothing is made at the press that lists the file again";
        EXPECT_EQ(dialog->ticks(), chosen) << "the list made again keeps the user's ticks";
        pressed = dialog->press();
      }
      EXPECT_EQ(pressed.boxes, std::vector<std::string>{});
      EXPECT_EQ(pressed.made, expected) << "made as from the file as it is now, with the user's ticks";
      EXPECT_FALSE(d.holds(pressed.made, c.rodata)) << "the unticked .rodata";
    }
  }
}

}  // namespace
