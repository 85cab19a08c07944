// The host's choice of probe store: its database file when it can use it,
// otherwise memory, with a notice that says why.
#include <gtest/gtest.h>

#include <fstream>

#include "TempFolder.h"
#include "probedb/OpenProbeStore.h"

namespace varnex::host {
namespace {

// Checks both outcomes of openProbeStore: a file it can use gives a persistent store with an empty
// notice, and a file SQLite rejects gives a store in memory whose notice carries the reason.
TEST(OpenProbeStore, UsableFileIsTheStore) {
  testing::TempFolder folder;
  std::string path = folder.file("probes.db");
  {
    ProbeStoreChoice choice = openProbeStore(path);
    ASSERT_TRUE(choice.persistent) << choice.notice;
    EXPECT_EQ(choice.notice, "");
    EXPECT_EQ(choice.store->description(), "SQLite file " + path);
    int index = 0;
    ASSERT_TRUE(choice.store->create("kept", index).ok());
  }
  // The first store was destroyed at the end of the block, so "kept" can be found here only if it
  // went through the file.
  ProbeStoreChoice again = openProbeStore(path);
  int found = 0;
  ASSERT_TRUE(again.store->find("kept", found).ok());
  EXPECT_EQ(found, 1);
}

TEST(OpenProbeStore, UnusableFileFallsBackToMemoryAndSaysWhy) {
  testing::TempFolder folder;
  std::string path = folder.file("probes.db");
  // The 2048 equal bytes lack SQLite's file header. The stream is a temporary, so the bytes are
  // written out before the open below.
  std::ofstream(path, std::ios::binary) << std::string(2048, '\x5A');
  ProbeStoreChoice choice = openProbeStore(path);
  ASSERT_NE(choice.store, nullptr);
  EXPECT_FALSE(choice.persistent);
  EXPECT_EQ(choice.store->description(), "memory");
  EXPECT_EQ(choice.notice, "probe database '" + path +
                               "' is not a usable probe database (file is not a database); "
                               "probes are kept in memory until the host stops");
  int index = 0;
  EXPECT_TRUE(choice.store->create("Pt100", index).ok());
  EXPECT_EQ(index, 1);
}

}  // namespace
}  // namespace varnex::host
