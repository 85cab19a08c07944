// PROBe:CREate through the library while the front panel creates and deletes
// probes at the same time: the library's create finds the new probe's index
// and stores its texts in later exchanges, and deletes in between move the
// probes. No probe that a create did not name may change.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "hostlink/HostPlayer.h"
#include "postbox/Measurer.h"
#include "postbox/ProbeRequests.h"
#include "probedb/MemoryProbeStore.h"
#include "support/TestInstrument.h"

namespace varnex::host {
namespace {

using hostlink::Postbox;
using hostlink::test::HostPlayer;
using hostlink::test::HostRequest;

// A probe of the page: its texts tell its name.
Probe pageProbe(int n) {
  Probe p = newProbe("page-" + std::to_string(n));
  p.serial = "S-" + std::to_string(n);
  p.model = "M-" + std::to_string(n);
  p.manufacturer = "Mk-" + std::to_string(n);
  return p;
}

class CreateInterleaving : public varnex::test::InstrumentTest {
 protected:
  void SetUp() override {
    instrument->hostLink.setRemoteMode(true);
    instrument->hostLink.probeDatabaseLocked.store(false);
  }

  MemoryProbeStore store;
  UnavailableMeasurer measurer;
  ProbeRequests requests{store, measurer};
};

TEST_F(CreateInterleaving, CreatesOverTheLibraryWhileThePageDeletesChangeNoOtherProbe) {
  constexpr int kCreates = 60;
  HostPlayer host(instrument->hostLink.postbox, [this](Postbox& postbox, const HostRequest& r) {
    const PostboxMessage response = requests.answer(r.command, static_cast<int8_t>(r.probe), r.parameter);
    hostlink::test::answer(postbox, r, response.parameter);
  });

  // The page: makes a probe, then deletes the one it made kLag probes
  // before, after checking that it is as it was made. The probes it deletes
  // lie before the library's latest create, so the new probe moves up by
  // one; the ones it made since lie behind it.
  constexpr int kLag = 12;
  std::atomic<bool> done{false};
  std::atomic<int> deleted{0};
  std::vector<std::string> damaged;  // page probes found changed; read after the join
  int made = 0;
  std::thread page([&] {
    while (!done.load()) {
      int index = 0;
      if (!store.create(pageProbe(made), index).ok()) continue;
      ++made;
      if (made > kLag) {
        int found = 0;
        Probe before;
        const int oldest = made - kLag - 1;
        if (store.find("page-" + std::to_string(oldest), found).ok() && found != 0 && store.read(found, before).ok()) {
          if (before != pageProbe(oldest)) damaged.push_back(before.name);
          if (store.remove(found).ok()) deleted.fetch_add(1);
        }
      }
      std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
  });
  for (int i = 0; i < kCreates; ++i) EXPECT_EQ(Dispatch("PROB:CRE lib-" + std::to_string(i) + "\r"), "") << i;
  done.store(true);
  page.join();
  EXPECT_GT(deleted.load(), 0);
  EXPECT_EQ(damaged, std::vector<std::string>{});

  int count = 0;
  ASSERT_TRUE(store.count(count).ok());
  int created = 0;
  for (int index = 1; index <= count; ++index) {
    Probe p;
    ASSERT_TRUE(store.read(index, p).ok());
    if (p.name.rfind("lib-", 0) == 0) {
      ++created;
      EXPECT_EQ(p, newCommandProbe(p.name));
    } else {
      EXPECT_EQ(p, pageProbe(std::stoi(p.name.substr(5)))) << p.name;
    }
  }
  EXPECT_EQ(created, kCreates);
}

}  // namespace
}  // namespace varnex::host
