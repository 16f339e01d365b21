// The client interface the service answers, used as BioCheck uses it: find the module's unit,
// read its version and serial number in a locked session, capture one raw sample.
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <stop_token>
#include <thread>

#include "biosvc/client.h"
#include "platform/clock.h"
#include "service_fixture.h"
#include "wbfplug/wbf_ioctl.h"

namespace biosvc_test {
namespace {

using platform::BioSession;

class Client : public ServiceTest {
protected:
    BioSession open(uint32_t flags)
    {
        BioSession s = 0;
        EXPECT_EQ(client_.OpenSession(WINBIO_TYPE_FINGERPRINT, platform::WINBIO_POOL_SYSTEM, flags, nullptr, 0, &s), S_OK);
        return s;
    }
    biosvc::SimBioClient client_{service_};
};

TEST_F(Client, OneUnitWhoseInstanceIdNamesTheModule)
{
    platform::BioUnitSchema* units = nullptr;
    size_t count = 0;
    ASSERT_EQ(client_.EnumBiometricUnits(WINBIO_TYPE_FINGERPRINT, &units, &count), S_OK);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(units[0].UnitId, biosvc::kModuleUnit);
    EXPECT_NE(units[0].DeviceInstanceId.find("VID_7A41&PID_0101"), std::string::npos);
    EXPECT_EQ(units[0].SerialNumber, "HHN97918ABCD");
    EXPECT_FALSE(units[0].Description.empty());
    EXPECT_FALSE(units[0].Manufacturer.empty());
    EXPECT_FALSE(units[0].Model.empty());
    EXPECT_EQ(client_.Free(units), S_OK);
    EXPECT_EQ(client_.Free(units), E_INVALIDARG) << "freed once only";
    ASSERT_EQ(client_.EnumBiometricUnits(1, &units, &count), S_OK);
    EXPECT_EQ(count, 0u) << "no units of another factor";
}

TEST_F(Client, VersionAndSerialThroughTheSensorInALockedSession)
{
    const BioSession s = open(platform::WINBIO_FLAG_DEFAULT);
    const uint8_t send[4] = {};
    uint8_t reply[32] = {};
    size_t received = 0;
    uint32_t status = 0;
    EXPECT_EQ(client_.ControlUnit(s, biosvc::kModuleUnit, WINBIO_COMPONENT_SENSOR, IOCTL_BIO_GET_SN_VERSION, send, 4,
                                  reply, 32, &received, &status),
              WINBIO_E_INVALID_DEVICE_STATE)
        << "not locked";
    ASSERT_EQ(client_.LockUnit(s, biosvc::kModuleUnit), S_OK);
    ASSERT_EQ(client_.ControlUnit(s, biosvc::kModuleUnit, WINBIO_COMPONENT_SENSOR, IOCTL_BIO_GET_SN_VERSION, send, 4,
                                  reply, 32, &received, &status),
              S_OK);
    EXPECT_EQ(received, 32u);
    EXPECT_STREQ(reinterpret_cast<const char*>(reply), "RE5131Z_OV0.09");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(reply + 16), 12), "HHN97918ABCD");
    // Another session cannot take the lock meanwhile.
    const BioSession other = open(platform::WINBIO_FLAG_DEFAULT);
    EXPECT_EQ(client_.LockUnit(other, biosvc::kModuleUnit), WINBIO_E_INVALID_DEVICE_STATE);
    EXPECT_EQ(client_.UnlockUnit(other, biosvc::kModuleUnit), WINBIO_E_INVALID_DEVICE_STATE);
    EXPECT_EQ(client_.UnlockUnit(s, biosvc::kModuleUnit), S_OK);
    EXPECT_EQ(client_.LockUnit(other, biosvc::kModuleUnit), S_OK);
    EXPECT_EQ(client_.CloseSession(other), S_OK);
    EXPECT_EQ(client_.CloseSession(s), S_OK);
    EXPECT_EQ(client_.CloseSession(s), E_INVALIDARG);
}

TEST_F(Client, ControlCallsAreRoutedByComponent)
{
    const BioSession s = open(platform::WINBIO_FLAG_DEFAULT);
    ASSERT_EQ(client_.LockUnit(s, biosvc::kModuleUnit), S_OK);
    uint8_t send[4] = {3, 0, 0, 0};
    uint8_t reply[32] = {};
    size_t received = 0;
    uint32_t status = 0;
    struct Case {
        uint32_t component, code;
        bool privileged;
        HRESULT hr;
    };
    const Case cases[] = {
        {WINBIO_COMPONENT_ENGINE, IOCTL_BIO_SET_SUBFACTOR, false, S_OK},
        {WINBIO_COMPONENT_ENGINE, IOCTL_BIO_GET_SN_VERSION, false, WINBIO_E_INVALID_CONTROL_CODE},
        {WINBIO_COMPONENT_ENGINE, IOCTL_BIO_SET_SID, true, S_OK},
        {WINBIO_COMPONENT_ENGINE, IOCTL_BIO_SET_SUBFACTOR, true, WINBIO_E_INVALID_CONTROL_CODE},
        {WINBIO_COMPONENT_STORAGE, IOCTL_BIO_SET_SUBFACTOR, false, WINBIO_E_INVALID_CONTROL_CODE},
        {WINBIO_COMPONENT_SENSOR, 0x442000, false, static_cast<HRESULT>(0x80070057u)},
        {9, IOCTL_BIO_SET_SUBFACTOR, false, E_INVALIDARG},
    };
    for (const Case& c : cases) {
        const HRESULT hr = c.privileged ? client_.ControlUnitPrivileged(s, biosvc::kModuleUnit, c.component, c.code, send,
                                                                        4, reply, 32, &received, &status)
                                        : client_.ControlUnit(s, biosvc::kModuleUnit, c.component, c.code, send, 4,
                                                              reply, 32, &received, &status);
        EXPECT_EQ(hr, c.hr) << c.component << "/" << std::hex << c.code;
    }
    EXPECT_TRUE(logged("[VESK][WbfPlug] SubFactor=3\n"));
    EXPECT_TRUE(logged("[VESK][WbfPlug] sid=4\n"));
}

TEST_F(Client, RawSessionsNeedTheAdministrator)
{
    client_.administrator = false;
    BioSession s = 0;
    EXPECT_EQ(client_.OpenSession(WINBIO_TYPE_FINGERPRINT, platform::WINBIO_POOL_SYSTEM, platform::WINBIO_FLAG_RAW,
                                  nullptr, 0, &s),
              E_ACCESSDENIED);
    EXPECT_EQ(s, 0u);
    EXPECT_EQ(client_.OpenSession(WINBIO_TYPE_FINGERPRINT, platform::WINBIO_POOL_SYSTEM, platform::WINBIO_FLAG_DEFAULT,
                                  nullptr, 0, &s),
              S_OK);
    const platform::BioUnitId wrong = 5;
    EXPECT_EQ(client_.OpenSession(WINBIO_TYPE_FINGERPRINT, platform::WINBIO_POOL_SYSTEM, platform::WINBIO_FLAG_DEFAULT,
                                  &wrong, 1, &s),
              E_INVALIDARG);
}

struct Report {
    std::atomic<int> calls{0};
    HRESULT status = 0;
    platform::BioUnitId unit = 0;
    WINBIO_BIR* sample = nullptr;
    size_t size = 0;
    uint32_t at_ms = 0;  // on the current clock
};

void on_capture(void* context, HRESULT status, platform::BioUnitId unit, WINBIO_BIR* sample, size_t size, uint32_t)
{
    auto* r = static_cast<Report*>(context);
    r->status = status;
    r->unit = unit;
    r->sample = sample;
    r->size = size;
    r->at_ms = platform::tick_ms();
    ++r->calls;
}

TEST_F(Client, ARawCaptureReportsThroughTheCallback)
{
    captures_.push(bank_.probe(0, 0));
    const BioSession s = open(platform::WINBIO_FLAG_RAW);
    Report report;
    ASSERT_EQ(client_.CaptureSampleWithCallback(s, 0, WINBIO_DATA_FLAG_RAW, on_capture, &report), S_OK);
    ASSERT_EQ(client_.Wait(s), S_OK);
    ASSERT_EQ(report.calls, 1);
    EXPECT_EQ(report.status, S_OK);
    EXPECT_EQ(report.unit, biosvc::kModuleUnit);
    ASSERT_EQ(report.size, WBF_BIR_SIZE);
    const auto* bytes = reinterpret_cast<const uint8_t*>(report.sample);
    EXPECT_EQ(bytes[72], 0x1B);
    EXPECT_EQ(std::vector<uint8_t>(bytes + WBF_BIR_SAMPLE_OFFSET, bytes + WBF_BIR_SIZE), bank_.probe(0, 0));
    EXPECT_EQ(client_.Free(report.sample), S_OK);
    EXPECT_EQ(client_.CloseSession(s), S_OK);
}

TEST_F(Client, CancelEndsACaptureWaitingForTheSensor)
{
    captures_.push(bank_.probe(0, 0));
    driver_.complete_later = true;
    const BioSession s = open(platform::WINBIO_FLAG_RAW);
    Report report;
    ASSERT_EQ(client_.CaptureSampleWithCallback(s, 0, WINBIO_DATA_FLAG_RAW, on_capture, &report), S_OK);
    EXPECT_EQ(client_.CaptureSampleWithCallback(s, 0, WINBIO_DATA_FLAG_RAW, on_capture, &report),
              WINBIO_E_INVALID_DEVICE_STATE)
        << "one capture at a time";
    while (!driver_.has_pending())
        std::this_thread::yield();
    ASSERT_EQ(client_.Cancel(s), S_OK);
    ASSERT_EQ(client_.Wait(s), S_OK);
    EXPECT_EQ(report.calls, 1);
    EXPECT_EQ(report.status, WINBIO_E_CANCELED);
    EXPECT_EQ(report.sample, nullptr);
    EXPECT_EQ(captures_.pending(), 1u) << "the sensor delivered nothing";
}

// Regression: a Cancel that came after the capture had reported was kept, and cancelled the
// service's next operation (an identification) before it captured anything.
TEST_F(Client, ACancelAfterTheCaptureReportedLeavesTheNextOperationAlone)
{
    captures_.push(bank_.probe(0, 0));
    const BioSession s = open(platform::WINBIO_FLAG_RAW);
    Report report;
    ASSERT_EQ(client_.CaptureSampleWithCallback(s, 0, WINBIO_DATA_FLAG_RAW, on_capture, &report), S_OK);
    while (report.calls == 0)
        std::this_thread::yield();
    EXPECT_EQ(client_.Cancel(s), S_OK);
    ASSERT_EQ(client_.Wait(s), S_OK);
    EXPECT_EQ(report.status, S_OK);
    EXPECT_EQ(client_.Free(report.sample), S_OK);

    captures_.push(bank_.probe(0, 1));
    WINBIO_IDENTITY who{};
    uint8_t sub = 0;
    uint32_t reject = 0;
    EXPECT_EQ(service_.identify(&who, &sub, &reject), WINBIO_E_UNKNOWN_ID) << "captured and compared";
    EXPECT_EQ(captures_.pending(), 0u);
    EXPECT_EQ(client_.CloseSession(s), S_OK);
}

// A raw capture on the empty sensor, in virtual time: it waits for a finger as the host's
// service does.
class WaitingClient : public Client {
protected:
    // Until the capture is between two looks at the sensor (or has reported).
    void until_waiting(const Report& report)
    {
        while (clock_.waiters() == 0 && report.calls == 0)
            std::this_thread::yield();
    }
    // Whether the capture reports within a few real seconds; if not, the clock is moved past the
    // time-out so that it ends anyway.
    bool reports_soon(const Report& report)
    {
        for (int i = 0; i < 5000 && report.calls == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const bool soon = report.calls != 0;
        while (report.calls == 0)
            clock_.advance_ms(biosvc::kTouchTimeoutMs);
        return soon;
    }
    platform::VirtualClock clock_;
    platform::ScopedClock scoped_clock_{clock_};
};

// Regression: a capture on the empty sensor failed at once (0x80070015) instead of waiting.
TEST_F(WaitingClient, ARawCaptureOnTheEmptySensorWaitsForAFinger)
{
    const BioSession s = open(platform::WINBIO_FLAG_RAW);
    Report report;
    ASSERT_EQ(client_.CaptureSampleWithCallback(s, 0, WINBIO_DATA_FLAG_RAW, on_capture, &report), S_OK);
    until_waiting(report);
    EXPECT_EQ(report.calls, 0) << "nothing reported while the sensor is empty";
    captures_.push(bank_.probe(0, 0));  // the finger comes
    clock_.advance_ms(biosvc::kTouchPollMs);
    ASSERT_EQ(client_.Wait(s), S_OK);
    ASSERT_EQ(report.calls, 1);
    EXPECT_EQ(report.status, S_OK);
    ASSERT_EQ(report.size, WBF_BIR_SIZE);
    const auto* bytes = reinterpret_cast<const uint8_t*>(report.sample);
    EXPECT_EQ(std::vector<uint8_t>(bytes + WBF_BIR_SAMPLE_OFFSET, bytes + WBF_BIR_SIZE), bank_.probe(0, 0));
    EXPECT_EQ(client_.Free(report.sample), S_OK);
    EXPECT_EQ(client_.CloseSession(s), S_OK);
}

TEST_F(WaitingClient, TheWaitForAFingerEndsAtTheTimeOut)
{
    const BioSession s = open(platform::WINBIO_FLAG_RAW);
    Report report;
    ASSERT_EQ(client_.CaptureSampleWithCallback(s, 0, WINBIO_DATA_FLAG_RAW, on_capture, &report), S_OK);
    while (report.calls == 0) {
        until_waiting(report);
        clock_.advance_ms(biosvc::kTouchPollMs);
    }
    ASSERT_EQ(client_.Wait(s), S_OK);
    EXPECT_EQ(report.status, static_cast<HRESULT>(0x80070015u)) << "the sensor stayed not ready";
    EXPECT_EQ(report.sample, nullptr);
    EXPECT_GE(report.at_ms, biosvc::kTouchTimeoutMs) << "it waited the whole time-out";
    EXPECT_EQ(client_.CloseSession(s), S_OK);
}

// Cancel ends the wait, called before Wait() or while another thread is in it. Regression: a
// Cancel while another thread was in Wait() found no capture to end, and the capture went on
// waiting (as BioCheck's does when it is closed during its capture test).
TEST_F(WaitingClient, CancelEndsTheWaitForAFinger)
{
    for (const bool other_thread_waits : {false, true}) {
        SCOPED_TRACE(other_thread_waits ? "another thread in Wait()" : "before Wait()");
        const BioSession s = open(platform::WINBIO_FLAG_RAW);
        Report report;
        ASSERT_EQ(client_.CaptureSampleWithCallback(s, 0, WINBIO_DATA_FLAG_RAW, on_capture, &report), S_OK);
        until_waiting(report);
        std::thread waiter;
        if (other_thread_waits) {
            waiter = std::thread([&] { EXPECT_EQ(client_.Wait(s), S_OK); });
            std::this_thread::sleep_for(std::chrono::milliseconds(50));  // Wait() has taken the capture
        }
        ASSERT_EQ(client_.Cancel(s), S_OK);
        EXPECT_TRUE(reports_soon(report));
        if (waiter.joinable())
            waiter.join();
        ASSERT_EQ(client_.Wait(s), S_OK);
        EXPECT_EQ(report.calls, 1);
        EXPECT_EQ(report.status, WINBIO_E_CANCELED);
        EXPECT_EQ(clock_.now_ms(), 0u) << "ended without the clock moving";
        EXPECT_EQ(client_.CloseSession(s), S_OK);
    }
}

// Regression: Wait() took the capture's thread out of the session, so a second capture was
// accepted while the first still waited for a finger; it replaced the session's stop source and
// a Cancel ended only the second, the first going on to its time-out.
TEST_F(WaitingClient, ASecondCaptureIsRefusedUntilTheFirstHasReported)
{
    const BioSession s = open(platform::WINBIO_FLAG_RAW);
    Report first, second;
    ASSERT_EQ(client_.CaptureSampleWithCallback(s, 0, WINBIO_DATA_FLAG_RAW, on_capture, &first), S_OK);
    until_waiting(first);
    std::thread waiter([&] { EXPECT_EQ(client_.Wait(s), S_OK); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // Wait() is in
    EXPECT_EQ(client_.CaptureSampleWithCallback(s, 0, WINBIO_DATA_FLAG_RAW, on_capture, &second),
              WINBIO_E_INVALID_DEVICE_STATE)
        << "busy";
    ASSERT_EQ(client_.Cancel(s), S_OK);
    EXPECT_TRUE(reports_soon(first)) << "the Cancel reached the first capture";
    waiter.join();
    EXPECT_EQ(first.status, WINBIO_E_CANCELED);
    EXPECT_EQ(second.calls, 0);
    EXPECT_EQ(clock_.now_ms(), 0u);
    // Once it has reported, the session captures again.
    captures_.push(bank_.probe(0, 0));
    ASSERT_EQ(client_.CaptureSampleWithCallback(s, 0, WINBIO_DATA_FLAG_RAW, on_capture, &second), S_OK);
    ASSERT_EQ(client_.Wait(s), S_OK);
    EXPECT_EQ(second.status, S_OK);
    EXPECT_EQ(client_.Free(second.sample), S_OK);
    EXPECT_EQ(client_.CloseSession(s), S_OK);
}

// Regression: a capture queued behind another session's operation looked at its stop only once
// that operation had ended (up to 30 s while it waited for a finger), so its Cancel did nothing
// meanwhile.
TEST_F(WaitingClient, ACancelEndsACaptureQueuedBehindAnotherSession)
{
    const BioSession holder = open(platform::WINBIO_FLAG_RAW);
    const BioSession queued = open(platform::WINBIO_FLAG_RAW);
    Report held, waiting;
    ASSERT_EQ(client_.CaptureSampleWithCallback(holder, 0, WINBIO_DATA_FLAG_RAW, on_capture, &held), S_OK);
    until_waiting(held);
    ASSERT_EQ(client_.CaptureSampleWithCallback(queued, 0, WINBIO_DATA_FLAG_RAW, on_capture, &waiting), S_OK);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // queued for the pipeline
    ASSERT_EQ(client_.Cancel(queued), S_OK);
    EXPECT_TRUE(reports_soon(waiting));
    EXPECT_EQ(waiting.status, WINBIO_E_CANCELED);
    EXPECT_EQ(held.calls, 0) << "the other session's capture goes on";
    EXPECT_EQ(clock_.now_ms(), 0u);
    EXPECT_EQ(client_.CloseSession(queued), S_OK);
    EXPECT_EQ(client_.CloseSession(holder), S_OK) << "its close cancels it";
    EXPECT_EQ(held.status, WINBIO_E_CANCELED);
}

// Regression: the captures of the service's enroll, identify and verify had no stop, and could
// not be cancelled while they waited for a finger or for their turn. Each ends on a stop, in
// both waits, without the clock moving.
TEST_F(WaitingClient, EnrollIdentifyAndVerifyEndOnAStop)
{
    struct Case {
        const char* what;
        std::function<HRESULT(std::stop_token)> run;
    };
    WINBIO_IDENTITY who{};
    uint8_t sub = 0;
    uint32_t reject = 0;
    bool match = false;
    const Case cases[] = {
        {"enroll", [&](std::stop_token stop) { return service_.enroll(biosvc::sid_identity(700), 1, stop); }},
        {"identify", [&](std::stop_token stop) { return service_.identify(&who, &sub, &reject, stop); }},
        {"verify",
         [&](std::stop_token stop) { return service_.verify(biosvc::sid_identity(700), 1, &match, &reject, stop); }},
    };
    for (const bool queued : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (queued ? ", queued behind a raw capture" : ", waiting for a finger"));
            const BioSession holder = queued ? open(platform::WINBIO_FLAG_RAW) : 0;
            Report held;
            if (queued) {
                ASSERT_EQ(client_.CaptureSampleWithCallback(holder, 0, WINBIO_DATA_FLAG_RAW, on_capture, &held), S_OK);
                until_waiting(held);
            }
            std::stop_source stop;
            std::atomic<bool> ended{false};
            HRESULT hr = S_OK;
            std::thread op([&] {
                hr = c.run(stop.get_token());
                ended = true;
            });
            while (!queued && clock_.waiters() == 0 && !ended)
                std::this_thread::yield();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            stop.request_stop();
            for (int i = 0; i < 5000 && !ended; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            const bool soon = ended;
            if (queued) {
                EXPECT_EQ(client_.CloseSession(holder), S_OK);
            }
            while (!ended)
                clock_.advance_ms(biosvc::kTouchTimeoutMs);
            op.join();
            EXPECT_TRUE(soon);
            EXPECT_EQ(hr, WINBIO_E_CANCELED);
            EXPECT_EQ(clock_.now_ms(), 0u);
        }
    }
    EXPECT_TRUE(storage_.records().empty()) << "nothing enrolled";
}

// Regression: Wait() kept its place in the session table across its wait while CloseSession()
// on another thread erased the session: a use after free (the sanitizers see it within a few
// hundred rounds). Wait ends when the capture has reported, or with E_INVALIDARG once the session is
// gone; the close succeeds and the capture reports once.
TEST_F(Client, WaitAndCloseSessionOnTwoThreads)
{
    for (int round = 0; round < 300 && !HasFailure(); ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const BioSession s = open(platform::WINBIO_FLAG_RAW);
        Report report;  // the sensor is empty: the capture waits for a finger
        ASSERT_EQ(client_.CaptureSampleWithCallback(s, 0, WINBIO_DATA_FLAG_RAW, on_capture, &report), S_OK);
        std::atomic<HRESULT> waited{1};
        std::thread waiter([&] { waited = client_.Wait(s); });
        if (round % 2)
            std::this_thread::yield();
        EXPECT_EQ(client_.CloseSession(s), S_OK);
        waiter.join();
        EXPECT_TRUE(waited == S_OK || waited == E_INVALIDARG) << std::hex << waited;
        EXPECT_EQ(report.calls, 1);
        EXPECT_EQ(report.status, WINBIO_E_CANCELED);
        EXPECT_EQ(client_.Wait(s), E_INVALIDARG) << "closed";
    }
}

// Regression: close() took its turn at the pipeline behind the running capture and every queued
// one, each waiting up to its 30 s for a finger (59.9 s with two). Close stops the running
// operation as a Cancel does, lets no queued one begin, and returns without the clock moving.
TEST_F(WaitingClient, CloseStopsTheRunningOperationAndBeginsNoQueuedOne)
{
    struct Operation {
        const char* what;
        std::function<HRESULT()> run;  // on a thread of its own
        bool waits_for_a_finger;
    };
    WINBIO_IDENTITY who{};
    uint8_t sub = 0;
    uint32_t reject = 0;
    bool match = false;
    std::vector<uint8_t> bir;
    uint8_t reply[32] = {};
    size_t received = 0;
    uint32_t status = 0;
    const Operation operations[] = {
        {"capture", [&] { return service_.capture(0, &bir); }, true},
        {"enroll", [&] { return service_.enroll(biosvc::sid_identity(700), 1); }, true},
        {"identify", [&] { return service_.identify(&who, &sub, &reject); }, true},
        {"verify", [&] { return service_.verify(biosvc::sid_identity(700), 1, &match, &reject); }, true},
        {"control",
         [&] {
             const uint8_t send[4] = {};
             return service_.control_unit(WINBIO_COMPONENT_SENSOR, IOCTL_BIO_GET_SN_VERSION, send, 4, reply, 32,
                                          &received, &status, false);
         },
         false},
    };
    constexpr size_t kOperations = std::size(operations);
    // Each operation that waits for a finger is the running one in turn; all of them are queued.
    for (const Operation& running : operations) {
        if (!running.waits_for_a_finger)
            continue;
        SCOPED_TRACE(std::string("running: ") + running.what);
        if (!service_.is_open()) {
            std::string error;
            ASSERT_EQ(service_.open(&error), S_OK) << error;
        }
        std::atomic<int> ended{0};
        std::atomic<HRESULT> running_result{1};
        std::thread runner([&] {
            running_result = running.run();
            ++ended;
        });
        while (clock_.waiters() == 0)  // the running operation waits for a finger
            std::this_thread::yield();
        const size_t requests = driver_.codes.entries().size();
        const BioSession session = open(platform::WINBIO_FLAG_RAW);
        Report queued_capture;  // a client's raw capture, queued too
        ASSERT_EQ(client_.CaptureSampleWithCallback(session, 0, WINBIO_DATA_FLAG_RAW, on_capture, &queued_capture),
                  S_OK);
        std::vector<std::atomic<HRESULT>> queued_results(kOperations);
        std::vector<std::thread> queued;
        for (size_t i = 0; i < kOperations; ++i) {
            queued_results[i] = 1;
            queued.emplace_back([&, i] {
                queued_results[i] = operations[i].run();
                ++ended;
            });
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // all queued for the pipeline

        std::atomic<HRESULT> close_result{1};
        std::thread closer([&] {
            close_result = service_.close();
            ++ended;
        });
        const int all = 2 + static_cast<int>(kOperations);
        auto all_ended = [&] { return ended == all && queued_capture.calls != 0; };
        for (int i = 0; i < 5000 && !all_ended(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const bool soon = all_ended();
        while (!all_ended()) {  // lets operations that wait for time-outs end
            clock_.advance_ms(biosvc::kTouchTimeoutMs);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        closer.join();
        runner.join();
        for (std::thread& t : queued)
            t.join();
        EXPECT_TRUE(soon) << "close() or an operation waited for a time-out";
        EXPECT_EQ(clock_.now_ms(), 0u);
        EXPECT_EQ(close_result, S_OK);
        EXPECT_FALSE(service_.is_open());
        EXPECT_EQ(running_result, WINBIO_E_CANCELED) << "stopped as a Cancel stops it";
        EXPECT_EQ(queued_capture.status, WINBIO_E_CANCELED);
        for (size_t i = 0; i < kOperations; ++i)
            EXPECT_EQ(queued_results[i], WINBIO_E_CANCELED) << "queued: " << operations[i].what;
        EXPECT_EQ(driver_.codes.entries().size(), requests) << "no queued operation reached the sensor";
        EXPECT_EQ(client_.CloseSession(session), S_OK);
    }
    EXPECT_TRUE(storage_.records().empty()) << "nothing enrolled";
}

}  // namespace
}  // namespace biosvc_test
