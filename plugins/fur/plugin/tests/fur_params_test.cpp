// The FurParams snapshot, from the plug-in's own objects linked into the test.
#include <gtest/gtest.h>

#include "platform/maxsdk/max.h"
#include "plugins/common/frame.h"
#include "plugins/fur/plugin/lumofur_classdesc.h"
#include "plugins/fur/plugin/lumofur_object.h"

namespace {

class FurParamsTest : public testing::Test {
 protected:
  // Each test gets a fresh object, so keys and map switches set in one test never reach another;
  // TearDown deletes it.
  void SetUp() override {
    // The module here is the test program; attach it as the host would.
    lumoframe::standardDllMain(lumoModuleOf(lumoFurClassDesc()), DLL_PROCESS_ATTACH);
    fur = static_cast<LumoFur*>(lumoFurClassDesc()->Create(FALSE));
  }
  void TearDown() override { fur->DeleteMe(); }
  LumoFur* fur = nullptr;
};

TEST_F(FurParamsTest, DefaultsAsTheRendererSeesThem) {
  FurParams f;
  // Read at time 0 from a new object. No render has begun, which is why the face-area table is
  // still empty.
  fur->getFurParams(f, 0);
  EXPECT_EQ(f.numSides, 3);
  EXPECT_EQ(f.numKnots, 8);
  EXPECT_FLOAT_EQ(f.thickness, 0.2f);
  EXPECT_EQ(f.gravity, Point3(0.0f, 0.0f, -3.0f));
  EXPECT_FLOAT_EQ(f.length, 15.0f);
  EXPECT_FLOAT_EQ(f.bend, 1.0f);
  EXPECT_FLOAT_EQ(f.taper, 0.0f);
  EXPECT_EQ(f.distribution, 1);
  EXPECT_EQ(f.perFace, 1);
  EXPECT_FLOAT_EQ(f.perArea, 0.2f);
  EXPECT_FLOAT_EQ(f.lengthVar, 0.2f);
  EXPECT_FLOAT_EQ(f.thicknessVar, 0.2f);
  EXPECT_FLOAT_EQ(f.gravityVar, 0.2f);
  EXPECT_FLOAT_EQ(f.directionVar, 0.2f);
  EXPECT_EQ(f.flatNormals, 1);
  EXPECT_EQ(f.placement, 0);
  EXPECT_EQ(f.materialID, 0) << "material id 1 in the rollup is the host's 0";
  EXPECT_EQ(f.numFaceAreas, 0);
  EXPECT_EQ(f.faceAreas, nullptr);
  EXPECT_EQ(f.map_base_chan, 1);
  for (Texmap* t : {f.map_length, f.map_direction, f.map_initialDirection, f.map_bend,
                    f.map_gravity, f.map_density, f.map_thickness})
    EXPECT_EQ(t, nullptr);
}

TEST_F(FurParamsTest, ValuesAtATimeAndMapsBehindTheirSwitches) {
  IParamBlock2* p = fur->GetParamBlock(lumofur_params);
  IParamBlock2* m = fur->GetParamBlock(lumofur_maps);
  // With keys of -1 at 0 and -5 at 160, the test expects the gravity vector's z at time 80 to be
  // midway, -3.
  p->SetKey(pb_gravity, 0, -1.0f);
  p->SetKey(pb_gravity, 160, -5.0f);
  // The rollup counts material ids from 1, so the stored 7 must come back as 6.
  p->SetValue(pb_materialID, 0, 7);
  struct MapRow {
    ParamID on, map;
    // A pointer to member lets one loop compare each FurParams map field with the map assigned to
    // its row.
    Texmap* FurParams::*field;
  } rows[] = {
      {pb_map_length_on, pb_map_length, &FurParams::map_length},
      {pb_map_direction_on, pb_map_direction, &FurParams::map_direction},
      {pb_map_initialDirection_on, pb_map_initialDirection, &FurParams::map_initialDirection},
      {pb_map_bend_on, pb_map_bend, &FurParams::map_bend},
      {pb_map_gravity_on, pb_map_gravity, &FurParams::map_gravity},
      {pb_map_density_on, pb_map_density, &FurParams::map_density},
      {pb_map_thickness_on, pb_map_thickness, &FurParams::map_thickness},
  };
  std::vector<Texmap*> maps;
  for (const MapRow& r : rows) {
    // Each row gets its own map object, so if two fields were swapped the pointer comparison would
    // catch it.
    maps.push_back(new ConstantTexmap(AColor(0.5f, 0.5f, 0.5f, 1.0f)));
    m->SetValue(r.map, 0, maps.back());
  }
  FurParams f;
  fur->getFurParams(f, 80);
  EXPECT_EQ(f.gravity, Point3(0.0f, 0.0f, -3.0f));
  EXPECT_EQ(f.materialID, 6);
  // All switches are still at their default, on, so every assigned map must be reported.
  for (size_t i = 0; i < std::size(rows); ++i) EXPECT_EQ(f.*(rows[i].field), maps[i]) << i;
  // Each switch turned off hides its own map only, while the map stays assigned.
  for (size_t i = 0; i < std::size(rows); ++i) {
    // Only one switch is off in each pass. It is turned back on at the end of the pass, so the
    // next pass again tests a single switch.
    m->SetValue(rows[i].on, 0, 0);
    fur->getFurParams(f, 0);
    for (size_t j = 0; j < std::size(rows); ++j)
      EXPECT_EQ(f.*(rows[j].field), j == i ? nullptr : maps[j]) << i << " " << j;
    EXPECT_EQ(m->GetTexmap(rows[i].map, 0), maps[i]);
    m->SetValue(rows[i].on, 0, 1);
  }
}

}  // namespace
