#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/maxsdk/max.h"
#include "platform/renderer/scene_render.h"
#include "plugins/lights/sky/plugin/lumosky.h"
#include "plugins/lights/sky/plugin/lumosun_classdesc.h"

namespace {

// A small triangle in the middle of the view, so that the image's corners see the environment.
void addTriangle(Interface* ip) {
  TriObject* tri = CreateNewTriObject();
  Mesh& m = tri->GetMesh();
  m.setNumVerts(3);
  m.setVert(0, Point3(-1, -1, 0));
  m.setVert(1, Point3(1, -1, 0));
  m.setVert(2, Point3(0, 1, 0));
  m.setNumFaces(1);
  m.faces[0].setVerts(0, 1, 2);
  ip->CreateObjectNode(tri);
}

struct Pixel {
  int r, g, b;
};
Pixel at(const lrender::RgbImage& img, int x, int y) {
  const size_t i = (size_t(y) * size_t(img.width) + size_t(x)) * 3;
  return {img.rgb[i], img.rgb[i + 1], img.rgb[i + 2]};
}

TEST(EnvironmentRender, RaysLeavingTheSceneTakeTheEnvironmentMapWhenItIsOn) {
  Interface* ip = GetCOREInterface();
  ip->ResetScene();
  ClassDirectory::Get().Add(lumoSkyClassDesc());
  addTriangle(ip);
  lrender::SceneRenderOptions o;
  o.width = 32;
  o.height = 32;
  o.threads = 4;
  lrender::RgbImage plain, constant, off;
  std::string error;
  ASSERT_TRUE(lrender::renderScene(ip, o, plain, nullptr, &error)) << error;

  ip->SetEnvironmentMap(new ConstantTexmap(AColor(0.0f, 0.5f, 1.0f, 1.0f)));
  ip->SetUseEnvironmentMap(TRUE);
  ASSERT_TRUE(lrender::renderScene(ip, o, constant, nullptr, &error)) << error;
  const Pixel c = at(constant, 0, 0);
  EXPECT_EQ(c.r, 0);
  EXPECT_NEAR(c.g, 186, 1);  // 0.5 through the image's 1/2.2 gamma
  EXPECT_EQ(c.b, 255);
  EXPECT_NE(at(plain, 0, 0).b, 255);

  ip->SetUseEnvironmentMap(FALSE);
  ASSERT_TRUE(lrender::renderScene(ip, o, off, nullptr, &error)) << error;
  EXPECT_EQ(off.rgb, plain.rgb);

  // The sky as the environment: every corner sees sky, none black.
  lumoSetMessageBoxAnswer(IDYES);  // replace the constant map
  addSkyEnvironmentMap();
  lumoSetMessageBoxAnswer(IDOK);
  lumoClearMessageBoxes();
  ASSERT_TRUE(ip->GetUseEnvironmentMap());
  lrender::RgbImage sky;
  ASSERT_TRUE(lrender::renderScene(ip, o, sky, nullptr, &error)) << error;
  for (const Pixel& p : {at(sky, 0, 0), at(sky, 31, 0), at(sky, 0, 31), at(sky, 31, 31)})
    EXPECT_GT(p.r + p.g + p.b, 0);
  ip->ResetScene();
}

// The sky at morning, noon and evening sun positions, measured on the rendered images: the
// noon sky is brighter and bluer than the evening one.
TEST(EnvironmentRender, NoonSkyIsBrighterAndBluerThanTheEveningSkyOnTheImages) {
  Interface* ip = GetCOREInterface();
  ip->ResetScene();
  ClassDirectory::Get().Add(lumoSkyClassDesc());
  addTriangle(ip);
  INode* sunNode = ip->CreateObjectNode(CreateNewTriObject());  // any node: its z axis is the sun
  addSkyEnvironmentMap();
  auto* sky = static_cast<LumoSky*>(ip->GetEnvironmentMap());
  IParamBlock2* pb = sky->GetParamBlock(0);
  pb->SetValue(sky_manual_sun_node, 0, 1);
  pb->SetValue(sky_sun_node, 0, sunNode);
  pb->SetValue(sky_sun_intensity_multiplier, 0, 0.02f);  // keep the sky below white
  lrender::SceneRenderOptions o;
  o.width = 48;
  o.height = 48;
  o.threads = 4;
  struct Measure {
    double mean, blueOverRed;
  };
  auto renderAt = [&](const Point3& z) {
    Matrix3 tm(1);
    tm.SetRow(2, z);
    sunNode->SetNodeTM(0, tm);
    lrender::RgbImage img;
    std::string error;
    EXPECT_TRUE(lrender::renderScene(ip, o, img, nullptr, &error)) << error;
    double r = 0, g = 0, b = 0;
    for (size_t i = 0; i < img.rgb.size(); i += 3) {
      r += img.rgb[i];
      g += img.rgb[i + 1];
      b += img.rgb[i + 2];
    }
    return Measure{(r + g + b) / static_cast<double>(img.rgb.size()), b / std::max(1.0, r)};
  };
  const Measure morning = renderAt(Point3(0.9f, 0.0f, 0.3f));
  const Measure noon = renderAt(Point3(0.2f, 0.1f, 0.97f));
  const Measure evening = renderAt(Point3(-0.99f, 0.0f, 0.1f));
  EXPECT_GT(noon.mean, evening.mean);
  EXPECT_GT(noon.blueOverRed, evening.blueOverRed);
  EXPECT_GT(noon.mean, morning.mean);
  EXPECT_LT(noon.mean, 250.0);  // not clipped to white
  EXPECT_GT(evening.mean, 5.0);
  ip->ResetScene();
}

}  // namespace

namespace {

// A sun and its sky light a ground with a block on it: the sunlit ground is brighter than the
// block's shadow, which still gets the sky's light; the same bytes on one thread and on four.
TEST(EnvironmentRender, SunAndSkyLightTheSceneAlikeOnAnyThreads) {
  Interface* ip = GetCOREInterface();
  ip->ResetScene();
  ClassDirectory::Get().Add(lumoSkyClassDesc());
  ClassDirectory::Get().Add(lumoSunClassDesc());
  auto mesh = [&](const std::vector<Point3>& v, const std::vector<int>& t) {
    TriObject* tri = CreateNewTriObject();
    Mesh& m = tri->GetMesh();
    m.setNumVerts(int(v.size()));
    for (size_t i = 0; i < v.size(); ++i) m.setVert(int(i), v[i]);
    m.setNumFaces(int(t.size() / 3));
    for (size_t f = 0; f * 3 < t.size(); ++f) m.faces[f].setVerts(DWORD(t[f * 3]), DWORD(t[f * 3 + 1]), DWORD(t[f * 3 + 2]));
    ip->CreateObjectNode(tri);
  };
  mesh({{-100, -100, 0}, {100, -100, 0}, {100, 100, 0}, {-100, 100, 0}}, {0, 1, 2, 0, 2, 3});
  // A roof over the middle: its shadow falls straight down under a sun at the zenith.
  mesh({{-30, -30, 40}, {30, -30, 40}, {30, 30, 40}, {-30, 30, 40}}, {0, 2, 1, 0, 3, 2});
  auto* sun = static_cast<Object*>(static_cast<Animatable*>(lumoSunClassDesc()->Create(FALSE)));
  INode* sunNode = ip->CreateObjectNode(sun);
  sunNode->SetNodeTM(0, TransMatrix(Point3(0, 0, 500)));  // z axis up: the sun at the zenith
  sun->GetParamBlock(0)->SetValue(sun_intensity_multiplier, 0, 0.01f);
  lumoSetMessageBoxAnswer(IDYES);
  addSkyEnvironmentMap();
  lumoSetMessageBoxAnswer(IDOK);
  lumoClearMessageBoxes();
  lrender::SceneRenderOptions o;
  o.width = 40;
  o.height = 40;
  lrender::RgbImage one, four;
  std::string error;
  lrender::SceneRenderStats stats;
  o.threads = 1;
  ASSERT_TRUE(lrender::renderScene(ip, o, one, &stats, &error)) << error;
  EXPECT_EQ(stats.lights, 1);
  o.threads = 4;
  ASSERT_TRUE(lrender::renderScene(ip, o, four, nullptr, &error)) << error;
  EXPECT_EQ(one.rgb, four.rgb);
  int brightest = 0, darkest = 255;
  for (int y = 0; y < o.height; ++y)
    for (int x = 0; x < o.width; ++x) {
      const Pixel p = at(one, x, y);
      brightest = std::max(brightest, p.g);
      darkest = std::min(darkest, p.g);
    }
  EXPECT_GT(brightest, darkest + 40);  // sunlit against shadowed
  EXPECT_GT(darkest, 0);               // the shadow still sees the sky
  ip->ResetScene();
}

}  // namespace
