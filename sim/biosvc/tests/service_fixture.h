// The simulated service with the engine loaded, its sensor driver fed by a script of captures
// made straight from the sensor model, and its debug lines captured.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "biosvc/capture.h"
#include "biosvc/sensor_driver.h"
#include "biosvc/service.h"
#include "biosvc/storage.h"
#include "fingers/fingers.h"
#include "platform/debug_output.h"

namespace biosvc_test {

// Enrollment placements 22 pixels apart (away from the last slot and from every slot).
inline fingers::Placement enroll_placement(int finger, int i)
{
    static const double kEnroll[8][2] = {{0, 0}, {22, 0}, {-22, 0}, {0, 22}, {0, -22}, {22, 22}, {-22, -22}, {22, -22}};
    fingers::Placement p;
    p.dx = kEnroll[i % 8][0];
    p.dy = kEnroll[i % 8][1];
    p.rotation_deg = (i % 3 - 1) * 3.0;
    p.pressure = ((i * 7) % 5 - 2) * 0.05;
    p.seed = static_cast<uint64_t>(finger) * 100 + i + 1;
    return p;
}

// Fresh placements between the enrolled ones, turned, with new noise.
inline fingers::Placement probe_placement(int finger, int i)
{
    static const double kProbe[4][3] = {{11, 11, 8}, {-11, 11, -12}, {5, -3, 3}, {-11, -11, -10}};
    fingers::Placement p;
    p.dx = kProbe[i % 4][0];
    p.dy = kProbe[i % 4][1];
    p.rotation_deg = kProbe[i % 4][2];
    p.seed = static_cast<uint64_t>(finger) * 100 + 50 + i;
    return p;
}

// Synthetic fingers on one sensor: finger n has flow seed n + 1 and detail seed 1000 + n.
class FingerBank {
public:
    FingerBank() : sensor_(7) {}
    const fingers::Master& master(int finger)
    {
        auto& m = masters_[finger];
        if (!m)
            m = std::make_unique<fingers::Master>(static_cast<uint64_t>(finger) + 1, 1000 + static_cast<uint64_t>(finger));
        return *m;
    }
    biosvc::Sample sample(int finger, const fingers::Placement& p) { return biosvc::model_sample(sensor_, master(finger), p); }
    biosvc::Sample enroll(int finger, int i) { return sample(finger, enroll_placement(finger, i)); }
    biosvc::Sample probe(int finger, int i) { return sample(finger, probe_placement(finger, i)); }
    biosvc::Sample empty() { return biosvc::make_sample(sensor_.adjust_image(), sensor_.adjust_image()); }
    const fingers::Sensor& sensor() const { return sensor_; }

private:
    fingers::Sensor sensor_;
    std::map<int, std::unique_ptr<fingers::Master>> masters_;
};

// A service of its own, with scripted captures, opened; its sensor asks for three samples.
struct OwnService {
    explicit OwnService(uint32_t index_size = 15) : storage(index_size)
    {
        storage.calls.turn_on();
        std::string error;
        EXPECT_EQ(service.open(&error), S_OK) << error;
        driver.mode = 1;
    }
    // Enrolls three displaced impressions of `finger` as `user`'s sub-factor 1.
    HRESULT enroll(FingerBank& bank, int finger, uint32_t user)
    {
        for (int i = 0; i < 3; ++i)
            captures.push(bank.enroll(finger, i));
        return service.enroll(biosvc::sid_identity(user), 1);
    }
    biosvc::ScriptedCaptures captures;
    biosvc::SimSensorDriver driver{captures};
    biosvc::MemoryStorage storage;
    biosvc::BioService service{storage, driver};
};

// A service of its own over the module on the device bus (its captures through SensorLink),
// opened; its sensor asks for three samples.
struct ModuleService {
    ModuleService()
    {
        std::string error;
        EXPECT_EQ(service.open(&error), S_OK) << error;
        driver.mode = 1;
    }
    biosvc::ModuleCaptures captures{0};
    biosvc::SimSensorDriver driver{captures};
    biosvc::MemoryStorage storage{15};
    biosvc::BioService service{storage, driver};
};

class ServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform::set_debug_sink([this](std::string_view text) {
            std::lock_guard lock(lines_mutex_);
            lines_.emplace_back(text);
        });
        // The logs these tests read, from the start.
        driver_.codes.turn_on();
        driver_.actions.turn_on();
        driver_.capture_parameters.turn_on();
        storage_.calls.turn_on();
        std::string error;
        ASSERT_EQ(service_.open(&error), S_OK) << error;
    }
    void TearDown() override
    {
        service_.close();
        platform::set_debug_sink(nullptr);
    }

    bool logged(const std::string& line)
    {
        std::lock_guard lock(lines_mutex_);
        for (const auto& l : lines_)
            if (l == line)
                return true;
        return false;
    }
    bool logged_start(const std::string& start)
    {
        std::lock_guard lock(lines_mutex_);
        for (const auto& l : lines_)
            if (l.rfind(start, 0) == 0)
                return true;
        return false;
    }
    size_t count_lines(const std::string& line)
    {
        std::lock_guard lock(lines_mutex_);
        return static_cast<size_t>(std::count(lines_.begin(), lines_.end(), line));
    }
    void clear_lines()
    {
        std::lock_guard lock(lines_mutex_);
        lines_.clear();
    }
    void queue(int finger, std::initializer_list<int> placements)
    {
        for (int i : placements)
            captures_.push(bank_.enroll(finger, i));
    }

    static inline FingerBank bank_;
    biosvc::ScriptedCaptures captures_;
    biosvc::SimSensorDriver driver_{captures_};
    biosvc::MemoryStorage storage_{15};
    biosvc::BioService service_{storage_, driver_};
    std::mutex lines_mutex_;
    std::vector<std::string> lines_;
};

}  // namespace biosvc_test
