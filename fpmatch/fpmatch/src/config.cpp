#include "config.h"

#include <cmath>

#include "fpmatch_testing.h"

namespace fpm {

namespace {

constexpr SensorTypeEntry kSensorTypes[] = {
    // type rows cols border maxkp shorts movediv bonus detector minpairs
    {31, 72, 64, 3, 128, 20, 5, 40, 6, 0},
    {41, 56, 64, 3, 128, 20, 6, 25, 6, 5},
    {11, 128, 66, 0, 178, 24, 4, 60, 11, 0},
    {12, 96, 96, 0, 178, 24, 3, 70, 11, 0},
};

FpConfig g_config;
int g_refused_allocation = 0;

Tables make_tables()
{
    Tables t{};
    const double pi = std::acos(-1.0);
    for (int i = 0; i < kAtanSize; ++i)
        t.atan[i] = static_cast<int32_t>(std::lround(std::atan(i / 2048.0) * 16384.0 / pi));
    for (int i = 0; i < kCosSize; ++i)
        t.cos[i] = static_cast<int32_t>(std::lround(16384.0 * std::cos(2.0 * pi * i / 16384.0)));
    return t;
}

}  // namespace

const SensorTypeEntry& sensor_type_entry(int requested_type)
{
    int type = requested_type == 32 ? 31 : requested_type;
    for (const SensorTypeEntry& e : kSensorTypes)
        if (e.type == type)
            return e;
    return kSensorTypes[3];  // every other value is taken as type 12
}

FpConfig& config() { return g_config; }

const Tables& tables()
{
    static const Tables t = make_tables();
    return t;
}

bool allocation_refused(int error)
{
    if (g_refused_allocation == 0 || g_refused_allocation != error)
        return false;
    g_refused_allocation = 0;
    return true;
}

uint32_t newton_sqrt(uint32_t k)
{
    // From s = 1 the first step gives (1 + k) / 2 and the steps then fall towards the root; a step
    // can reach 0 only from s = 1 (k = 0), which ends the loop before a division by 0.
    uint32_t s = 1;
    uint32_t prev;
    do {
        prev = s;
        s = (s + k / s) / 2;
    } while ((s > prev ? s - prev : prev - s) > 1);
    return s;
}

}  // namespace fpm

void fpm_reset_for_tests()
{
    fpm::g_config = fpm::FpConfig{};
    fpm::g_refused_allocation = 0;
}

void fpm_fail_next_allocation(int error) { fpm::g_refused_allocation = error; }
