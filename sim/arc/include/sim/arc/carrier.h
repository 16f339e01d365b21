// The SQI carrier program of the simulated ARC chip, as a burn-data image ("WriteSQI.dat").
//
// The carrier is what a burner loads into the chip's internal flash (with the run flag) before it
// writes the SQI flash through the security-key protocol: once the chip restarts with it, the
// chip is no longer in update mode but a removable drive that answers the key protocol, writing
// the CD-area blocks it receives into its SQI flash, until its download flag is cleared.
//
// The simulated chip knows its carrier by one marker record in internal flash, written by the
// update mode like any record of a burn-data image:
//
//   kMarkerAddress   16 bytes   kMarkerTag ("WriteSQI carrier", no NUL)
//   + 16             u32 LE     the download word: kDownloadPending while the carrier is to run
//                               at every start, kDownloadCleared once its flag was cleared
//
// Clearing the flag programs the word to 0, which flash allows without an erase (programming only
// clears bits). The image's entry point is the marker address; the carrier's work is done by the
// chip model, not by a program on the simulated core.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "sim/arc/devices.h"

namespace simarc::carrier {

// The name a burner looks for in its working folder.
inline constexpr const char* kFileName = "WriteSQI.dat";

inline constexpr uint32_t kMarkerAddress = ARC_FLASH_BASE + 0x100;
inline constexpr std::string_view kMarkerTag{"WriteSQI carrier", 16};
inline constexpr std::size_t kDownloadWordOffset = 16;  // from kMarkerAddress
inline constexpr std::size_t kMarkerSize = 20;
inline constexpr uint32_t kDownloadPending = 0x5AA5C33Cu;
inline constexpr uint32_t kDownloadCleared = 0;

// The marker record's data bytes: the tag, then kDownloadPending.
std::vector<uint8_t> marker_data();

// The whole carrier image: header (entry kMarkerAddress, no register cells), the marker record at
// kMarkerAddress, the terminator.
std::vector<uint8_t> carrier_image();

// Writes carrier_image() as `folder`/WriteSQI.dat, replacing one that is there. False, with the
// reason in *error when given, when the file cannot be written whole (a partial file is removed).
bool write_carrier_file(const std::filesystem::path& folder, std::string* error = nullptr);

// What internal flash says about the carrier.
enum class Download {
  kNone,     // no carrier: the head magic or the marker tag is missing
  kPending,  // the carrier runs at every start
  kCleared,  // the carrier is there, its flag cleared: the chip starts in update mode
};

// Reads the state from the first bytes of internal flash (at least kMarkerAddress - ARC_FLASH_BASE
// + kMarkerSize of them; fewer read as kNone). A download word other than the two values reads
// as kNone, as the chip's start-up code would not recognise it.
Download download_state(const uint8_t* flash, std::size_t size);

}  // namespace simarc::carrier
