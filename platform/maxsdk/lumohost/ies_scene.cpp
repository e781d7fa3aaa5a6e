#include "platform/maxsdk/lumohost/ies_scene.h"

#include <cmath>

#include "platform/maxsdk/bitmap_io.h"
#include "platform/maxsdk/classdesc.h"
#include "platform/maxsdk/inode.h"
#include "platform/maxsdk/iparamb2.h"
#include "platform/maxsdk/light.h"
#include "platform/maxsdk/lumohost/plugin_params.h"
#include "platform/maxsdk/mouse.h"
#include "platform/maxsdk/object.h"
#include "platform/maxsdk/viewport.h"

namespace {

constexpr Class_ID kIESClass(0x2eaf2f07, 0x7ec44f31);

// An axis-aligned box mesh from lo to hi (a floor when flat).
INode* addBox(Interface* ip, const char* name, const Point3& lo, const Point3& hi, DWORD wire) {
  TriObject* obj = CreateNewTriObject();
  Mesh& m = obj->GetMesh();
  m.setNumVerts(8);
  for (int i = 0; i < 8; ++i)
    m.setVert(i, Point3((i & 1) ? hi.x : lo.x, (i & 2) ? hi.y : lo.y, (i & 4) ? hi.z : lo.z));
  // Two triangles per side, wound outwards.
  const int quads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
  m.setNumFaces(12);
  for (int q = 0; q < 6; ++q) {
    m.faces[size_t(2 * q)].setVerts(DWORD(quads[q][0]), DWORD(quads[q][1]), DWORD(quads[q][2]));
    m.faces[size_t(2 * q + 1)].setVerts(DWORD(quads[q][0]), DWORD(quads[q][2]), DWORD(quads[q][3]));
  }
  INode* node = ip->CreateObjectNode(obj);
  node->SetName(name);
  node->SetWireColor(wire);
  return node;
}

// A ball of radius r at c: a latitude-longitude mesh.
INode* addBall(Interface* ip, const char* name, const Point3& c, float r) {
  constexpr int kRings = 16, kSegments = 32;
  TriObject* obj = CreateNewTriObject();
  Mesh& m = obj->GetMesh();
  m.setNumVerts((kRings - 1) * kSegments + 2);
  int v = 0;
  m.setVert(v++, c + Point3(0, 0, -r));
  for (int i = 1; i < kRings; ++i) {
    const float lat = 3.14159265f * (float(i) / kRings - 0.5f);
    for (int j = 0; j < kSegments; ++j) {
      const float lon = 6.2831853f * float(j) / kSegments;
      m.setVert(v++, c + Point3(std::cos(lat) * std::cos(lon), std::cos(lat) * std::sin(lon), std::sin(lat)) * r);
    }
  }
  m.setVert(v, c + Point3(0, 0, r));
  const int top = v;
  m.setNumFaces(2 * kSegments * (kRings - 1));
  size_t f = 0;
  auto ring = [](int i, int j) { return DWORD(1 + (i - 1) * kSegments + (j % kSegments)); };
  for (int j = 0; j < kSegments; ++j) {
    m.faces[f++].setVerts(0, ring(1, j + 1), ring(1, j));
    m.faces[f++].setVerts(DWORD(top), ring(kRings - 1, j), ring(kRings - 1, j + 1));
  }
  for (int i = 1; i < kRings - 1; ++i)
    for (int j = 0; j < kSegments; ++j) {
      m.faces[f++].setVerts(ring(i, j), ring(i, j + 1), ring(i + 1, j + 1));
      m.faces[f++].setVerts(ring(i, j), ring(i + 1, j + 1), ring(i + 1, j));
    }
  INode* node = ip->CreateObjectNode(obj);
  node->SetName(name);
  node->SetWireColor(RGB(180, 180, 200));
  return node;
}

// Creates one light with the mouse in a top view: press at `at`, drag to `aim`, release.
INode* createLight(Interface* ip, ClassDesc* cd, const Point3& at, const Point3& aim, std::string* error) {
  ViewExp top(400, 400);
  top.SetOrtho(ViewExp::LookAt(Point3(0, 0, 50), Point3(0, 0, 0)), 10.0f);
  cd->BeginCreate(ip);
  INode* node = nullptr;
  if (ip->GetCommandMode()) {
    Point3 s0, s1;
    top.MapWorldToScreen(at, s0);
    top.MapWorldToScreen(aim, s1);
    const IPoint2 p0{int(std::lround(s0.x)), int(std::lround(s0.y))};
    const IPoint2 p1{int(std::lround(s1.x)), int(std::lround(s1.y))};
    lumoMouse(ip, &top, MOUSE_FREEMOVE, 0, p0);
    lumoMouse(ip, &top, MOUSE_POINT, 0, p0);
    lumoMouse(ip, &top, MOUSE_MOVE, 1, p1);
    lumoMouse(ip, &top, MOUSE_POINT, 1, p1);
    node = ip->GetSelNodeCount() == 1 ? ip->GetSelNode(0) : nullptr;
  }
  cd->EndCreate(ip);
  if (!node || !node->GetObjectRef() || node->GetObjectRef()->ClassID() != kIESClass) {
    if (error) *error = "the IES light plug-in created no light";
    return nullptr;
  }
  return node;
}

}  // namespace

bool buildIESLightScene(Interface* ip, const std::vector<std::string>& profiles, std::string* error) {
  ClassDesc* cd = ClassDirectory::Get().Find(LIGHT_CLASS_ID, kIESClass);
  if (!cd) {
    if (error) *error = "the IES light plug-in (lumoieslight2009) is not loaded";
    return false;
  }
  if (profiles.empty() || profiles.size() > 4) {
    if (error) *error = "the IES light scene needs one to four profile files";
    return false;
  }
  // Metres: a 6 m floor with a ball, a box and a pillar.
  addBox(ip, "Floor", Point3(-3, -3, -0.02f), Point3(3, 3, 0), RGB(150, 150, 150));
  addBall(ip, "Ball", Point3(-0.9f, 0.3f, 0.5f), 0.5f);
  addBox(ip, "Box", Point3(0.5f, -0.9f, 0), Point3(1.3f, -0.1f, 0.8f), RGB(200, 120, 80));
  addBox(ip, "Pillar", Point3(0.1f, 1.0f, 0), Point3(0.4f, 1.3f, 1.8f), RGB(120, 160, 200));
  // Lights over the objects, aimed at points on the floor, raised to 2.6 m.
  const Point3 at[4] = {Point3(-1.2f, 0.2f, 0), Point3(1.3f, -0.2f, 0), Point3(0.0f, 1.8f, 0), Point3(0, -1.8f, 0)};
  const Point3 aim[4] = {Point3(-0.8f, 0.4f, 0), Point3(0.9f, -0.6f, 0), Point3(0.3f, 1.2f, 0), Point3(0, -1.2f, 0)};
  for (size_t i = 0; i < profiles.size(); ++i) {
    INode* node = createLight(ip, cd, at[i], aim[i], error);
    if (!node) return false;
    node->SetName(("IESLight" + std::to_string(i + 1)).c_str());
    Matrix3 tm = node->GetNodeTM(0);
    tm.SetTrans(Point3(at[i].x, at[i].y, 2.6f));
    node->SetNodeTM(0, tm);
    NamedParams pb(node->GetObjectRef()->GetParamBlock(0), "the IES light");
    // The light takes the file's luminous flux as its power when it reads the profile: from
    // nothing, so that a file it could not read shows as no power at all.
    pb.set("power", 0.0f).set("ies_file", profiles[i].c_str());
    const float lumens = pb.getFloat("power");
    if (!pb.ok(error)) return false;
    if (!(lumens > 0.0f)) {
      // The light reads its profile as it takes the name, through the host's search, and says
      // nothing when it cannot: the search tells what it found there (a FIFO, which the light's
      // read does not wait for, a folder, nothing at all, an empty file).
      const SceneFileSearch search = lumoLastSceneFileSearch();
      std::string why;
      if (search.name == profiles[i] && search.found.empty())
        why = search.why;
      else if (search.name == profiles[i] && search.size == 0)
        why = "it is empty";
      if (error)
        *error = !why.empty() ? "cannot read the IES profile \"" + profiles[i] + "\": " + why
                              : "\"" + profiles[i] + "\" is not an IES profile that the light can read";
      return false;
    }
    // Brighter lamps than the files' own.
    pb.set("power", lumens * 3.0f)
        .set("shadow_bias", 0.005f)
        .set("shape_subdivs", 6)
        // Warm, neutral and cool light by temperature.
        .set("color_mode", 1)
        .set("color_temperature", i == 0 ? 3200.0f : (i == 1 ? 6500.0f : 9000.0f));
    if (!pb.ok(error)) return false;
  }
  ip->ClearNodeSelection(FALSE);
  return true;
}
