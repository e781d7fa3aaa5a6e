// Scenes of the host SDK stand-in: nodes and evaluation, the mesh object's validity, the
// interface's selection and command modes, and scene files (round trip, damage, unknown classes).
#include <sys/stat.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>

#include "platform/maxsdk/bitmap_io.h"
#include "platform/maxsdk/max.h"
#include "platform/maxsdk/tests/scene_edit.h"
#include "platform/maxsdk/tests/test_classes.h"

using namespace sdktest;

namespace {

TriObject* makeQuad() {
  TriObject* tri = CreateNewTriObject();
  Mesh& m = tri->GetMesh();
  m.setNumVerts(4);
  m.setVert(0, Point3(0, 0, 0));
  m.setVert(1, Point3(1, 0, 0));
  m.setVert(2, Point3(1, 1, 0));
  m.setVert(3, Point3(0, 1, 0));
  m.setNumFaces(2);
  m.faces[0].setVerts(0, 1, 2);
  m.faces[1].setVerts(0, 2, 3);
  m.setFaceMtlIndex(1, 4);
  m.FaceSel().Set(1);
  m.setMapSupport(1);
  m.setNumMapVerts(1, 4);
  for (int i = 0; i < 4; ++i) m.mapVerts(1)[i] = m.getVert(i) * 0.5f;
  m.mapFaces(1)[0].setTVerts(0, 1, 2);
  m.mapFaces(1)[1].setTVerts(0, 2, 3);
  return tri;
}

TEST(MaxSdkScene, NodeTransformsFollowTheHierarchyAndKeys) {
  Interface ip;
  INode* parent = ip.CreateObjectNode(makeQuad());
  INode* child = ip.CreateObjectNode(makeQuad());
  parent->SetNodeTM(0, TransMatrix(Point3(10, 0, 0)));
  child->SetNodeTM(0, TransMatrix(Point3(0, 5, 0)));
  parent->AttachChild(child, 1);  // keeps the child where it is
  EXPECT_EQ(child->GetParentNode(), parent);
  EXPECT_EQ(child->GetNodeTM(0).GetTrans(), Point3(0, 5, 0));
  EXPECT_EQ(child->GetLocalTM(0).GetTrans(), Point3(-10, 5, 0));
  // The parent moves with keys; the child follows and its validity narrows.
  AnimateOn();
  parent->SetNodeTM(160, TransMatrix(Point3(20, 0, 0)));
  AnimateOff();
  Interval valid = FOREVER;
  EXPECT_EQ(child->GetNodeTM(80, &valid).GetTrans(), Point3(5, 5, 0));
  EXPECT_EQ(valid, Interval(80, 80));
  valid = FOREVER;
  EXPECT_EQ(child->GetNodeTM(500, &valid).GetTrans(), Point3(10, 5, 0));
  EXPECT_EQ(valid, Interval(160, TIME_PosInfinity));
  // The object offset sits between object and node.
  child->SetObjOffsetPos(Point3(0, 0, 1));
  EXPECT_EQ(child->GetObjectTM(0).GetTrans(), Point3(0, 5, 1));
  // A node cannot become its own ancestor.
  child->AttachChild(parent, 1);
  EXPECT_EQ(parent->GetParentNode(), ip.GetRootNode());
  // Deleting the parent moves the child up, keeping its world place.
  ip.DeleteNode(parent);
  EXPECT_EQ(child->GetParentNode(), ip.GetRootNode());
  EXPECT_EQ(child->GetNodeTM(0).GetTrans(), Point3(0, 5, 0));
}

TEST(MaxSdkScene, DeformedMeshIsReevaluatedOnlyOutsideItsValidity) {
  Interface ip;
  TriObject* tri = makeQuad();
  INode* node = ip.CreateObjectNode(tri);
  // Moves the mesh up by one unit per frame, in steps that hold for a whole frame.
  tri->SetDeformer([](TimeValue t, const Mesh& base, Mesh& out, Interval& valid) {
    int frame = t / GetTicksPerFrame();
    for (int i = 0; i < out.getNumVerts(); ++i) out.setVert(i, base.getVert(i) + Point3(0, 0, float(frame)));
    valid &= Interval(frame * GetTicksPerFrame(), frame * GetTicksPerFrame() + GetTicksPerFrame() - 1);
  });
  ObjectState os = node->EvalWorldState(170);
  ASSERT_EQ(os.obj, tri);
  EXPECT_EQ(os.Validity(170), Interval(160, 319));
  EXPECT_EQ(tri->GetMesh(170).getVert(2).z, 1.0f);
  int evaluations = tri->DeformCount();
  node->EvalWorldState(300);
  EXPECT_EQ(tri->DeformCount(), evaluations);
  node->EvalWorldState(320);
  EXPECT_EQ(tri->DeformCount(), evaluations + 1);
  EXPECT_EQ(tri->GetMesh(320).getVert(2).z, 2.0f);
  // The base mesh keeps its channels, ids and selection.
  const Mesh& m = tri->GetMesh(320);
  EXPECT_EQ(m.getFaceMtlIndex(1), 4);
  EXPECT_TRUE(m.faceSel[1]);
  EXPECT_FALSE(m.faceSel[0]);
  EXPECT_TRUE(m.mapSupport(1));
  EXPECT_FALSE(m.mapSupport(2));
  EXPECT_EQ(tri->ConvertToType(0, triObjectClassID), tri);
  EXPECT_EQ(tri->ConvertToType(0, Class_ID(1, 2)), nullptr);
}

class Mode : public CommandMode {
 public:
  explicit Mode(std::string* log, const char* n) : log(log), name(n) {}
  int Class() override { return 9; }
  MouseCallBack* MouseProc(int* n) override {
    *n = 0;
    return nullptr;
  }
  ChangeForegroundCallback* ChangeFGProc() override { return CHANGE_FG_SELECTED; }
  BOOL ChangeFG(CommandMode*) override { return TRUE; }
  void EnterMode() override { *log += std::string("+") + name; }
  void ExitMode() override { *log += std::string("-") + name; }
  std::string* log;
  const char* name;
};

TEST(MaxSdkScene, InterfaceSelectionSetKeyModeAndCommandModes) {
  Interface ip;
  INode* a = ip.CreateObjectNode(makeQuad());
  INode* b = ip.CreateObjectNode(makeQuad());
  EXPECT_STREQ(a->GetName(), "Mesh001");
  EXPECT_EQ(ip.GetINodeByName("Mesh002"), b);
  ip.SelectNode(a);
  ip.SelectNode(b, 0);
  EXPECT_EQ(ip.GetSelNodeCount(), 2);
  EXPECT_TRUE(a->Selected());
  ip.SelectNode(b);
  EXPECT_EQ(ip.GetSelNodeCount(), 1);
  EXPECT_FALSE(a->Selected());
  ip.DeleteNode(b);
  EXPECT_EQ(ip.GetSelNodeCount(), 0);

  ip.SetSetKeyMode(TRUE);
  ip.SuspendSetKeyMode();
  EXPECT_FALSE(ip.GetSetKeyMode());
  ip.ResumeSetKeyMode();
  EXPECT_TRUE(ip.GetSetKeyMode());

  std::string log;
  Mode m1(&log, "1"), m2(&log, "2");
  ip.PushCommandMode(&m1);
  ip.PushCommandMode(&m2);
  EXPECT_EQ(ip.GetCommandMode(), &m2);
  ip.DeleteMode(&m2);
  EXPECT_EQ(ip.GetCommandMode(), &m1);
  ip.PopCommandMode();
  EXPECT_EQ(ip.GetCommandStackSize(), 0);
  EXPECT_EQ(log, "+1-1+2-2+1-1");
  EXPECT_EQ(ip.GetUIColor(COLOR_FREEZE), Point3(0.5f, 0.5f, 0.5f));
}

// A scene with a hierarchy, a mesh, a test object with an animated float, a map, a node
// reference and its own saved data.
struct Built {
  TestObject* obj;
  INode* objNode;
  INode* meshNode;
};

// The scene saved to bytes; a failure, and no bytes, when it cannot be saved.
std::vector<uint8_t> savedScene(Interface& ip) {
  std::vector<uint8_t> bytes;
  std::string error;
  if (SaveSceneToBuffer(&ip, bytes, &error) != IO_OK) {
    ADD_FAILURE() << error;
    bytes.clear();
  }
  return bytes;
}

Built build(Interface& ip) {
  Register();
  auto* obj = static_cast<TestObject*>(ip.CreateInstance(GEOMOBJECT_CLASS_ID, kTestClassID));
  INode* meshNode = ip.CreateObjectNode(makeQuad());
  meshNode->SetName("Source");
  meshNode->SetWireColor(RGB(10, 200, 30));
  INode* objNode = ip.CreateObjectNode(obj);
  objNode->SetName("Thing");
  meshNode->AttachChild(objNode, 0);
  objNode->SetObjOffsetPos(Point3(0, 0, 2));
  AnimateOn();
  objNode->SetNodeTM(160, TransMatrix(Point3(1, 2, 3)));
  AnimateOff();
  meshNode->Freeze(TRUE);
  ip.SelectNode(objNode);
  IParamBlock2* pb = obj->pblock;
  pb->SetValue(pCount, 0, 42);
  pb->SetKey(pSize, 0, 2.0f);
  pb->SetKey(pSize, 480, 8.0f);
  pb->SetValue(pOn, 0, 0);
  pb->SetValue(pTint, 0, Color(0.25f, 0.5f, 0.75f));
  pb->SetValue(pLabel, 0, "saved label");
  pb->SetValue(pFile, 0, "c:/maps/a.lmimg");
  pb->SetValue(pMap, 0, static_cast<Texmap*>(new CheckerTexmap(AColor(1, 0, 0, 1), AColor(0, 0, 1, 1), 4, 2)));
  pb->SetValue(pNode, 0, meshNode);
  pb->SetValue(pMode, 0, 2);
  obj->note = "own data";
  obj->ReplaceReference(1, new ConstantTexmap(AColor(0.5f, 0.5f, 0.5f, 1), 0.3f));
  return Built{obj, objNode, meshNode};
}

TEST(MaxSdkSceneFile, RoundTripKeepsNodesObjectsParametersAndKeys) {
  Interface ip;
  build(ip);
  std::vector<uint8_t> bytes;
  std::string error;
  ASSERT_EQ(SaveSceneToBuffer(&ip, bytes, &error), IO_OK) << error;

  Interface back;
  ASSERT_EQ(LoadSceneFromBuffer(&back, bytes.data(), bytes.size(), &error), IO_OK) << error;
  INode* meshNode = back.GetINodeByName("Source");
  INode* objNode = back.GetINodeByName("Thing");
  ASSERT_NE(meshNode, nullptr);
  ASSERT_NE(objNode, nullptr);
  EXPECT_EQ(objNode->GetParentNode(), meshNode);
  EXPECT_EQ(meshNode->GetWireColor(), RGB(10, 200, 30));
  EXPECT_TRUE(meshNode->IsFrozen());
  EXPECT_TRUE(objNode->Selected());
  EXPECT_EQ(back.GetSelNodeCount(), 1);
  EXPECT_EQ(objNode->GetNodeTM(80).GetTrans(), Point3(0.5f, 1.0f, 1.5f));
  EXPECT_EQ(objNode->GetObjOffsetPos(), Point3(0, 0, 2));

  auto* tri = dynamic_cast<TriObject*>(meshNode->GetObjectRef());
  ASSERT_NE(tri, nullptr);
  EXPECT_EQ(tri->GetMesh().getNumFaces(), 2);
  EXPECT_EQ(tri->GetMesh().getFaceMtlIndex(1), 4);
  EXPECT_TRUE(tri->GetMesh().faceSel[1]);
  EXPECT_EQ(tri->GetMesh().mapVerts(1)[2], Point3(0.5f, 0.5f, 0.0f));

  auto* obj = dynamic_cast<TestObject*>(objNode->GetObjectRef());
  ASSERT_NE(obj, nullptr);
  EXPECT_EQ(obj->ClassID(), kTestClassID);
  EXPECT_EQ(obj->note, "own data");
  IParamBlock2* pb = obj->pblock;
  ASSERT_NE(pb, nullptr);
  EXPECT_EQ(pb->ID(), kBlock);
  EXPECT_EQ(pb->GetOwner(), obj);
  EXPECT_EQ(pb->GetInt(pCount), 42);
  EXPECT_EQ(pb->NumKeys(pSize), 2);
  EXPECT_FLOAT_EQ(pb->GetFloat(pSize, 240), 5.0f);
  EXPECT_EQ(pb->GetInt(pOn), 0);
  EXPECT_EQ(pb->GetColor(pTint), Color(0.25f, 0.5f, 0.75f));
  EXPECT_STREQ(pb->GetStr(pLabel), "saved label");
  EXPECT_STREQ(pb->GetStr(pFile), "c:/maps/a.lmimg");
  EXPECT_EQ(pb->GetINode(pNode), meshNode);
  EXPECT_EQ(pb->GetInt(pMode), 2);
  EXPECT_FLOAT_EQ(pb->GetFloat(pSpin), 0.2f);  // untouched: the default
  auto* checker = dynamic_cast<CheckerTexmap*>(pb->GetTexmap(pMap));
  ASSERT_NE(checker, nullptr);
  EXPECT_EQ(checker->tiles, 4);
  EXPECT_EQ(checker->channel, 2);
  EXPECT_EQ(checker->b, AColor(0, 0, 1, 1));
  auto* constant = dynamic_cast<ConstantTexmap*>(obj->extra);
  ASSERT_NE(constant, nullptr);
  EXPECT_FLOAT_EQ(constant->mono, 0.3f);
  // The loaded object's parameter changes still reach it.
  obj->received.clear();
  pb->SetValue(pCount, 0, 3);
  ASSERT_FALSE(obj->received.empty());
  // Saving the loaded scene gives the same bytes.
  std::vector<uint8_t> again;
  ASSERT_EQ(SaveSceneToBuffer(&back, again, &error), IO_OK);
  pb->SetValue(pCount, 0, 42);
  ASSERT_EQ(SaveSceneToBuffer(&back, again, &error), IO_OK);
  EXPECT_EQ(again, bytes);
}

// The files a scene names are the values of its file-name parameters, wherever a save reaches
// them (here also an object reached only through another's parameter); text parameters, empty
// names and objects outside the scene are not among them.
TEST(MaxSdkSceneFile, TheFilesASceneNames) {
  Interface ip;
  Built b = build(ip);
  auto* other = static_cast<TestObject*>(ip.CreateInstance(GEOMOBJECT_CLASS_ID, kTestClassID));
  other->pblock->SetValue(pFile, 0, "b.ies");
  auto* again = static_cast<TestObject*>(ip.CreateInstance(GEOMOBJECT_CLASS_ID, kTestClassID));
  again->pblock->SetValue(pFile, 0, "c:/maps/a.lmimg");
  ip.CreateObjectNode(again);
  ip.CreateObjectNode(static_cast<TestObject*>(ip.CreateInstance(GEOMOBJECT_CLASS_ID, kTestClassID)));
  auto* reached = static_cast<TestObject*>(ip.CreateInstance(GEOMOBJECT_CLASS_ID, kTestClassID));
  reached->pblock->SetValue(pFile, 0, "reached.ies");
  b.obj->ReplaceReference(1, reached);
  EXPECT_EQ(SceneFileNames(&ip), (std::vector<std::string>{"c:/maps/a.lmimg", "reached.ies"}));
  // The same names after a round trip through a file.
  const std::vector<uint8_t> bytes = savedScene(ip);
  Interface back;
  std::string error;
  ASSERT_EQ(LoadSceneFromBuffer(&back, bytes.data(), bytes.size(), &error), IO_OK) << error;
  EXPECT_EQ(SceneFileNames(&back), SceneFileNames(&ip));
  EXPECT_EQ(SceneFileNames(nullptr), std::vector<std::string>());
  other->DeleteMe();
}

// A file a scene names by a relative name is looked for beside the scene file the scene was
// loaded from first, whatever the current folder, so that the scene reads the same files from
// any folder: the name and its last component in the scene's folder, then the name as given,
// then the map folders; an absolute name where it says first. The files a scene names are every
// place so looked in, a file there or not: whichever the search takes, the scene may read it. A
// scene from bytes has no folder; a failed load keeps the folder of the scene that stays, and a
// reset scene has none.
TEST(MaxSdkSceneFile, FilesASceneNamesAreFoundBesideTheSceneFile) {
  char tmpl[] = "/tmp/maxsdk_scene_files_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string top = tmpl;
  for (const char* sub : {"/scene", "/scene/sub", "/maps", "/cwd", "/cwd/sub", "/other"})
    ASSERT_EQ(mkdir((top + sub).c_str(), 0755), 0) << sub;
  char real[PATH_MAX];
  ASSERT_NE(realpath(tmpl, real), nullptr);
  const std::string beside = std::string(real) + "/scene/", maps = top + "/maps/";
  auto touch = [](const std::string& name) {
    FILE* f = std::fopen(name.c_str(), "wb");
    ASSERT_NE(f, nullptr) << name;
    std::fputs("profile", f);
    std::fclose(f);
  };
  for (const char* f : {"/scene/beside.ies", "/scene/sub/deep.ies", "/scene/moved.ies", "/scene/both.ies",
                        "/scene/flat.ies", "/maps/beside.ies", "/maps/map.ies", "/cwd/cwd.ies", "/cwd/both.ies",
                        "/cwd/sub/deep.ies", "/cwd/sub/flat.ies"})
    touch(top + f);
  const struct {
    const char* name;
    std::string found;  // empty: not found
    std::vector<std::string> places;
  } cases[] = {
      {"cwd.ies", "cwd.ies", {beside + "cwd.ies", "cwd.ies", maps + "cwd.ies"}},
      // Beside the scene before the current folder, which holds a file of the same name.
      {"both.ies", beside + "both.ies", {beside + "both.ies", "both.ies", maps + "both.ies"}},
      {"sub/deep.ies", beside + "sub/deep.ies",
       {beside + "sub/deep.ies", beside + "deep.ies", "sub/deep.ies", maps + "deep.ies"}},
      // The last component beside the scene before the name in the current folder.
      {"sub/flat.ies", beside + "flat.ies",
       {beside + "sub/flat.ies", beside + "flat.ies", "sub/flat.ies", maps + "flat.ies"}},
      {"beside.ies", beside + "beside.ies", {beside + "beside.ies", "beside.ies", maps + "beside.ies"}},
      {"/old/project/moved.ies", beside + "moved.ies",
       {"/old/project/moved.ies", beside + "moved.ies", maps + "moved.ies"}},
      {"c:\\lights\\moved.ies", beside + "moved.ies",
       {beside + "c:\\lights\\moved.ies", beside + "moved.ies", "c:\\lights\\moved.ies", maps + "moved.ies"}},
      {"map.ies", maps + "map.ies", {beside + "map.ies", "map.ies", maps + "map.ies"}},
      {"missing.ies", "", {beside + "missing.ies", "missing.ies", maps + "missing.ies"}},
  };
  Register();
  Interface ip;
  for (const auto& c : cases) {
    auto* o = static_cast<TestObject*>(ip.CreateInstance(GEOMOBJECT_CLASS_ID, kTestClassID));
    o->pblock->SetValue(pFile, 0, c.name);
    ip.CreateObjectNode(o);
  }
  std::string error;
  ASSERT_EQ(SaveScene(&ip, (top + "/scene/s.lscn").c_str(), &error), IO_OK) << error;
  std::vector<std::string> expected;
  for (const auto& c : cases)  // each file once
    for (const std::string& place : c.places)
      if (std::find(expected.begin(), expected.end(), place) == expected.end()) expected.push_back(place);

  FILE* damaged = std::fopen((top + "/maps/damaged.lscn").c_str(), "wb");
  ASSERT_NE(damaged, nullptr);
  std::fputs("no scene", damaged);
  std::fclose(damaged);

  // The current folder, the map folders and the host's interface are the process's: each is
  // put back however the test ends.
  struct Restore {
    std::filesystem::path cwd = std::filesystem::current_path();
    std::vector<std::string> maps = GetMapDirs();
    std::string top;
    ~Restore() {
      SetCOREInterface(nullptr);
      SetMapDirs(maps);
      std::filesystem::current_path(cwd);
      std::filesystem::remove_all(top);
    }
  } restore;
  restore.top = top;
  SetMapDirs({top + "/maps"});
  Interface back;
  SetCOREInterface(&back);
  auto search = [](const char* name) {
    BitmapInfo bi(name);
    return BMMGetFullFilename(&bi) ? std::string(bi.Name()) : std::string();
  };
  // Loaded by a name relative to the current folder, which changes afterwards.
  ASSERT_EQ(chdir((top + "/other").c_str()), 0);
  EXPECT_EQ(LoadScene(&back, "../scene/s.lscn", &error), IO_OK) << error;
  ASSERT_EQ(chdir((top + "/cwd").c_str()), 0);
  for (const auto& c : cases) {
    EXPECT_EQ(search(c.name), c.found) << c.name;
    EXPECT_EQ(lumoSceneFilePlaces(c.name, back.GetCurFilePath()), c.places) << c.name;
  }
  EXPECT_EQ(SceneFileNames(&back), expected);
  // The names stay as they are: saved again, the scene is the same.
  EXPECT_EQ(savedScene(back), savedScene(ip));
  // A load that fails leaves the scene and its file.
  EXPECT_EQ(LoadScene(&back, (top + "/maps/damaged.lscn").c_str(), &error), IO_ERROR);
  EXPECT_EQ(search("beside.ies"), beside + "beside.ies");
  // A scene from bytes is beside no file.
  const std::vector<uint8_t> bytes = savedScene(back);
  ASSERT_EQ(LoadSceneFromBuffer(&back, bytes.data(), bytes.size(), &error), IO_OK) << error;
  EXPECT_EQ(search("beside.ies"), top + "/maps/beside.ies");
  EXPECT_EQ(search("both.ies"), "both.ies");
  EXPECT_EQ(search("moved.ies"), "");
  const std::vector<std::string> names = SceneFileNames(&back);
  EXPECT_NE(std::find(names.begin(), names.end(), "sub/deep.ies"), names.end());
  for (const std::string& name : names) EXPECT_NE(name.rfind(beside, 0), 0u) << name;
  // Nor is a scene built after a reset: the file of the scene before it is gone with that scene.
  ASSERT_EQ(LoadScene(&back, (top + "/scene/s.lscn").c_str(), &error), IO_OK) << error;
  ASSERT_EQ(back.GetCurFilePath(), beside + "s.lscn");
  back.ResetScene();
  EXPECT_EQ(back.GetCurFilePath(), "");
  auto* later = static_cast<TestObject*>(back.CreateInstance(GEOMOBJECT_CLASS_ID, kTestClassID));
  later->pblock->SetValue(pFile, 0, "moved.ies");
  back.CreateObjectNode(later);
  EXPECT_EQ(search("moved.ies"), "");
  EXPECT_EQ(search("both.ies"), "both.ies");
  EXPECT_EQ(SceneFileNames(&back), (std::vector<std::string>{"moved.ies", maps + "moved.ies"}));
}

TEST(MaxSdkSceneFile, DamagedFilesFailAndLeaveTheSceneAlone) {
  Interface ip;
  build(ip);
  std::vector<uint8_t> bytes;
  ASSERT_EQ(SaveSceneToBuffer(&ip, bytes), IO_OK);

  Interface target;
  INode* keep = target.CreateObjectNode(makeQuad());
  keep->SetName("Keep");
  int before = TestObject::live;
  // Every truncation fails cleanly.
  for (size_t n = 0; n < bytes.size(); n += (n < 64 ? 1 : 7)) {
    std::string error;
    ASSERT_EQ(LoadSceneFromBuffer(&target, bytes.data(), n, &error), IO_ERROR) << n;
    EXPECT_FALSE(error.empty());
    ASSERT_EQ(target.GetINodeByName("Keep"), keep);
    ASSERT_EQ(TestObject::live, before) << n;
  }
  // Flipped bytes either load or fail; never crash (the sanitizer build checks the memory).
  for (size_t at = 0; at < bytes.size(); at += 3) {
    std::vector<uint8_t> bad = bytes;
    bad[at] ^= 0xA5;
    Interface scratch;
    LoadSceneFromBuffer(&scratch, bad.data(), bad.size());
  }
  EXPECT_EQ(TestObject::live, before);
}

// The environment map and its use switch are part of the scene; a file that names something
// else as its environment map is refused.
TEST(MaxSdkSceneFile, EnvironmentMapAndItsSwitchRoundTrip) {
  Interface ip;
  build(ip);
  ip.SetEnvironmentMap(new ConstantTexmap(AColor(0.1f, 0.2f, 0.3f, 1), 0.7f));
  ip.SetUseEnvironmentMap(TRUE);
  std::vector<uint8_t> bytes;
  std::string error;
  ASSERT_EQ(SaveSceneToBuffer(&ip, bytes, &error), IO_OK) << error;
  Interface back;
  ASSERT_EQ(LoadSceneFromBuffer(&back, bytes.data(), bytes.size(), &error), IO_OK) << error;
  auto* env = dynamic_cast<ConstantTexmap*>(back.GetEnvironmentMap());
  ASSERT_NE(env, nullptr);  // kept although no node reaches it
  EXPECT_FLOAT_EQ(env->mono, 0.7f);
  EXPECT_TRUE(back.GetUseEnvironmentMap());

  // Switched off, or no map at all: loads so, and replaces what the scene had.
  ip.SetUseEnvironmentMap(FALSE);
  ASSERT_EQ(SaveSceneToBuffer(&ip, bytes, &error), IO_OK) << error;
  ASSERT_EQ(LoadSceneFromBuffer(&back, bytes.data(), bytes.size(), &error), IO_OK) << error;
  ASSERT_NE(back.GetEnvironmentMap(), nullptr);
  EXPECT_FALSE(back.GetUseEnvironmentMap());
  Interface none;
  build(none);
  ASSERT_EQ(SaveSceneToBuffer(&none, bytes, &error), IO_OK) << error;
  back.SetUseEnvironmentMap(TRUE);
  ASSERT_EQ(LoadSceneFromBuffer(&back, bytes.data(), bytes.size(), &error), IO_OK) << error;
  EXPECT_EQ(back.GetEnvironmentMap(), nullptr);
  EXPECT_FALSE(back.GetUseEnvironmentMap());

  // The record's index pointing at a node (index 0) instead of a map.
  ip.SetUseEnvironmentMap(TRUE);
  ASSERT_EQ(SaveSceneToBuffer(&ip, bytes, &error), IO_OK) << error;
  ASSERT_GE(bytes.size(), 14u);
  const size_t at = bytes.size() - 8;  // the last chunk's index, before the switch
  bytes[at] = bytes[at + 1] = bytes[at + 2] = bytes[at + 3] = 0;
  Interface target;
  EXPECT_EQ(LoadSceneFromBuffer(&target, bytes.data(), bytes.size(), &error), IO_ERROR);
  EXPECT_NE(error.find("environment"), std::string::npos) << error;
  EXPECT_EQ(target.GetEnvironmentMap(), nullptr);
}

// The environment map and the render elements belong to the scene: deleting what else refers to
// them leaves them in place, and one deleted all the same leaves the scene.
TEST(MaxSdkSceneFile, TheSceneKeepsItsEnvironmentMapAndRenderElements) {
  Interface ip;
  Built b = build(ip);
  ip.SetEnvironmentMap(new ConstantTexmap(AColor(0.1f, 0.2f, 0.3f, 1), 0.7f));
  auto* element = static_cast<ReferenceTarget*>(
      static_cast<Animatable*>(ip.CreateInstance(RENDER_ELEMENT_CLASS_ID, kTestElementClassID)));
  ASSERT_NE(element, nullptr);
  ASSERT_TRUE(ip.AddRenderElement(element));
  std::vector<uint8_t> bytes;
  std::string error;
  ASSERT_EQ(SaveSceneToBuffer(&ip, bytes, &error), IO_OK) << error;

  // A file in which a block that nothing owns holds the environment map in its map parameter,
  // and an object that no node holds has the render element in its free slot: both are
  // deleted at load, and their targets stay the scene's.
  scene_edit::Scene file(bytes);
  const int block = file.findBlock(GEOMOBJECT_CLASS_ID, kTestClassID.PartA(), kTestClassID.PartB());
  const int elementAt = file.find(RENDER_ELEMENT_CLASS_ID, kTestElementClassID.PartA(), kTestElementClassID.PartB());
  ASSERT_GE(block, 0);
  ASSERT_GE(elementAt, 0);
  const size_t spareBlock = file.copyObject(size_t(block));
  file.setParamWord(spareBlock, pMap, uint32_t(file.environment()));
  const size_t spareObject = file.addObject(GEOMOBJECT_CLASS_ID, kTestClassID.PartA(), kTestClassID.PartB());
  file.setRefs(spareObject, {-1, elementAt});
  bytes = file.bytes();
  const int objects = TestObject::live;
  {
    Interface back;
    ASSERT_EQ(LoadSceneFromBuffer(&back, bytes.data(), bytes.size(), &error), IO_OK) << error;
    auto* env = dynamic_cast<ConstantTexmap*>(back.GetEnvironmentMap());
    ASSERT_NE(env, nullptr);
    EXPECT_FLOAT_EQ(env->mono, 0.7f);
    ASSERT_EQ(back.NumRenderElements(), 1);
    EXPECT_NE(dynamic_cast<TestElement*>(back.GetRenderElement(0)), nullptr);
    EXPECT_EQ(TestElement::live, 2);
    EXPECT_EQ(TestObject::live, objects + 1);  // the node's object only
  }
  EXPECT_EQ(TestElement::live, 1);

  // The same in a scene being edited: the object whose block shares the environment map goes
  // with its node.
  Texmap* env = ip.GetEnvironmentMap();
  ASSERT_TRUE(b.obj->pblock->SetValue(pMap, 0, env));
  ip.DeleteNode(b.objNode);
  ASSERT_EQ(ip.GetEnvironmentMap(), env);
  EXPECT_FLOAT_EQ(static_cast<ConstantTexmap*>(env)->mono, 0.7f);
  // Deleted outright, the map and the element leave the scene.
  env->DeleteMe();
  EXPECT_EQ(ip.GetEnvironmentMap(), nullptr);
  element->DeleteMe();
  EXPECT_EQ(ip.NumRenderElements(), 0);
  EXPECT_EQ(ip.GetRenderElement(0), nullptr);
  EXPECT_EQ(TestElement::live, 0);
  EXPECT_TRUE(ip.AddRenderElement(new TestElement()));
  EXPECT_EQ(ip.NumRenderElements(), 1);
}

// Post-load callbacks run for the objects the scene keeps, never for those deleted at load.
TEST(MaxSdkSceneFile, PostLoadCallbacksRunOnlyForObjectsTheSceneKeeps) {
  Interface ip;
  build(ip);
  std::string error;
  scene_edit::Scene file(savedScene(ip));
  const int thing = file.findNode("Thing");
  ASSERT_GE(thing, 0);
  const int32_t object = file.ref(size_t(thing), 0);
  file.copyObject(size_t(object));  // a second object sharing the block, referenced by nothing
  const int objects = TestObject::live;

  struct Case {
    const char* what;
    bool objectKept;  // the node keeps its object
  } cases[] = {{"an unreferenced copy", true}, {"the node's object made unreferenced too", false}};
  for (const Case& c : cases) {
    if (!c.objectKept) file.setRef(size_t(thing), 0, -1);
    const std::vector<uint8_t> bytes = file.bytes();
    TestObject::postLoaded.clear();
    Interface back;
    ASSERT_EQ(LoadSceneFromBuffer(&back, bytes.data(), bytes.size(), &error), IO_OK) << c.what << error;
    INode* node = back.GetINodeByName("Thing");
    ASSERT_NE(node, nullptr) << c.what;
    auto* kept = dynamic_cast<TestObject*>(node->GetObjectRef());
    EXPECT_EQ(kept != nullptr, c.objectKept) << c.what;
    EXPECT_EQ(TestObject::postLoaded, kept ? std::vector<TestObject*>{kept} : std::vector<TestObject*>{})
        << c.what;
    EXPECT_EQ(TestObject::live, objects + (kept ? 1 : 0)) << c.what;
  }
}

// A map parameter takes texture maps only: a file that wires anything else into one is refused.
TEST(MaxSdkSceneFile, MapParametersTakeTextureMapsOnly) {
  Interface ip;
  build(ip);
  ASSERT_TRUE(ip.AddRenderElement(new TestElement()));
  std::string error;
  scene_edit::Scene file(savedScene(ip));
  const int block = file.findBlock(GEOMOBJECT_CLASS_ID, kTestClassID.PartA(), kTestClassID.PartB());
  ASSERT_GE(block, 0);
  const int thing = file.findNode("Thing");
  const int source = file.findNode("Source");
  struct Case {
    const char* what;
    int32_t index;
  } cases[] = {
      {"a mesh object", file.ref(size_t(source), 0)},
      {"a plug-in's geometric object", file.ref(size_t(thing), 0)},
      {"a render element",
       file.find(RENDER_ELEMENT_CLASS_ID, kTestElementClassID.PartA(), kTestElementClassID.PartB())},
  };
  Interface target;
  INode* keep = target.CreateObjectNode(makeQuad());
  for (const Case& c : cases) {
    ASSERT_GE(c.index, 0) << c.what;
    scene_edit::Scene bad = file;
    bad.setParamWord(size_t(block), pMap, uint32_t(c.index));
    std::vector<uint8_t> b2 = bad.bytes();
    EXPECT_EQ(LoadSceneFromBuffer(&target, b2.data(), b2.size(), &error), IO_ERROR) << c.what;
    EXPECT_NE(error.find("wrong kind"), std::string::npos) << error;
    EXPECT_EQ(target.AllNodes(), std::vector<INode*>{keep});
  }
}

// Parameters read from a file are held to their declared ranges as values set by a program
// are: numbers beyond either end are brought to it (a damaged number loads as 0 first), a bool
// is 0 or 1.
TEST(MaxSdkSceneFile, LoadedParametersAreHeldToTheirDeclaredRanges) {
  Interface ip;
  build(ip);
  std::string error;
  scene_edit::Scene file(savedScene(ip));
  const int block = file.findBlock(GEOMOBJECT_CLASS_ID, kTestClassID.PartA(), kTestClassID.PartB());
  ASSERT_GE(block, 0);
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  auto word = [](float f) {
    uint32_t w;
    std::memcpy(&w, &f, 4);
    return w;
  };
  file.setParamWord(size_t(block), pCount, uint32_t(INT_MAX));  // 2 to 100
  file.setParamWord(size_t(block), pMode, uint32_t(INT_MIN));    // 0 to 2
  file.setParamWord(size_t(block), pOn, 7);
  file.setParamKeys(size_t(block), pSize, {{0, nan}, {160, 1e30f}, {320, -1e30f}});  // 1e-6 to 1e6
  file.setParamWord(size_t(block), pSpin, word(nan));    // 0 to 1
  file.setParamWord(size_t(block), pSpeed, word(-inf));  // 0 to 10
  file.setParamWord(size_t(block), pAngle, word(nan));   // no range
  const std::vector<uint8_t> edited = file.bytes();

  Interface back;
  ASSERT_EQ(LoadSceneFromBuffer(&back, edited.data(), edited.size(), &error), IO_OK) << error;
  INode* node = back.GetINodeByName("Thing");
  ASSERT_NE(node, nullptr);
  IParamBlock2* pb = dynamic_cast<TestObject*>(node->GetObjectRef())->pblock;
  EXPECT_EQ(pb->GetInt(pCount), 100);
  EXPECT_EQ(pb->GetInt(pMode), 0);
  EXPECT_EQ(pb->GetInt(pOn), 1);
  ASSERT_EQ(pb->NumKeys(pSize), 3);
  EXPECT_FLOAT_EQ(pb->GetFloat(pSize, 0), 1e-6f);
  EXPECT_FLOAT_EQ(pb->GetFloat(pSize, 160), 1e6f);
  EXPECT_FLOAT_EQ(pb->GetFloat(pSize, 320), 1e-6f);
  EXPECT_FLOAT_EQ(pb->GetFloat(pSpin), 0.0f);
  EXPECT_FLOAT_EQ(pb->GetFloat(pSpeed), 0.0f);
  EXPECT_FLOAT_EQ(pb->GetFloat(pAngle), 0.0f);
}

// A node's record on an object that is no node (with a parent far outside the file) is not used.
TEST(MaxSdkSceneFile, NodeRecordsOfOtherObjectsAreNotUsed) {
  Interface ip;
  build(ip);
  std::string error;
  scene_edit::Scene file(savedScene(ip));
  const int source = file.findNode("Source");
  ASSERT_GE(source, 0);
  scene_edit::Chunk record = file.object(size_t(source)).get(scene_edit::kNode);
  scene_edit::put32(&record.data.at(record.data.size() - 12), 0x00FF80FFu);  // the parent
  file.object(size_t(file.ref(size_t(source), 0))).kids.push_back(record);
  const std::vector<uint8_t> bytes = file.bytes();
  Interface back;
  ASSERT_EQ(LoadSceneFromBuffer(&back, bytes.data(), bytes.size(), &error), IO_OK) << error;
  ASSERT_EQ(back.AllNodes().size(), 2u);
  EXPECT_EQ(back.GetINodeByName("Thing")->GetParentNode(), back.GetINodeByName("Source"));
}

TEST(MaxSdkSceneFile, UnknownClassIsNamedInTheError) {
  Interface ip;
  build(ip);
  std::vector<uint8_t> bytes;
  ASSERT_EQ(SaveSceneToBuffer(&ip, bytes), IO_OK);
  ClassDirectory::Get().Remove(GetTestDesc());
  Interface target;
  std::string error;
  EXPECT_EQ(LoadSceneFromBuffer(&target, bytes.data(), bytes.size(), &error), IO_ERROR);
  EXPECT_NE(error.find("0x12345678"), std::string::npos) << error;
  EXPECT_EQ(target.AllNodes().size(), 0u);
  ClassDirectory::Get().Add(GetTestDesc());
}

// The host walks the links between objects by recursion, so the loader takes chains of at
// most 1000 objects: references, parents and look-at targets, objects on a loop of targets
// counted once each. A chain of exactly 1000 loads, is evaluated, saves the same bytes and is
// deleted with its scene; one of 1001 is refused and leaves the scene alone.
TEST(MaxSdkSceneFile, ChainsOfLinksAreTakenUpTo1000Objects) {
  Register();
  struct Case {
    const char* what;
    void (*build)(Interface& ip, int levels);
  } cases[] = {
      // A node, test objects each referencing the next (the last one's block ends the chain).
      {"references",
       [](Interface& ip, int levels) {
         TestObject* next = nullptr;
         for (int k = 0; k < levels - 2; ++k) {
           auto* obj = static_cast<TestObject*>(ip.CreateInstance(GEOMOBJECT_CLASS_ID, kTestClassID));
           if (next) obj->ReplaceReference(1, next);
           next = obj;
         }
         ip.CreateObjectNode(next);
       }},
      {"parents",
       [](Interface& ip, int levels) {
         INode* parent = nullptr;
         for (int k = 0; k < levels; ++k) {
           INode* node = ip.CreateObjectNode(nullptr);
           if (parent) parent->AttachChild(node, 0);
           parent = node;
         }
       }},
      {"look-at targets",
       [](Interface& ip, int levels) {
         INode* target = nullptr;
         for (int k = 0; k < levels; ++k) {
           INode* node = ip.CreateObjectNode(nullptr);
           if (target) ip.BindToTarget(node, target);
           target = node;
         }
       }},
      {"a loop of look-at targets",
       [](Interface& ip, int levels) {
         std::vector<INode*> ring;
         for (int k = 0; k < levels; ++k) ring.push_back(ip.CreateObjectNode(nullptr));
         for (int k = 0; k < levels; ++k) ip.BindToTarget(ring[size_t(k)], ring[size_t((k + 1) % levels)]);
       }},
  };
  for (const Case& c : cases) {
    for (const int levels : {1000, 1001}) {
      SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(levels) + " objects");
      std::vector<uint8_t> bytes;
      {
        Interface ip;
        c.build(ip, levels);
        ASSERT_EQ(SaveSceneToBuffer(&ip, bytes), IO_OK);
      }
      const int objects = TestObject::live;
      Interface target;
      INode* keep = target.CreateObjectNode(makeQuad());
      std::string error;
      if (levels > 1000) {
        EXPECT_EQ(LoadSceneFromBuffer(&target, bytes.data(), bytes.size(), &error), IO_ERROR);
        EXPECT_NE(error.find("linked deeper than 1000 levels"), std::string::npos) << error;
        EXPECT_EQ(target.AllNodes(), std::vector<INode*>{keep});
        EXPECT_EQ(TestObject::live, objects);
        continue;
      }
      ASSERT_EQ(LoadSceneFromBuffer(&target, bytes.data(), bytes.size(), &error), IO_OK) << error;
      for (INode* n : target.AllNodes()) n->GetNodeTM(0);
      std::vector<uint8_t> again;
      ASSERT_EQ(SaveSceneToBuffer(&target, again), IO_OK);
      EXPECT_EQ(again, bytes);
      target.ResetScene();
      EXPECT_EQ(TestObject::live, objects);
    }
  }
}

TEST(MaxSdkSceneFile, FilesOnDisk) {
  Interface ip;
  build(ip);
  std::string path = ::testing::TempDir() + std::to_string(::getpid()) + "_maxsdk_scene_test.lscn";
  std::string error;
  ASSERT_EQ(SaveScene(&ip, path.c_str(), &error), IO_OK) << error;
  Interface back;
  ASSERT_EQ(LoadScene(&back, path.c_str(), &error), IO_OK) << error;
  EXPECT_NE(back.GetINodeByName("Thing"), nullptr);
  std::remove(path.c_str());
  EXPECT_EQ(LoadScene(&back, path.c_str(), &error), IO_ERROR);
  EXPECT_NE(back.GetINodeByName("Thing"), nullptr);

  // The save writes a file of its own beside the target: a link put beside it, at a name a
  // save could be expected to use, is not written through.
  const std::string victim = path + ".victim";
  FILE* v = std::fopen(victim.c_str(), "wb");
  ASSERT_NE(v, nullptr);
  std::fputs("someone else's", v);
  std::fclose(v);
  ASSERT_EQ(symlink(victim.c_str(), (path + ".tmp").c_str()), 0);
  ASSERT_EQ(SaveScene(&ip, path.c_str(), &error), IO_OK) << error;
  ASSERT_EQ(LoadScene(&back, path.c_str(), &error), IO_OK) << error;
  char text[32] = {0};
  v = std::fopen(victim.c_str(), "rb");
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(std::fread(text, 1, sizeof text - 1, v), 14u);
  std::fclose(v);
  EXPECT_STREQ(text, "someone else's");
  for (const std::string& f : {path, path + ".tmp", victim}) std::remove(f.c_str());
}

TEST(MaxSdkChunks, NestedChunksReadBackAndLengthsAreChecked) {
  ISave s;
  s.BeginChunk(1);
  s.BeginChunk(2);
  uint32_t v = 0xDEADBEEF;
  ULONG n;
  s.Write(&v, 4, &n);
  EXPECT_EQ(s.EndChunk(), IO_OK);
  s.BeginChunk(3);
  s.WriteCString("abc");
  s.EndChunk();
  s.EndChunk();
  EXPECT_EQ(s.EndChunk(), IO_ERROR);
  std::vector<uint8_t> b = s.Bytes();

  ILoad l(b.data(), b.size());
  ASSERT_EQ(l.OpenChunk(), IO_OK);
  EXPECT_EQ(l.CurChunkID(), 1);
  ASSERT_EQ(l.OpenChunk(), IO_OK);
  EXPECT_EQ(l.CurChunkID(), 2);
  EXPECT_EQ(l.CurChunkLength(), 4u);
  EXPECT_EQ(l.OpenChunk(), IO_END);  // a data chunk holds no chunks
  uint64_t big;
  EXPECT_EQ(l.Read(&big, 8, &n), IO_ERROR);  // more than the chunk holds
  uint32_t got = 0;
  EXPECT_EQ(l.Read(&got, 4, &n), IO_OK);
  EXPECT_EQ(got, v);
  l.CloseChunk();
  ASSERT_EQ(l.OpenChunk(), IO_OK);
  std::string str;
  EXPECT_EQ(l.ReadCString(str), IO_OK);
  EXPECT_EQ(str, "abc");
  EXPECT_EQ(l.ReadCString(str), IO_ERROR);
  l.CloseChunk();
  EXPECT_EQ(l.OpenChunk(), IO_END);
  l.CloseChunk();
  EXPECT_EQ(l.OpenChunk(), IO_END);

  // A length beyond the enclosing chunk, or below the header size, is damage.
  std::vector<uint8_t> bad = b;
  bad[8 + 2] = 0xFF;  // inner chunk's length
  ILoad lb(bad.data(), bad.size());
  ASSERT_EQ(lb.OpenChunk(), IO_OK);
  EXPECT_EQ(lb.OpenChunk(), IO_ERROR);
  bad = b;
  bad[6 + 2] = 3;
  bad[6 + 3] = bad[6 + 4] = bad[6 + 5] = 0;
  ILoad lc(bad.data(), bad.size());
  ASSERT_EQ(lc.OpenChunk(), IO_OK);
  EXPECT_EQ(lc.OpenChunk(), IO_ERROR);
}

}  // namespace
