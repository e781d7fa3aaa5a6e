// The main job's outdoor step: the scene under a sun and its sky, made through the sun's
// creation mode and rendered at morning, noon and evening sun positions; measured on the
// written images.
#include <gtest/gtest.h>
#include <unistd.h>
#include <png.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "base/tests/watchdog.h"

namespace fs = std::filesystem;

namespace {

std::vector<unsigned char> readRgbPng(const std::string& path, int* w, int* h) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  std::vector<unsigned char> px;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return px;
  image.format = PNG_FORMAT_RGB;
  px.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, px.data(), 0, nullptr)) px.clear();
  *w = int(image.width);
  *h = int(image.height);
  return px;
}

struct Measure {
  double mean = 0;         // over the image, 0 .. 255
  double skyBlueRed = 0;   // blue over red in the top quarter (sky)
  bool ok = false;
};

Measure measure(const std::string& path) {
  int w = 0, h = 0;
  const std::vector<unsigned char> px = readRgbPng(path, &w, &h);
  Measure m;
  if (px.empty() || w < 4 || h < 4) return m;
  double sum = 0, red = 0, blue = 0;
  for (size_t i = 0; i < px.size(); ++i) sum += px[i];
  for (int y = 0; y < h / 4; ++y)
    for (int x = 0; x < w; ++x) {
      red += px[(size_t(y) * size_t(w) + size_t(x)) * 3];
      blue += px[(size_t(y) * size_t(w) + size_t(x)) * 3 + 2];
    }
  m.mean = sum / double(px.size());
  m.skyBlueRed = blue / (red > 0 ? red : 1);
  m.ok = true;
  return m;
}

TEST(OutdoorMainJob, NoonIsBrighterAndBluerThanEveningOnTheImages) {
  const std::string dir = testing::TempDir() + "lumohost_outdoor_" + std::to_string(::getpid());
  fs::remove_all(dir);
  const std::string command = "bash " LUMO_TEST_SOURCE_DIR "/scripts/samples/65-outdoor.sh " LUMO_TEST_BUILD_DIR " " +
                              dir + " 2>&1";
  std::string out;
  const int status = outputWithin(command, &out);
  ASSERT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
  ASSERT_EQ(out.find("skipped"), std::string::npos) << out;
  const Measure morning = measure(dir + "/outdoor/outdoor-morning.png");
  const Measure noon = measure(dir + "/outdoor/outdoor-noon.png");
  const Measure evening = measure(dir + "/outdoor/outdoor-evening.png");
  ASSERT_TRUE(morning.ok && noon.ok && evening.ok) << out;
  EXPECT_GT(noon.mean, evening.mean * 1.3);
  EXPECT_GT(noon.mean, morning.mean);
  EXPECT_GT(noon.skyBlueRed, evening.skyBlueRed * 1.1);
  EXPECT_GT(noon.skyBlueRed, 1.2);  // a blue sky
  EXPECT_LT(noon.mean, 230.0);      // not burnt out
  EXPECT_GT(evening.mean, 20.0);    // nor black
  fs::remove_all(dir);
}

}  // namespace
