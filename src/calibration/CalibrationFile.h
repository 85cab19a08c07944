#pragma once
// The calibration history on the SD card: two header lines, then one record
// line per stored record, oldest first; the last line is the record in force.
// Lines are only ever appended. The existence test and reads try the primary
// path first; the card wait, creation and appends try the secondary first.
// When both paths hold a history, reads and appends use the primary one
// only, so that what is appended is what the next start reads.

#include <cstdint>
#include <cstdio>

#include "calibration/CalibrationRecord.h"

namespace varnex {

class CalibrationFile {
 public:
  CalibrationFile();

  // True when either path exists (attribute query).
  bool exists() const;
  // True when either path could be opened for reading within `limitMs`
  // (scaled tick count; polls every 50 ms). A card without the file, or with
  // anything but a regular file at the path, counts as missing.
  bool waitForCard(uint32_t limitMs) const;
  // Writes the two header lines into a new (or emptied) file, secondary path
  // first; true when they are on the card. A header that could not be
  // written whole is removed again.
  bool createFile(const char* model, const char* serial, const char* version) const;
  // Record lines in the file (negative for a file of fewer than two lines,
  // 0 when it is missing). A line longer than the 2047 characters of the
  // line buffer counts as one line.
  int32_t recordCount() const;
  // Record `index` (0 = first record line); defaults when there is none. A
  // line longer than 2047 characters reads as a torn line (its first 2047
  // characters) with calibrationStatus 65535.
  CalibrationRecord& readRecord(int32_t index, CalibrationRecord& out) const;
  // Appends the record's line (formatLine changes its texts) to the existing
  // file, secondary path first; creates the file when neither path has it.
  // True when the line was written and is on the card; false, with nothing
  // written, when the line does not fit kRecordLineSize.
  bool appendRecord(CalibrationRecord& record) const;
  // Cuts a torn record line off the end of the history read: text after its
  // last "\n" (past the header lines, shorter than the 2048-byte line limit)
  // that does not read as a whole record,
  // left by a write cut short (a card pulled, the process killed). True when
  // one was cut. The start-up and every append run it first; a whole record
  // line that only lacks its "\n" is kept (an append ends it first).
  bool cutTornLine() const;

  uint32_t headerLineCount() const { return headerLineCount_; }
  const char* primaryPath() const { return primaryPath_; }
  const char* secondaryPath() const { return secondaryPath_; }
  uint32_t formatVersion() const { return formatVersion_; }

 private:
  // True when both paths hold a file.
  bool bothPresent() const;
  // The history to read: the primary one when both are present, else the
  // first of primary and secondary that opens.
  std::FILE* openForReading() const;
  // The path openForReading reads; nullptr when neither opens.
  const char* readPath() const;
  // cutTornLine on the history at `path`.
  bool cutTornLineAt(const char* path) const;

  uint32_t headerLineCount_;
  char primaryPath_[256];
  char secondaryPath_[256];
  uint32_t formatVersion_;
};

// The calibration start-up of the instrument object: waits up to 7000 ms for
// the card (serial number "SD-Card Missing" when it never comes), then loads
// the last record line into `calibration` (the lock flag is kept).
void loadCalibration(const CalibrationFile& file, CalibrationRecord& calibration);

}  // namespace varnex
