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
#include "rebuild_bench.h"
#include "elfview_controller.h"
#include "flash_bench.h"
#include "flasher/uFlasher.h"
#include "formatted_dat.h"
#include "platform/paths.h"
#include "qm_elf_mngr.h"
#include "recording_prompt.h"
#include "replace_at_opening.h"
#include "sqiwriter/merge.h"
#include "symbase/BaseException.h"
#include "symbase/ProjectMngr.h"
#include "targetctl/TargetCtl.h"

namespace {

namespace fs = std::filesystem;
using namespace oneversion;

// What a call gave: its code and what it made (an image, a list, the flash it burnt, a copy);
// nothing made is empty.
struct Outcome {
  int code = 0;
  Bytes made;
  bool operator==(const Outcome&) const = default;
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
  bool sdram = false;    // the earlier build has a section in SDRAM, the later one none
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

// The debugger's download of the program for a chip series, in its phases (series 3008: the
// flash loader, the SDRAM set-up for a program with SDRAM sections, the flash loader again, the
// program): the project opened and connected first. What it made: the flash, then the SDRAM's
// set-up and contents.
Outcome Download(Bench& bench, const Arm& arm, bool selected, uint32_t series) {
  std::string path = bench.program();
  if (selected) {
    std::vector<_NameSections> records = BurnList(path);
    for (_NameSections& r : records) r.valid = std::strcmp(r.name, ".rodata") != 0;
    EXPECT_EQ(IDE_SaveSectionsSelInfo(Text(path), records.data(), static_cast<uint32_t>(records.size()), 1), 0u);
  }
  int prj = 0, dbg = 0;
  OpenProject(Text(path), &prj);  // a program without debug information is opened all the same
  EXPECT_NE(prj, 0);
  EXPECT_EQ(ConnectDebug(0, prj, &dbg, static_cast<int>(series)), 0u);
  tc::SharedProject project = tc::FindProject(prj);
  CDebugger* debugger = tc::Reg().debuggers.at(dbg).get();
  debugger->m_usbProbe.nType = series;
  arm();
  bool done = false;
  try {
    done = project->xDownloadCodeBySegment(&CDebugger::DownloadCode, nullptr, debugger, series);
  } catch (const CBaseException&) {
    done = false;
  }
  if (!done) return {1, {}};
  Bytes made = bench.Flash();
  const Bytes sdram = bench.Sdram();
  made.insert(made.end(), sdram.begin(), sdram.end());
  return {0, made};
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

// SqiWriter's merge of the burn-data file at the program's path: added to the list (its kind and
// entry read), then merged; `arm` between the two.
Outcome Merge(Bench& bench, const Arm& arm) {
  const std::string path = bench.program();
  sqiwriter::MergeModel model([&](const std::string&, const std::string&) -> std::optional<sqiwriter::AddedFile> {
    return sqiwriter::AddedFile{"", path, sqiwriter::read_dat_kind(path)};
  });
  const fs::path out = bench.host() / "merged.dat";
  model.set_output(out.string());
  model.add();
  arm();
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
      {"the debugger's download (Start)", 2, 1, [](Bench& b, const Arm& arm) { return Download(b, arm, false, 600); },
       1},
      {"the debugger's download of the selected sections (Start)", 5, 1,
       [](Bench& b, const Arm& arm) { return Download(b, arm, true, 600); }, 1},
      // Series 3008 asks the program for SDRAM sections in its SDRAM phase and writes it in its
      // program phase: the SDRAM set-up is run for the version that is written, or not at all.
      {"series 3008: the debugger's download (Start)", 2, 1,
       [](Bench& b, const Arm& arm) { return Download(b, arm, false, 3008); }, 1, true},
      {"series 3008: the debugger's download of the selected sections", 2, 1,
       [](Bench& b, const Arm& arm) { return Download(b, arm, true, 3008); }, 1, true},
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
  ExpectOneVersion(e, {Program(0x400, 1, 0x80000104, e.sdram), Program(0x440, 9, 0x80000108)});
}

INSTANTIATE_TEST_SUITE_P(EveryCall, OneVersion, ::testing::Range<std::size_t>(0, Exports().size()),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                           std::string name = Exports().at(info.param).call;
                           for (char& c : name)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return std::to_string(info.param) + "_" + name.substr(0, 40);
                         });

// SqiWriter merges burn-data files, not ELF programs: two builds of one burn-data file (the same
// entry, other records), and the merge of the list it was added to.
const Export kMerge{"SqiWriter: the merge of an added file", 1, 1, Merge, 1};
const Builds kBurnDataBuilds{BurnDataFile(0x80000100, 0x80000200, Pattern(100, 5)),
                             BurnDataFile(0x80000100, 0x80000300, Pattern(120, 6))};

// Another build renamed over the file while the merge reads it: one version whole, or a refusal.
TEST(OneVersionMerge, ABurnDataFileRebuiltAsTheMergeReadsItGivesOneVersionWholeOrAFailure) {
  const testsupport::ReplaceAtOpening probe(fs::temp_directory_path(), fs::temp_directory_path(), 0);
  if (!probe.active()) GTEST_SKIP() << "needs fanotify's permission events (root)";
  ExpectOneVersion(kMerge, kBurnDataBuilds);
}

// Another build renamed over the file after it was added (a rebuild while the list is open): the
// merge takes that build whole, as it takes it alone.
TEST(OneVersionMerge, ABurnDataFileRebuiltAfterItWasAddedIsMergedAsItIsNow) {
  const Outcome alone = RunAlone(kMerge, kBurnDataBuilds.b);
  ASSERT_EQ(alone.code, 0);
  Bench bench;
  tctest::WriteFileBytes(bench.program(), kBurnDataBuilds.a);
  tctest::WriteFileBytes(bench.program() + ".new", kBurnDataBuilds.b);
  const Outcome got = Merge(bench, [&] { fs::rename(bench.program() + ".new", bench.program()); });
  EXPECT_EQ(got, alone);
  const std::vector<testsupport::Shown> shown = bench.prompt().shown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].text.rfind("Success!", 0), 0u) << shown[0];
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
