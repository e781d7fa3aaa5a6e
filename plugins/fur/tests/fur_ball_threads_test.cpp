// The fur ball rendered through the stand-in renderer: the image is the same on one thread
// and on many, with no trimming, under a small memory budget and in the hostile mode that
// collapses at random; nothing is left in the pools or the knot records afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <thread>

#include "plugins/fur/tests/fur_ball.h"

namespace {

int manyThreads() { return std::max(2, std::min(8, static_cast<int>(std::thread::hardware_concurrency()))); }

// The images go to $LUMO_TEST_OUTPUT_DIR, else to the build folder, wherever the test is
// started from.
std::string outputPath(const char* name) {
  const char* dir = std::getenv("LUMO_TEST_OUTPUT_DIR");
  return std::string(dir && *dir ? dir : LUMO_FUR_TEST_OUTPUT_DIR) + "/" + name;
}

template <class Fur>
furtest::Image render(Fur& fur, const furtest::RenderSettings& settings,
                      const lrender::ServerOptions& options, lrender::ServerStats* statsOut = nullptr) {
  furtest::Image img;
  fur.setup();
  {
    lrender::GeometryServer server(options);
    const int key = server.registrationKey();
    if constexpr (std::is_same_v<Fur, furtest::MovingFurDouble>)
      server.addMovingPrimitive(&fur, 0, key);
    else
      server.addStaticPrimitive(&fur, 0, key);
    img = furtest::renderFurBall(server, settings);
    const lrender::ServerStats stats = server.stats();
    EXPECT_EQ(stats.protocolErrors, 0);
    EXPECT_EQ(stats.accountingMismatches, 0);
    if (statsOut) *statsOut = stats;
    server.collapseAll();
    EXPECT_EQ(server.stats().reportedBytes, 0);
  }
  EXPECT_EQ(furtest::hairPoolElementsInUse(), 0);
  EXPECT_EQ(fur.knots.liveRecords(), 0);
  return img;
}

}  // namespace

TEST(FurBall, SameImageWhateverTheThreadsAndTrimming) {
  furtest::StaticFurDouble fur(furtest::icosphere(2, 1.0f), furtest::furBallParams(), 24);
  furtest::RenderSettings s;
  s.width = s.height = 100;
  lrender::ServerOptions plain;
  lrender::ServerStats full;
  const furtest::Image reference = render(fur, s, plain, &full);
  EXPECT_TRUE(reference.writePpm(outputPath("fur_ball.ppm")));
  const int64_t pixels = static_cast<int64_t>(s.width) * s.height;
  EXPECT_GT(reference.hits, pixels / 10);
  EXPECT_LT(reference.hits, pixels * 9 / 10);

  s.threads = manyThreads();
  EXPECT_EQ(render(fur, s, plain).hash(), reference.hash()) << "threads";

  lrender::ServerOptions budget;
  budget.memoryBudget = full.peakReportedBytes / 8;
  lrender::ServerStats trimmed;
  EXPECT_EQ(render(fur, s, budget, &trimmed).hash(), reference.hash()) << "budget";
  EXPECT_GT(trimmed.collapses, 0);
  EXPECT_GT(trimmed.expansions, full.expansions);

  lrender::ServerOptions hostile;
  hostile.hostile = true;
  s.rowsPerPass = 8;
  lrender::ServerStats h;
  EXPECT_EQ(render(fur, s, hostile, &h).hash(), reference.hash()) << "hostile";
  EXPECT_GT(h.collapses, 0);
}

TEST(FurBall, MovingFurBallIsTheSameOnManyThreads) {
  furtest::MovingFurDouble fur(furtest::icosphere(2, 1.0f), furtest::furBallParams(), 12,
                               LUtils::Vector(0.25f, 0.0f, 0.1f));
  furtest::RenderSettings s;
  s.moving = true;
  s.width = s.height = 72;
  const furtest::Image reference = render(fur, s, lrender::ServerOptions());
  EXPECT_TRUE(reference.writePpm(outputPath("fur_ball_moving.ppm")));
  EXPECT_GT(reference.hits, 300);
  s.threads = manyThreads();
  lrender::ServerOptions hostile;
  hostile.hostile = true;
  EXPECT_EQ(render(fur, s, hostile).hash(), reference.hash());
}
