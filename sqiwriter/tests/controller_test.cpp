// SqiWriter's controller against scripted device calls in virtual time: the two burns with every
// log line and call, the retries and their power-cycle prompts, the download-flag results, the
// settings file, the enabling rules, the erase command and its fallback, and what is refused
// while a burn runs.
#include "sqiwriter/controller.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "fakes.h"
#include "sqiwriter/texts.h"

namespace sqiwriter {
namespace {

using namespace sqiwriter::test;
using Lines = std::vector<std::string>;
using platform::Buttons;
using platform::Icon;

// The box expected once after every successful burn. Its text ends in a tab, and the on_show hook
// in SetUp records it as "box " plus that text, so call lists must carry the tab too.
const Shown kDoneBox{"操作成功!\t", "信息提示", Buttons::Ok, Icon::Exclamation};
// The power-cycle prompt of the key's retry loop. It differs from kChipPrompt only by one more
// blank line, so each retry test can count its own prompt and not the other's.
const Shown kKeyPrompt{"【错误】\r\n多次尝试打开设备均失败!\r\n注意：请设备重新上下电后按【确定】!!!", "信息提示", Buttons::Ok,
                       Icon::Exclamation};
const Shown kChipPrompt{"【错误】\r\n多次尝试打开设备均失败!\r\n\r\n注意：请设备重新上下电后按【确定】!!!", "信息提示",
                        Buttons::Ok, Icon::Exclamation};

// Each test gets a virtual clock, three temporary folders, a recording prompt and the FakeDevices
// instance reset to that clock. Members are built in declaration order, so the clock exists before
// scoped and dev take it.
class ControllerTest : public ::testing::Test {
 protected:
  platform::VirtualClock clock;
  platform::ScopedClock scoped{clock};
  Folder program, work, files;
  RecordingPrompt prompt;
  // Table-driven cases reset the fakes again for each row and check through the reference that
  // reset returns, kept as d.
  FakeDevices& dev = FakeDevices::reset(clock);
  // Held by pointer so make() can build a fresh controller several times in one test. Each one
  // reads the settings file as it is at that moment, and reassigning destroys the previous one.
  std::unique_ptr<Controller> c;
  // Taken inside both event handlers, which record what the controller sends to its view; the
  // tests read shown_lines only after join().
  std::mutex mutex;
  Lines shown_lines;  // the lines as the log event sent them
  // Counts the log-cleared events. EveryRunStartsItsLogAtZero expects exactly one per burn.
  int cleared = 0;

  // The three images are given distinct record addresses and pattern arguments, so comparing the
  // bytes in updates and sqi_writes catches an image sent to the wrong flash.
  const Bytes inner = image_of(0x80000100, {{0xF0001000, 7, 1}}, {{0x80000100, pattern(64, 1)}});
  const Bytes outer = image_of(0, {}, {{0x88000000, pattern(300, 2)}, {0x88010000, pattern(20, 3)}});
  const Bytes carrier = image_of(0x80000000, {}, {{0x80000000, pattern(40, 4)}});
  std::string inner_path, outer_path;

  // The chosen images go to files/ and the carrier to work/WriteSQI.dat, where mode 0 loads it.
  // The hook notes every box in the device-call record, so prompts show up in order among the
  // calls.
  void SetUp() override {
    inner_path = files.file("inner.dat");
    outer_path = files.file("outer.dat");
    write_file(inner_path, inner);
    write_file(outer_path, outer);
    write_file(work.file("WriteSQI.dat"), carrier);
    // The script of the moment: cases reset it.
    prompt.on_show([](const Shown& s) { FakeDevices::get().note("box " + s.text); });
  }
  // Joins a burn that is still running, so its thread never outlives the clock, folders and fakes
  // it uses.
  void TearDown() override {
    if (c) c->join();
  }

  std::string ini() const { return program.file("SqiWriter.ini"); }
  // Writes the five keys in the order the controller saves them. An empty path writes an empty
  // value, which the cases below treat as no file chosen.
  void settings(int mode, const std::string& in, const std::string& out, int in_check, int out_check) {
    write_text(ini(), "[SqiWriter_Setting]\nBurnMode=" + std::to_string(mode) + "\nInnerFlash=" + in +
                          "\nOuterFlash=" + out + "\nInnerCheck=" + std::to_string(in_check) +
                          "\nOuterCheck=" + std::to_string(out_check) + "\n");
  }
  // The third event is left empty. init() reads the settings file, so settings() has to run before
  // make() for a case to take effect.
  void make() {
    c = std::make_unique<Controller>(FakeDevices::calls_table(), program.path().string(), work.path().string(),
                                     Controller::Events{[this](const std::string& line) {
                                                          std::lock_guard<std::mutex> lock(mutex);
                                                          shown_lines.push_back(line);
                                                        },
                                                        [this] {
                                                          std::lock_guard<std::mutex> lock(mutex);
                                                          shown_lines.clear();
                                                          ++cleared;
                                                        },
                                                        {}});
    c->init();
  }
  // Starts a burn and waits for its end; false when none started.
  bool burn() {
    // join() is reached even when the start was refused, so a refused start returns false without
    // leaving anything running.
    const bool started = c->start_burn();
    c->join();
    return started;
  }
  // Every call made, with the time it came at, from the first one.
  std::vector<FakeDevices::Call> timeline() const { return dev.calls; }
};

// ---- Mode 1 --------------------------------------------------------------------------------

TEST_F(ControllerTest, ModeOneBurnsBothImagesThroughOneHandle) {
  // Both boxes are ticked and both images chosen. Mode 1 opens once, writes the external image,
  // burns the internal one with qv_update 1, closes, and only then shows the box.
  settings(1, inner_path, outer_path, 1, 1);
  make();
  ASSERT_TRUE(c->burn_enabled());
  ASSERT_TRUE(burn());
  EXPECT_EQ(c->log(), (Lines{"00.开始检查各项参数...", "01.1、打开QV设备.", "02..> 打开QV设备成功.",
                             "03.2、烧写外部Flash.", "04..> 读取外部Flash数据成功.", "05..> 烧写外部Flash成功.",
                             "06.3、烧写内部Flash.", "07..> 读取Flash烧写数据成功.", "08.正在烧写Flash...",
                             "09..> 下载程序烧写数据成功.", "10..> 关闭QV设备.", "11.------------------",
                             "12.【成功】操作成功！"}));
  // Equal only if every line went through the line event and no clear came after the run's first
  // line.
  EXPECT_EQ(shown_lines, c->log()) << "every line went to the view as it was added";
  // The external write (step 2) comes before the internal burn (step 3). The byte counts are the
  // whole image files.
  EXPECT_EQ(dev.names(), (Lines{"qv_open 0", "qv_write_sqi " + std::to_string(outer.size()),
                                "qv_update 1 " + std::to_string(inner.size()), "qv_close", "box 操作成功!\t"}));
  ASSERT_EQ(dev.sqi_writes.size(), 1u);
  EXPECT_EQ(dev.sqi_writes[0], outer);
  ASSERT_EQ(dev.updates.size(), 1u);
  EXPECT_EQ(dev.updates[0], inner);
  EXPECT_EQ(prompt.take(), (std::vector<Shown>{kDoneBox}));
  EXPECT_TRUE(c->burn_enabled());
  EXPECT_TRUE(c->browse_enabled());
  // Every handle opened during the run was closed again.
  EXPECT_EQ(dev.open_handles, 0);
}

// One mode-1 run: which boxes are ticked, whether an external file is chosen and what it holds,
// the results the fakes return, and the expected log and device calls.
struct ModeOneCase {
  const char* name;
  int inner_check, outer_check;
  bool outer_chosen;
  const char* outer_file;  // "good", "plain", "damaged"
  int open_result, write_result, update_result;
  bool started;
  Lines log;
  Lines calls;
};

TEST_F(ControllerTest, ModeOneStepsFollowTheBoxesAndStopAtTheFirstFailure) {
  const std::string in = std::to_string(inner.size()), out = std::to_string(outer.size());
  // By their check fields, 1012 is the inner box and 1013 the outer one. Both refusals fail before
  // any device call. A ticked outer box with no file logs "无外部Flash数据" and goes on. A bad external
  // file or a refused write still closes the device, while a failed open makes no close call.
  const ModeOneCase cases[] = {
      {"only 1013, no external image", 0, 1, false, "good", 0, 0, 0, false,
       {"00.开始检查各项参数...", "01.【错误】未选择烧写文件!"}, {}},
      {"nothing ticked", 0, 0, true, "good", 0, 0, 0, false, {"00.开始检查各项参数...", "01.【错误】未选择烧写文件!"}, {}},
      {"both ticked, empty external path", 1, 1, false, "good", 0, 0, 0, true,
       {"00.开始检查各项参数...", "01.1、打开QV设备.", "02..> 打开QV设备成功.", "03.2、烧写外部Flash.",
        "04..> 无外部Flash数据.", "05.3、烧写内部Flash.", "06..> 读取Flash烧写数据成功.", "07.正在烧写Flash...",
        "08..> 下载程序烧写数据成功.", "09..> 关闭QV设备.", "10.------------------", "11.【成功】操作成功！"},
       {"qv_open 0", "qv_update 1 " + in, "qv_close"}},
      {"1012 unticked", 0, 1, true, "good", 0, 0, 0, true,
       {"00.开始检查各项参数...", "01.1、打开QV设备.", "02..> 打开QV设备成功.", "03.2、烧写外部Flash.",
        "04..> 读取外部Flash数据成功.", "05..> 烧写外部Flash成功.", "06..> 关闭QV设备.", "07.------------------",
        "08.【成功】操作成功！"},
       {"qv_open 0", "qv_write_sqi " + out, "qv_close"}},
      {"external file without the magic", 1, 1, true, "plain", 0, 0, 0, true,
       {"00.开始检查各项参数...", "01.1、打开QV设备.", "02..> 打开QV设备成功.", "03.2、烧写外部Flash.",
        "04.【错误】读取外部Flash数据失败!"},
       {"qv_open 0", "qv_close"}},
      {"external image whose record runs past its end", 1, 1, true, "damaged", 0, 0, 0, true,
       {"00.开始检查各项参数...", "01.1、打开QV设备.", "02..> 打开QV设备成功.", "03.2、烧写外部Flash.",
        "04.【错误】读取外部Flash数据失败!"},
       {"qv_open 0", "qv_close"}},
      {"no device", 1, 1, true, "good", 3, 0, 0, true,
       {"00.开始检查各项参数...", "01.1、打开QV设备.", "02.【错误】打开QV设备失败!"}, {"qv_open 0"}},
      {"SQI write refused", 1, 1, true, "good", 0, 5, 0, true,
       {"00.开始检查各项参数...", "01.1、打开QV设备.", "02..> 打开QV设备成功.", "03.2、烧写外部Flash.",
        "04..> 读取外部Flash数据成功.", "05.【错误】写外部Flash失败!"},
       {"qv_open 0", "qv_write_sqi " + out, "qv_close"}},
      {"internal burn refused", 1, 0, true, "good", 0, 0, 6, true,
       {"00.开始检查各项参数...", "01.1、打开QV设备.", "02..> 打开QV设备成功.", "03.3、烧写内部Flash.",
        "04..> 读取Flash烧写数据成功.", "05.正在烧写Flash...", "06.【错误】下载Flash烧写数据失败!"},
       {"qv_open 0", "qv_update 1 " + in, "qv_close"}},
  };
  // Each row resets the fakes and rewrites the external file, so a damaged file from one row
  // cannot reach the next.
  for (const ModeOneCase& k : cases) {
    SCOPED_TRACE(k.name);
    FakeDevices& d = FakeDevices::reset(clock);
    Bytes outer_bytes = outer;
    // "plain" is 40 bytes without the magic. "damaged" drops the last 30 bytes, which cuts into
    // the final 20-byte record and its header.
    if (std::string(k.outer_file) == "plain") outer_bytes = pattern(40, 9);
    if (std::string(k.outer_file) == "damaged") outer_bytes.resize(outer.size() - 30);  // the last record is cut
    write_file(outer_path, outer_bytes);
    settings(1, inner_path, k.outer_chosen ? outer_path : "", k.inner_check, k.outer_check);
    // Results are taken one per open. Here 0 opens the QV device and 3 fails, as the "no device"
    // row shows.
    d.qv_open_results = {k.open_result};
    d.qv_write_sqi_result = k.write_result;
    d.qv_update_result = k.update_result;
    make();
    EXPECT_EQ(burn(), k.started);
    EXPECT_EQ(c->log(), k.log);
    Lines device_calls;
    // Boxes are left out so that only device calls are compared.
    for (const std::string& n : d.names())
      if (!n.starts_with("box ")) device_calls.push_back(n);
    EXPECT_EQ(device_calls, k.calls);
    // Success is judged by the last log line. The done box appears only then, and no failure shows
    // a box at all.
    const bool succeeded = k.log.back().ends_with("【成功】操作成功！");
    EXPECT_EQ(prompt.take(), succeeded ? std::vector<Shown>{kDoneBox} : std::vector<Shown>{});
    EXPECT_TRUE(c->burn_enabled()) << "the buttons work again";
    EXPECT_EQ(d.open_handles, 0);
  }
}

// ---- Mode 0 --------------------------------------------------------------------------------

TEST_F(ControllerTest, ModeZeroLoadsTheCarrierThenWritesThroughTheKeyThenBurnsTheProgram) {
  // Mode 0 ignores the tick boxes: both are 0 here, yet all three stages run.
  settings(0, inner_path, outer_path, 0, 0);
  make();
  // For nk_open a 0 is a failure and a 1 opens the key, the reverse of qv_open.
  dev.nk_open_results = {0, 0, 1};  // the key answers at the third attempt
  ASSERT_TRUE(burn());
  EXPECT_EQ(c->log(),
            (Lines{"00.开始检查各项参数...", "01.一、开始加载SQI搬运程序.", "02..> 读取SQI搬运程序数据成功.",
                   "03..> 打开QV设备成功.", "04..> 下载SQI搬运程序成功.", "05..> 关闭QV设备.", "06.设备正在重新启动...",
                   "07.二、开始烧写外部SQI.", "08.尝试打开NK设备...", "09..> 打开NK设备成功", "10.开始下载SQI...",
                   "11..> 下载SQI数据成功.", "12.开始清理标志位，准备烧写设备程序...", "13..> 清除标志位成功.",
                   "14.三、开始烧写设备程序.", "15..> 读取程序烧写数据成功.", "16.开始尝试打开QV设备...",
                   "17..> 打开QV设备成功", "18.开始烧写设备程序...", "19..> 下载程序烧写数据成功.", "20..> 关闭QV设备.",
                   "21.【成功】操作成功！"}));
  // The timeline shows the waits. The carrier stage ends at 0 ms; the first key attempt comes 1000
  // ms later, and attempts follow 700 ms apart (1700, 2400). nk_update comes 1000 ms after
  // nk_format_cd (3400), and the box comes 1000 ms after the last qv_close (4400).
  const std::string cs = std::to_string(carrier.size()), in = std::to_string(inner.size());
  EXPECT_EQ(timeline(), (std::vector<FakeDevices::Call>{{"qv_open 0", 0},
                                                        {"qv_update 1 " + cs, 0},
                                                        {"qv_close", 0},
                                                        {"nk_open 0", 1000},
                                                        {"nk_open 0", 1700},
                                                        {"nk_open 0", 2400},
                                                        {"nk_format_cd " + outer_path, 2400},
                                                        {"nk_update", 3400},
                                                        {"nk_close", 3400},
                                                        {"qv_open 0", 3400},
                                                        {"qv_update 1 " + in, 3400},
                                                        {"qv_close", 3400},
                                                        {"box 操作成功!\t", 4400}}));
  ASSERT_EQ(dev.updates.size(), 2u);
  EXPECT_EQ(dev.updates[0], carrier);
  EXPECT_EQ(dev.updates[1], inner);
  EXPECT_TRUE(dev.sqi_writes.empty()) << "mode 0 writes the SQI flash through the key only";
  EXPECT_EQ(dev.open_handles, 0) << "the key handle is closed after the flag is cleared";
  EXPECT_TRUE(c->burn_enabled());
}

// One retry count to script, and what the burn must then do: how many opens, whether the prompt
// appears and whether the device opens in the end.
struct RetryCase {
  int failures;   // failed opens before one succeeds (all: none succeeds)
  int attempts;   // opens made
  bool prompted;
  bool opened;
};

TEST_F(ControllerTest, TheKeyIsTriedSeventeenTimesWithOnePromptAfterTheEighth) {
  // Worked row: 8 failures give 9 opens, with the prompt after the 8th. 17 failures use up all 17
  // attempts, show the prompt once and never open the key.
  const RetryCase cases[] = {{0, 1, false, true},  {7, 8, false, true},  {8, 9, true, true},
                             {9, 10, true, true},  {16, 17, true, true}, {17, 17, true, false}};
  for (const RetryCase& k : cases) {
    SCOPED_TRACE(k.failures);
    FakeDevices& d = FakeDevices::reset(clock);
    settings(0, inner_path, outer_path, 0, 0);
    d.nk_open_results = std::deque<int>(k.failures, 0);  // then the key answers
    make();
    // Read before the burn. The carrier stage takes no virtual time, so the first key attempt
    // lands exactly 1000 ms after this.
    const uint64_t start = clock.now_ms();
    ASSERT_TRUE(burn());
    const Lines names = d.names();
    EXPECT_EQ(std::count(names.begin(), names.end(), "nk_open 0"), k.attempts);
    // The prompt comes between the 8th and the 9th attempt, once.
    Lines expected;
    // The expected order of opens with the prompt slotted in. It appears only when a 9th attempt
    // follows.
    for (int i = 1; i <= k.attempts; ++i) {
      expected.push_back("nk_open 0");
      if (i == 8 && k.attempts > 8) expected.push_back(std::string("box ") + kKeyPrompt.text);
    }
    Lines key_part;
    for (const std::string& n : names)
      if (n == "nk_open 0" || n.starts_with("box 【错误】")) key_part.push_back(n);
    EXPECT_EQ(key_part, expected);
    const std::vector<Shown> boxes = prompt.take();
    EXPECT_EQ(std::count(boxes.begin(), boxes.end(), kKeyPrompt), k.prompted ? 1 : 0);
    // 700 ms between attempts.
    uint64_t last = 0;
    int seen = 0;
    for (const auto& call : d.calls) {
      if (call.what != "nk_open 0") continue;
      if (seen++) EXPECT_EQ(call.at_ms - last, 700u);
      else EXPECT_EQ(call.at_ms - start, 1000u);
      last = call.at_ms;
    }
    const Lines log = c->log();
    if (k.opened) {
      EXPECT_NE(std::find(log.begin(), log.end(), "09..> 打开NK设备成功"), log.end());
    } else {
      EXPECT_EQ(log.back(), "09.【错误】多次尝试打开NK设备均失败!");
      EXPECT_EQ(std::count(names.begin(), names.end(), "nk_format_cd " + outer_path), 0);
    }
    EXPECT_TRUE(c->burn_enabled());
  }
}

// Same shape as the key test, but for the QV device's reopen before the program burn: at most 14
// opens, with one prompt after the 5th.
TEST_F(ControllerTest, TheChipIsTriedFourteenTimesWithOnePromptAfterTheFifth) {
  const RetryCase cases[] = {{0, 1, false, true}, {4, 5, false, true}, {5, 6, true, true},
                             {13, 14, true, true}, {14, 14, true, false}};
  for (const RetryCase& k : cases) {
    SCOPED_TRACE(k.failures);
    FakeDevices& d = FakeDevices::reset(clock);
    settings(0, inner_path, outer_path, 0, 0);
    // The carrier stage's own open takes the first result, so the failures (3) apply only to the
    // reopen.
    d.qv_open_results = {0};  // the carrier's open
    for (int i = 0; i < k.failures; ++i) d.qv_open_results.push_back(3);  // then the chip answers
    make();
    ASSERT_TRUE(burn());
    Lines reopen;
    bool after_key = false;
    // Only opens after nk_close belong to the reopen. The carrier's qv_open comes before the key,
    // so it is never counted.
    for (const std::string& n : d.names()) {
      if (n == "nk_close") after_key = true;
      else if (after_key && (n == "qv_open 0" || n.starts_with("box 【错误】"))) reopen.push_back(n);
    }
    Lines expected;
    for (int i = 1; i <= k.attempts; ++i) {
      expected.push_back("qv_open 0");
      if (i == 5 && k.attempts > 5) expected.push_back(std::string("box ") + kChipPrompt.text);
    }
    EXPECT_EQ(reopen, expected);
    const std::vector<Shown> boxes = prompt.take();
    EXPECT_EQ(std::count(boxes.begin(), boxes.end(), kChipPrompt), k.prompted ? 1 : 0);
    EXPECT_EQ(c->log().back(), k.opened ? "21.【成功】操作成功！" : "17.【错误】多次尝试打开QV设备均失败!");
    EXPECT_EQ(d.updates.size(), k.opened ? 2u : 1u);
    EXPECT_EQ(d.open_handles, 0);
  }
}

// For nk_update, 0 succeeds, 8 logs a warning and the burn goes on, and 5 stops it. In every case
// nk_close comes directly after the update.
TEST_F(ControllerTest, ClearingTheDownloadFlagIsCheckedAndTheKeyClosed) {
  const struct {
    int result;
    Lines lines;  // from line 12 on
    bool goes_on;
  } cases[] = {
      {0, {"12.开始清理标志位，准备烧写设备程序...", "13..> 清除标志位成功.", "14.三、开始烧写设备程序."}, true},
      {8,
       {"12.开始清理标志位，准备烧写设备程序...", "13.【警告】清除标志位后设备无应答(设备可能正在重新启动).",
        "14.三、开始烧写设备程序."},
       true},
      {5, {"12.开始清理标志位，准备烧写设备程序...", "13.【错误】清除标志位失败!"}, false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.result);
    FakeDevices& d = FakeDevices::reset(clock);
    settings(0, inner_path, outer_path, 0, 0);
    d.nk_update_result = k.result;
    make();
    ASSERT_TRUE(burn());
    const Lines log = c->log();
    ASSERT_GE(log.size(), 12 + k.lines.size());
    EXPECT_EQ(Lines(log.begin() + 12, log.begin() + 12 + static_cast<std::ptrdiff_t>(k.lines.size())), k.lines);
    if (!k.goes_on) {
      EXPECT_EQ(log.size(), 14u);
    }
    const Lines names = d.names();
    const auto update = std::find(names.begin(), names.end(), "nk_update");
    ASSERT_NE(update, names.end());
    ASSERT_NE(update + 1, names.end());
    EXPECT_EQ(*(update + 1), "nk_close");
    EXPECT_EQ(d.updates.size(), k.goes_on ? 2u : 1u);
    EXPECT_EQ(d.open_handles, 0);
  }
}

// Each row breaks one thing and expects the log's last lines and the last device call. An empty
// last_call means no call at all.
TEST_F(ControllerTest, ModeZeroStopsAtEachFailureWithItsLine) {
  const struct {
    const char* name;
    std::function<void(FakeDevices&)> script;
    Lines tail;  // the last lines of the log
    std::string last_call;
  } cases[] = {
      {"no carrier", [this](FakeDevices&) { std::filesystem::remove(work.file("WriteSQI.dat")); },
       {"00.开始检查各项参数...", "01.一、开始加载SQI搬运程序.", "02.【错误】获取SQI搬运程序数据失败!"}, ""},
      {"carrier of the magic word alone", [this](FakeDevices&) { write_file(work.file("WriteSQI.dat"), {0x78, 0x56, 0x34, 0x12}); },
       {"00.开始检查各项参数...", "01.一、开始加载SQI搬运程序.", "02.【错误】获取SQI搬运程序数据失败!"}, ""},
      {"no device", [](FakeDevices& d) { d.qv_open_results = {3}; },
       {"02..> 读取SQI搬运程序数据成功.", "03.【错误】打开QV设备失败!"}, "qv_open 0"},
      {"carrier refused", [](FakeDevices& d) { d.qv_update_result = 6; },
       {"03..> 打开QV设备成功.", "04.【错误】下载SQI搬运程序失败!"}, "qv_close"},
      {"SQI download refused", [](FakeDevices& d) { d.nk_format_cd_result = 1; },
       {"10.开始下载SQI...", "11.【错误】下载SQI数据失败!"}, "nk_close"},
      {"internal image missing", [this](FakeDevices&) { std::filesystem::remove(inner_path); },
       {"14.三、开始烧写设备程序.", "15.【错误】获取程序烧写数据失败!"}, "nk_close"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    FakeDevices& d = FakeDevices::reset(clock);
    // Rewritten for every row because earlier rows delete the carrier or the internal image.
    write_file(work.file("WriteSQI.dat"), carrier);
    write_file(inner_path, inner);
    settings(0, inner_path, outer_path, 0, 0);
    make();
    // Runs after make(), so files deleted here are missed only when the burn reads them, not at
    // init.
    k.script(d);
    ASSERT_TRUE(burn());
    const Lines log = c->log();
    ASSERT_GE(log.size(), k.tail.size());
    EXPECT_EQ(Lines(log.end() - static_cast<std::ptrdiff_t>(k.tail.size()), log.end()), k.tail);
    // After a refused carrier the QV device is still closed. After a refused download, or a
    // missing internal image, nk_close is the last call, so the internal image is read after the
    // key closes and before the QV device reopens.
    EXPECT_EQ(d.names().empty() ? "" : d.names().back(), k.last_call);
    // No failure shows any box.
    EXPECT_TRUE(prompt.take().empty());
    EXPECT_TRUE(c->burn_enabled()) << "the buttons work again";
    EXPECT_EQ(d.open_handles, 0);
  }
}

// Two mode-1 burns of the inner image alone: the second run's log again runs from 00 to 09, 10
// lines in all.
TEST_F(ControllerTest, EveryRunStartsItsLogAtZero) {
  settings(1, inner_path, outer_path, 1, 0);
  make();
  ASSERT_TRUE(burn());
  ASSERT_TRUE(burn());
  EXPECT_EQ(c->log().front(), "00.开始检查各项参数...");
  EXPECT_EQ(c->log().size(), 10u);
  EXPECT_EQ(c->log().back(), "09.【成功】操作成功！");
  // One clear per burn. Because of the clear, shown_lines holds only the second run.
  EXPECT_EQ(cleared, 2);
  EXPECT_EQ(shown_lines, c->log());
}

// ---- Settings and enabling -----------------------------------------------------------------

TEST_F(ControllerTest, TheBurnButtonFollowsTheModeAndTheChosenFiles) {
  const struct {
    int mode;
    bool in, out;
    bool enabled;
  } cases[] = {{1, false, false, false}, {1, true, false, true}, {1, false, true, true}, {0, true, false, false},
               {0, false, true, false},  {0, true, true, true},  {5, true, true, false}, {-1, true, true, false}};
  for (const auto& k : cases) {
    SCOPED_TRACE(std::to_string(k.mode) + " " + std::to_string(k.in) + std::to_string(k.out));
    settings(k.mode, k.in ? inner_path : "", k.out ? outer_path : "", 1, 1);
    make();
    EXPECT_EQ(c->burn_mode(), k.mode);
    EXPECT_EQ(c->burn_enabled(), k.enabled);
  }
  // With no settings file the mode falls back to 1, and choosing one image is then enough.
  std::filesystem::remove(ini());
  make();
  EXPECT_EQ(c->burn_mode(), 1) << "no settings file: mode 1";
  EXPECT_FALSE(c->burn_enabled());
  c->choose(true, inner_path);
  EXPECT_TRUE(c->burn_enabled());
}

// In an unknown mode, browsing still records both paths. The burn stays refused: no log line and
// no device call.
TEST_F(ControllerTest, BurnModeFiveKeepsTheBurnButtonDisabled) {
  settings(5, "", "", 1, 1);
  make();
  EXPECT_FALSE(c->burn_enabled());
  prompt.answer_open(inner_path);
  prompt.answer_open(outer_path);
  c->browse(true);
  c->browse(false);
  EXPECT_EQ(c->inner_path(), inner_path);
  EXPECT_EQ(c->outer_path(), outer_path);
  EXPECT_FALSE(c->burn_enabled());
  EXPECT_FALSE(c->start_burn());
  EXPECT_TRUE(c->log().empty());
  EXPECT_TRUE(dev.calls.empty());
  // Both browse dialogs ask with the same filter string.
  EXPECT_EQ(prompt.open_requests(), (Lines{"DAT|DAT烧写文件(*.dat)|*.dat|All Files(*.*)|*.*||",
                                           "DAT|DAT烧写文件(*.dat)|*.dat|All Files(*.*)|*.*||"}));
}

TEST_F(ControllerTest, ChoosingAFileThatDoesNotOpenChangesNothing) {
  settings(0, inner_path, "", 0, 0);
  make();
  // Missing, a folder, a pipe whose writer never writes, a device: none is a file to burn, and
  // none is waited on.
  const std::string pipe = files.file("pipe.dat");
  // The read end is opened first without blocking, so the write-only open that follows finds a
  // reader and returns. No data is ever written, so a reader of this pipe would wait for ever.
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  const int pipe_reader = open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
  const int pipe_writer = open(pipe.c_str(), O_WRONLY);
  // If choose() blocks on any path, SIGALRM ends the process after 10 s instead of hanging the
  // suite. alarm(0) cancels it afterwards.
  alarm(10);
  for (const std::string& path : {files.file("missing.dat"), files.path().string(), pipe, std::string("/dev/zero")}) {
    // Each bad path shows the invalid-path box and leaves the external path empty.
    c->choose(false, path);
    EXPECT_EQ(prompt.take(), (std::vector<Shown>{{"Error : 无效文件路径.", "SqiWriter", Buttons::Ok, Icon::None}})) << path;
  }
  alarm(0);
  close(pipe_writer);
  close(pipe_reader);
  EXPECT_EQ(c->outer_path(), "");
  EXPECT_FALSE(c->burn_enabled());
  // A real file is then taken, and mode 0 has both images.
  c->choose(false, outer_path);
  EXPECT_TRUE(c->burn_enabled()) << "mode 0 with both chosen";
}

TEST_F(ControllerTest, ExitWritesTheFiveKeysInOrder) {
  // With no settings file, the mode defaults to 1 and the outer check to 0. exit() writes those
  // together with the chosen values.
  make();  // no settings file yet
  c->choose(true, inner_path);
  c->choose(false, outer_path);
  c->set_inner_check(true);
  ASSERT_TRUE(c->exit());
  EXPECT_EQ(read_text(ini()), "[SqiWriter_Setting]\nBurnMode=1\nInnerFlash=" + inner_path + "\nOuterFlash=" +
                                  outer_path + "\nInnerCheck=1\nOuterCheck=0\n");
  // A new controller reads back all four chosen values from the saved file.
  make();
  EXPECT_EQ(c->inner_path(), inner_path);
  EXPECT_EQ(c->outer_path(), outer_path);
  EXPECT_TRUE(c->inner_check());
  EXPECT_FALSE(c->outer_check());
}

TEST_F(ControllerTest, ChoosingTheModeSavesAtOnce) {
  settings(1, inner_path, "", 1, 0);
  make();
  ASSERT_TRUE(c->burn_enabled());
  // The mode is saved as soon as it is chosen, without waiting for exit, and burn enabling is
  // worked out again at once.
  c->choose_mode(0);
  EXPECT_EQ(read_text(ini()), "[SqiWriter_Setting]\nBurnMode=0\nInnerFlash=" + inner_path +
                                  "\nOuterFlash=\nInnerCheck=1\nOuterCheck=0\n");
  EXPECT_FALSE(c->burn_enabled()) << "mode 0 needs both images";
  c->choose_mode(1);
  EXPECT_TRUE(c->burn_enabled());
}

TEST_F(ControllerTest, PathsAreReadUpTo259Characters) {
  // The path is 305 characters. Only the first 259 are kept, which drops ".dat" and the tail of
  // the a's.
  const std::string long_path = "/" + std::string(300, 'a') + ".dat";
  settings(1, long_path, "", 0, 0);
  make();
  EXPECT_EQ(c->inner_path(), long_path.substr(0, 259));
}

TEST_F(ControllerTest, LoadedSettingsWithALoneCarriageReturnInAPathSaveWhole) {
  // A carriage return not followed by a line feed is part of the path, as the settings read it.
  write_text(ini(), "[SqiWriter_Setting]\r\nBurnMode=0\r\nInnerFlash=\"C:\\burn\rin.dat\"\r\n"
                    "OuterFlash= D:\\out\r.dat \ra\r\nInnerCheck=1\r\nOuterCheck=0\r\n");
  const Settings loaded = load_settings(ini());
  EXPECT_EQ(loaded.inner, "C:\\burn\rin.dat");
  EXPECT_EQ(loaded.outer, "D:\\out\r.dat \ra");
  const std::string copy = files.file("copy.ini");
  ASSERT_TRUE(save_settings(copy, loaded));
  EXPECT_EQ(read_text(copy), "[SqiWriter_Setting]\nBurnMode=0\nInnerFlash=C:\\burn\rin.dat\n"
                             "OuterFlash=D:\\out\r.dat \ra\nInnerCheck=1\nOuterCheck=0\n");
  const Settings again = load_settings(copy);
  EXPECT_EQ(again.burn_mode, 0);
  EXPECT_EQ(again.inner, loaded.inner);
  EXPECT_EQ(again.outer, loaded.outer);
  EXPECT_TRUE(again.inner_check);
  EXPECT_FALSE(again.outer_check);
}

TEST_F(ControllerTest, TheHelpBoxAndTheEraseButtonToggle) {
  make();
  c->show_help();
  EXPECT_EQ(prompt.take(), (std::vector<Shown>{{"Kito秘籍如下:\r\n\r\nCtrl + Alt + H : 密籍显示\r\nCtrl + Alt + B : "
                                                "选择烧写模式\r\nCtrl + 1 : 显示/隐藏 特殊功能按钮.",
                                                "温馨提示", Buttons::Ok, Icon::None}}));
  // The erase button starts hidden, and each toggle flips it.
  EXPECT_FALSE(c->erase_visible());
  c->toggle_erase_button();
  EXPECT_TRUE(c->erase_visible());
  c->toggle_erase_button();
  EXPECT_FALSE(c->erase_visible());
}

// ---- The erase command ---------------------------------------------------------------------

TEST_F(ControllerTest, TheEraseCommandUsesTheKeyAndFallsBackOnChannelZeroThenTwo) {
  const struct {
    const char* name;
    // Per row, the scripted results for the key and for each fallback channel, plus the expected
    // log and calls.
    std::deque<int> nk_open;
    int nk_update;
    std::deque<int> ps_open;
    int ps_flasher;
    Lines log;
    Lines calls;
  } cases[] = {
      {"key", {1}, 0, {}, 0,
       {"00.NK设备打开成功.", "01.擦除标志位成功.", "02.【成功】擦除操作成功！"},
       {"nk_open 0", "nk_update", "nk_close"}},
      {"key refuses", {1}, 5, {}, 0, {"00.NK设备打开成功.", "01.【失败】擦除标志位失败!"},
       {"nk_open 0", "nk_update", "nk_close"}},
      {"key goes away", {1}, 8, {}, 0,
       {"00.NK设备打开成功.", "01.【警告】擦除标志位后设备无应答(设备可能正在重新启动)."},
       {"nk_open 0", "nk_update", "nk_close"}},
      {"USB channel", {0}, 0, {0}, 0,
       {"00.【ERR】尝试打开NK设备失败!", "01.打开USB成功.", "02.擦除标志位成功.", "03.【成功】擦除操作成功！"},
       {"nk_open 0", "ps_open 0 1 1 2", "ps_flasher -1 0 128", "ps_close"}},
      {"removable-disk channel", {0}, 0, {-1, 0}, 0,
       {"00.【ERR】尝试打开NK设备失败!", "01.打开UDisk成功.", "02.擦除标志位成功.", "03.【成功】擦除操作成功！"},
       {"nk_open 0", "ps_open 0 1 1 2", "ps_open 2 1 1 2", "ps_flasher -1 0 128", "ps_close"}},
      {"neither", {0}, 0, {-1, -1}, 0, {"00.【ERR】尝试打开NK设备失败!", "01.【失败】设备协议不识别!"},
       {"nk_open 0", "ps_open 0 1 1 2", "ps_open 2 1 1 2"}},
      {"flasher refuses", {0}, 0, {0}, 7, {"00.【ERR】尝试打开NK设备失败!", "01.打开USB成功.", "02.【失败】擦除标志位失败!"},
       {"nk_open 0", "ps_open 0 1 1 2", "ps_flasher -1 0 128", "ps_close"}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    FakeDevices& d = FakeDevices::reset(clock);
    // Scripted for two runs.
    d.nk_open_results = k.nk_open;
    d.nk_open_results.insert(d.nk_open_results.end(), k.nk_open.begin(), k.nk_open.end());
    d.nk_update_result = k.nk_update;
    d.ps_open_results = k.ps_open;
    d.ps_open_results.insert(d.ps_open_results.end(), k.ps_open.begin(), k.ps_open.end());
    d.ps_flasher_result = k.ps_flasher;
    make();
    c->clear_erase_flag();
    c->clear_erase_flag();  // the log starts again
    EXPECT_EQ(c->log(), k.log);
    Lines twice = k.calls;
    twice.insert(twice.end(), k.calls.begin(), k.calls.end());
    EXPECT_EQ(d.names(), twice);
    // Set only when ps_flasher was called; it must then be 128 zero bytes.
    if (!d.flasher_block.empty()) {
      EXPECT_EQ(d.flasher_block, Bytes(128, 0));
    }
    EXPECT_EQ(d.open_handles, 0);
  }
}

TEST_F(ControllerTest, WithoutTheFallbackLibraryTheEraseSaysTheProtocolIsUnknown) {
  // With the three fallback entries null, a failed key goes straight to the unknown-protocol line,
  // and no channel is tried.
  DeviceCalls calls = FakeDevices::calls_table();
  calls.ps_open = nullptr;
  calls.ps_flasher = nullptr;
  calls.ps_close = nullptr;
  dev.nk_open_results = {0};
  Controller bare(calls, program.path().string(), work.path().string(), {});
  bare.init();
  bare.clear_erase_flag();
  EXPECT_EQ(bare.log(), (Lines{"00.【ERR】尝试打开NK设备失败!", "01.【失败】设备协议不识别!"}));
}

// ---- While a burn runs ---------------------------------------------------------------------

TEST_F(ControllerTest, NothingElseRunsAndTheDialogStaysOpenWhileABurnRuns) {
  settings(1, inner_path, "", 1, 0);
  make();
  const std::string saved = read_text(ini());
  // Changed in memory only. The file must stay unchanged, because the exit below is refused.
  c->set_outer_check(true);
  c->toggle_erase_button();
  // The fake stops inside the update until release(). The wait below, capped at 10 s, ensures the
  // burn really is held there before anything is checked.
  dev.hold_update = true;
  ASSERT_TRUE(c->start_burn());
  {
    std::unique_lock<std::mutex> lock(dev.mutex);
    ASSERT_TRUE(dev.changed.wait_for(lock, std::chrono::seconds(10), [&] { return dev.holding; }));
  }
  EXPECT_TRUE(c->running());
  EXPECT_FALSE(c->burn_enabled());
  EXPECT_FALSE(c->browse_enabled());
  EXPECT_FALSE(c->erase_enabled());
  EXPECT_FALSE(c->can_close());
  const std::size_t calls = dev.calls.size();
  const Lines log = c->log();
  // Every request made during the burn is refused: no device call, no log line, and the erase
  // button stays visible.
  EXPECT_FALSE(c->start_burn());
  c->clear_erase_flag();
  c->toggle_erase_button();
  EXPECT_FALSE(c->exit());
  EXPECT_EQ(dev.calls.size(), calls);
  EXPECT_EQ(c->log(), log);
  EXPECT_TRUE(c->erase_visible());
  EXPECT_EQ(read_text(ini()), saved) << "a refused exit saves nothing";
  dev.release();
  c->join();
  EXPECT_FALSE(c->running());
  EXPECT_TRUE(c->burn_enabled());
  // Once the worker has ended, exit is allowed again.
  EXPECT_TRUE(c->exit());
}

TEST_F(ControllerTest, TheBurnStillRunsWhileItsSuccessBoxIsOnItsWay) {
  // The success box goes to the window's thread; while it has not been answered, neither closing
  // nor another burn may join the worker that waits for it.
  struct Case {
    const char* what;
    int mode;
  };
  // Both modes are checked, because each shows its success box at a different point of its run.
  for (const Case& k : {Case{"mode 0", 0}, Case{"mode 1", 1}}) {
    settings(k.mode, inner_path, outer_path, 1, 1);
    make();
    std::mutex box_mutex;
    std::condition_variable box_changed;
    bool arrived = false, answered = false;
    // Replaces SetUp's hook. The worker blocks inside the success box until answer(), and other
    // boxes pass straight through.
    prompt.on_show([&](const Shown& s) {
      if (s.text != kDoneBox.text) return;
      std::unique_lock<std::mutex> lock(box_mutex);
      arrived = true;
      box_changed.notify_all();
      box_changed.wait(lock, [&] { return answered; });
    });
    auto answer = [&] {
      std::lock_guard<std::mutex> lock(box_mutex);
      answered = true;
      box_changed.notify_all();
    };
    ASSERT_TRUE(c->start_burn()) << k.what;
    {
      std::unique_lock<std::mutex> lock(box_mutex);
      ASSERT_TRUE(box_changed.wait_for(lock, std::chrono::seconds(10), [&] { return arrived; })) << k.what;
    }
    // The controller must still count itself as running while its box waits, so neither close nor
    // a new burn is allowed.
    const bool running = c->running();
    EXPECT_TRUE(running) << k.what;
    EXPECT_FALSE(c->can_close()) << k.what;
    EXPECT_FALSE(c->burn_enabled()) << k.what;
    if (running) {
      // What "退出" and "一键烧写" do at this moment; they would join the waiting worker otherwise.
      EXPECT_FALSE(c->exit()) << k.what;
      EXPECT_FALSE(c->start_burn()) << k.what;
    }
    answer();
    // Answering lets the worker finish, and only then does join() return and closing become
    // allowed.
    c->join();
    EXPECT_FALSE(c->running()) << k.what;
    EXPECT_TRUE(c->can_close()) << k.what;
    EXPECT_TRUE(c->log().back().ends_with("【成功】操作成功！")) << k.what;
    EXPECT_EQ(prompt.take(), (std::vector<Shown>{kDoneBox})) << k.what;
  }
}

}  // namespace
}  // namespace sqiwriter
