// The whole chain with the module in it: synthetic fingers on the simulated module's sensor, the
// module firmware sending the frames and its stored empty-sensor frame through SensorLink, the
// simulated sensor driver wrapping them in BIRs, and the service driving the engine.
#include <deque>

#include "biosvc/client.h"
#include "devices/device_bus.h"
#include "devices/sim_bus.h"
#include "platform/clock.h"
#include "qv03/module.h"
#include "sensorlink/sensorlink.h"
#include "service_fixture.h"
#include "wbfplug/wbf_ioctl.h"

namespace biosvc_test {
namespace {

// The frames of the fingers laid on the sensor, one per capture; the empty sensor otherwise.
class LaidFingers : public qv03::FrameSource {
public:
    // Keeps the empty-sensor frame that frame() hands out whenever no laid finger applies.
    explicit LaidFingers(std::vector<uint8_t> empty) : empty_(std::move(empty)) {}
    std::vector<uint8_t> frame(const qv03::CaptureInfo& info) override
    {
        // A capture without a finger, a gain check, or a capture after the queue has run dry gets
        // the empty frame, so gain checks never use up a laid finger.
        if (!info.finger || info.gain_check || frames.empty())
            return empty_;
        // Moved out, then popped: each laid frame is served once, in the order it was laid.
        auto f = std::move(frames.front());
        frames.pop_front();
        return f;
    }
    std::deque<std::vector<uint8_t>> frames;

private:
    std::vector<uint8_t> empty_;
};

class ModuleChain : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The module has to be on the bus before its chip's sensor is given a finger, here at the
        // chip's current time.
        ASSERT_TRUE(module_->plug(bus_));
        module_->chip().sensor.finger_on(module_->chip().now());
    }
    void TearDown() override { module_->unplug(); }

    // Must run before lay(), which dereferences fingers_, and before the service opens, so that
    // the module already holds its calibration record.
    void produce()
    {
        // Production stored the sensor's empty-sensor frame in the module.
        void* h = nullptr;
        ASSERT_EQ(QVH_OpenDevice(0, &h), 0);
        // A zero-filled record with the sensor model's adjust image at its offset and two
        // threshold bytes set; every other byte stays zero.
        std::vector<uint8_t> record(CALIB_RECORD_SIZE, 0);
        const auto adjust = sensor_.adjust_image();
        std::copy(adjust.begin(), adjust.end(), record.begin() + CALIB_RECORD_ADJUST_IMAGE);
        record[CALIB_RECORD_THRESHOLD] = 0x30;
        record[CALIB_RECORD_THRESHOLD + 1] = 0x11;
        ASSERT_EQ(QVH_RA5131A_T_SetAdjData1(h, record.data(), static_cast<int>(record.size())), 0);
        QVH_CloseDevice(h);
        // The empty-sensor frame is the model's capture of FP_RA5131A_PIXELS zero values with seed
        // 1 and no noise. The same shared object then feeds the chip, so frames pushed later by
        // lay() reach the module.
        fingers_ = std::make_shared<LaidFingers>(sensor_.capture(std::vector<float>(FP_RA5131A_PIXELS, 0.f), 1, 0));
        module_->chip().sensor.frames = fingers_;
    }

    void lay(int finger, const fingers::Placement& p)
    {
        // Renders finger's master under the placement, captures it with the placement's own seed
        // and noise, and queues it for the module's next finger capture.
        fingers_->frames.push_back(sensor_.capture(fingers::impression(bank_.master(finger), p), p.seed, p.noise));
    }

    // The clock and bus are declared before module_, so they are built first and torn down last,
    // and they are installed while the module plugs and unplugs.
    platform::VirtualClock clock_;
    platform::ScopedClock scoped_clock_{clock_};
    devices::SimBus bus_;
    devices::ScopedBackend scoped_bus_{bus_};
    std::shared_ptr<qv03::Qv03Module> module_ = std::make_shared<qv03::Qv03Module>();
    // The one sensor model behind both the stored adjust image and the laid frames, so the two
    // agree.
    fingers::Sensor sensor_{11};
    FingerBank bank_;
    std::shared_ptr<LaidFingers> fingers_;
};

TEST_F(ModuleChain, EnrollIdentifyAndTheDeviceInformationFromTheModule)
{
    produce();
    ModuleService own;
    ASSERT_TRUE(own.service.is_open());
    biosvc::BioService& service = own.service;
    // Three frames, because ModuleService's driver mode asks for three samples per enrollment.
    for (int i = 0; i < 3; ++i)
        lay(2, enroll_placement(2, i));
    ASSERT_EQ(service.enroll(biosvc::sid_identity(900), 1), S_OK);
    ASSERT_EQ(own.storage.records().size(), 1u);

    lay(2, probe_placement(2, 0));
    WINBIO_IDENTITY who{};
    uint8_t sub = 0;
    uint32_t reject = 0;
    EXPECT_EQ(service.identify(&who, &sub, &reject), S_OK);
    EXPECT_TRUE(biosvc::same_identity(who, biosvc::sid_identity(900)));
    // Finger 5 was never enrolled, so identify finds no template and answers WINBIO_E_UNKNOWN_ID.
    lay(5, probe_placement(5, 0));
    EXPECT_EQ(service.identify(&who, &sub, &reject), WINBIO_E_UNKNOWN_ID);
    // Five frames were laid and five captures were made, so any frame left over means a capture
    // was skipped.
    EXPECT_TRUE(fingers_->frames.empty()) << "every laid finger was captured";

    // The sample the engine got carries the module's stored empty-sensor frame.
    lay(2, probe_placement(2, 1));
    std::vector<uint8_t> bir;
    ASSERT_EQ(service.capture(WINBIO_PURPOSE_IDENTIFY, &bir), S_OK);
    const auto adjust = sensor_.adjust_image();
    // The BIR carries the adjust image at the sample offset plus the adjust offset inside the
    // sample.
    EXPECT_TRUE(std::equal(adjust.begin(), adjust.end(),
                           bir.begin() + WBF_BIR_SAMPLE_OFFSET + FP_SENSOR_SAMPLE_ADJUST_OFFSET));

    biosvc::SimBioClient client(service);
    platform::BioSession s = 0;
    ASSERT_EQ(client.OpenSession(WINBIO_TYPE_FINGERPRINT, platform::WINBIO_POOL_SYSTEM, platform::WINBIO_FLAG_DEFAULT,
                                 nullptr, 0, &s),
              S_OK);
    // The unit is locked in this session before the control call is sent to it.
    ASSERT_EQ(client.LockUnit(s, biosvc::kModuleUnit), S_OK);
    const uint8_t send[4] = {};
    uint8_t reply[32] = {};
    size_t received = 0;
    uint32_t status = 0;
    // Four zero bytes go in. The 32-byte reply holds a NUL-terminated string at its start and a
    // 12-byte field at offset 16.
    ASSERT_EQ(client.ControlUnit(s, biosvc::kModuleUnit, WINBIO_COMPONENT_SENSOR, IOCTL_BIO_GET_SN_VERSION, send, 4,
                                 reply, 32, &received, &status),
              S_OK);
    EXPECT_STREQ(reinterpret_cast<const char*>(reply), "RE5131Z_OV0.09");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(reply + 16), 12), "HHN97918ABCD");
    EXPECT_EQ(client.CloseSession(s), S_OK);
    service.close();
}

TEST_F(ModuleChain, AModuleWithoutItsEmptySensorFrameGivesNoCaptures)
{
    // A module that never went through production.
    biosvc::ModuleCaptures captures(0);
    EXPECT_FALSE(captures.capture().has_value());
    EXPECT_TRUE(captures.device_info().has_value());
}

}  // namespace
}  // namespace biosvc_test
