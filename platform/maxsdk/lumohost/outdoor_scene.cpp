/*
 * Builds the outdoor scene into the host only through SDK calls. The sun's class and the camera's
 * instance are looked up first, so a missing plug-in stops the build before any geometry is added.
 * Mesh nodes come from corner lists through meshNode. The sun is made by driving its creation mode
 * with simulated presses, then found, checked with its sky and keyed over three frames. The camera
 * is placed last, and both plug-ins' parameters are set by internal name.
 */
#include "platform/maxsdk/lumohost/outdoor_scene.h"

#include <cmath>
#include <vector>

#include "platform/maxsdk/classdesc.h"
#include "platform/maxsdk/inode.h"
#include "platform/maxsdk/lumohost/plugin_params.h"
#include "platform/maxsdk/iparamb2.h"
#include "platform/maxsdk/mouse.h"
#include "platform/maxsdk/object.h"
#include "platform/maxsdk/texmap.h"
#include "platform/maxsdk/window.h"

namespace {

// Class ids used to find the plug-ins in the class directory and to recognise their objects; the
// sky's id is only compared with the environment map.
constexpr Class_ID kSunClass(0x732c0383, 0x7d993776);
constexpr Class_ID kSkyClass(0x48480b4e, 0x62ff5a90);
constexpr Class_ID kCameraClass(0x405e3fee, 0x4f6513be);
constexpr float kDegrees = 3.14159265f / 180.0f;

// A mesh node from corner points and triangles.
INode* meshNode(Interface* ip, const char* name, const std::vector<Point3>& v, const std::vector<int>& tris) {
  // Each three entries of tris are vertex indices of one face, so six entries give two faces.
  TriObject* obj = CreateNewTriObject();
  Mesh& m = obj->GetMesh();
  m.setNumVerts(static_cast<int>(v.size()));
  for (size_t i = 0; i < v.size(); ++i) m.setVert(static_cast<int>(i), v[i]);
  m.setNumFaces(static_cast<int>(tris.size() / 3));
  for (size_t f = 0; f * 3 < tris.size(); ++f)
    m.faces[f].setVerts(DWORD(tris[f * 3]), DWORD(tris[f * 3 + 1]), DWORD(tris[f * 3 + 2]));
  INode* node = ip->CreateObjectNode(obj);
  node->SetName(name);
  return node;
}

// An axis-aligned box standing on z = base.
INode* box(Interface* ip, const char* name, Point3 lo, Point3 hi) {
  std::vector<Point3> v;
  // Bit 0 of k picks x, bit 1 y and bit 2 z from hi or lo, e.g. k = 5 gives (hi.x, lo.y, hi.z).
  for (int k = 0; k < 8; ++k) v.emplace_back(k & 1 ? hi.x : lo.x, k & 2 ? hi.y : lo.y, k & 4 ? hi.z : lo.z);
  // Two triangles per side, wound outwards.
  const std::vector<int> t = {0, 2, 3, 0, 3, 1, 4, 5, 7, 4, 7, 6, 0, 1, 5, 0, 5, 4,
                              2, 6, 7, 2, 7, 3, 0, 4, 6, 0, 6, 2, 1, 3, 7, 1, 7, 5};
  return meshNode(ip, name, v, t);
}

// A ball of latitude and longitude bands.
INode* ball(Interface* ip, const char* name, Point3 centre, float radius) {
  constexpr int kBands = 16, kSegments = 32;
  std::vector<Point3> v;
  std::vector<int> t;
  // Seventeen rings from -90 to +90 degrees in 11.25 degree steps, each of 32 points: 544
  // vertices, and each pole ring's 32 points coincide.
  for (int i = 0; i <= kBands; ++i) {
    const float lat = -90.0f * kDegrees + 180.0f * kDegrees * static_cast<float>(i) / kBands;
    for (int j = 0; j < kSegments; ++j) {
      const float lon = 360.0f * kDegrees * static_cast<float>(j) / kSegments;
      v.push_back(centre + Point3(std::cos(lat) * std::cos(lon), std::cos(lat) * std::sin(lon), std::sin(lat)) * radius);
    }
  }
  for (int i = 0; i < kBands; ++i)
    for (int j = 0; j < kSegments; ++j) {
      // The modulo wraps the last segment back to point 0 of the ring, closing the band; c and d
      // are the same two points one ring up. That gives 16 * 32 * 2 = 1024 triangles.
      const int a = i * kSegments + j, b = i * kSegments + (j + 1) % kSegments;
      const int c = a + kSegments, d = b + kSegments;
      t.insert(t.end(), {a, b, d, a, d, c});
    }
  return meshNode(ip, name, v, t);
}

// Where the sun stands, seen from the origin: azimuth from +x towards +y, elevation above the
// ground, at a distance of 1000.
Point3 sunAt(float azimuth, float elevation) {
  const float a = azimuth * kDegrees, e = elevation * kDegrees;
  return Point3(std::cos(e) * std::cos(a), std::cos(e) * std::sin(a), std::sin(e)) * 1000.0f;
}

// The z axis points from at back to eye, so the node's -z looks at the target; x is world up
// crossed with that and stays horizontal.
Matrix3 lookFrom(const Point3& eye, const Point3& at) {
  Point3 back = eye - at;
  back = back * (1.0f / Length(back));
  Point3 right = Point3(0, 0, 1) ^ back;
  right = right * (1.0f / Length(right));
  return Matrix3(right, back ^ right, back, eye);
}

}  // namespace

bool buildOutdoorScene(Interface* ip, std::string* error) {
  auto fail = [error](const char* why) {
    if (error) *error = why;
    return false;
  };
  // The sun is looked up before anything is created, so a missing plug-in leaves the scene
  // untouched.
  ClassDesc* sunClass = ClassDirectory::Get().Find(LIGHT_CLASS_ID, kSunClass);
  if (!sunClass) return fail("the sun and sky plug-in (lumosky2009) is not loaded");
  auto* cam = static_cast<Object*>(ClassDirectory::Get().CreateInstance(CAMERA_CLASS_ID, kCameraClass));
  if (!cam) return fail("the physical camera plug-in (lumophysicalcamera2009) is not loaded");

  meshNode(ip, "Ground", {{-3000, -3000, 0}, {3000, -3000, 0}, {3000, 3000, 0}, {-3000, 3000, 0}}, {0, 1, 2, 0, 2, 3});
  box(ip, "Block", Point3(-140, 20, 0), Point3(-60, 100, 80));
  box(ip, "Pillar", Point3(60, 120, 0), Point3(90, 150, 220));
  ball(ip, "Ball", Point3(20, -10, 45), 45.0f);

  // The sun, created as a user creates it: a press at the sun's place, a press at its target's;
  // the offer of the sky is answered Yes.
  sunClass->BeginCreate(ip);
  // On failure EndCreate still runs, so the creation mode is not left open.
  CommandMode* mode = ip->GetCommandMode();
  int points = 0;
  MouseCallBack* mouse = mode ? mode->MouseProc(&points) : nullptr;
  if (!mouse) {
    sunClass->EndCreate(ip);
    return fail("the sun has no creation mode");
  }
  // The Yes answer is set before the presses so the sky offer made during creation takes it;
  // afterwards later boxes get OK again.
  lumoSetMessageBoxAnswer(IDYES);
  mouse->proc(nullptr, MOUSE_POINT, 0, 0, IPoint2{0, 0});
  mouse->proc(nullptr, MOUSE_MOVE, 1, 0, IPoint2{50, 0});
  mouse->proc(nullptr, MOUSE_POINT, 1, 0, IPoint2{100, 0});
  lumoSetMessageBoxAnswer(IDOK);
  INode* sun = nullptr;
  // If several nodes hold a sun, the last one listed is taken.
  for (INode* n : ip->AllNodes())
    if (n->GetObjectRef() && n->GetObjectRef()->ClassID() == kSunClass) sun = n;
  sunClass->EndCreate(ip);
  if (!sun || !sun->GetTarget()) return fail("the sun was not created with its target");
  Texmap* sky = ip->GetEnvironmentMap();
  if (!sky || sky->ClassID() != kSkyClass || !ip->GetUseEnvironmentMap()) return fail("the sky was not installed");
  sun->SetName("Sun");
  // The target stays at the origin, the point sunAt measures from.
  sun->GetTarget()->SetNodeTM(0, TransMatrix(Point3(0, 0, 0)));
  // Morning in the east, noon high in the south, evening low in the west (y is north).
  sun->SetTMKeys({{kOutdoorMorningFrame * GetTicksPerFrame(), TransMatrix(sunAt(-15.0f, 14.0f))},
                  {kOutdoorNoonFrame * GetTicksPerFrame(), TransMatrix(sunAt(-55.0f, 60.0f))},
                  {kOutdoorEveningFrame * GetTicksPerFrame(), TransMatrix(sunAt(-165.0f, 6.0f))}});

  INode* camNode = ip->CreateObjectNode(cam);
  camNode->SetName("Camera");
  camNode->SetNodeTM(0, lookFrom(Point3(140, -560, 55), Point3(0, 60, 95)));
  // The && stops at the sun's block: if its parameter fails, the camera's parameters are never set
  // and error names the sun's.
  return NamedParams(sun->GetObjectRef()->GetParamBlock(0), "the sun").set("intensity_multiplier", 0.009f).ok(error) &&
         NamedParams(cam->GetParamBlock(0), "the physical camera")
             .set("film_width", 36.0f)
             .set("focal_length", 32.0f)
             .set("use_dof", 0)
             .set("vignetting", 0)
             .ok(error);
}
