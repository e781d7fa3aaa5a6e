// The multi-matte element rendered by the renderer stand-in's scene walk: three boxes with
// known object and material ids, the element loaded from its file and kept by the scene. The
// mattes must equal, pixel for pixel, a separate id render that this test traces itself
// against the three boxes along the renderer's camera rays, with the filter on (several samples
// a pixel) and off, for object ids and for material ids; the element survives saving the scene.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "platform/maxsdk/max.h"
#include "platform/maxsdk/scene_file.h"
#include "platform/renderer/scene_render.h"
#include "plugins/common/tests/plugin_test_support.h"

namespace {

constexpr Class_ID kMatteClass(0x963a9436, 0x30d57a4a);
enum : short { filterOn = 1, R_on = 24, R_id = 25, G_on = 26, G_id = 27, B_on = 28, B_id = 29, MatID = 30 };

struct Box {
  Point3 lo, hi;
  int objectId;
  int materialId;  // as the user numbers it (stored one less)
};
// Overlapping boxes at different heights: the view from above-front sees each partly hidden.
const Box kBoxes[] = {
    {Point3(-10, -10, 0), Point3(10, 10, 4), 1, 4},
    {Point3(-4, -14, 0), Point3(6, -2, 9), 2, 7},
    {Point3(2, 0, 0), Point3(12, 8, 14), 3, 9},
};

class MatteRender : public lumo_plugin_test::LoadedPluginTest<MatteRender> {
 public:
  static constexpr const char* kModule = "chanmatte2009.so";

 protected:
  static INode* addBox(Interface* ip, const Box& b) {
    TriObject* obj = CreateNewTriObject();
    Mesh& m = obj->GetMesh();
    m.setNumVerts(8);
    for (int c = 0; c < 8; ++c)
      m.setVert(c, Point3((c & 1) ? b.hi.x : b.lo.x, (c & 2) ? b.hi.y : b.lo.y, (c & 4) ? b.hi.z : b.lo.z));
    static const int quads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    m.setNumFaces(12);
    for (int q = 0; q < 6; ++q) {
      m.faces[size_t(2 * q)].setVerts(DWORD(quads[q][0]), DWORD(quads[q][1]), DWORD(quads[q][2]));
      m.faces[size_t(2 * q + 1)].setVerts(DWORD(quads[q][2]), DWORD(quads[q][3]), DWORD(quads[q][0]));
      m.faces[size_t(2 * q)].setMatID(MtlID(b.materialId - 1));
      m.faces[size_t(2 * q + 1)].setMatID(MtlID(b.materialId - 1));
    }
    INode* node = ip->CreateObjectNode(obj);
    node->SetGBufID(ULONG(b.objectId));
    return node;
  }

  // The id render: per pixel, the box the renderer's camera ray through the pixel's centre
  // meets first (index into kBoxes, -1 for none), and whether the ray passes so close to a box
  // edge that rounding may decide it.
  struct IdPixel {
    int box = -1;
    bool nearEdge = false;
  };
  static std::vector<IdPixel> idRender(const lrender::SceneRenderStats& st, int w, int h) {
    using V = std::array<double, 3>;
    const V eye = {st.eye[0], st.eye[1], st.eye[2]}, target = {st.target[0], st.target[1], st.target[2]};
    auto sub = [](V a, V b) { return V{a[0] - b[0], a[1] - b[1], a[2] - b[2]}; };
    auto norm = [](V a) {
      const double l = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
      return V{a[0] / l, a[1] / l, a[2] / l};
    };
    auto cross = [](V a, V b) { return V{a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]}; };
    const V fwd = norm(sub(target, eye));
    const V right = norm(cross(fwd, V{0, 0, 1}));
    const V up = cross(right, fwd);
    const double scale = std::tan(st.fovRadians * 0.5);
    // The nearest box along the ray through screen position (px, py) in pixels.
    auto idOf = [&](double px, double py) {
      const double sx = (2.0 * px / w - 1.0) * scale;
      const double sy = (1.0 - 2.0 * py / h) * scale * h / w;
      V d;
      for (int i = 0; i < 3; ++i) d[i] = fwd[i] + right[i] * sx + up[i] * sy;
      int id = -1;
      double best = 1e30;
      for (int b = 0; b < 3; ++b) {
        const double lo[3] = {kBoxes[b].lo.x, kBoxes[b].lo.y, kBoxes[b].lo.z};
        const double hi[3] = {kBoxes[b].hi.x, kBoxes[b].hi.y, kBoxes[b].hi.z};
        double t0 = -1e30, t1 = 1e30;
        for (int i = 0; i < 3; ++i) {
          const double a = (lo[i] - eye[i]) / d[i], c = (hi[i] - eye[i]) / d[i];
          t0 = std::max(t0, std::min(a, c));
          t1 = std::min(t1, std::max(a, c));
        }
        if (t0 < t1 && t0 > 0 && t0 < best) {
          best = t0;
          id = b;
        }
      }
      return id;
    };
    std::vector<IdPixel> out(size_t(w) * size_t(h));
    const double e = 2e-3;  // pixels
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        IdPixel& px = out[size_t(y) * size_t(w) + size_t(x)];
        px.box = idOf(x + 0.5, y + 0.5);
        for (double dx : {-e, e})
          for (double dy : {-e, e})
            if (idOf(x + 0.5 + dx, y + 0.5 + dy) != px.box) px.nearEdge = true;
      }
    return out;
  }
};

TEST_F(MatteRender, MattesEqualAnIdRenderWithTheFilterOnAndOff) {
  for (const Box& b : kBoxes) addBox(ip, b);
  auto* element = static_cast<ReferenceTarget*>(
      static_cast<Animatable*>(ClassDirectory::Get().CreateInstance(RENDER_ELEMENT_CLASS_ID, kMatteClass)));
  ASSERT_NE(element, nullptr);
  ASSERT_TRUE(ip->AddRenderElement(element));
  EXPECT_FALSE(ip->AddRenderElement(element));

  // Saved and loaded, the scene keeps its element and the nodes their ids.
  std::vector<uint8_t> bytes;
  std::string error;
  IParamBlock2* pb = element->GetParamBlock(0);
  pb->SetValue(R_on, 0, 1);
  pb->SetValue(B_on, 0, 1);
  ASSERT_EQ(SaveSceneToBuffer(ip, bytes, &error), IO_OK) << error;
  ASSERT_EQ(LoadSceneFromBuffer(ip, bytes.data(), bytes.size(), &error), IO_OK) << error;
  ASSERT_EQ(ip->NumRenderElements(), 1);
  element = ip->GetRenderElement(0);
  pb = element->GetParamBlock(0);
  EXPECT_EQ(pb->GetInt(R_on), 1);
  EXPECT_EQ(ip->AllNodes().size(), 3u);
  EXPECT_EQ(ip->AllNodes()[2]->GetGBufID(), 3u);

  const int w = 64, h = 48;
  struct Case {
    const char* what;
    int matId, filter, samples;
  } cases[] = {{"object ids, filter off", 0, 0, 1},
               {"object ids, filter on, 4 samples", 0, 1, 4},
               {"material ids, filter on, 1 sample", 1, 1, 1}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    pb->SetValue(MatID, 0, k.matId);
    pb->SetValue(filterOn, 0, k.filter);
    for (int c = 0; c < 3; ++c) pb->SetValue(R_id + 2 * c, 0, k.matId ? kBoxes[c].materialId : kBoxes[c].objectId);
    lrender::SceneRenderOptions o;
    o.width = w;
    o.height = h;
    o.pixelSamples = k.samples;
    o.threads = 3;
    lrender::RgbImage beauty;
    lrender::SceneRenderStats st;
    std::vector<lrender::ElementImage> images;
    ASSERT_TRUE(lrender::renderScene(ip, o, beauty, &st, &error, &images)) << error;
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0].className, "MultiMatteElement");
    const LUtils::RegionImage& img = images[0].image;
    ASSERT_EQ(img.width, w);
    ASSERT_EQ(img.height, h);
    const std::vector<IdPixel> ids = idRender(st, w, h);
    int counts[3] = {0, 0, 0}, expected[3] = {0, 0, 0}, uncertain = 0, wrong = 0;
    for (size_t p = 0; p < ids.size(); ++p) {
      for (int c = 0; c < 3; ++c) {
        const float v = img.rgb[p * 3 + size_t(c)];
        EXPECT_TRUE(v == 0.0f || std::fabs(v - 1.0f) < 1e-6f) << v;
        if (v > 0.5f) ++counts[c];
      }
      if (ids[p].box >= 0) ++expected[ids[p].box];
      if (ids[p].nearEdge) {
        ++uncertain;
        continue;
      }
      for (int c = 0; c < 3; ++c)
        if ((img.rgb[p * 3 + size_t(c)] > 0.5f) != (ids[p].box == c)) ++wrong;
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_LT(uncertain, 8);
    for (int c = 0; c < 3; ++c) {
      EXPECT_GT(expected[c], 20) << "box " << c << " barely seen";
      EXPECT_NEAR(counts[c], expected[c], uncertain);
    }
  }
}

TEST_F(MatteRender, AScenesDisabledOrMissingElementsRenderNothingExtra) {
  addBox(ip, kBoxes[0]);
  lrender::SceneRenderOptions o;
  o.width = 16;
  o.height = 16;
  lrender::RgbImage beauty;
  std::string error;
  std::vector<lrender::ElementImage> images(2);
  ASSERT_TRUE(lrender::renderScene(ip, o, beauty, nullptr, &error, &images)) << error;
  EXPECT_TRUE(images.empty());
  auto* element = static_cast<ReferenceTarget*>(
      static_cast<Animatable*>(ClassDirectory::Get().CreateInstance(RENDER_ELEMENT_CLASS_ID, kMatteClass)));
  ip->AddRenderElement(element);
  auto* part = static_cast<lrender::LumoRenderElement*>(element->GetInterface(lrender::I_LUMO_RENDER_ELEMENT));
  ASSERT_NE(part, nullptr);
  part->SetEnabled(FALSE);
  ASSERT_TRUE(lrender::renderScene(ip, o, beauty, nullptr, &error, &images)) << error;
  EXPECT_TRUE(images.empty());
  part->SetEnabled(TRUE);
  ASSERT_TRUE(lrender::renderScene(ip, o, beauty, nullptr, &error, &images)) << error;
  EXPECT_EQ(images.size(), 1u);
  EXPECT_TRUE(ip->RemoveRenderElement(element));
  EXPECT_EQ(ip->NumRenderElements(), 0);
  EXPECT_EQ(lrender::elementImagePath("out/a.b/beauty.png", "Multi Matte", 1), "out/a.b/beauty.Multi_Matte.png");
  EXPECT_EQ(lrender::elementImagePath("out/a.b/beauty", "M", 2), "out/a.b/beauty.M2.png");
}

}  // namespace
