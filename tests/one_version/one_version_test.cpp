// One table over every call that reads a program: another build of the program is renamed over
// its path (as a build does) at each of the openings of the file the call used to make, one
// opening after the other. Each call either fails with its failure code, having made nothing, or
// gives one version whole: exactly what it gives for that version alone (the same image, list,
// burnt flash or copy). The openings column is the number of openings of the program each call
// made before its reads were put on one opening (elfexport::ProgramFile); the calls that read a
// program once already are checked to open it that many times still.
#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Debugger.h"
#include "Exports.h"
#include "Frame.h"
#include "arc_fixture.h"
#include "devices/sim_bus.h"
#include "elf_writer.h"
#include "elfview_controller.h"
#include "flash_bench.h"
#include "flasher/uFlasher.h"
#include "formatted_dat.h"
#include "platform/paths.h"
#include "probe_path.h"
#include "qm_elf_mngr.h"
#include "recording_prompt.h"
#include "replace_at_opening.h"
#include "sim/arc/arc_probe_target.h"
#include "sim/arc/isp_chip.h"
#include "sim/jtag_probe.h"
#include "sqiwriter/merge.h"
#include "symbase/BaseException.h"
#include "symbase/ProjectMngr.h"
#include "targetctl/TargetCtl.h"

namespace {

namespace fs = std::filesystem;
namespace elf = testsupport::elf;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kFlash = 0x80000000, kSqi = 0x88000000, kFlashSize = 512 * 1024;
const std::string kChipPath = "\\\\?\\usb#vid_7a41&pid_0101#6&2b3c4d&0&1#{e2b5183a-99ea-4cc3-ad6b-80ca8d715b80}";

Bytes Pattern(std::size_t n, uint8_t seed) {
  Bytes bytes(n);
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
  return bytes;
}

Bytes FileBytes(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return {};
  return tctest::FileBytes(path);
}

// One build of the program: .text in the internal flash, .rodata right after it, .sqi in the SQI
// flash, .data in RAM. The later build's .text is longer, so that its .rodata and everything
// after it lie elsewhere in the file and in the flash, with other bytes.
Bytes Program(std::size_t textSize, uint8_t seed, uint32_t entry) {
  testsupport::ElfImage image;
  image.entry = entry;
  const uint32_t rodata = 0x80000100 + static_cast<uint32_t>(textSize);
  image.sections = {
      {".text", elf::SHT_PROGBITS, elf::SHF_ALLOC | elf::SHF_EXECINSTR, 0x80000100, Pattern(textSize, seed), 0, 0, 4},
      {".rodata", elf::SHT_PROGBITS, elf::SHF_ALLOC, rodata, Pattern(32, seed + 1), 0, 0, 4},
      {".sqi", elf::SHT_PROGBITS, elf::SHF_ALLOC, kSqi, Pattern(0x300, seed + 2), 0, 0, 4},
      {".data", elf::SHT_PROGBITS, elf::SHF_ALLOC | elf::SHF_WRITE, 0x90000000, Pattern(16, seed + 3), 0, 0, 4},
  };
  testsupport::ElfSegment code;
  code.flags = elf::PF_R | elf::PF_X;
  code.vaddr = 0x80000100;
  code.first_section = 1;
  code.last_section = 2;
  testsupport::ElfSegment sqi;
  sqi.vaddr = kSqi;
  sqi.first_section = sqi.last_section = 3;
  testsupport::ElfSegment data;
  data.flags = elf::PF_R | elf::PF_W;
  data.vaddr = 0x90000000;
  data.first_section = data.last_section = 4;
  image.segments = {code, sqi, data};
  return testsupport::build_elf(image).bytes;
}

// A burn-data file of one record, for the merge.
Bytes BurnData(uint32_t entry, uint32_t address, const Bytes& data) {
  Bytes bytes;
  (void)formatted_dat::put_header(bytes, entry, {});
  (void)formatted_dat::put_record(bytes, address, data);
  formatted_dat::put_terminator(bytes);
  return bytes;
}

// What a call gave: its code and what it made (an image, a list, the flash it burnt, a copy);
// nothing made is empty.
struct Outcome {
  int code = 0;
  Bytes made;
  bool operator==(const Outcome&) const = default;
};

// The simulated bench of one call: a host folder with the flash loaders and the chip list, the
// JTAG probe with the ARC target, and the chip's update mode on the same target.
class Bench {
 public:
  Bench() {
    host_ = fs::temp_directory_path() / ("one-version-" + std::to_string(getpid()));
    fs::remove_all(host_);
    fs::create_directories(host_ / "prog");
    fs::create_directories(host_ / "log");
    platform::set_host_folder(host_.string() + "/");
    setenv("TOOLKIT_LOG_DIR", (host_ / "log").c_str(), 1);
    tctest::CopyLoaders(host_);
    const char* source = std::getenv("TOOLKIT_SOURCE_DIR");
    if (source) fs::copy_file(fs::path(source) / "targetctl" / "ChipConfig.xml", host_ / "ChipConfig.xml");
    arc_->target().memory().turn_flash_journal_on();
    probe_->attach_usb(bus_, tctest::kProbePath);
    chip_->attach_usb(bus_, kChipPath);
  }
  ~Bench() {
    CloseDevice(0);
    tc::Unload();
    unsetenv("TOOLKIT_LOG_DIR");
    platform::set_host_folder("");
    fs::remove_all(host_);
  }
  Bench(const Bench&) = delete;
  Bench& operator=(const Bench&) = delete;

  fs::path host() const { return host_; }
  testsupport::RecordingPrompt& prompt() { return prompt_; }
  std::string program() const { return (host_ / "prog" / "app.elf").string(); }
  // The internal flash when anything was written into it, else nothing.
  Bytes Flash() {
    if (arc_->target().memory().flash_journal().empty()) return {};
    return tctest::TargetBytes(*arc_, kFlash, kFlashSize);
  }

 private:
  fs::path host_;
  testsupport::RecordingPrompt prompt_;
  devices::SimBus bus_;
  devices::ScopedBackend scoped_bus_{bus_};
  std::shared_ptr<simarc::ArcProbeTarget> arc_ = std::make_shared<simarc::ArcProbeTarget>();
  std::shared_ptr<sim::JtagProbe> probe_ = std::make_shared<sim::JtagProbe>(arc_);
  std::shared_ptr<simarc::IspChip> chip_ = std::make_shared<simarc::IspChip>(arc_->target(), arc_);
};

// Starts the watch of the program at the moment the call's openings begin: the preparations
// before it (a project opened, a selection saved) are no openings of the call.
using Arm = std::function<void()>;

struct Export {
  const char* call;
  int openings;  // openings of the program per call before this change
  int failure;   // the code of a call that refuses a program it cannot take whole
  std::function<Outcome(Bench& bench, const Arm& arm)> run;
  int openings_now = 0;  // when nonzero: the call still opens the program this many times
};

char* Text(std::string& s) { return s.data(); }

std::vector<_NameSections> BurnList(std::string path) {
  uint32_t count = 0;
  if (GetSectionlist(Text(path), nullptr, &count, 0) != 0) return {};
  std::vector<_NameSections> records(count);
  if (GetSectionlist(Text(path), records.data(), &count, 0) != 0) return {};
  records.resize(count);
  return records;
}

Bytes RecordBytes(const std::vector<_NameSections>& records) {
  const auto* p = reinterpret_cast<const uint8_t*>(records.data());
  return Bytes(p, p + records.size() * sizeof(_NameSections));
}

Outcome ImageOutcome(int code, const fs::path& image) { return {code, code == 0 ? FileBytes(image) : Bytes{}}; }

// The two images of the host folder, one after the other.
Outcome SplitImages(int code, Bench& bench) {
  Bytes made = FileBytes(bench.host() / "B_ElfData.dat");
  const Bytes sqi = FileBytes(bench.host() / "B_SQIData.dat");
  made.insert(made.end(), sqi.begin(), sqi.end());
  return {code, made};
}

// The debugger's download of the program's phase: the project opened and connected first.
Outcome Download(Bench& bench, const Arm& arm, bool selected) {
  std::string path = bench.program();
  if (selected) {
    std::vector<_NameSections> records = BurnList(path);
    for (_NameSections& r : records) r.valid = std::strcmp(r.name, ".rodata") != 0;
    EXPECT_EQ(IDE_SaveSectionsSelInfo(Text(path), records.data(), static_cast<uint32_t>(records.size()), 1), 0u);
  }
  int prj = 0, dbg = 0;
  OpenProject(Text(path), &prj);  // a program without debug information is opened all the same
  EXPECT_NE(prj, 0);
  EXPECT_EQ(ConnectDebug(0, prj, &dbg, 600), 0u);
  tc::SharedProject project = tc::FindProject(prj);
  CDebugger* debugger = tc::Reg().debuggers.at(dbg).get();
  debugger->m_usbProbe.nType = 600;
  arm();
  bool done = false;
  try {
    done = project->xDownloadCodeBySegment(&CDebugger::DownloadCode, nullptr, debugger, 600);
  } catch (const CBaseException&) {
    done = false;
  }
  return {done ? 0 : 1, done ? bench.Flash() : Bytes{}};
}

// ElfView's list and export of the ticked sections, in its normal or its burnable listing.
Outcome ElfViewExport(Bench& bench, const Arm& arm, int listMode) {
  const fs::path folder = bench.host() / "elfview";
  fs::create_directories(folder);
  tctest::WriteFileBytes(folder / "ChipConfig.xml",
                         [] {
                           const std::string xml =
                               "<?xml version=\"1.0\"?>\n<Root><ChipClassifyList><A Describe=\"QV12 (512K)\" "
                               "FlashAddrBase=\"80000000\"/></ChipClassifyList></Root>\n";
                           return Bytes(xml.begin(), xml.end());
                         }());
  testsupport::RecordingPrompt& prompt = bench.prompt();
  elfview::ElfViewController view(folder.string() + "/");
  view.init();
  view.set_list_mode(listMode);
  arm();
  prompt.answer_open(bench.program());
  view.browse();
  const fs::path out = bench.host() / "view.dat";
  prompt.answer_save(out.string());
  view.export_burn_file();
  const std::vector<testsupport::Shown> shown = prompt.shown();
  const bool exported = !shown.empty() && shown.back().caption == "操作成功";
  return {exported ? 0 : 1, FileBytes(out)};
}

// Flasher's burn of the selected sections: the form lists the file, then Start burns it.
Outcome FlasherBurn(Bench& bench, const Arm& arm) {
  flasher::TargetCtlDll dll;
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<std::function<void()>> posted;
  std::vector<std::string> boxes;
  const fs::path folder = bench.host() / "flasher";
  fs::create_directories(folder);
  tctest::WriteFileBytes(folder / "Flasher.ini", [] {
    const std::string ini = "[Flasher]\nBurnMode=1\nRunMode=0\nElfPath=\nChipIndex=0\n";
    return Bytes(ini.begin(), ini.end());
  }());
  flasher::TFrmFlasher form(dll, folder.string() + "/",
                            flasher::FormView{[] {}, [&](flasher::BoxKind, const std::string& text) { boxes.push_back(text); },
                                              [&](std::function<void()> fn) {
                                                std::lock_guard lock(mutex);
                                                posted.push_back(std::move(fn));
                                                cv.notify_all();
                                              }});
  arm();
  form.Create({bench.program()});
  form.Start();
  if (form.burning()) {
    std::function<void()> report;
    {
      std::unique_lock lock(mutex);
      EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return !posted.empty(); }));
      if (!posted.empty()) report = std::move(posted.front());
    }
    if (report) report();
  }
  return {boxes.empty() ? 0 : 1, boxes.empty() ? bench.Flash() : Bytes{}};
}

// SqiWriter's merge of the burn-data file at the program's path: added (its kind and entry read),
// then merged.
Outcome Merge(Bench& bench, const Arm& arm) {
  const std::string path = bench.program();
  sqiwriter::MergeModel model([&](const std::string&, const std::string&) -> std::optional<sqiwriter::AddedFile> {
    return sqiwriter::AddedFile{"", path, sqiwriter::read_dat_kind(path)};
  });
  const fs::path out = bench.host() / "merged.dat";
  model.set_output(out.string());
  arm();
  model.add();
  const bool merged = model.merge();
  return {merged ? 0 : 1, FileBytes(out)};
}

// The code and data sizes a size call gives of the program.
Outcome CodeSizes(uint32_t (*call)(char*, uint32_t*, uint32_t*), std::string& path) {
  uint32_t sizes[2] = {};
  const int code = static_cast<int>(call(Text(path), &sizes[0], &sizes[1]));
  const auto* p = reinterpret_cast<const uint8_t*>(sizes);
  return {code, code == 0 ? Bytes(p, p + sizeof sizes) : Bytes{}};
}

std::vector<Export> Exports() {
  const auto image = [](auto call) {
    return [call](Bench& bench, const Arm& arm) {
      arm();
      std::string path = bench.program();
      return call(bench, path);
    };
  };
  return {
      {"Pz_GetBurnSecLs", 1, 0, image([](Bench&, std::string& path) {
         std::vector<_NameSections> records(16);
         unsigned count = 16;
         const int code = Pz_GetBurnSecLs(path.c_str(), records.data(), &count, kFlash);
         records.resize(count);
         return Outcome{code, RecordBytes(records)};
       }),
       1},
      {"Pz_GetEntry", 1, 0, image([](Bench&, std::string& path) {
         const unsigned entry = Pz_GetEntry(path.c_str());
         return Outcome{0, Bytes{static_cast<uint8_t>(entry), static_cast<uint8_t>(entry >> 8)}};
       }),
       1},
      {"Pz_GetBurnSecLs, then Pz_ExportDAT of its records", 3, 48, image([](Bench& bench, std::string& path) {
         std::vector<_NameSections> records(16);
         unsigned count = 16;
         EXPECT_EQ(Pz_GetBurnSecLs(path.c_str(), records.data(), &count, kFlash), 0);
         const fs::path out = bench.host() / "pz.dat";
         const int code = Pz_ExportDAT(path.c_str(), records.data(), count, nullptr, 0, out.c_str(), 3, nullptr);
         return ImageOutcome(code, out);
       }),
       2},
      {"CQmElfMngr: Qm_LoadELF, Qm_GetAllSections, Qm_ExportDAT", 2, 35, image([](Bench& bench, std::string& path) {
         CQmElfMngr loader;
         EXPECT_EQ(loader.Qm_LoadELF(path.c_str()), elfexport::kOk);
         unsigned count = 0;
         EXPECT_EQ(loader.Qm_GetAllSections(nullptr, &count, 1), elfexport::kOk);
         std::vector<_NameSections> records(count);
         EXPECT_EQ(loader.Qm_GetAllSections(records.data(), &count, 1), elfexport::kOk);
         const fs::path out = bench.host() / "member.dat";
         const int code = static_cast<int>(loader.Qm_ExportDAT(records.data(), count, nullptr, 0, out.c_str(), 3, nullptr));
         return ImageOutcome(code, out);
       }),
       1},
      {"ElfView: list, then export", 2, 1, [](Bench& b, const Arm& arm) { return ElfViewExport(b, arm, 0); }, 2},
      {"ElfView: burnable list, then export", 4, 1, [](Bench& b, const Arm& arm) { return ElfViewExport(b, arm, 1); },
       2},
      {"GetSectionlist, both passes", 2, 0,
       image([](Bench&, std::string& path) { return Outcome{0, RecordBytes(BurnList(path))}; }), 2},
      {"IDE_ReadSectionsSelInfo", 2, 0x10004,
       [](Bench& bench, const Arm& arm) {
         std::string path = bench.program();
         std::vector<_NameSections> records = BurnList(path);
         EXPECT_EQ(IDE_SaveSectionsSelInfo(Text(path), records.data(), static_cast<uint32_t>(records.size()), 1), 0u);
         arm();
         uint32_t count = 16, value = 0;
         records.assign(16, _NameSections{});
         const int code = static_cast<int>(IDE_ReadSectionsSelInfo(Text(path), records.data(), &count, &value));
         records.resize(code == 0 ? count : 0);
         return Outcome{code, RecordBytes(records)};
       },
       1},
      {"BurnSelect of the records GetSectionlist listed", 4, 2, image([](Bench& bench, std::string& path) {
         std::vector<_NameSections> records = BurnList(path);
         const int code = BurnSelect(Text(path), records.data(), static_cast<int>(records.size()), 0, nullptr, 0, 0);
         return Outcome{code, code == 0 ? bench.Flash() : Bytes{}};
       }),
       3},
      {"Flasher: list, then burn the selected sections", 4, 1, FlasherBurn, 3},
      {"J_ARC_GetBurnBytes", 2, -3, image([](Bench& bench, std::string& path) {
         const std::string out = (bench.host() / "bytes.dat").string();
         void* image = nullptr;
         uint32_t size = 0;
         const int code = J_ARC_GetBurnBytes(Text(path), &image, &size, nullptr, 0, const_cast<char*>(out.c_str()), 0);
         Bytes made = code == 0 ? Bytes(static_cast<uint8_t*>(image), static_cast<uint8_t*>(image) + size) : Bytes{};
         J_ARC_Free(&image);
         return Outcome{code, made};
       }),
       1},
      {"J_ARC_GetBurnBytesEx", 3, 35, image([](Bench& bench, std::string& path) {
         const std::string out = (bench.host() / "bytesex.dat").string();
         void* image = nullptr;
         uint32_t size = 0;
         const int code = J_ARC_GetBurnBytesEx(Text(path), &image, &size, nullptr, 0, const_cast<char*>(out.c_str()), 6);
         Bytes made = code == 0 ? Bytes(static_cast<uint8_t*>(image), static_cast<uint8_t*>(image) + size) : Bytes{};
         J_ARC_Free(&image);
         return Outcome{code, made};
       }),
       1},
      {"J_ARC_Update", 3, 2, image([](Bench& bench, std::string& path) {
         const int code = J_ARC_Update(Text(path), nullptr, 0, 0, 6, 0, 0);
         return Outcome{code, code == 0 ? bench.Flash() : Bytes{}};
       }),
       1},
      {"J_GetBurnData418K", 3, -3, image([](Bench& bench, std::string& path) {
         return SplitImages(J_GetBurnData418K(Text(path), nullptr, nullptr, nullptr, 0), bench);
       }),
       1},
      {"J_GetBurnData418KEx", 2, -3, image([](Bench& bench, std::string& path) {
         return SplitImages(J_GetBurnData418KEx(Text(path), nullptr, nullptr, nullptr, 0), bench);
       }),
       1},
      {"J_Update418KEx", 2, -3, image([](Bench& bench, std::string& path) {
         const int code = J_Update418KEx(Text(path), nullptr, 0, 0, 0, nullptr, 0, nullptr, 0);
         return Outcome{code, code == 0 ? bench.Flash() : Bytes{}};
       }),
       1},
      {"BurnData", 2, 5, image([](Bench& bench, std::string& path) {
         const int code = static_cast<int>(::BurnData(Text(path), 600, 0));
         return Outcome{code, code == 0 ? bench.Flash() : Bytes{}};
       }),
       1},
      {"the debugger's download (Start)", 2, 1, [](Bench& b, const Arm& arm) { return Download(b, arm, false); }, 1},
      {"the debugger's download of the selected sections (Start)", 5, 1,
       [](Bench& b, const Arm& arm) { return Download(b, arm, true); }, 1},
      {"GetCodeSize", 1, 3, image([](Bench&, std::string& path) { return CodeSizes(GetCodeSize, path); }), 1},
      {"GetVeskCodeSize", 1, 3, image([](Bench&, std::string& path) { return CodeSizes(GetVeskCodeSize, path); }), 1},
      {"SymBase: a program opened as a project", 1, 1,
       [](Bench& bench, const Arm& arm) {
         arm();
         try {
           // Everything the project reads after this comes from its twin copy, not from the path.
           const CProjectMngr project(bench.program());
           return Outcome{0, FileBytes(bench.host() / "prog" / "app.Dbg")};
         } catch (const CBaseException&) {
           return Outcome{1, {}};
         }
       },
       1},
  };
}

// The two builds, at the program's path and beside it.
struct Builds {
  Bytes a, b;
};

Outcome RunAlone(const Export& e, const Bytes& program) {
  Bench bench;
  tctest::WriteFileBytes(bench.program(), program);
  return e.run(bench, [] {});
}

void ExpectOneVersion(const Export& e, const Builds& builds) {
  SCOPED_TRACE(e.call);
  const Outcome a = RunAlone(e, builds.a), b = RunAlone(e, builds.b);
  ASSERT_FALSE(a.made.empty()) << "the call makes something of a program alone";
  ASSERT_NE(a, b) << "the two builds give different results";
  for (int nth = 1; nth <= e.openings; ++nth) {
    SCOPED_TRACE(testing::Message() << "replaced at opening " << nth << " of " << e.openings);
    Bench bench;
    tctest::WriteFileBytes(bench.program(), builds.a);
    tctest::WriteFileBytes(bench.program() + ".new", builds.b);
    std::unique_ptr<testsupport::ReplaceAtOpening> replace;
    const Outcome got = e.run(bench, [&] {
      replace = std::make_unique<testsupport::ReplaceAtOpening>(bench.program(), bench.program() + ".new", nth);
    });
    ASSERT_TRUE(replace && replace->active());
    const int openings = replace->openings();
    replace.reset();
    if (nth == e.openings && e.openings_now) {
      EXPECT_EQ(openings, e.openings_now) << "openings of the call now";
    }
    if (got == a || got == b) continue;
    EXPECT_EQ(got.code, e.failure) << "neither version whole nor a failure";
    EXPECT_TRUE(got.made.empty()) << "a failed call made something";
  }
}

class OneVersion : public ::testing::TestWithParam<std::size_t> {
 protected:
  void SetUp() override {
    const testsupport::ReplaceAtOpening probe(fs::temp_directory_path(), fs::temp_directory_path(), 0);
    if (!probe.active()) GTEST_SKIP() << "needs fanotify's permission events (root)";
  }
};

TEST_P(OneVersion, AProgramRebuiltAtAnyOpeningGivesOneVersionWholeOrAFailure) {
  const Export e = Exports().at(GetParam());
  ExpectOneVersion(e, {Program(0x400, 1, 0x80000104), Program(0x440, 9, 0x80000108)});
}

INSTANTIATE_TEST_SUITE_P(EveryCall, OneVersion, ::testing::Range<std::size_t>(0, Exports().size()),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                           std::string name = Exports().at(info.param).call;
                           for (char& c : name)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return std::to_string(info.param) + "_" + name.substr(0, 40);
                         });

// SqiWriter merges burn-data files, not ELF programs: the same table with two builds of a
// burn-data file.
TEST(OneVersionMerge, ABurnDataFileRebuiltAtAnyOpeningGivesOneVersionWholeOrAFailure) {
  const testsupport::ReplaceAtOpening probe(fs::temp_directory_path(), fs::temp_directory_path(), 0);
  if (!probe.active()) GTEST_SKIP() << "needs fanotify's permission events (root)";
  const Export merge{"SqiWriter: add, then merge", 3, 1, Merge, 3};
  ExpectOneVersion(merge, {BurnData(0x80000100, 0x80000200, Pattern(100, 5)),
                           BurnData(0x80000104, 0x80000300, Pattern(120, 6))});
}

// The saved choice of sections is read in one version too: a choice saved again while it is
// read (at its first or second opening) gives the earlier choice or the later one, never the
// later names cut at the earlier count, which loses the "selected sections only" word.
TEST(OneVersionSelection, AChoiceSavedAgainWhileItIsReadGivesOneChoiceWhole) {
  const testsupport::ReplaceAtOpening probe(fs::temp_directory_path(), fs::temp_directory_path(), 0);
  if (!probe.active()) GTEST_SKIP() << "needs fanotify's permission events (root)";
  Bench bench;
  tctest::WriteFileBytes(bench.program(), Program(0x400, 1, 0x80000104));
  std::string path = bench.program();
  const std::string saved = platform::replace_extension(path, ".section");
  const std::vector<_NameSections> listed = BurnList(path);
  // The two choices: earlier, every section; later, the first left out, with another value word.
  const auto save = [&](bool later) {
    std::vector<_NameSections> records = listed;
    for (std::size_t i = 0; i < records.size(); ++i) records[i].valid = !later || i != 0;
    EXPECT_EQ(IDE_SaveSectionsSelInfo(Text(path), records.data(), static_cast<uint32_t>(records.size()), later ? 3 : 1),
              0u);
  };
  const auto read = [&] {
    uint32_t count = 16, value = 0;
    std::vector<_NameSections> records(16);
    const uint32_t code = IDE_ReadSectionsSelInfo(Text(path), records.data(), &count, &value);
    records.resize(code == 0 ? count : 0);
    Bytes made = RecordBytes(records);
    made.push_back(static_cast<uint8_t>(value));
    return Outcome{static_cast<int>(code), made};
  };
  save(true);
  const Outcome later = read();
  fs::rename(saved, saved + ".new");
  save(false);
  const Outcome earlier = read();
  ASSERT_NE(earlier, later);
  for (int nth = 1; nth <= 2; ++nth) {
    save(false);
    save(true);
    fs::rename(saved, saved + ".new");
    save(false);
    testsupport::ReplaceAtOpening replace(saved, saved + ".new", nth);
    ASSERT_TRUE(replace.active());
    const Outcome got = read();
    EXPECT_TRUE(got == earlier || got == later) << "replaced at opening " << nth << ", value " << int(got.made.back());
  }
}

}  // namespace
