// The fur plug-in as the host sees it: loaded from its file, its class descriptor, its three
// parameter blocks with their rollups, enable rules and change notification, and a scene that
// holds a fur object saved and loaded again.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/maxsdk/max.h"
#include "plugins/common/tests/plugin_test_support.h"
#include "platform/win32/user32.h"

namespace {

// The class id under which the host's class directory finds the fur class. Created objects and
// loaded scenes are both checked against it.
constexpr Class_ID kFurClass(0x527763c6, 0x26b35193);

class FurPlugin : public lumo_plugin_test::LoadedPluginTest<FurPlugin> {
 public:
  // The fixture loads this module file. It supplies desc(), ip, plugin and text(), all of which
  // these tests use.
  static constexpr const char* kModule = "lumofur2009.so";

 protected:
  Object* createFur() {
    // Goes through the class directory as the host would, rather than the descriptor. A null
    // result means the class is not registered, and callers assert on it.
    return static_cast<Object*>(ClassDirectory::Get().CreateInstance(GEOMOBJECT_CLASS_ID, kFurClass));
  }
};

TEST_F(FurPlugin, ClassDescriptorAnswers) {
  ClassDesc2* cd = desc();
  EXPECT_EQ(cd->IsPublic(), 1);
  EXPECT_STREQ(cd->ClassName(), "LumoFur");
  EXPECT_STREQ(cd->InternalName(), "LumoFur");
  EXPECT_EQ(cd->SuperClassID(), 0x10u);
  EXPECT_EQ(cd->ClassID(), kFurClass);
  EXPECT_STREQ(cd->Category(), "Lumo");
  // The descriptor must report the loaded module's handle, since the string table and the dialog
  // templates are looked up through that module.
  EXPECT_EQ(cd->HInstance(), plugin->module);
  ASSERT_EQ(cd->NumParamBlockDescs(), 3);

  // Ok to create: exactly one selected node whose object is geometric.
  EXPECT_FALSE(cd->OkToCreate(ip)) << "nothing selected";
  INode* a = ip->CreateObjectNode(CreateNewTriObject());
  INode* b = ip->CreateObjectNode(CreateNewTriObject());
  INode* empty = ip->CreateObjectNode(nullptr);
  ip->SelectNode(a);
  EXPECT_TRUE(cd->OkToCreate(ip));
  // The second argument 0 adds b to the selection instead of replacing it, so two nodes are
  // selected.
  ip->SelectNode(b, 0);
  EXPECT_FALSE(cd->OkToCreate(ip)) << "two nodes selected";
  // This call replaces the selection, leaving only the node with no object.
  ip->SelectNode(empty);
  EXPECT_FALSE(cd->OkToCreate(ip)) << "a node without a geometric object";
}

TEST_F(FurPlugin, StringTable) {
  // These are the same ids and texts as the table in lumofur_strings.cpp; id 39 keeps its label as
  // written there.
  const std::pair<int, const char*> strings[] = {
      {1, "Fur plug-in for Lumo"}, {2, "Parameters"}, {3, "sourceNode"}, {4, "numKnots"},
      {5, "numSides"}, {6, "radius"}, {7, "gravity"}, {8, "length"}, {9, "lengthVar"},
      {10, "distribution"}, {11, "perFace"}, {12, "perArea"}, {13, "thicknessVar"},
      {14, "gravityVar"}, {15, "directionVar"}, {16, "placement"}, {17, "materialID"},
      {18, "referenceFrame"}, {19, "generateWcoord"}, {20, "wChannel"}, {21, "flatNormals"},
      {22, "Maps"}, {23, "map_length_on"}, {24, "map_length"}, {25, "map_direction_on"},
      {26, "map_direction"}, {27, "map_bend_on"}, {28, "map_bend"}, {29, "bend"},
      {30, "map_gravity_on"}, {31, "map_gravity"}, {32, "map_base_chan"},
      {33, "map_density_on"}, {34, "map_density"}, {35, "map_thickness_on"},
      {36, "map_thickness"}, {37, "Viewport display"}, {38, "viewport_preview"},
      {39, "iewport_maxHairs"}, {40, "viewport_autoUpdate"}, {41, "map_initialDirection_on"},
      {42, "map_initialDirection"}, {43, "taper"}};
  for (const auto& [id, s] : strings) EXPECT_EQ(text(id), s) << id;
  // Ids just outside the table, below and above, must give no text.
  EXPECT_EQ(text(0), "");
  EXPECT_EQ(text(44), "");
}

// One row per parameter: everything its descriptor states.
struct ParamRow {
  // The block id; it also selects the rollup dialog, 101 plus the block id.
  BlockID block;
  ParamID id;
  const char* name;
  ParamType2 type;
  bool animatable;
  const char* localName;
  double def;  // int, bool and float defaults; 0 for references
  bool hasRange;
  double lo, hi;
  ControlType2 ctrl;
  // Dialog control ids in the order the descriptor lists them: one for buttons and checkboxes, the
  // edit then the spinner for spinners, one per choice for radios.
  std::vector<int> ctrlIds;
  EditSpinnerType edit;  // spinners only
  float scale;           // spinners only
};

constexpr float AUTO = SPIN_AUTOSCALE;
// Within each block the rows follow the order of definition, not id order: bend (25) sits between
// gravity and length. BlockDescriptors relies on this order. Control ids repeat across blocks,
// e.g. 1038 for bend and for map_length, because each block has its own dialog.
const ParamRow kParams[] = {
    // Block 0 "LumoFurParams", in the order of definition.
    {0, 0, "sourceNode", TYPE_INODE, false, "sourceNode", 0, false, 0, 0, TYPE_PICKNODEBUTTON, {1018}, EDITTYPE_FLOAT, 0},
    {0, 1, "numSides", TYPE_INT, false, "numSides", 3, true, 3, 24, TYPE_SPINNER, {1008, 1009}, EDITTYPE_INT, 1},
    {0, 2, "numKnots", TYPE_INT, false, "numKnots", 8, true, 2, 100, TYPE_SPINNER, {1010, 1011}, EDITTYPE_INT, 1},
    {0, 3, "thickness", TYPE_WORLD, true, "radius", 0.2, true, 1e-6, 1e6, TYPE_SPINNER, {1002, 1003}, EDITTYPE_UNIVERSE, 0.1f},
    {0, 4, "gravity", TYPE_WORLD, true, "gravity", -3.0, true, -1e6, 1e6, TYPE_SPINNER, {1006, 1007}, EDITTYPE_UNIVERSE, AUTO},
    {0, 25, "bend", TYPE_FLOAT, true, "bend", 1.0, true, 0, 1e6, TYPE_SPINNER, {1038, 1039}, EDITTYPE_FLOAT, AUTO},
    {0, 5, "length", TYPE_WORLD, true, "length", 15.0, true, 1e-6, 1e6, TYPE_SPINNER, {1000, 1001}, EDITTYPE_UNIVERSE, AUTO},
    {0, 38, "taper", TYPE_FLOAT, true, "taper", 0.0, true, 0, 1, TYPE_SPINNER, {1040, 1041}, EDITTYPE_FLOAT, AUTO},
    {0, 18, "flatNormals", TYPE_BOOL, false, "flatNormals", 1, false, 0, 0, TYPE_SINGLECHEKBOX, {1037}, EDITTYPE_FLOAT, 0},
    {0, 7, "distribution", TYPE_INT, false, "distribution", 1, true, 0, 1, TYPE_RADIO, {1012, 1013}, EDITTYPE_FLOAT, 0},
    {0, 8, "perFace", TYPE_INT, false, "perFace", 1, true, 1, 1000000, TYPE_SPINNER, {1014, 1015}, EDITTYPE_INT, 1},
    {0, 9, "perArea", TYPE_FLOAT, false, "perArea", 0.2, true, 1e-6, 1e6, TYPE_SPINNER, {1016, 1017}, EDITTYPE_FLOAT, AUTO},
    {0, 6, "lengthVar", TYPE_FLOAT, true, "lengthVar", 0.2, true, 0, 1, TYPE_SPINNER, {1004, 1005}, EDITTYPE_FLOAT, 0.1f},
    {0, 10, "thicknessVar", TYPE_FLOAT, true, "thicknessVar", 0.2, true, 0, 1, TYPE_SPINNER, {1019, 1020}, EDITTYPE_FLOAT, 0.1f},
    {0, 11, "gravityVar", TYPE_FLOAT, true, "gravityVar", 0.2, true, 0, 1, TYPE_SPINNER, {1023, 1024}, EDITTYPE_FLOAT, 0.1f},
    {0, 12, "directionVar", TYPE_FLOAT, true, "directionVar", 0.2, true, 0, 1e6, TYPE_SPINNER, {1021, 1022}, EDITTYPE_FLOAT, 0.1f},
    {0, 13, "placement", TYPE_INT, false, "placement", 0, true, 0, 2, TYPE_RADIO, {1025, 1026, 1027}, EDITTYPE_FLOAT, 0},
    {0, 14, "materialID", TYPE_INT, false, "materialID", 1, false, 0, 0, TYPE_SPINNER, {1028, 1029}, EDITTYPE_INT, 1},
    {0, 15, "referenceFrame", TYPE_INT, false, "referenceFrame", 0, false, 0, 0, TYPE_SPINNER, {1030, 1031}, EDITTYPE_TIME, AUTO},
    {0, 16, "generateWcoord", TYPE_BOOL, false, "generateWcoord", 1, false, 0, 0, TYPE_SINGLECHEKBOX, {1033}, EDITTYPE_FLOAT, 0},
    {0, 17, "wChannel", TYPE_INT, false, "wChannel", 1, true, 1, 99, TYPE_SPINNER, {1034, 1035}, EDITTYPE_INT, 1},
    // Block 1 "LumoFurMaps".
    {1, 19, "map_length_on", TYPE_BOOL, false, "map_length_on", 1, false, 0, 0, TYPE_SINGLECHEKBOX, {1038}, EDITTYPE_FLOAT, 0},
    {1, 20, "map_length", TYPE_TEXMAP, false, "map_length", 0, false, 0, 0, TYPE_MAPBUTTON, {1039}, EDITTYPE_FLOAT, 0},
    {1, 28, "map_base_chan", TYPE_INT, false, "map_base_chan", 1, true, 0, 99, TYPE_SPINNER, {1046, 1047}, EDITTYPE_INT, AUTO},
    {1, 21, "map_direction_on", TYPE_BOOL, false, "map_direction_on", 1, false, 0, 0, TYPE_SINGLECHEKBOX, {1040}, EDITTYPE_FLOAT, 0},
    {1, 22, "map_direction", TYPE_TEXMAP, false, "map_direction", 0, false, 0, 0, TYPE_MAPBUTTON, {1041}, EDITTYPE_FLOAT, 0},
    {1, 36, "map_initialDirection_on", TYPE_BOOL, false, "map_initialDirection_on", 1, false, 0, 0, TYPE_SINGLECHEKBOX, {1052}, EDITTYPE_FLOAT, 0},
    {1, 37, "map_initialDirection", TYPE_TEXMAP, false, "map_initialDirection", 0, false, 0, 0, TYPE_MAPBUTTON, {1053}, EDITTYPE_FLOAT, 0},
    {1, 23, "map_bend_on", TYPE_BOOL, false, "map_bend_on", 1, false, 0, 0, TYPE_SINGLECHEKBOX, {1042}, EDITTYPE_FLOAT, 0},
    {1, 24, "map_bend", TYPE_TEXMAP, false, "map_bend", 0, false, 0, 0, TYPE_MAPBUTTON, {1043}, EDITTYPE_FLOAT, 0},
    {1, 26, "map_gravity_on", TYPE_BOOL, false, "map_gravity_on", 1, false, 0, 0, TYPE_SINGLECHEKBOX, {1044}, EDITTYPE_FLOAT, 0},
    {1, 27, "map_gravity", TYPE_TEXMAP, false, "map_gravity", 0, false, 0, 0, TYPE_MAPBUTTON, {1045}, EDITTYPE_FLOAT, 0},
    {1, 29, "map_density_on", TYPE_BOOL, false, "map_density_on", 1, false, 0, 0, TYPE_SINGLECHEKBOX, {1048}, EDITTYPE_FLOAT, 0},
    {1, 30, "map_density", TYPE_TEXMAP, false, "map_density", 0, false, 0, 0, TYPE_MAPBUTTON, {1049}, EDITTYPE_FLOAT, 0},
    {1, 31, "map_thickness_on", TYPE_BOOL, false, "map_thickness_on", 1, false, 0, 0, TYPE_SINGLECHEKBOX, {1050}, EDITTYPE_FLOAT, 0},
    {1, 32, "map_thickness", TYPE_TEXMAP, false, "map_thickness", 0, false, 0, 0, TYPE_MAPBUTTON, {1051}, EDITTYPE_FLOAT, 0},
    // Block 2 "LumoFurDisplay".
    {2, 33, "viewport_preview", TYPE_BOOL, false, "viewport_preview", 1, false, 0, 0, TYPE_SINGLECHEKBOX, {1048}, EDITTYPE_FLOAT, 0},
    {2, 34, "viewport_maxHairs", TYPE_INT, false, "iewport_maxHairs", 1000, true, 1, 100000000, TYPE_SPINNER, {1050, 1051}, EDITTYPE_INT, AUTO},
    {2, 35, "viewport_autoUpdate", TYPE_BOOL, false, "viewport_autoUpdate", 1, false, 0, 0, TYPE_SINGLECHEKBOX, {1049}, EDITTYPE_FLOAT, 0},
};

TEST_F(FurPlugin, BlockDescriptors) {
  struct Block {
    BlockID id;
    const char* name;
    const char* title;
    int dialog;
    // Only the Parameters and Viewport display rollups have a dialog procedure; the enable rules
    // and the manual update tested below happen in those two.
    bool hasProc;
  } blocks[] = {{0, "LumoFurParams", "Parameters", 101, true},
                {1, "LumoFurMaps", "Maps", 102, false},
                {2, "LumoFurDisplay", "Viewport display", 103, true}};
  for (const Block& b : blocks) {
    SCOPED_TRACE(b.name);
    ParamBlockDesc2* pbd = desc()->GetParamBlockDesc(b.id);
    ASSERT_NE(pbd, nullptr);
    EXPECT_EQ(desc()->GetParamBlockDescByID(b.id), pbd);
    EXPECT_EQ(pbd->ID, b.id);
    EXPECT_EQ(pbd->intName, b.name);
    EXPECT_EQ(text(pbd->localName), b.title);
    EXPECT_EQ(pbd->flags, P_AUTO_CONSTRUCT | P_AUTO_UI);
    // The reference number equals the block id, which is why GetReference(i) and GetParamBlock(i)
    // agree further down.
    EXPECT_EQ(pbd->refNo, b.id);
    ASSERT_EQ(pbd->rollups.size(), 1u);
    EXPECT_EQ(pbd->rollups[0].dialogId, b.dialog);
    EXPECT_EQ(text(pbd->rollups[0].titleStringId), b.title);
    EXPECT_EQ(pbd->rollups[0].dlgProc != nullptr, b.hasProc);
    // The block holds exactly its rows, in the order of definition.
    std::vector<ParamID> expected, got;
    for (const ParamRow& r : kParams)
      if (r.block == b.id) expected.push_back(r.id);
    // IndextoID walks the block in definition order, so the comparison checks both membership and
    // order.
    for (int i = 0; i < pbd->Count(); ++i) got.push_back(pbd->IndextoID(i));
    EXPECT_EQ(got, expected);
  }
}

TEST_F(FurPlugin, EveryParameterDefaultRangeAndControl) {
  Object* fur = createFur();
  ASSERT_NE(fur, nullptr);
  for (const ParamRow& r : kParams) {
    SCOPED_TRACE(r.name);
    // Definitions come from the descriptor, values from a fresh object, so both the declaration
    // and what the object holds are checked.
    const ParamDef* d = desc()->GetParamBlockDescByID(r.block)->GetParamDef(r.id);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->intName, r.name);
    EXPECT_EQ(d->type, r.type);
    EXPECT_EQ((d->flags & P_ANIMATABLE) != 0, r.animatable);
    EXPECT_EQ(text(d->localName), r.localName);
    EXPECT_EQ(d->hasRange, r.hasRange);
    if (r.hasRange) {
      EXPECT_EQ(d->rangeLo, r.lo);
      EXPECT_EQ(d->rangeHi, r.hi);
    }
    EXPECT_EQ(d->ctrl, r.ctrl);
    EXPECT_EQ(d->ctrlIds, r.ctrlIds);
    if (r.ctrl == TYPE_SPINNER) {
      EXPECT_EQ(d->editType, r.edit);
      EXPECT_EQ(d->scale, r.scale);
    }
    EXPECT_EQ(d->createdDisabled, r.id == 1) << "only numSides starts disabled";

    // The new object holds the default, and a value beyond the range is clamped into it.
    IParamBlock2* pb = fur->GetParamBlockByID(r.block);
    ASSERT_NE(pb, nullptr);
    if (d->IsFloatType()) {
      EXPECT_FLOAT_EQ(pb->GetFloat(r.id, 0), static_cast<float>(r.def));
      if (r.hasRange) {
        // A value of hi*10+1 lies above the range for every positive hi; e.g. taper (0 to 1) set
        // to 11 must read 1, and set to -10 must read 0.
        pb->SetValue(r.id, 0, static_cast<float>(r.hi * 10 + 1));
        EXPECT_FLOAT_EQ(pb->GetFloat(r.id, 0), static_cast<float>(r.hi));
        pb->SetValue(r.id, 0, static_cast<float>(r.lo - 10));
        EXPECT_FLOAT_EQ(pb->GetFloat(r.id, 0), static_cast<float>(r.lo));
      }
    } else if (d->IsIntType()) {
      EXPECT_EQ(pb->GetInt(r.id, 0), static_cast<int>(r.def));
      if (r.hasRange) {
        // One step past each end suffices for ints; e.g. numSides set to 25 reads 24 and set to 2
        // reads 3.
        pb->SetValue(r.id, 0, static_cast<int>(r.hi) + 1);
        EXPECT_EQ(pb->GetInt(r.id, 0), static_cast<int>(r.hi));
        pb->SetValue(r.id, 0, static_cast<int>(r.lo) - 1);
        EXPECT_EQ(pb->GetInt(r.id, 0), static_cast<int>(r.lo));
      }
    } else {
      // Node and map parameters have no numeric default; a new object holds no reference in them.
      EXPECT_EQ(pb->GetReferenceTarget(r.id, 0), nullptr);
    }
  }
  fur->DeleteMe();
}

TEST_F(FurPlugin, ObjectAnswersAndSubAnimNames) {
  Object* fur = createFur();
  ASSERT_NE(fur, nullptr);
  TSTR s;
  fur->GetClassName(s);
  EXPECT_EQ(s, "LumoFur");
  fur->GetObjectName(s);
  EXPECT_EQ(s, "LumoFur");
  EXPECT_EQ(fur->ClassID(), kFurClass);
  EXPECT_EQ(fur->SuperClassID(), GEOMOBJECT_CLASS_ID);
  // Three references, three sub-anims and three blocks, and index i of each is block i.
  EXPECT_EQ(fur->NumRefs(), 3);
  EXPECT_EQ(fur->NumSubs(), 3);
  EXPECT_EQ(fur->NumParamBlocks(), 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(fur->GetReference(i), fur->GetParamBlock(i));
    EXPECT_EQ(fur->SubAnim(i), fur->GetParamBlock(i));
    EXPECT_EQ(fur->GetParamBlock(i)->ID(), i);
    EXPECT_EQ(fur->GetParamBlockByID(static_cast<short>(i)), fur->GetParamBlock(i));
  }
  // Index 3 is one past the last block, so there is no reference and no block with that id.
  EXPECT_EQ(fur->GetReference(3), nullptr);
  EXPECT_EQ(fur->GetParamBlockByID(3), nullptr);
  EXPECT_EQ(fur->SubAnimName(0), "Parameters");
  EXPECT_EQ(fur->SubAnimName(1), "Maps");
  EXPECT_EQ(fur->SubAnimName(2), "Viewport display");
  EXPECT_EQ(fur->SubAnimName(3), "");
  EXPECT_EQ(fur->ObjectValidity(0), FOREVER);
  EXPECT_EQ(fur->Eval(0).obj, fur);
  // The fur is not convertible to a mesh, and asking for the conversion gives null.
  EXPECT_FALSE(fur->CanConvertToType(triObjectClassID));
  EXPECT_EQ(fur->ConvertToType(0, triObjectClassID), nullptr);
  EXPECT_EQ(fur->GetCreateMouseCallBack(), nullptr);
  // The renderer finds the render object through 0x20122002; releasing it does nothing.
  EXPECT_NE(fur->GetInterface(0x20122002u), nullptr);
  fur->ReleaseInterface(0x20122002u, fur->GetInterface(0x20122002u));
  // Any interface id other than the render-object one gives null.
  EXPECT_EQ(fur->GetInterface(0x12345678u), nullptr);
  fur->DeleteMe();
}

// Enabled state of every control of a parameter in an open rollup.
bool enabled(IParamMap2* map, ParamID id) {
  std::vector<HWND> controls = map->ControlsOf(id);
  EXPECT_FALSE(controls.empty()) << id;
  bool all = true, any = false;
  for (HWND h : controls) {
    all = all && IsWindowEnabled(h);
    any = any || IsWindowEnabled(h);
  }
  EXPECT_EQ(all, any) << "controls of parameter " << id << " disagree";
  return all;
}

TEST_F(FurPlugin, EnableRulesFollowTheValuesWhileTheRollupIsOpen) {
  Object* fur = createFur();
  ASSERT_NE(fur, nullptr);
  IParamBlock2* pb = fur->GetParamBlock(0);
  fur->BeginEditParams(ip, 0, nullptr);
  IParamMap2* map = pb->GetMap();
  ASSERT_NE(map, nullptr);
  HWND dlg = map->GetHWnd();
  ASSERT_NE(dlg, nullptr);
  ASSERT_NE(fur->GetParamBlock(1)->GetMap(), nullptr);
  ASSERT_NE(fur->GetParamBlock(2)->GetMap(), nullptr);
  // The rollup titles come from the plug-in's string table.
  EXPECT_EQ(map->GetTitle(), "Parameters");
  EXPECT_EQ(fur->GetParamBlock(1)->GetMap()->GetTitle(), "Maps");
  EXPECT_EQ(fur->GetParamBlock(2)->GetMap()->GetTitle(), "Viewport display");
  // Static labels such as 1032 "Ref. frame" and 1036 "Channel" belong to no parameter, so they are
  // checked by dialog item id.
  auto labelEnabled = [&](int id) { return IsWindowEnabled(GetDlgItem(dlg, id)) != 0; };

  // A new object: per area, entire object, W coordinate on.
  EXPECT_FALSE(enabled(map, 8));
  EXPECT_TRUE(enabled(map, 9));
  EXPECT_TRUE(enabled(map, 15));
  EXPECT_TRUE(labelEnabled(1032));
  EXPECT_FALSE(enabled(map, 14));
  EXPECT_TRUE(enabled(map, 17));
  EXPECT_TRUE(labelEnabled(1036));
  EXPECT_FALSE(enabled(map, 1)) << "numSides stays disabled";

  // Changes through the block, as a script or the host would make them.
  pb->SetValue(7, 0, 0);
  EXPECT_TRUE(enabled(map, 8));
  EXPECT_FALSE(enabled(map, 9));
  EXPECT_FALSE(enabled(map, 15));
  EXPECT_FALSE(labelEnabled(1032));
  pb->SetValue(13, 0, 2);
  EXPECT_TRUE(enabled(map, 14));
  pb->SetValue(13, 0, 1);
  EXPECT_FALSE(enabled(map, 14));
  pb->SetValue(16, 0, 0);
  EXPECT_FALSE(enabled(map, 17));
  EXPECT_FALSE(labelEnabled(1036));

  // Changes through the rollup's own controls, as the user makes them.
  ASSERT_TRUE(lumoClickDlgItem(dlg, 1013));  // "Per area"
  EXPECT_EQ(pb->GetInt(7, 0), 1);
  EXPECT_FALSE(enabled(map, 8));
  EXPECT_TRUE(enabled(map, 9));
  EXPECT_TRUE(labelEnabled(1032));
  ASSERT_TRUE(lumoClickDlgItem(dlg, 1027));  // "Material ID"
  EXPECT_EQ(pb->GetInt(13, 0), 2);
  EXPECT_TRUE(enabled(map, 14));
  ASSERT_TRUE(lumoClickDlgItem(dlg, 1033));  // "Generate W-coordinate" back on
  EXPECT_EQ(pb->GetInt(16, 0), 1);
  EXPECT_TRUE(enabled(map, 17));
  EXPECT_TRUE(labelEnabled(1036));
  EXPECT_FALSE(enabled(map, 1));

  // END_EDIT_REMOVEUI closes the rollups, after which the block has no map.
  fur->EndEditParams(ip, END_EDIT_REMOVEUI, nullptr);
  EXPECT_EQ(pb->GetMap(), nullptr);

  // A rollup opened on stored values starts with the matching controls enabled.
  pb->SetValue(7, 0, 0);
  pb->SetValue(13, 0, 0);
  pb->SetValue(16, 0, 0);
  fur->BeginEditParams(ip, 0, nullptr);
  map = pb->GetMap();
  ASSERT_NE(map, nullptr);
  dlg = map->GetHWnd();
  EXPECT_TRUE(enabled(map, 8));
  EXPECT_FALSE(enabled(map, 9));
  EXPECT_FALSE(enabled(map, 15));
  EXPECT_FALSE(labelEnabled(1032));
  EXPECT_FALSE(enabled(map, 14));
  EXPECT_FALSE(enabled(map, 17));
  EXPECT_FALSE(labelEnabled(1036));
  fur->EndEditParams(ip, END_EDIT_REMOVEUI, nullptr);
  fur->DeleteMe();
}

// The material id has no declared range: its spinner takes any typed number, and the block
// holds it to the int range (and the edit field shows what the block holds).
TEST_F(FurPlugin, MaterialIdSpinnerHoldsTypedValuesToTheIntRange) {
  Object* fur = createFur();
  ASSERT_NE(fur, nullptr);
  IParamBlock2* pb = fur->GetParamBlock(0);
  fur->BeginEditParams(ip, 0, nullptr);
  ASSERT_NE(pb->GetMap(), nullptr);
  HWND dlg = pb->GetMap()->GetHWnd();
  // The materialID spinner is disabled unless placement is Material ID, so it is enabled first.
  ASSERT_TRUE(lumoClickDlgItem(dlg, 1027));  // placement "Material ID" enables the spinner
  const struct {
    float typed;
    int held;
  } cases[] = {
      {1e30f, INT_MAX}, {-1e30f, INT_MIN}, {3e9f, INT_MAX}, {-3e9f, INT_MIN},
      {2147483520.0f, 2147483520},  // the largest float below 2^31 fits
      {-2147483648.0f, INT_MIN},    {12.6f, 13}, {-7.4f, -7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    ASSERT_TRUE(lumoSetSpinner(GetDlgItem(dlg, 1029), c.typed));
    EXPECT_EQ(pb->GetInt(14, 0), c.held);
    char text[64] = {};
    // The edit field 1028 must show the held int as plain decimal text, not the typed float.
    GetDlgItemTextA(dlg, 1028, text, int(sizeof text));
    EXPECT_EQ(std::string(text), std::to_string(c.held));
  }
  fur->EndEditParams(ip, END_EDIT_REMOVEUI, nullptr);
  fur->DeleteMe();
}

TEST_F(FurPlugin, RollupTemplatesCarryTheirControls) {
  struct Expect {
    int dialog, w, h;
    std::vector<std::pair<int, const char*>> controls;  // id and label of labelled controls
  } expects[] = {
      {101, 108, 365, {{1018, "Source object"}, {1037, "Flat normals"}, {1012, "Per face"},
                       {1013, "Per area"}, {1032, "Ref. frame"}, {1025, "Entire object"},
                       {1026, "Selected faces"}, {1027, "Material ID"},
                       {1033, "Generate W-coordinate"}, {1036, "Channel"}}},
      {102, 108, 208, {{1040, "Bend direction map (RGB)"}, {1052, "Initial direction map (RGB)"},
                       {1038, "Length map (mono)"}, {1050, "Thickness map (mono)"},
                       {1044, "Gravity map (mono)"}, {1042, "Bend map (mono)"},
                       {1048, "Density map (mono)"}}},
      {103, 108, 62, {{1048, "Preview in viewport"}, {1049, "Automatic update"},
                      {1052, "Manual update"}}},
  };
  for (const Expect& e : expects) {
    SCOPED_TRACE(e.dialog);
    // Templates are found in the loaded module's resources, by dialog id.
    const DialogTemplate* t = lumoFindDialogTemplate(plugin->module, e.dialog);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->width, e.w);
    EXPECT_EQ(t->height, e.h);
    EXPECT_STREQ(t->font, "MS Sans Serif");
    EXPECT_EQ(t->fontSize, 8);
    for (const auto& [id, label] : e.controls) {
      bool found = false;
      for (const ControlTemplate& c : t->controls)
        if (c.id == id && std::string(c.label) == label) found = true;
      EXPECT_TRUE(found) << id << " " << label;
    }
    // Every control a parameter of the rollup's block names is in the template.
    ParamBlockDesc2* pbd = desc()->GetParamBlockDesc(e.dialog - 101);
    for (const ParamDef& d : pbd->params)
      for (int id : d.ctrlIds) {
        bool found = false;
        for (const ControlTemplate& c : t->controls) found = found || c.id == id;
        EXPECT_TRUE(found) << d.intName << " control " << id;
      }
  }
  // "Sides" is created disabled.
  const DialogTemplate* params = lumoFindDialogTemplate(plugin->module, 101);
  bool sides = false;
  for (const ControlTemplate& c : params->controls)
    if (std::string(c.label) == "Sides") sides = (c.style & WS_DISABLED) != 0;
  EXPECT_TRUE(sides);
}

using lumo_plugin_test::Watcher;

TEST_F(FurPlugin, ParameterChangesReachTheObjectsDependents) {
  Object* fur = createFur();
  ASSERT_NE(fur, nullptr);
  // Counts the change notifications the object sends its dependents; each SetValue below must add
  // exactly one, whichever block it is in.
  Watcher watcher(fur);
  fur->GetParamBlock(0)->SetValue(5, 0, 20.0f);  // length
  EXPECT_EQ(watcher.changes, 1);
  fur->GetParamBlock(1)->SetValue(19, 0, 0);  // map_length_on
  EXPECT_EQ(watcher.changes, 2);
  fur->GetParamBlock(2)->SetValue(34, 0, 50);  // viewport_maxHairs
  EXPECT_EQ(watcher.changes, 3);

  // "Manual update" in the open "Viewport display" rollup asks the dependents to redraw.
  fur->BeginEditParams(ip, 0, nullptr);
  HWND display = fur->GetParamBlock(2)->GetMap()->GetHWnd();
  // 1052 is the "Manual update" button of dialog 103.
  ASSERT_TRUE(lumoClickDlgItem(display, 1052));
  EXPECT_EQ(watcher.changes, 4);
  fur->EndEditParams(ip, END_EDIT_REMOVEUI, nullptr);
  // Closed, the rollup's procedures serve no object any more.
  watcher.DeleteAllRefsFromMe();
  // The watcher held the only reference: the object went with it.
}

TEST_F(FurPlugin, CloneHasItsOwnBlocksWithTheSameValues) {
  Object* fur = createFur();
  ASSERT_NE(fur, nullptr);
  // Keys of 0.5 at 0 and 1.5 at 160 give 1.0 at time 80 only if the animation itself is cloned and
  // not just the current value.
  fur->GetParamBlock(0)->SetKey(3, 0, 0.5f);
  fur->GetParamBlock(0)->SetKey(3, 160, 1.5f);
  fur->GetParamBlock(0)->SetValue(2, 0, 12);
  RemapDir remap;
  auto* copy = static_cast<Object*>(remap.CloneRef(fur));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->ClassID(), kFurClass);
  for (int i = 0; i < 3; ++i) {
    EXPECT_NE(copy->GetParamBlock(i), fur->GetParamBlock(i));
    EXPECT_EQ(copy->GetParamBlock(i)->GetOwner(), copy);
  }
  EXPECT_FLOAT_EQ(copy->GetParamBlock(0)->GetFloat(3, 80), 1.0f);
  EXPECT_EQ(copy->GetParamBlock(0)->GetInt(2, 0), 12);
  // Changing the copy must leave the original at 12, because the two do not share blocks.
  copy->GetParamBlock(0)->SetValue(2, 0, 20);
  EXPECT_EQ(fur->GetParamBlock(0)->GetInt(2, 0), 12);
  copy->DeleteMe();
  fur->DeleteMe();
}

TEST_F(FurPlugin, SceneSavedAndLoadedKeepsClassesAndParameters) {
  INode* source = ip->CreateObjectNode(CreateNewTriObject());
  source->SetName("source");
  auto* fur = static_cast<Object*>(ip->CreateInstance(GEOMOBJECT_CLASS_ID, kFurClass));
  ASSERT_NE(fur, nullptr);
  INode* furNode = ip->CreateObjectNode(fur);
  furNode->SetName("fur");
  // The source node is both the fur node's parent and its sourceNode reference, so after loading
  // both must resolve to the same node.
  source->AttachChild(furNode);
  IParamBlock2* p = fur->GetParamBlock(0);
  IParamBlock2* m = fur->GetParamBlock(1);
  IParamBlock2* v = fur->GetParamBlock(2);
  p->SetValue(0, 0, source);
  // Keys of 0.25 at 0 and 0.75 at 320 give 0.5 at time 160, which is what is checked after
  // loading.
  p->SetKey(3, 0, 0.25f);    // thickness, animated
  p->SetKey(3, 320, 0.75f);
  p->SetKey(5, 160, 30.0f);  // length, one key
  p->SetValue(2, 0, 17);
  p->SetValue(7, 0, 0);
  p->SetValue(13, 0, 2);
  p->SetValue(14, 0, 4);
  // referenceFrame is stored in ticks, 480 here.
  p->SetValue(15, 0, 480);
  p->SetValue(16, 0, 0);
  m->SetValue(20, 0, static_cast<Texmap*>(new ConstantTexmap(AColor(0.5f, 0.5f, 0.5f, 1.0f))));
  // The map is switched off but stays assigned, to check that a disabled map is still saved.
  m->SetValue(19, 0, 0);
  m->SetValue(28, 0, 3);
  v->SetValue(34, 0, 250);

  std::vector<uint8_t> file;
  std::string error;
  ASSERT_EQ(SaveSceneToBuffer(ip, file, &error), IO_OK) << error;
  // Emptying the scene before loading means the lookups by name below can only find loaded nodes.
  ip->ResetScene();
  ASSERT_EQ(LoadSceneFromBuffer(ip, file.data(), file.size(), &error), IO_OK) << error;

  INode* node = ip->GetINodeByName("fur");
  ASSERT_NE(node, nullptr);
  Object* loaded = node->GetObjectRef();
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->ClassID(), kFurClass);
  EXPECT_EQ(loaded->SuperClassID(), GEOMOBJECT_CLASS_ID);
  p = loaded->GetParamBlock(0);
  m = loaded->GetParamBlock(1);
  v = loaded->GetParamBlock(2);
  ASSERT_TRUE(p && m && v);
  EXPECT_EQ(p->GetINode(0, 0), ip->GetINodeByName("source"));
  EXPECT_EQ(node->GetParentNode(), ip->GetINodeByName("source"));
  ASSERT_EQ(p->NumKeys(3), 2);
  EXPECT_EQ(p->GetKeyTime(3, 1), 320);
  EXPECT_FLOAT_EQ(p->GetFloat(3, 160), 0.5f);
  EXPECT_FLOAT_EQ(p->GetFloat(5, 160), 30.0f);
  EXPECT_EQ(p->GetInt(2, 0), 17);
  EXPECT_EQ(p->GetInt(7, 0), 0);
  EXPECT_EQ(p->GetInt(13, 0), 2);
  EXPECT_EQ(p->GetInt(14, 0), 4);
  EXPECT_EQ(p->GetInt(15, 0), 480);
  EXPECT_EQ(p->GetInt(16, 0), 0);
  // Gravity was never set, so after loading it must still be its default, not zero.
  EXPECT_FLOAT_EQ(p->GetFloat(4, 0), -3.0f) << "untouched values keep their defaults";
  Texmap* map = m->GetTexmap(20, 0);
  ASSERT_NE(map, nullptr) << "a switched-off map stays assigned and saved";
  EXPECT_EQ(map->ClassID(), LUMO_CONSTANT_MAP_CLASS_ID);
  EXPECT_EQ(m->GetInt(19, 0), 0);
  EXPECT_EQ(m->GetInt(28, 0), 3);
  EXPECT_EQ(v->GetInt(34, 0), 250);
  // Clears the loaded scene after the checks.
  ip->ResetScene();
}

}  // namespace
