/*
 * Exercises the simulated bus as the process's backend: each fixture test installs a SimBus with
 * its trace on, adds drives, interface members and paths backed by an EchoDevice, and calls the
 * free device functions, which reach the bus. The tests check what callers get back (drive types,
 * paths, handles, errors and byte counts) and what the trace recorded for each operation. Faults
 * are scripted on the bus itself through fail_open, fail_calls, failing members and removed
 * devices. The last tests run one sequence with the trace off and on to show that tracing changes
 * no result, and check the trace's limit and clearing.
 */
#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "devices/device_bus.h"
#include "devices/sim_bus.h"

using namespace devices;

namespace {

// A device that answers pass-through requests with a fixed number of bytes and echoes writes
// back on reads.
class EchoDevice : public SimDevice {
 public:
  bool refuse_open = false;
  uint32_t scsi_reply = 0;
  std::deque<uint8_t> queue;

  // Open succeeds unless refuse_open is set; the bus reports a refusal as kErrorGenFailure.
  bool open(int) override { return !refuse_open; }
  bool scsi(int, ScsiPassThroughDirect& r) override {
    // Fills bytes 0, 1, 2, … only when the request reads data in, and writes scsi_reply bytes
    // whatever the buffer's length, so each test keeps scsi_reply within the buffer it passes.
    for (uint32_t i = 0; i < scsi_reply && r.DataIn == kScsiDataIn; ++i) r.DataBuffer[i] = static_cast<uint8_t>(i);
    // The reported length is overwritten in both directions: for example, a data-out request of 3
    // with scsi_reply 2 would come back as 2.
    r.DataTransferLength = scsi_reply;
    return true;
  }
  // Written bytes join the end of the queue and a later read takes them back in the same order.
  bool write(int, const uint8_t* b, uint32_t n, uint32_t* done) override {
    queue.insert(queue.end(), b, b + n);
    *done = n;
    return true;
  }
  // Takes at most n bytes and reports how many; an empty queue still succeeds, with 0 done.
  bool read(int, uint8_t* b, uint32_t n, uint32_t* done) override {
    uint32_t k = 0;
    for (; k < n && !queue.empty(); ++k) {
      b[k] = queue.front();
      queue.pop_front();
    }
    *done = k;
    return true;
  }
};

// A class of the tests' own, so looking up kGuidDevinterfaceCdrom on the same bus finds no member.
constexpr Guid kClass{0x01020304, 0x0506, 0x0708, {1, 2, 3, 4, 5, 6, 7, 8}};

class SimBusTest : public ::testing::Test {
 protected:
  // A new SimBus traces nothing, so each fixture test turns the trace on before it runs.
  void SetUp() override { bus.turn_trace_on(); }
  SimBus bus;
  // Declared after the bus, so it is destroyed first and the bus is no longer installed when it
  // goes away.
  ScopedBackend scoped{bus};
  // One device behind all of a test's drives, paths and members, so removing it removes all of
  // them at once.
  std::shared_ptr<EchoDevice> dev = std::make_shared<EchoDevice>();
};

}  // namespace

TEST_F(SimBusTest, DrivesHaveTypesAndWindowsPaths) {
  // Drive letters are matched without case: 'e' is added and 'E' found, and drive_path writes the
  // letter upper case.
  bus.add_drive('e', DriveType::Removable, dev);
  bus.add_drive('G', DriveType::CdRom);
  EXPECT_EQ(drive_type('E'), DriveType::Removable);
  EXPECT_EQ(drive_type('g'), DriveType::CdRom);
  EXPECT_EQ(drive_type('F'), DriveType::NoRootDir);
  EXPECT_EQ(drive_path('e'), "\\\\.\\E:");

  // Preset to 99 to show that a successful open writes 0 into it.
  uint32_t error = 99;
  const Handle h = open("\\\\.\\E:", &error);
  ASSERT_TRUE(valid_handle(h));
  EXPECT_EQ(error, 0u);
  // A drive without a device of ours opens but takes no requests.
  const Handle g = open("\\\\.\\G:");
  ASSERT_TRUE(valid_handle(g));
  ScsiPassThroughDirect r;
  EXPECT_FALSE(scsi_pass_through(g, r));
  EXPECT_EQ(open_handle_count(), 2u);
  EXPECT_TRUE(close(h));
  EXPECT_TRUE(close(g));
  // A second close of the same handle fails, and the count of open handles is back to 0.
  EXPECT_FALSE(close(g));
  EXPECT_EQ(open_handle_count(), 0u);
}

// The failing member takes an index of its own, so an enumeration meeting Failed at index 1 must
// go on to 2 rather than stop; only NoMoreItems, here at 3, ends the list.
TEST_F(SimBusTest, InterfacesByMemberIndexWithFailures) {
  bus.add_interface(kClass, "\\\\?\\a#1#x#{c}", dev);
  bus.add_failing_interface(kClass);
  bus.add_interface(kClass, "\\\\?\\a#2#x#{c}", dev);
  std::string path;
  EXPECT_EQ(interface_path(kClass, 0, &path), EnumResult::Found);
  EXPECT_EQ(path, "\\\\?\\a#1#x#{c}");
  EXPECT_EQ(interface_path(kClass, 1, &path), EnumResult::Failed);
  EXPECT_EQ(interface_path(kClass, 2, &path), EnumResult::Found);
  EXPECT_EQ(path, "\\\\?\\a#2#x#{c}");
  EXPECT_EQ(interface_path(kClass, 3, &path), EnumResult::NoMoreItems);
  EXPECT_EQ(interface_path(kGuidDevinterfaceCdrom, 0, &path), EnumResult::NoMoreItems);
}

// Each way an open fails has its own error: an unknown path gives kErrorFileNotFound, a device
// refusal kErrorGenFailure, and a failure scripted with fail_open its given error even though the
// device now accepts; all three are traced.
TEST_F(SimBusTest, OpenFailuresCarryTheirErrorAndAreTraced) {
  bus.add_path("p", dev, 1);
  uint32_t error = 0;
  EXPECT_EQ(open("nowhere", &error), kInvalidHandle);
  EXPECT_EQ(error, kErrorFileNotFound);
  dev->refuse_open = true;
  EXPECT_EQ(open("p", &error), kInvalidHandle);
  EXPECT_EQ(error, kErrorGenFailure);
  dev->refuse_open = false;
  bus.fail_open("p", kErrorAccessDenied);
  EXPECT_EQ(open("p", &error), kInvalidHandle);
  EXPECT_EQ(error, kErrorAccessDenied);
  const auto opens = bus.trace_of(SimOp::Open);
  ASSERT_EQ(opens.size(), 3u);
  EXPECT_EQ(opens[0].path, "nowhere");
  EXPECT_FALSE(opens[2].ok);
  EXPECT_EQ(open_handle_count(), 0u);
}

// The trace copies each request field, and its data holds the bytes sent on a data-out request (7,
// 8, 9) but only the bytes returned on a data-in one: requested 4, done 2, data 0, 1.
TEST_F(SimBusTest, ScsiRequestsAreTracedFieldByField) {
  bus.add_drive('E', DriveType::Removable, dev);
  const Handle h = open(drive_path('E'));
  uint8_t out[3] = {7, 8, 9};
  ScsiPassThroughDirect r;
  r.Length = 44;
  r.TargetId = 1;
  r.CdbLength = 10;
  r.SenseInfoOffset = 48;
  r.TimeOutValue = 2000;
  r.Cdb[0] = 0xEF;
  r.DataIn = kScsiDataOut;
  r.DataBuffer = out;
  r.DataTransferLength = 3;
  dev->scsi_reply = 3;
  ASSERT_TRUE(scsi_pass_through(h, r));
  uint8_t in[4] = {};
  r.DataIn = kScsiDataIn;
  r.DataBuffer = in;
  r.DataTransferLength = 4;
  dev->scsi_reply = 2;
  ASSERT_TRUE(scsi_pass_through(h, r));
  EXPECT_EQ(r.DataTransferLength, 2u);

  const auto t = bus.trace_of(SimOp::Scsi);
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[0].request.Length, 44);
  EXPECT_EQ(t[0].request.TargetId, 1);
  EXPECT_EQ(t[0].request.CdbLength, 10);
  EXPECT_EQ(t[0].request.SenseInfoOffset, 48u);
  EXPECT_EQ(t[0].request.TimeOutValue, 2000u);
  EXPECT_EQ(t[0].request.Cdb[0], 0xEF);
  EXPECT_EQ(t[0].data, (std::vector<uint8_t>{7, 8, 9}));
  EXPECT_EQ(t[1].requested, 4u);
  EXPECT_EQ(t[1].done, 2u);
  EXPECT_EQ(t[1].data, (std::vector<uint8_t>{0, 1}));
}

// A reply equal to the length asked succeeds; a reply larger than the caller's length makes the
// whole pass-through fail.
TEST_F(SimBusTest, ABackendThatReportsMoreThanAskedFails) {
  bus.add_drive('E', DriveType::Removable, dev);
  const Handle h = open(drive_path('E'));
  uint8_t in[8] = {};
  ScsiPassThroughDirect r;
  r.DataIn = kScsiDataIn;
  r.DataBuffer = in;
  r.DataTransferLength = 4;
  dev->scsi_reply = 4;
  EXPECT_TRUE(scsi_pass_through(h, r));
  // The device claims 6 of 6 asked; the caller's view of 4 is what counts.
  class Liar : public SimDevice {
    // Adds 2 to whatever length it is given, so a request of 4 comes back as 6.
    bool scsi(int, ScsiPassThroughDirect& q) override {
      q.DataTransferLength += 2;
      return true;
    }
  };
  bus.add_drive('F', DriveType::Removable, std::make_shared<Liar>());
  const Handle f = open(drive_path('F'));
  r.DataTransferLength = 4;
  EXPECT_FALSE(scsi_pass_through(f, r));
}

TEST_F(SimBusTest, ScriptedReadAndWriteFaults) {
  bus.add_path("pipe", dev, 1);
  const Handle h = open("pipe");
  const uint8_t bytes[2] = {1, 2};
  uint32_t done = 0;
  // The next two writes to "pipe" fail and the third goes through; each failed one is still
  // traced, with ok false.
  bus.fail_calls("pipe", SimOp::Write, 2);
  EXPECT_FALSE(write(h, bytes, 2, &done));
  EXPECT_FALSE(write(h, bytes, 2, &done));
  EXPECT_TRUE(write(h, bytes, 2, &done));
  EXPECT_EQ(done, 2u);
  uint8_t back[2] = {};
  // One scripted read failure: the first read fails and the next returns the bytes queued by the
  // successful write.
  bus.fail_calls("pipe", SimOp::Read, 1);
  EXPECT_FALSE(read(h, back, 2, &done));
  EXPECT_TRUE(read(h, back, 2, &done));
  EXPECT_EQ(back[1], 2);
  const auto writes = bus.trace_of(SimOp::Write);
  ASSERT_EQ(writes.size(), 3u);
  EXPECT_FALSE(writes[0].ok);
  EXPECT_EQ(writes[2].data, (std::vector<uint8_t>{1, 2}));
}

// The fifth argument ranks a member: -1 sorts before the members added without one and 1 after
// them, and those without one stay in the order they were added.
TEST_F(SimBusTest, MembersStandByRankAndADeviceThatComesBackKeepsItsPlace) {
  auto other = std::make_shared<EchoDevice>();
  auto late = std::make_shared<EchoDevice>();
  bus.add_interface(kClass, "a", dev);
  bus.add_interface(kClass, "z", late, 0, 1);
  bus.add_interface(kClass, "b", other);
  bus.add_interface(kClass, "first", late, 0, -1);
  // Joins the paths of indexes 0, 1, … until the first result that is not Found, each followed by
  // a space.
  auto members = [&] {
    std::string all;
    std::string path;
    for (uint32_t i = 0; interface_path(kClass, i, &path) == EnumResult::Found; ++i) all += path + " ";
    return all;
  };
  EXPECT_EQ(members(), "first a b z ");
  bus.remove_device(dev.get());
  bus.add_interface(kClass, "a", dev);  // listed again after a restart
  // Re-added, "a" now comes after "b" but still before "z", which has the higher rank.
  EXPECT_EQ(members(), "first b a z ");
}

// Removing the device drops its drive, interface member and paths; a handle already open on it can
// still be closed, but its writes fail.
TEST_F(SimBusTest, UnpluggedDeviceDisappearsAndItsHandlesFail) {
  bus.add_drive('E', DriveType::Removable, dev);
  bus.add_interface(kClass, "if0", dev);
  bus.add_path("if0\\PIPE01", dev, 1);
  const Handle pipe = open("if0\\PIPE01");
  bus.remove_device(dev.get());
  EXPECT_EQ(drive_type('E'), DriveType::NoRootDir);
  EXPECT_EQ(interface_path(kClass, 0, nullptr), EnumResult::NoMoreItems);
  EXPECT_EQ(open("if0"), kInvalidHandle);
  uint32_t done = 0;
  const uint8_t b = 0;
  EXPECT_FALSE(write(pipe, &b, 1, &done));
  EXPECT_TRUE(close(pipe));
}


// ---- The trace: a bus that serves a program for as long as it runs records nothing ----

namespace {

// One of every operation the trace records, and what each gave the caller.
std::vector<std::string> every_kind_of_operation(SimBus& bus, std::shared_ptr<EchoDevice> dev) {
  // Each line reads "<what> ok|failed <n>", so two runs can be compared by value.
  bus.add_drive('E', DriveType::Removable, dev);
  bus.add_path("pipe", dev, 1);
  bus.fail_calls("pipe", SimOp::Read, 1);
  std::vector<std::string> got;
  auto say = [&](const char* what, bool ok, uint32_t n) {
    got.push_back(std::string(what) + " " + (ok ? "ok " : "failed ") + std::to_string(n));
  };
  uint32_t error = 0;
  const Handle drive = open(drive_path('E'), &error);
  // Here n is the open's error, 0 on success.
  say("open", drive != kInvalidHandle, error);
  uint8_t out[3] = {7, 8, 9};
  ScsiPassThroughDirect r;
  r.DataIn = kScsiDataOut;
  r.DataBuffer = out;
  r.DataTransferLength = 3;
  dev->scsi_reply = 3;
  bool ok = scsi_pass_through(drive, r);
  say("scsi out", ok, r.DataTransferLength);
  uint8_t in[4] = {};
  r.DataIn = kScsiDataIn;
  r.DataBuffer = in;
  r.DataTransferLength = 4;
  dev->scsi_reply = 2;
  ok = scsi_pass_through(drive, r);
  say("scsi in", ok, r.DataTransferLength);
  say("scsi in byte", true, in[1]);
  const Handle pipe = open("pipe", &error);
  const uint8_t bytes[2] = {5, 6};
  // Preset to 99 so the line shows what each call writes into it.
  uint32_t done = 99;
  ok = write(pipe, bytes, 2, &done);
  say("write", ok, done);
  uint8_t back[2] = {};
  done = 99;
  // This read is the one failed by the script; the next returns 5, 6.
  ok = read(pipe, back, 2, &done);
  say("read", ok, done);
  ok = read(pipe, back, 2, &done);
  say("read", ok, done);
  say("read byte", true, back[1]);
  ok = open("nowhere", &error) != kInvalidHandle;
  say("open nowhere", ok, error);
  ok = close(pipe);
  say("close", ok, 0);
  ok = close(drive);
  say("close", ok, 0);
  // Closing the pipe a second time fails.
  ok = close(pipe);
  say("close again", ok, 0);
  return got;
}

}  // namespace

// With the trace off, the bus records nothing and counts nothing dropped; with it on, the same
// sequence gives the same lines and eleven entries in call order, the scripted read failure at
// index 5 and the open of "nowhere" at 7.
TEST(SimBusTrace, IsOffUntilATestTurnsItOnAndChangesNoResult) {
  SimBus quiet;
  std::vector<std::string> untraced;
  {
    ScopedBackend scoped(quiet);
    untraced = every_kind_of_operation(quiet, std::make_shared<EchoDevice>());
  }
  EXPECT_TRUE(quiet.trace().empty());
  EXPECT_EQ(quiet.trace_dropped(), 0u);
  EXPECT_EQ(quiet.open_handle_count(), 0u);

  SimBus traced;
  traced.turn_trace_on();
  ScopedBackend scoped(traced);
  EXPECT_EQ(every_kind_of_operation(traced, std::make_shared<EchoDevice>()), untraced);
  std::vector<SimOp> ops;
  for (const auto& e : traced.trace()) ops.push_back(e.op);
  EXPECT_EQ(ops, (std::vector<SimOp>{SimOp::Open, SimOp::Scsi, SimOp::Scsi, SimOp::Open, SimOp::Write, SimOp::Read,
                                     SimOp::Read, SimOp::Open, SimOp::Close, SimOp::Close, SimOp::Close}));
  const auto& t = traced.trace();
  EXPECT_EQ(t[1].data, (std::vector<uint8_t>{7, 8, 9})) << "the bytes sent";
  EXPECT_EQ(t[2].data, (std::vector<uint8_t>{0, 1})) << "the bytes returned";
  EXPECT_EQ(t[4].data, (std::vector<uint8_t>{5, 6}));
  EXPECT_FALSE(t[5].ok);
  EXPECT_EQ(t[6].data, (std::vector<uint8_t>{5, 6}));
  EXPECT_FALSE(t[7].ok);
  EXPECT_FALSE(t[10].ok) << "a handle closed twice";
}

// Writing bytes 1 to kTraceLimit+4 after one open makes kTraceLimit+5 operations; the trace keeps
// the first kTraceLimit (the open and kTraceLimit-1 writes, the last carrying byte kTraceLimit-1)
// and counts 5 dropped.
TEST_F(SimBusTest, TheTraceKeepsTheFirstOperationsUpToItsLimitAndCountsTheRest) {
  bus.add_path("pipe", dev, 1);
  const Handle h = open("pipe");
  uint32_t done = 0;
  for (std::size_t i = 1; i < SimBus::kTraceLimit + 5; ++i) {
    const uint8_t b = static_cast<uint8_t>(i);
    ASSERT_TRUE(write(h, &b, 1, &done));
  }
  EXPECT_EQ(bus.trace().size(), SimBus::kTraceLimit);
  EXPECT_EQ(bus.trace_dropped(), 5u);
  EXPECT_EQ(bus.trace().front().op, SimOp::Open);
  EXPECT_EQ(bus.trace().back().data, std::vector<uint8_t>{static_cast<uint8_t>(SimBus::kTraceLimit - 1)});
  EXPECT_EQ(bus.trace_of(SimOp::Write).size(), SimBus::kTraceLimit - 1);
  // A clear starts again, with the trace still on.
  bus.clear_trace();
  EXPECT_TRUE(bus.trace().empty());
  EXPECT_EQ(bus.trace_dropped(), 0u);
  EXPECT_TRUE(close(h));
  ASSERT_EQ(bus.trace().size(), 1u);
  EXPECT_EQ(bus.trace()[0].op, SimOp::Close);
  // clear() empties the trace as well, yet the failed open of "gone" that follows is recorded, so
  // the trace stays on.
  bus.clear();
  EXPECT_TRUE(bus.trace().empty());
  EXPECT_EQ(open("gone"), kInvalidHandle);
  EXPECT_EQ(bus.trace().size(), 1u) << "a cleared bus traces on";
}
