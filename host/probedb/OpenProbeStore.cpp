/*
 * Tries the SQLite store first and falls back to an empty MemoryProbeStore when the open yields
 * none, with the open's message as the start of the notice.
 */
#include "probedb/OpenProbeStore.h"

#include "probedb/MemoryProbeStore.h"

namespace varnex::host {

ProbeStoreChoice openProbeStore(const std::string& path, const SqliteOptions& options) {
  ProbeStoreChoice choice;
  SqliteOpenResult opened = SqliteProbeStore::open(path, options);
  if (opened.store) {
    choice.store = std::move(opened.store);
    choice.persistent = true;
    return choice;
  }
  choice.store = std::make_unique<MemoryProbeStore>();
  choice.notice = opened.message + "; probes are kept in memory until the host stops";
  return choice;
}

}  // namespace varnex::host
