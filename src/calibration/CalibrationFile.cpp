#include "calibration/CalibrationFile.h"

#include <cstdio>
#include <limits>

#include "base/TextBuffer.h"
#include "platform/Files.h"
#include "platform/Time.h"

namespace varnex {
namespace {

constexpr uint32_t kCardPollMs = 50;

// Opens the first of the two paths that opens with `mode`.
std::FILE* openFirst(const char* first, const char* second, const char* mode) {
  std::FILE* file = platform::openCardFile(first, mode);
  return file != nullptr ? file : platform::openCardFile(second, mode);
}

bool canOpenForReading(const char* path) {
  std::FILE* file = platform::openCardFile(path, "r");
  if (file == nullptr) return false;
  std::fclose(file);
  return true;
}

// Reads one line as a 2048-byte line buffer would: a longer line comes in
// pieces of at most 2047 characters, each read as a line of its own.
bool readLine(std::FILE* file, char (&line)[kRecordLineSize]) {
  return std::fgets(line, static_cast<int>(sizeof(line)), file) != nullptr;
}

}  // namespace

CalibrationFile::CalibrationFile() : headerLineCount_(2), primaryPath_(), secondaryPath_(), formatVersion_(2) {
  copyText(primaryPath_, sizeof(primaryPath_), "SD Card/CalibrationFile.txt");
  copyText(secondaryPath_, sizeof(secondaryPath_), "SD Card2/CalibrationFile.txt");
}

bool CalibrationFile::exists() const {
  return platform::cardPathExists(primaryPath_) || platform::cardPathExists(secondaryPath_);
}

bool CalibrationFile::waitForCard(uint32_t limitMs) const {
  const uint32_t start = platform::tickCount();
  for (;;) {
    if (canOpenForReading(secondaryPath_)) return true;
    if (canOpenForReading(primaryPath_)) return true;
    platform::sleepMs(kCardPollMs);
    if (platform::elapsedSince(start) > limitMs) return false;
  }
}

bool CalibrationFile::createFile(const char* model, const char* serial, const char* version) const {
  const char* path = secondaryPath_;
  std::FILE* file = platform::openCardFile(path, "w");
  if (file == nullptr) {
    path = primaryPath_;
    file = platform::openCardFile(path, "w");
  }
  if (file == nullptr) return false;

  bool written = std::fprintf(file, "%u\n", static_cast<unsigned>(formatVersion_)) > 0;
  for (const char* part : {model, ",", serial, ",", version, "\n"}) {
    written = written && std::fputs(part != nullptr ? part : "", file) >= 0;
  }
  if (platform::syncAndClose(file) && written) return true;
  // A header that is not whole on the card would merge with the first record
  // line; remove it so that the next append creates the file again.
  std::remove(platform::cardPath(path).c_str());
  return false;
}

int32_t CalibrationFile::recordCount() const {
  if (!exists()) return 0;
  std::FILE* file = openFirst(primaryPath_, secondaryPath_, "r");
  if (file == nullptr) return 0;
  char line[kRecordLineSize];
  int64_t lines = 0;
  while (readLine(file, line)) ++lines;
  std::fclose(file);
  const int64_t count = lines - static_cast<int64_t>(headerLineCount_);
  return count > std::numeric_limits<int32_t>::max() ? std::numeric_limits<int32_t>::max()
                                                     : static_cast<int32_t>(count);
}

CalibrationRecord& CalibrationFile::readRecord(int32_t index, CalibrationRecord& out) const {
  out.setDefaults();
  if (index < 0 || index >= recordCount()) return out;
  std::FILE* file = openFirst(primaryPath_, secondaryPath_, "r");
  if (file == nullptr) return out;
  char line[kRecordLineSize];
  const int64_t wanted = static_cast<int64_t>(index) + headerLineCount_ + 1;
  for (int64_t i = 0; i < wanted; ++i) {
    if (!readLine(file, line)) {
      std::fclose(file);
      return out;
    }
  }
  std::fclose(file);
  out.parseLine(line);
  return out;
}

bool CalibrationFile::appendRecord(CalibrationRecord& record) const {
  if (!exists()) {
    const std::string_view serial = record.serialNumber();  // a view into a terminated Text128
    if (!createFile(kDefaultModel, serial.data(), kLibraryVersion)) return false;
  }
  // Only a file that is there is appended to: opening a path without the
  // file for appending would start a second history without header lines.
  std::FILE* file = nullptr;
  for (const char* path : {secondaryPath_, primaryPath_}) {
    if (platform::cardPathExists(path) && (file = platform::openCardFile(path, "a")) != nullptr) break;
  }
  if (file == nullptr) return false;

  char line[kRecordLineSize];
  if (record.formatLine(line, sizeof(line)) != TextFitted) {
    // The line would not fit the line limit of the readers; a cut line would
    // be unreadable or carry wrong values, so nothing is written.
    std::fclose(file);
    return false;
  }
  const bool written = std::fputs(line, file) >= 0 && std::fputc('\n', file) != EOF;
  const bool onCard = platform::syncAndClose(file);
  return written && onCard;
}

void loadCalibration(const CalibrationFile& file, CalibrationRecord& calibration) {
  if (!file.waitForCard(7000)) calibration.setSerialNumber("SD-Card Missing");
  const int32_t count = file.recordCount();
  if (count == 0) return;
  CalibrationRecord last;
  calibration.assign(file.readRecord(count - 1, last));
}

}  // namespace varnex
