// Render threads look up candela while the user interface swaps in a newly loaded profile.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include "ies_fixtures.h"
#include "plugins/lights/ies_profile.h"

TEST(IESProfileThreads, LookupsWhileTheProfileIsReplaced) {
  IESProfileSlot slot;
  std::vector<std::string> files;
  // Four flat webs of 100, 200, 300 and 400 candela on a 13 by 19 angle grid, so each swapped-in
  // profile reads back a different constant.
  for (int k = 1; k <= 4; ++k) {
    files.push_back(iesFixtureFrom(1, iesAngles(0, 360, 13), iesAngles(0, 180, 19),
                                   [k](float, float) { return 100.0f * k; })
                        .text());
  }
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&, t] {
      float d[3] = {0.6f, 0.0f, -0.8f};
      while (!stop.load()) {
        // The shared_ptr taken here keeps this profile alive for the whole lookup, even if set
        // replaces it in the slot meanwhile.
        std::shared_ptr<const IESProfile> p = slot.get();
        const float raw = p->getIntensity(d, t % 3);
        // The lookup returns candela over pi, so v is compared with candela: the 200 cd web gives
        // raw of about 63.66 and v of about 200.
        const float v = raw * 3.14159265f;
        // Either the empty profile (1 in every direction) or one of the flat webs.
        bool ok = raw == 1.0f;
        for (int k = 1; k <= 4; ++k) ok = ok || std::abs(v - 100.0f * k) < 1e-2f;
        // Wrong reads are counted atomically instead of asserted here, and the count is checked
        // once after the readers join.
        if (!ok) bad.fetch_add(1);
      }
    });
  }
  // Two hundred swaps cycle through the four files: round 5 loads files[1], the 200 cd web.
  for (int round = 0; round < 200; ++round) {
    auto p = std::make_shared<IESProfile>();
    const std::string& f = files[static_cast<size_t>(round) % files.size()];
    ErrorMsg e = p->loadFromMemory(f.data(), f.size(), "flat.ies");
    ASSERT_FALSE(e.failed());
    // The profile is published only after its load finished, so readers never see a half-loaded
    // one.
    slot.set(std::move(p));
  }
  // Stop is raised only after the last swap; each reader ends its current lookup and exits.
  stop.store(true);
  for (auto& t : readers) t.join();
  EXPECT_EQ(bad.load(), 0);
}
