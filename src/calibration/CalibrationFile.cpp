#include "calibration/CalibrationFile.h"

#include <cstdio>
#include <limits>
#include <string>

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

enum class LineRead { End, Whole, TooLong };

// Reads one line (up to and without its "\n", or to the end of the file)
// into the 2048-byte line buffer. A line of more than 2047 characters is read
// to its end all the same and is one line: the buffer keeps its first 2047
// characters and the result is TooLong, so no piece of it is ever taken for
// a line of its own.
LineRead readLine(std::FILE* file, char (&line)[kRecordLineSize]) {
  size_t length = 0;
  bool tooLong = false;
  int c = std::getc(file);
  if (c == EOF) return LineRead::End;
  for (; c != EOF && c != '\n'; c = std::getc(file)) {
    if (length < sizeof(line) - 1) {
      line[length++] = static_cast<char>(c);
    } else {
      tooLong = true;
    }
  }
  line[length] = '\0';
  return tooLong ? LineRead::TooLong : LineRead::Whole;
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

bool CalibrationFile::bothPresent() const {
  return platform::cardPathExists(primaryPath_) && platform::cardPathExists(secondaryPath_);
}

std::FILE* CalibrationFile::openForReading() const {
  // With both histories present only the one appended to is read.
  if (bothPresent()) return platform::openCardFile(primaryPath_, "r");
  return openFirst(primaryPath_, secondaryPath_, "r");
}

const char* CalibrationFile::readPath() const {
  if (bothPresent()) return primaryPath_;
  if (canOpenForReading(primaryPath_)) return primaryPath_;
  if (canOpenForReading(secondaryPath_)) return secondaryPath_;
  return nullptr;
}

int32_t CalibrationFile::recordCount() const {
  if (!exists()) return 0;
  std::FILE* file = openForReading();
  if (file == nullptr) return 0;
  char line[kRecordLineSize];
  int64_t lines = 0;
  while (readLine(file, line) != LineRead::End) ++lines;
  std::fclose(file);
  const int64_t count = lines - static_cast<int64_t>(headerLineCount_);
  return count > std::numeric_limits<int32_t>::max() ? std::numeric_limits<int32_t>::max()
                                                     : static_cast<int32_t>(count);
}

CalibrationRecord& CalibrationFile::readRecord(int32_t index, CalibrationRecord& out) const {
  out.setDefaults();
  if (index < 0 || index >= recordCount()) return out;
  std::FILE* file = openForReading();
  if (file == nullptr) return out;
  char line[kRecordLineSize];
  const int64_t wanted = static_cast<int64_t>(index) + headerLineCount_ + 1;
  LineRead read = LineRead::End;
  for (int64_t i = 0; i < wanted; ++i) {
    read = readLine(file, line);
    if (read == LineRead::End) {
      std::fclose(file);
      return out;
    }
  }
  std::fclose(file);
  out.parseLine(line);
  // A line too long for the buffer is read as a torn line: what its first
  // 2047 characters hold, and marked unreadable even when they held a whole
  // record.
  if (read == LineRead::TooLong) out.setCalibrationStatus(kStatusUnreadable);
  return out;
}

namespace {

// Size of the history before an append (the stream is opened with "a+"),
// or -1 when it cannot be told.
long endOfHistory(std::FILE* file) {
  if (std::fseek(file, 0, SEEK_END) != 0) return -1;
  return std::ftell(file);
}

// True when the last of the `size` bytes of the history is a "\n".
bool endsWithNewline(std::FILE* file, long size) {
  if (std::fseek(file, size - 1, SEEK_SET) != 0) return false;
  const bool newline = std::fgetc(file) == '\n';
  std::fseek(file, 0, SEEK_END);  // a write after a read needs a positioning call
  return newline;
}

// The size of the history without its tail when the tail is a torn record
// line: text after the last "\n", past the header lines and within the line
// limit, that does not read as a whole record (a write cut short, by a card
// pulled or the process killed, before its "\n"). -1 when there is no such
// tail.
long tornTailStart(std::FILE* file, uint32_t headerLines) {
  if (std::fseek(file, 0, SEEK_SET) != 0) return -1;
  long lineStart = 0;
  long position = 0;
  uint32_t newlines = 0;
  std::string tail;
  for (int c = std::getc(file); c != EOF; c = std::getc(file)) {
    ++position;
    if (c == '\n') {
      ++newlines;
      lineStart = position;
      tail.clear();
    } else if (tail.size() < kRecordLineSize) {
      tail.push_back(static_cast<char>(c));
    }
  }
  // A line longer than any that is written is no write cut short.
  if (position == lineStart || newlines < headerLines || tail.size() >= kRecordLineSize) return -1;
  CalibrationRecord record;
  record.parseLine(tail.c_str());
  return record.calibrationStatus() == kStatusUnreadable ? lineStart : -1;
}

}  // namespace

bool CalibrationFile::cutTornLine() const {
  const char* path = readPath();
  return path != nullptr && cutTornLineAt(path);
}

bool CalibrationFile::cutTornLineAt(const char* path) const {
  std::FILE* file = platform::openCardFile(path, "r");
  if (file == nullptr) return false;
  const long keep = tornTailStart(file, headerLineCount_);
  std::fclose(file);
  return keep >= 0 && platform::truncateCardFile(path, keep);
}

bool CalibrationFile::appendRecord(CalibrationRecord& record) const {
  if (!exists()) {
    const std::string_view serial = record.serialNumber();  // a view into a terminated Text128
    if (!createFile(kDefaultModel, serial.data(), kLibraryVersion)) return false;
  }
  // Only a file that is there is appended to: opening a path without the
  // file for appending would start a second history without header lines.
  // With both present, only the primary one, which is the one read.
  const char* path = nullptr;
  std::FILE* file = nullptr;
  const bool both = bothPresent();
  for (const char* candidate : {secondaryPath_, primaryPath_}) {
    if (both && candidate != primaryPath_) continue;
    if (platform::cardPathExists(candidate) && (file = platform::openCardFile(candidate, "a+")) != nullptr) {
      path = candidate;
      break;
    }
  }
  if (file == nullptr) return false;
  std::fclose(file);
  // A torn line left by a write cut short goes first: it was never
  // acknowledged, and kept it would be an unreadable line of the history.
  (void)cutTornLineAt(path);
  file = platform::openCardFile(path, "a+");
  if (file == nullptr) return false;

  char line[kRecordLineSize];
  if (record.formatLine(line, sizeof(line)) != TextFitted) {
    // The line would not fit the line limit of the readers; a cut line would
    // be unreadable or carry wrong values, so nothing is written.
    std::fclose(file);
    return false;
  }
  const long before = endOfHistory(file);
  bool written = before >= 0;
  // A whole record line that lacks its "\n" (written by hand) is ended
  // first, so that the new line does not run on from it.
  if (written && before > 0 && !endsWithNewline(file, before)) written = std::fputc('\n', file) != EOF;
  written = written && std::fputs(line, file) >= 0 && std::fputc('\n', file) != EOF;
  const bool onCard = platform::syncAndClose(file);
  if (written && onCard) return true;
  // Whatever part of the line reached the card is taken off again: a torn
  // line would merge with the next one.
  if (before >= 0) platform::truncateCardFile(path, before);
  return false;
}

void loadCalibration(const CalibrationFile& file, CalibrationRecord& calibration) {
  if (!file.waitForCard(7000)) calibration.setSerialNumber("SD-Card Missing");
  (void)file.cutTornLine();
  const int32_t count = file.recordCount();
  if (count == 0) return;
  CalibrationRecord last;
  calibration.assign(file.readRecord(count - 1, last));
}

}  // namespace varnex
