/*
 * Keeps the probes in a vector behind one mutex. A probe's index is its position plus one, so
 * erasing an element renumbers the later ones with no further work. create and update make their
 * checks first and change the vector last, so a refused call leaves it as it was. Both test the
 * values with probeProblem and the name with nameTakenLocked.
 */
#include "probedb/MemoryProbeStore.h"

#include <exception>

namespace varnex::host {

namespace {

StoreResult notFound(int index) {
  return StoreResult::failure(StoreStatus::NotFound, "no probe " + std::to_string(index));
}

StoreResult outOfMemory() { return StoreResult::failure(StoreStatus::StorageError, "out of memory"); }

}  // namespace

// The caller must hold mutex_. `except` is a vector position, not an index: update passes the
// edited probe's own, and create passes size(), which excludes nothing.
bool MemoryProbeStore::nameTakenLocked(std::string_view name, size_t except) const {
  for (size_t i = 0; i < probes_.size(); ++i)
    if (i != except && probes_[i].name == name) return true;
  return false;
}

StoreResult MemoryProbeStore::count(int& probes) {
  std::lock_guard lock(mutex_);
  probes = static_cast<int>(probes_.size());
  return StoreResult::success();
}

StoreResult MemoryProbeStore::create(const Probe& created, int& index) try {
  // Copying before the lock keeps the string and map allocations out of the time the mutex is
  // held.
  Probe probe = created;
  std::lock_guard lock(mutex_);
  if (probes_.size() >= static_cast<size_t>(kMaxProbes))
    return StoreResult::failure(StoreStatus::Full, "database full (" + std::to_string(kMaxProbes) + " probes)");
  if (std::string problem = probeProblem(probe); !problem.empty())
    return StoreResult::failure(StoreStatus::InvalidValue, problem);
  if (nameTakenLocked(probe.name, probes_.size()))
    return StoreResult::failure(StoreStatus::NameTaken, "a probe named '" + probe.name + "' exists");
  probes_.push_back(std::move(probe));
  // After the push the size is the new probe's 1-based index: the first probe gets 1.
  index = static_cast<int>(probes_.size());
  return StoreResult::success();
} catch (const std::exception&) {
  return outOfMemory();
}

StoreResult MemoryProbeStore::find(std::string_view name, int& index) {
  std::lock_guard lock(mutex_);
  index = 0;
  for (size_t i = 0; i < probes_.size(); ++i)
    if (probes_[i].name == name) {
      index = static_cast<int>(i) + 1;
      break;
    }
  return StoreResult::success();
}

StoreResult MemoryProbeStore::read(int index, Probe& probe) try {
  std::lock_guard lock(mutex_);
  if (index < 1 || static_cast<size_t>(index) > probes_.size()) return notFound(index);
  probe = probes_[static_cast<size_t>(index) - 1];
  return StoreResult::success();
} catch (const std::exception&) {
  return outOfMemory();
}

StoreResult MemoryProbeStore::update(int index, const std::function<StoreResult(Probe&)>& change) try {
  std::lock_guard lock(mutex_);
  if (index < 1 || static_cast<size_t>(index) > probes_.size()) return notFound(index);
  size_t at = static_cast<size_t>(index) - 1;
  // The edit works on a copy, so a `change` that fails, throws or makes the probe invalid leaves
  // the stored one untouched. The mutex stays held meanwhile, so a call back into the store would
  // lock it twice.
  Probe edited = probes_[at];
  if (StoreResult r = change(edited); !r.ok()) return r;
  if (std::string problem = probeProblem(edited); !problem.empty())
    return StoreResult::failure(StoreStatus::InvalidValue, problem);
  if (nameTakenLocked(edited.name, at))
    return StoreResult::failure(StoreStatus::NameTaken, "a probe named '" + edited.name + "' exists");
  probes_[at] = std::move(edited);
  return StoreResult::success();
} catch (const std::exception& e) {
  // The exception may come from `change` itself, so its own text is passed on.
  return StoreResult::failure(StoreStatus::StorageError, e.what());
}

StoreResult MemoryProbeStore::remove(int index) {
  std::lock_guard lock(mutex_);
  if (index < 1 || static_cast<size_t>(index) > probes_.size()) return notFound(index);
  probes_.erase(probes_.begin() + (index - 1));
  return StoreResult::success();
}

StoreResult MemoryProbeStore::cvdForm(CvdForm& form) {
  std::lock_guard lock(mutex_);
  form = cvdForm_;
  return StoreResult::success();
}

StoreResult MemoryProbeStore::setCvdForm(CvdForm form) {
  // A cast can give the enum a value outside its list, which would later index past the end of
  // kCvdFormNames in cvdFormName.
  if (static_cast<size_t>(form) >= kCvdFormNames.size())
    return StoreResult::failure(StoreStatus::InvalidValue, "unknown CVD form");
  std::lock_guard lock(mutex_);
  cvdForm_ = form;
  return StoreResult::success();
}

}  // namespace varnex::host
