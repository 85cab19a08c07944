#pragma once
// A temporary card root for tests: a fresh folder under the system's temp
// directory (support/TempFolder.h), optionally holding a factory-fresh
// calibration history, set as the card root of the process.

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/Settings.h"
#include "support/TempFolder.h"

namespace varnex::test {

// Writes "SD Card/CalibrationFile.txt" with only its two header lines.
inline void writeFactoryCard(const std::string& root) {
  std::filesystem::create_directories(std::filesystem::path(root) / "SD Card");
  std::ofstream(std::filesystem::path(root) / "SD Card" / "CalibrationFile.txt") << "2\nVarnex,Not Specified,4.0.0\n";
}

// A temp card root with a factory-fresh card, made the process's card root.
inline std::string useFactoryCard() {
  std::string root = makeTempFolder();
  writeFactoryCard(root);
  platform::overrideCardRoot(root);
  return root;
}

}  // namespace varnex::test
