// How the device bus reaches the simulated bench: a shared library of its own, loaded when
// TOOLKIT_DEVICES=sim from the folder of libtoolkit_devices.so, with one C entry that gives the
// bench's backend (nullptr when the bench could not be set up; it has said why on stderr).
#pragma once

#include "devices/device_bus.h"

namespace devices {

inline constexpr const char* kBenchLibraryFile = "libtoolkit_bench.so";
inline constexpr const char* kBenchEntryName = "toolkit_bench_backend";
using BenchEntry = Backend* (*)();

}  // namespace devices
