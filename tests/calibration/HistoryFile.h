#pragma once
// The calibration history on a test card as a technician would read it: its
// lines, the fields of a record line, and the card folder taken out and put
// back, for the tests of the instrument's calibration, its commands and its
// exports.

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "calibration/RecordLines.h"

namespace varnex::test {

// Field positions of a version-2 record line (0 = the line version).
namespace field {
inline constexpr size_t kModel = 1;
inline constexpr size_t kSerialNumber = 2;
inline constexpr size_t kStatus = 3;
inline constexpr size_t kCalName = 10;
inline constexpr size_t kCalTemperature = 13;
inline constexpr size_t kResistanceGain = 14;  // + range, + 6 for root-2 current
inline constexpr size_t kVoltageGain = 26;
inline constexpr size_t kVoltageOffset1 = 27;
inline constexpr size_t kVoltageOffset2 = 28;
inline constexpr size_t kCurrentGain = 29;
inline constexpr size_t kRjcOffset = 30;
inline constexpr size_t kResistanceNote = 31;  // + range, + 6 for root-2 current
inline constexpr size_t kVoltageNote1 = 43;
inline constexpr size_t kVoltageNote2 = 44;
inline constexpr size_t kCurrentNote = 45;
inline constexpr size_t kRjcNote1 = 46;
inline constexpr size_t kDigest0 = 49;
inline constexpr size_t kDigest1 = 50;
inline constexpr size_t kCount = 51;
}  // namespace field

// The history file that the factory card of TestCard.h holds.
inline std::filesystem::path historyPath(const std::string& cardRoot) {
  return std::filesystem::path(cardRoot) / "SD Card" / "CalibrationFile.txt";
}

// Every line of the history, without its "\n"; a last line without one is
// returned with a trailing "<torn>" so that no test mistakes it for whole.
inline std::vector<std::string> historyLines(const std::string& cardRoot) {
  std::ifstream in(historyPath(cardRoot), std::ios::binary);
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) {
    lines.push_back(in.eof() ? line + "<torn>" : line);
  }
  return lines;
}

// The record lines only (the two header lines dropped).
inline std::vector<Fields> recordLines(const std::string& cardRoot) {
  const std::vector<std::string> lines = historyLines(cardRoot);
  std::vector<Fields> records;
  for (size_t i = 2; i < lines.size(); ++i) records.push_back(splitFields(lines[i]));
  return records;
}

// Takes the card's folder out while it lives (as a card pulled from its
// slot) and puts it back afterwards.
class CardOut {
 public:
  explicit CardOut(const std::string& cardRoot)
      : inSlot_(std::filesystem::path(cardRoot) / "SD Card"), aside_(std::filesystem::path(cardRoot) / "card-aside") {
    std::filesystem::rename(inSlot_, aside_);
  }
  ~CardOut() { std::filesystem::rename(aside_, inSlot_); }
  CardOut(const CardOut&) = delete;
  CardOut& operator=(const CardOut&) = delete;

 private:
  std::filesystem::path inSlot_;
  std::filesystem::path aside_;
};

}  // namespace varnex::test
