#pragma once
// The password that opens either password slot of a factory-fresh card in
// tests that run the instrument as a user does: the recovery password of the
// factory password's recovery key (the slot's digest in hexadecimal), so
// that no test needs to know the maker's password.

#include <cstdio>
#include <string>

#include "calibration/BuildSettings.h"
#include "calibration/CalibrationRecord.h"

namespace varnex::test {

inline std::string factoryRecoveryPassword() {
  char key[9];
  std::snprintf(key, sizeof key, "%x", static_cast<unsigned>(factoryDigest));
  char password[9];
  std::snprintf(password, sizeof password, "%x", static_cast<unsigned>(CalibrationRecord::passwordHash(key)));
  return password;
}

}  // namespace varnex::test
