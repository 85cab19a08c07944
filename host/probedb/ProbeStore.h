#pragma once
// The host's probe database. Probes are addressed by index: the 1-based
// position of the probe in creation order, the number the library asks for.
// Deleting a probe moves every later probe up by one (the probe that was 5
// becomes 4); creating one appends it at the end.
//
// Every operation is one unit: it either happens whole or leaves the database
// as it was, and says which through its result. Implementations are safe to
// call from several threads. No operation throws.

#include <functional>
#include <string>
#include <string_view>

#include "probedb/Probe.h"

namespace varnex::host {

enum class StoreStatus {
  Ok,
  NotFound,      // no probe at that index
  Full,          // kMaxProbes probes already
  NameTaken,     // another probe has that name
  InvalidValue,  // the probe would not pass probeProblem
  ReadOnly,      // the database was opened for reading only
  StorageError,  // the storage failed (locked, disk full...)
};

struct StoreResult {
  StoreStatus status = StoreStatus::Ok;
  std::string message;  // what went wrong, empty on success

  bool ok() const { return status == StoreStatus::Ok; }
  static StoreResult success() { return {}; }
  static StoreResult failure(StoreStatus status, std::string message) { return {status, std::move(message)}; }
};

class ProbeStore {
 public:
  virtual ~ProbeStore() = default;

  // What the store keeps its probes in, for messages ("memory", "SQLite file
  // probes.db").
  virtual std::string description() const = 0;

  virtual StoreResult count(int& probes) = 0;
  // Appends `probe` whole, in one unit (it must pass probeProblem and have a
  // name no other probe has); `index` receives its index.
  virtual StoreResult create(const Probe& probe, int& index) = 0;
  // Appends newProbe(name).
  StoreResult create(std::string_view name, int& index) { return create(newProbe(name), index); }
  // Index of the probe with exactly this name, 0 when there is none.
  virtual StoreResult find(std::string_view name, int& index) = 0;
  virtual StoreResult read(int index, Probe& probe) = 0;
  // Reads probe `index`, lets `change` edit it and writes it back, all as one
  // unit. When `change` returns a failure nothing is written and that failure
  // is the result. The edited probe must pass probeProblem (InvalidValue) and
  // keep its name unique (NameTaken). `change` must not call the store.
  virtual StoreResult update(int index, const std::function<StoreResult(Probe&)>& change) = 0;
  virtual StoreResult remove(int index) = 0;
  // The Callendar-Van Dusen form, one value for the whole database (abc
  // until set).
  virtual StoreResult cvdForm(CvdForm& form) = 0;
  virtual StoreResult setCvdForm(CvdForm form) = 0;

  // Replaces probe `index` whole.
  StoreResult write(int index, const Probe& probe) {
    return update(index, [&probe](Probe& p) {
      p = probe;
      return StoreResult::success();
    });
  }
};

}  // namespace varnex::host
