// Bench state files: a new file is made whole with its header, an existing one keeps its
// contents and is shared with the file through the mapping, a second holder is refused with the
// holder named, and files the bench did not write for that memory are refused as damaged.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "bench/settings.h"
#include "bench/state_file.h"

namespace bench {
namespace {

namespace fs = std::filesystem;

// Each test starts without the bench folder; its parent is removed, so `hold` has to make the
// folder itself, and the file one test puts where the folder belongs goes away too.
class StateFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The last part, "bench", is the folder `StateFile::hold` makes; the pid keeps concurrent test
    // runs apart.
    dir_ = fs::path(::testing::TempDir()) / ("bench_state_" + std::to_string(getpid())) / "bench";
    fs::remove_all(dir_.parent_path());
  }
  void TearDown() override { fs::remove_all(dir_.parent_path()); }

  // The fill is only called for a file that is being made; an existing file keeps its bytes
  // whatever `fill` is. `size` and `fill` are captured by value because the callback is used
  // inside `hold`.
  StateFile::Result hold(uint32_t size = 16, uint8_t fill = 0xFF) {
    return StateFile::hold(dir_.string(), "mem", size, [=](uint8_t* cells) { std::fill_n(cells, size, fill); });
  }
  // Reads the whole file as raw bytes, header included, so tests can check the layout on disk
  // while the memory is held.
  std::vector<uint8_t> file_bytes() const {
    std::ifstream in(dir_ / "mem.bin", std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  fs::path dir_;
};

TEST_F(StateFileTest, ANewFileIsMadeWithItsHeaderAndKeepsWhatIsWritten) {
  {
    auto r = hold(16, 0xFF);
    // The message is streamed only on failure, to show why the hold was refused.
    ASSERT_EQ(r.outcome, StateFile::Outcome::Held) << r.message;
    EXPECT_EQ(r.file->path(), (dir_ / "mem.bin").string());
    EXPECT_EQ(r.file->size(), 16u);
    EXPECT_EQ(r.file->cells()[15], 0xFF);
    // The cells are mapped onto the file, so this write shows up in `file_bytes` at once, without
    // any release or flush.
    r.file->cells()[3] = 0x42;  // in the file as it is made
    const std::vector<uint8_t> bytes = file_bytes();
    // A 64-byte header, then the 16 content bytes: 80 in all.
    ASSERT_EQ(bytes.size(), 64u + 16u);
    const uint32_t pid = static_cast<uint32_t>(getpid());
    // Magic is 8 bytes (0..7), the name is padded with zeros to 24 bytes (8..31), the size is
    // little-endian at 32..35 and the holder's pid is little-endian at 36..39.
    const std::vector<uint8_t> header = {
        'T', 'K', 'B', 'E', 'N', 'C', 'H', '1',                       // magic
        'm', 'e', 'm', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,         // name
        0, 0, 0, 0, 0, 0, 0, 0,                                       // (name)
        16, 0, 0, 0,                                                  // contents size
        static_cast<uint8_t>(pid), static_cast<uint8_t>(pid >> 8),    // holder
        static_cast<uint8_t>(pid >> 16), static_cast<uint8_t>(pid >> 24)};
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 40), header);
    // The header is padded with zeros from byte 40 up to 64.
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 40, bytes.begin() + 64), std::vector<uint8_t>(24, 0));
    EXPECT_EQ(bytes[64 + 3], 0x42);
  }
  // Released: no holder recorded; held again, the contents are the file's, not a new fill.
  EXPECT_EQ(file_bytes()[36], 0);
  // Byte 3 keeps the 0x42 written earlier and byte 4 keeps the first fill of 0xFF, which shows the
  // 0x00 fill was never run.
  auto again = hold(16, 0x00);
  ASSERT_EQ(again.outcome, StateFile::Outcome::Held) << again.message;
  EXPECT_EQ(again.file->cells()[3], 0x42);
  EXPECT_EQ(again.file->cells()[4], 0xFF);
  // No temporary file is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

// The refusal holds even inside one process, so the lock is not granted again to a process that
// already holds it.
TEST_F(StateFileTest, ASecondHolderIsRefusedAndToldWhoHoldsIt) {
  auto first = hold();
  ASSERT_EQ(first.outcome, StateFile::Outcome::Held);
  auto second = hold();
  EXPECT_EQ(second.outcome, StateFile::Outcome::HeldElsewhere);
  EXPECT_EQ(second.file, nullptr);
  // The holder is named by pid and by its program name, and this test reads that name the way the
  // message is expected to carry it.
  std::ifstream comm("/proc/self/comm");
  std::string program;
  std::getline(comm, program);
  EXPECT_EQ(second.message,
            (dir_ / "mem.bin").string() + " is held by process " + std::to_string(getpid()) + " (" + program + ")");
  // The refused open did not take the first holder's lock away.
  EXPECT_EQ(hold().outcome, StateFile::Outcome::HeldElsewhere);
  // Releasing the first holder clears its lock, and the next hold succeeds.
  first.file.reset();
  EXPECT_EQ(hold().outcome, StateFile::Outcome::Held);
}

// Resetting a bench must not take the files of a program that holds them (it would go on with
// memory no other process sees, and its work would be lost).
TEST_F(StateFileTest, RemovingAHeldFileIsRefusedWithItsHolderNamed) {
  // A missing file counts as removed, and an empty string means success.
  EXPECT_EQ(StateFile::remove(dir_.string(), "mem"), "") << "a file that is not there";
  auto held = hold();
  ASSERT_EQ(held.outcome, StateFile::Outcome::Held);
  std::ifstream comm("/proc/self/comm");
  std::string program;
  std::getline(comm, program);
  EXPECT_EQ(StateFile::remove(dir_.string(), "mem"),
            (dir_ / "mem.bin").string() + " is held by process " + std::to_string(getpid()) + " (" + program + ")");
  EXPECT_TRUE(fs::exists(dir_ / "mem.bin"));
  // The refused removal left the holder's lock in place, as well as the file.
  EXPECT_EQ(hold().outcome, StateFile::Outcome::HeldElsewhere) << "the holder keeps its lock";

  // This write is discarded by the removal, so the new file holds the fill again.
  held.file->cells()[0] = 0x42;
  held.file.reset();
  EXPECT_EQ(StateFile::remove(dir_.string(), "mem"), "");
  EXPECT_FALSE(fs::exists(dir_ / "mem.bin"));
  auto fresh = hold(16, 0xFF);
  ASSERT_EQ(fresh.outcome, StateFile::Outcome::Held);
  EXPECT_EQ(fresh.file->cells()[0], 0xFF) << "a new file after the removal";
}

TEST_F(StateFileTest, FilesTheBenchDidNotWriteForThisMemoryAreDamaged) {
  // Every damage message ends with this hint for resetting the bench.
  const std::string reset = "; delete the folder " + dir_.string() + " to reset the bench";
  // For each case the folder is cleared, a good file is made and released, its bytes are changed,
  // and they are written back in place before the hold is tried again.
  const auto damage = [&](const std::function<void(std::vector<uint8_t>&)>& change) {
    fs::remove_all(dir_);
    // The returned Result is a temporary, so the file is released at the end of this statement,
    // before it is rewritten.
    hold();  // made and released
    std::vector<uint8_t> bytes = file_bytes();
    change(bytes);
    std::ofstream(dir_ / "mem.bin", std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return hold();
  };
  const std::string path = (dir_ / "mem.bin").string();
  const struct {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> change;
    std::string message;
  } cases[] = {
      {"cut short", [](auto& b) { b.resize(70); }, path + " is damaged (70 bytes where 80 belong)" + reset},
      {"grown", [](auto& b) { b.push_back(0); }, path + " is damaged (81 bytes where 80 belong)" + reset},
      {"empty", [](auto& b) { b.clear(); }, path + " is damaged (0 bytes where 80 belong)" + reset},
      {"magic", [](auto& b) { b[7] = '2'; }, path + " is damaged (its header is not the bench's)" + reset},
      {"name", [](auto& b) { b[8] = 'n'; }, path + " is damaged (its header is not the bench's)" + reset},
      {"size", [](auto& b) { b[32] = 17; }, path + " is damaged (its header is not the bench's)" + reset},
  };
  for (const auto& c : cases) {
    const auto r = damage(c.change);
    EXPECT_EQ(r.outcome, StateFile::Outcome::Damaged) << c.what;
    EXPECT_EQ(r.message, c.message) << c.what;
    EXPECT_EQ(r.file, nullptr);
  }
  // A file of another memory's size is damaged for this one too.
  fs::remove_all(dir_);
  hold(16);
  EXPECT_EQ(hold(32).outcome, StateFile::Outcome::Damaged);
}

TEST_F(StateFileTest, AFolderThatCannotBeMadeFails) {
  // A regular file at the folder's own path makes creating the folder fail, which gives the Failed
  // outcome rather than Damaged.
  fs::create_directories(dir_.parent_path());
  std::ofstream(dir_) << "a file where the folder belongs";
  const auto r = hold();
  EXPECT_EQ(r.outcome, StateFile::Outcome::Failed);
  // rfind at position 0 tests for a prefix; the rest of the message is the system's reason.
  EXPECT_EQ(r.message.rfind("cannot make the bench folder " + dir_.string() + ": ", 0), 0u) << r.message;
}

// The settings read from an environment that holds just `env`.
Settings settings_from(const std::map<std::string, std::string>& env) {
  // Stands in for getenv: names not in the map give nullptr. The returned pointers stay valid
  // because `env` outlives the call.
  return read_settings([&env](const char* name) -> const char* {
    const auto it = env.find(name);
    return it == env.end() ? nullptr : it->second.c_str();
  });
}

TEST(Settings, FromTheEnvironmentWithDefaultsAndRefusals) {
  const Settings plain = settings_from({{"HOME", "/home/u"}});
  // With no other settings the folder is HOME/.cache/toolkit/bench; XDG_CACHE_HOME replaces
  // HOME/.cache, and TOOLKIT_BENCH_DIR is used as it stands.
  EXPECT_EQ(plain.folder, "/home/u/.cache/toolkit/bench");
  EXPECT_EQ(plain.probe, ProbeVia::Usb);
  EXPECT_EQ(plain.blank_module, false);
  EXPECT_TRUE(plain.schedule.empty());
  EXPECT_TRUE(plain.problems.empty());
  EXPECT_EQ(settings_from({{"HOME", "/home/u"}, {"XDG_CACHE_HOME", "/c"}}).folder, "/c/toolkit/bench");
  EXPECT_EQ(settings_from({{"HOME", "/home/u"}, {"TOOLKIT_BENCH_DIR", "/b"}}).folder, "/b");

  const Settings chosen = settings_from({{"TOOLKIT_BENCH_PROBE", "scsi"}, {"TOOLKIT_BENCH_MODULE", "blank"}});
  EXPECT_EQ(chosen.probe, ProbeVia::Scsi);
  EXPECT_EQ(chosen.blank_module, true);
  EXPECT_EQ(settings_from({{"TOOLKIT_BENCH_PROBE", "usb"}, {"TOOLKIT_BENCH_MODULE", "calibrated"}}).problems.size(),
            0u);

  // Values are case-sensitive, so "SCSI" is refused. A refused setting leaves its optional empty
  // and adds one problem, and problems keep the order probe, then module.
  const Settings bad = settings_from({{"TOOLKIT_BENCH_PROBE", "SCSI"}, {"TOOLKIT_BENCH_MODULE", "empty"}});
  EXPECT_FALSE(bad.probe.has_value());
  EXPECT_FALSE(bad.blank_module.has_value());
  EXPECT_EQ(bad.problems, (std::vector<std::string>{
                              "TOOLKIT_BENCH_PROBE=\"SCSI\" is neither \"usb\" nor \"scsi\": the JTAG probe is left "
                              "unplugged",
                              "TOOLKIT_BENCH_MODULE=\"empty\" is neither \"calibrated\" nor \"blank\": the "
                              "fingerprint module is left unplugged"}));

  // If TOOLKIT_BENCH_USB0 is unset, the module comes first.
  EXPECT_EQ(plain.first_usb, FirstUsb::Module);
  EXPECT_EQ(settings_from({{"TOOLKIT_BENCH_USB0", "module"}}).first_usb, FirstUsb::Module);
  EXPECT_EQ(settings_from({{"TOOLKIT_BENCH_USB0", "arc"}}).first_usb, FirstUsb::Arc);
  const Settings bad_usb0 = settings_from({{"TOOLKIT_BENCH_USB0", "isp"}});
  EXPECT_FALSE(bad_usb0.first_usb.has_value());
  EXPECT_EQ(bad_usb0.problems, (std::vector<std::string>{"TOOLKIT_BENCH_USB0=\"isp\" is neither \"module\" nor "
                                                         "\"arc\": the ARC chip's update mode is left unplugged"}));
}

TEST(Settings, TheSecurityKeyAndTheChipsBootOpens) {
  const Settings plain = settings_from({});
  // If nothing is set, the key is plugged and both boot-open counts are 0.
  EXPECT_TRUE(plain.key);
  EXPECT_EQ(plain.carrier_boot_opens, 0u);
  EXPECT_EQ(plain.update_boot_opens, 0u);

  const Settings chosen = settings_from({{"TOOLKIT_BENCH_KEY", "unplugged"},
                                {"TOOLKIT_BENCH_CARRIER_OPENS", "8"},
                                {"TOOLKIT_BENCH_UPDATE_OPENS", "1000"}});
  EXPECT_FALSE(chosen.key);
  EXPECT_EQ(chosen.carrier_boot_opens, 8u);
  EXPECT_EQ(chosen.update_boot_opens, 1000u);
  EXPECT_TRUE(chosen.problems.empty());
  EXPECT_TRUE(settings_from({{"TOOLKIT_BENCH_KEY", "plugged"}}).key);

  // Counts must be whole numbers from 0 to 1000: values out of range, signed, with trailing text
  // or too large to parse are all refused.
  const struct {
    const char* name;
    const char* value;
    const char* problem;
  } refused[] = {
      {"TOOLKIT_BENCH_KEY", "yes",
       "TOOLKIT_BENCH_KEY=\"yes\" is neither \"plugged\" nor \"unplugged\": the security key is left unplugged"},
      {"TOOLKIT_BENCH_CARRIER_OPENS", "1001",
       "TOOLKIT_BENCH_CARRIER_OPENS=\"1001\" is not a count from 0 to 1000: the ARC chip's drive answers at once"},
      {"TOOLKIT_BENCH_CARRIER_OPENS", "-1",
       "TOOLKIT_BENCH_CARRIER_OPENS=\"-1\" is not a count from 0 to 1000: the ARC chip's drive answers at once"},
      {"TOOLKIT_BENCH_UPDATE_OPENS", "5x",
       "TOOLKIT_BENCH_UPDATE_OPENS=\"5x\" is not a count from 0 to 1000: the ARC chip's update mode answers at "
       "once"},
      {"TOOLKIT_BENCH_UPDATE_OPENS", "99999999999999999999",
       "TOOLKIT_BENCH_UPDATE_OPENS=\"99999999999999999999\" is not a count from 0 to 1000: the ARC chip's update "
       "mode answers at once"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.value);
    const Settings s = settings_from({{c.name, c.value}});
    // A refused count keeps the key plugged and leaves both counts at 0, so each entry changes
    // exactly one thing.
    EXPECT_EQ(s.key, std::string(c.name) != "TOOLKIT_BENCH_KEY") << "only a refused key setting unplugs the key";
    EXPECT_EQ(s.carrier_boot_opens, 0u);
    EXPECT_EQ(s.update_boot_opens, 0u);
    EXPECT_EQ(s.problems, std::vector<std::string>{c.problem});
  }
}

TEST(Settings, TheScheduleFile) {
  const fs::path dir = fs::path(::testing::TempDir()) / ("bench_schedule_" + std::to_string(getpid()));
  fs::create_directories(dir);
  // A scene with one number fills only the last field, so "empty 1" becomes {Empty, 0, 0, 1};
  // "glue" becomes GlueBlock.
  std::ofstream(dir / "good.txt") << "empty 1\nglue 1\nfinger 2 16 3\n";
  std::ofstream(dir / "bad.txt") << "empty 1\nthumb 1 1 1\n";
  const auto with = [](const fs::path& file) {
    const std::string path = file.string();
    // `path` is captured by value, so the pointer it returns stays valid for as long as
    // read_settings uses it.
    return read_settings([path](const char* name) -> const char* {
      return std::string(name) == "TOOLKIT_BENCH_SCHEDULE" ? path.c_str() : nullptr;
    });
  };
  using Kind = fingers::Scene::Kind;
  EXPECT_EQ(with(dir / "good.txt").schedule,
            (std::vector<fingers::Scene>{{Kind::Empty, 0, 0, 1}, {Kind::GlueBlock, 0, 0, 1}, {Kind::Finger, 2, 16, 3}}));
  const Settings bad = with(dir / "bad.txt");
  // One bad line throws away the whole schedule, the good first line included; the problem names
  // the 1-based line.
  EXPECT_TRUE(bad.schedule.empty());
  EXPECT_EQ(bad.problems, std::vector<std::string>{"the schedule file " + (dir / "bad.txt").string() +
                                                   ", line 2: \"thumb\" is not a scene (empty, glue or finger): the "
                                                   "sensor stays empty"});
  // A schedule that cannot be read is said, whether the name is missing or names a folder (which
  // opens, but reads nothing).
  fs::create_directories(dir / "folder");
  for (const char* unreadable : {"none.txt", "folder"}) {
    SCOPED_TRACE(unreadable);
    const Settings s = with(dir / unreadable);
    EXPECT_TRUE(s.schedule.empty());
    EXPECT_EQ(s.problems, std::vector<std::string>{"the schedule file " + (dir / unreadable).string() +
                                                   " cannot be read: the sensor stays empty"});
  }
  // This directory is not the fixture's, so the test removes it itself.
  fs::remove_all(dir);
}

}  // namespace
}  // namespace bench
