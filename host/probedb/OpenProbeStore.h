#pragma once
// How the host gets its probe database. The host keeps serving when its
// database file cannot be used (locked, read-only, damaged, of another
// program or a newer host): it says why once and keeps its probes in memory
// until it stops, so remote users can still define and measure probes. The
// file itself is left untouched.

#include <memory>
#include <string>

#include "probedb/ProbeStore.h"
#include "probedb/SqliteProbeStore.h"

namespace varnex::host {

struct ProbeStoreChoice {
  std::unique_ptr<ProbeStore> store;  // never null
  bool persistent = false;            // false: the memory fallback
  std::string notice;                 // why the file is not used; empty when it is
};

ProbeStoreChoice openProbeStore(const std::string& path, const SqliteOptions& options = {});

}  // namespace varnex::host
