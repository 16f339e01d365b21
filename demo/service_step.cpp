/*
 * Enrolls one finger through the biometric service and checks two identifications against a
 * template database file. run_service_step first requires the module to hold the calibration the
 * sensor step stored, then deletes the previous database and builds the chain of captures, driver,
 * storage and service, each one taking the one before it. run enrolls, expects the enrolled
 * identity back for the next placement, and expects an unknown-identity result for the placement
 * after that. service_schedule lists those placements in the order the service takes them.
 */
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "biosvc/capture.h"
#include "biosvc/sensor_driver.h"
#include "biosvc/service.h"
#include "biosvc/storage.h"
#include "demo_steps.h"
#include "module_protocol.h"
#include "sensorlink/sensorlink.h"

namespace demo {

namespace {

// The finger enrolled (as user 1001, sub-factor 1) and the finger that plays the impostor.
constexpr int kFinger = 3, kImpostor = 4;
constexpr uint32_t kUser = 1001;
constexpr uint8_t kSubFactor = 1;

bool run(biosvc::BioService& service, biosvc::FileStorage& storage) {
  // The same SID identity built from kUser is compared again after identification.
  const HRESULT enrolled = service.enroll(biosvc::sid_identity(kUser), kSubFactor);
  if (enrolled != S_OK) {
    std::printf("  enrolling finger %d failed: 0x%08X\n", kFinger, static_cast<unsigned>(enrolled));
    return false;
  }
  std::printf("  finger %d enrolled as user %u (%zu record(s) in the template database)\n", kFinger, kUser,
              storage.records().size());

  WINBIO_IDENTITY who{};
  uint8_t sub = 0;
  uint32_t reject = 0;
  const HRESULT found = service.identify(&who, &sub, &reject);
  // Success alone is not enough: the identity and the sub-factor must both match what was
  // enrolled.
  if (found != S_OK || !biosvc::same_identity(who, biosvc::sid_identity(kUser)) || sub != kSubFactor) {
    std::printf("  finger %d placed again: NOT identified (0x%08X)\n", kFinger, static_cast<unsigned>(found));
    return false;
  }
  std::printf("  finger %d placed again: identified as user %u, sub-factor %u\n", kFinger, kUser, sub);

  const HRESULT stranger = service.identify(&who, &sub, &reject);
  // Only WINBIO_E_UNKNOWN_ID passes; success with any identity, or any other error, fails the
  // step.
  if (stranger != WINBIO_E_UNKNOWN_ID) {
    std::printf("  finger %d (never enrolled): 0x%08X, where 0x%08X (unknown) belongs\n", kImpostor,
                static_cast<unsigned>(stranger), static_cast<unsigned>(WINBIO_E_UNKNOWN_ID));
    return false;
  }
  std::printf("  finger %d (never enrolled): refused, as expected: unknown identity (0x%08X)\n", kImpostor,
              static_cast<unsigned>(stranger));
  return true;
}

// The service works with the calibration the sensor step stored in the module.
bool module_calibrated() {
  // The module is opened and closed here, before the service starts its own captures.
  void* h = nullptr;
  if (QVH_OpenDevice(0, &h) != 0 || !h) {
    std::printf("  SensorLink found no fingerprint module\n");
    return false;
  }
  std::vector<uint8_t> record(CALIB_RECORD_READ_SIZE, 0);
  const int rc = QVH_RA5131A_GetAdjustImg(h, record.data());
  QVH_CloseDevice(h);
  if (rc == QVH_NO_CALIB_DATA) {
    std::printf("  the module holds no calibration: run the sensor step first\n");
  } else if (rc != 0) {
    std::printf("  the module's calibration could not be read: %d\n", rc);
  }
  // Only a successful read counts as calibrated; the cause of a failure has already been printed
  // above.
  return rc == 0;
}

}  // namespace

std::string service_schedule() {
  std::string text = "# Finger 3 in three enrollment placements, then in a new placement; then finger 4.\n";
  // Three enrollment placements of finger 3, then placement 16 of finger 3 and of finger 4, in the
  // order of run's enroll and its two identify calls.
  for (int k = 1; k <= 3; ++k) text += "finger 3 " + std::to_string(k) + " 1\n";
  return text + "finger 3 16 1\nfinger 4 16 1\n";
}

bool run_service_step(const Context& c) {
  // Checked before the database is touched, so an uncalibrated module leaves the previous database
  // in place.
  if (!module_calibrated()) return false;
  const std::string database = c.folder("service") + "/templates.db";
  std::error_code ec;
  // The error code absorbs a missing file, which is the normal case on a new folder.
  std::filesystem::remove(database, ec);  // each run enrolls afresh
  biosvc::ModuleCaptures captures(0);
  biosvc::SimSensorDriver driver(captures);
  // Storage and driver are locals that the service is built on, so they stay alive until the
  // service has been closed below.
  biosvc::FileStorage storage(database, 15);
  std::string error;
  if (storage.open(&error) != S_OK) {
    std::printf("  the template database %s cannot be used: %s\n", database.c_str(), error.c_str());
    return false;
  }
  biosvc::BioService service(storage, driver);
  if (service.open(&error) != S_OK) {
    std::printf("  the service could not start its engine adapter: %s\n", error.c_str());
    return false;
  }
  std::printf("  the biometric service runs WbfPlug over the module, captured through SensorLink\n");
  const bool ok = run(service, storage);
  service.close();
  if (ok) std::printf("  template database: %s\n", database.c_str());
  return ok;
}

}  // namespace demo
