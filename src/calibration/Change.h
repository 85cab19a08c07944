#pragma once
// What a change of the calibration came to: the result of a checked
// adjustment of the record (Adjustments.h) and of every change the
// instrument's calibration makes and stores (Calibration.h).

#include <cstdint>

namespace varnex {

// What a change of the calibration came to.
enum class Change : int32_t {
  Refused = 0,  // out of its limits or for a channel it does not have: nothing changed
  Done = 1,     // in force and stored (a history line, or acknowledged by the scanner);
                // from a rule on the record alone: changed, and now to be stored
  NotStored,    // in force in memory, but its history line could not be written;
                // the next store that succeeds writes it with the whole record
};

// 1 for a change that was made (stored or not), 0 for a refused one: the
// result of an adjustment as the commands see it.
constexpr int32_t madeResult(Change change) { return change == Change::Refused ? 0 : 1; }
// 1 only for a change that is in force and stored.
constexpr int32_t storedResult(Change change) { return change == Change::Done ? 1 : 0; }

}  // namespace varnex
