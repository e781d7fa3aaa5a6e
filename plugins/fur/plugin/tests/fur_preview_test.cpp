// The preview cache's records, from the plug-in's own objects linked into the test: records
// and their knot arrays are kept across rebuilds and dropped ones are freed.
#include <gtest/gtest.h>

#include <vector>

#include "platform/maxsdk/max.h"
#include "plugins/common/frame.h"
#include "plugins/fur/plugin/lumofur_classdesc.h"
#include "plugins/fur/plugin/lumofur_object.h"

namespace {

TEST(FurPreview, FaceRuleSpreadsTriesEvenly) {
  std::vector<int> tried;
  for (int i = 0; i < 10; ++i)
    if (previewFaceTried(4, 10, i)) tried.push_back(i);
  EXPECT_EQ(tried, (std::vector<int>{2, 4, 7, 9}));
  // Exact in 64 bits where 32 would overflow.
  const int64_t faces = 3000000000LL, target = 100000000;
  int64_t count = 0;
  for (int64_t i = faces - 1000; i < faces; ++i) count += previewFaceTried(target, faces, i);
  EXPECT_EQ(count, target - (target * (faces - 1000)) / faces);
  EXPECT_EQ(count, 34);
  EXPECT_FALSE(previewFaceTried(5, 0, 0));
}

TEST(FurPreview, RecordsAndKnotArraysKeptAcrossRebuilds) {
  lumoframe::standardDllMain(lumoModuleOf(lumoFurClassDesc()), DLL_PROCESS_ATTACH);
  Interface ip;
  SetCOREInterface(&ip);
  TriObject* tri = CreateNewTriObject();
  Mesh& m = tri->GetMesh();
  m.setNumVerts(3 * 8);
  m.setNumFaces(8);
  for (int i = 0; i < 8; ++i) {
    m.setVert(3 * i, Point3(10.0f * i, 0, 0));
    m.setVert(3 * i + 1, Point3(10.0f * i + 4, 0, 0));
    m.setVert(3 * i + 2, Point3(10.0f * i, 4, 0));
    m.faces[size_t(i)].setVerts(DWORD(3 * i), DWORD(3 * i + 1), DWORD(3 * i + 2));
  }
  INode* source = ip.CreateObjectNode(tri);
  auto* fur = static_cast<LumoFur*>(lumoFurClassDesc()->Create(FALSE));
  INode* node = ip.CreateObjectNode(fur);
  fur->GetParamBlock(lumofur_params)->SetValue(pb_sourceNode, 0, source);
  EXPECT_TRUE(fur->previewStale());

  fur->updatePreview(0, false);
  const PreviewCache& c = fur->preview();
  ASSERT_EQ(c.count, 8);
  ASSERT_EQ(c.hairs.size(), 8u);
  EXPECT_EQ(c.hairs[0].numKnots(), 8);
  std::vector<const void*> arrays;
  for (const PreviewHair& h : c.hairs) arrays.push_back(h.knots.data());
  const Box3 box = c.box;
  EXPECT_FALSE(box.IsEmpty());

  fur->updatePreview(160, true);
  ASSERT_EQ(c.hairs.size(), 8u);
  for (size_t i = 0; i < 8; ++i) EXPECT_EQ(c.hairs[i].knots.data(), arrays[i]) << i;

  // Fewer hairs: the records kept keep their arrays; the others are gone.
  fur->GetParamBlock(lumofur_display)->SetValue(pb_viewport_maxHairs, 0, 3);
  fur->updatePreview(160, false);
  EXPECT_EQ(c.count, 3);
  EXPECT_EQ(c.hairs.size(), 3u);
  EXPECT_EQ(c.hairs[0].knots.data(), arrays[0]);

  // Another knot count: new arrays of that size.
  fur->GetParamBlock(lumofur_params)->SetValue(pb_numKnots, 0, 3);
  fur->updatePreview(160, false);
  for (int i = 0; i < c.count; ++i) EXPECT_EQ(c.hairs[size_t(i)].numKnots(), 3);

  // Preview off: no hairs; the box stays as it was (an over-estimate until the next rebuild).
  const Box3 before = c.box;
  fur->GetParamBlock(lumofur_display)->SetValue(pb_viewport_preview, 0, 0);
  fur->updatePreview(160, false);
  EXPECT_EQ(c.count, 0);
  EXPECT_TRUE(c.hairs.empty());
  EXPECT_EQ(c.box.Min(), before.Min());
  EXPECT_EQ(c.box.Max(), before.Max());

  ip.DeleteNode(node);
  SetCOREInterface(nullptr);
}

}  // namespace
