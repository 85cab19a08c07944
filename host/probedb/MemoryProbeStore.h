#pragma once
// A probe database that lives as long as the object: for a host without a
// database file, and the store the host falls back to when its file cannot
// be used.

#include <mutex>
#include <vector>

#include "probedb/ProbeStore.h"

namespace varnex::host {

class MemoryProbeStore final : public ProbeStore {
 public:
  std::string description() const override { return "memory"; }
  StoreResult count(int& probes) override;
  using ProbeStore::create;
  StoreResult create(const Probe& probe, int& index) override;
  StoreResult find(std::string_view name, int& index) override;
  StoreResult read(int index, Probe& probe) override;
  StoreResult update(int index, const std::function<StoreResult(Probe&)>& change) override;
  StoreResult remove(int index) override;
  StoreResult cvdForm(CvdForm& form) override;
  StoreResult setCvdForm(CvdForm form) override;

 private:
  bool nameTakenLocked(std::string_view name, size_t except) const;

  std::mutex mutex_;
  std::vector<Probe> probes_;
  CvdForm cvdForm_ = CvdForm::Abc;
};

}  // namespace varnex::host
