#pragma once
// The text commands sent to a scanner. Each names the full channel number
// (input 3 of scanner 2 is channel 23) and ends in CR; the transactions that
// carry them are operations of ScannerLink.

#include <cstdint>

#include "base/TextBuffer.h"

namespace varnex::scanner {

enum class ScannerCommand : uint32_t {
  ClosePositive,   // "ORVA:CLOS%d POS\r", empty reply
  CloseNegative,   // "ORVA:CLOS%d NEG\r", empty reply
  CloseThreeWire,  // "ORVA:CLOS%d 3WIR\r", empty reply
  Open,            // "ORVA:OPEN%d\r", empty reply
  SetRjcOffset,    // "ORVA:RJC:OFFS%d %f\r", empty reply
  RjcTemperature,  // "ORVA:RJC:TEMP%d?\r", a number
  RjcOffset,       // "ORVA:RJC:OFFS%d?\r", a number
};

// Room for the longest command with any channel and offset.
using ScannerCommandText = FixedText<400>;

// Writes the command for `channel` into `out` (replacing its text). The
// offset, used only by SetRjcOffset, is written with six decimals and a
// point whatever the process's locale. Returns TextFitted or TextTruncated.
TextStatus formatScannerCommand(ScannerCommand command, int32_t channel, double offset, TextBuffer out);

}  // namespace varnex::scanner
