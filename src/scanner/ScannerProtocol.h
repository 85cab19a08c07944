#pragma once
// The scanner protocol: the search commands, the identification line of a
// scanner and how it is read, the texts of forced scanners and the timing of
// the search and the transactions. The link that runs them is ScannerLink.

#include <cstdint>
#include <string_view>

namespace varnex::scanner {

// Scanners on one serial line, numbered 1..kMaxScanners.
inline constexpr int32_t kMaxScanners = 4;

// Commands of the search; each goes out followed by kCommandEnd.
inline constexpr char kCommandEnd = '\r';
inline constexpr std::string_view kResetCommand = "ORVA:RST";
inline constexpr std::string_view kListCommand = "ORVA:LIST?";
inline constexpr std::string_view kInitCommand = "ORVA:INIT 10";

// The manufacturer and model fields of a scanner's identification line;
// both must match exactly (case and length).
inline constexpr std::string_view kScannerManufacturer = "Ostrovan";
inline constexpr std::string_view kScannerModel = "Orvalink";

// Search timing, in instrument milliseconds.
inline constexpr uint32_t kResetSettleMs = 250;
inline constexpr uint32_t kListPollMs = 20;
inline constexpr uint32_t kListWindowMs = 500;
inline constexpr uint32_t kSearchWaitMs = 3000;
inline constexpr uint32_t kSearchWaitPollMs = 50;
// A transaction waits this long per scanner number (1000 ms for scanner 1).
inline constexpr uint32_t kTransactionMsPerScanner = 1000;

// The four fields of an identification line (its CR already removed). The
// fields are cut at the first three commas; where a comma is missing the
// field is the whole remaining text and the remaining text stays as it was,
// so "A,B" gives A, B, B, B. The version is everything after the third comma,
// further commas included. The views point into the line.
struct IdentificationFields {
  std::string_view manufacturer;
  std::string_view model;
  std::string_view serialNumber;
  std::string_view version;
};

IdentificationFields splitIdentification(std::string_view line);

// True when the fields are those of an Orvalink scanner.
bool isScannerIdentification(const IdentificationFields& fields);

// The texts TEST:FORCe:SCANner gives scanner index 0..3.
std::string_view forcedSerialNumber(uint32_t index);
std::string_view forcedVersion(uint32_t index);

}  // namespace varnex::scanner
