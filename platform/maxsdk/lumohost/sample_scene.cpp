#include "platform/maxsdk/lumohost/sample_scene.h"

#include <cmath>
#include <map>
#include <utility>
#include <vector>

#include "platform/maxsdk/classdesc.h"
#include "platform/maxsdk/inode.h"
#include "platform/maxsdk/iparamb2.h"
#include "platform/maxsdk/object.h"
#include "platform/maxsdk/lumohost/plugin_params.h"

namespace {

// The ball's radius; the cameras of the sample scenes are placed for a ball of radius 10 and
// moved out in proportion.
constexpr float kBallRadius = 30.0f;
constexpr float kCameraScale = kBallRadius / 10.0f;

constexpr Class_ID kFurClass(0x527763c6, 0x26b35193);

// An icosphere of 20 * 4^subdivisions faces, with a UV channel 1 from longitude and latitude.
void icosphere(Mesh& mesh, int subdivisions, float radius) {
  const float t = (1.0f + std::sqrt(5.0f)) / 2.0f;
  std::vector<Point3> v = {{-1, t, 0}, {1, t, 0}, {-1, -t, 0}, {1, -t, 0}, {0, -1, t}, {0, 1, t},
                           {0, -1, -t}, {0, 1, -t}, {t, 0, -1}, {t, 0, 1}, {-t, 0, -1}, {-t, 0, 1}};
  std::vector<std::vector<int>> f = {{0, 11, 5}, {0, 5, 1}, {0, 1, 7}, {0, 7, 10}, {0, 10, 11},
                                     {1, 5, 9}, {5, 11, 4}, {11, 10, 2}, {10, 7, 6}, {7, 1, 8},
                                     {3, 9, 4}, {3, 4, 2}, {3, 2, 6}, {3, 6, 8}, {3, 8, 9},
                                     {4, 9, 5}, {2, 4, 11}, {6, 2, 10}, {8, 6, 7}, {9, 8, 1}};
  auto unit = [](Point3 p) {
    const float l = std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z);
    return Point3(p.x / l, p.y / l, p.z / l);
  };
  for (Point3& p : v) p = unit(p);
  for (int s = 0; s < subdivisions; ++s) {
    std::map<std::pair<int, int>, int> mids;
    auto mid = [&](int a, int b) {
      const auto key = std::make_pair(std::min(a, b), std::max(a, b));
      auto it = mids.find(key);
      if (it != mids.end()) return it->second;
      v.push_back(unit((v[size_t(a)] + v[size_t(b)]) * 0.5f));
      return mids[key] = static_cast<int>(v.size()) - 1;
    };
    std::vector<std::vector<int>> next;
    for (const auto& tri : f) {
      const int a = mid(tri[0], tri[1]), b = mid(tri[1], tri[2]), c = mid(tri[2], tri[0]);
      next.push_back({tri[0], a, c});
      next.push_back({tri[1], b, a});
      next.push_back({tri[2], c, b});
      next.push_back({a, b, c});
    }
    f.swap(next);
  }
  mesh.setNumVerts(static_cast<int>(v.size()));
  for (size_t i = 0; i < v.size(); ++i) mesh.setVert(static_cast<int>(i), v[i] * radius);
  mesh.setNumFaces(static_cast<int>(f.size()));
  mesh.setMapSupport(1, true);
  mesh.setNumMapVerts(1, static_cast<int>(v.size()));
  Point3* tv = mesh.mapVerts(1);
  for (size_t i = 0; i < v.size(); ++i)
    tv[i] = Point3(0.5f + std::atan2(v[i].y, v[i].x) / 6.2831853f, 0.5f + std::asin(v[i].z) / 3.1415927f, 0.0f);
  TVFace* tf = mesh.mapFaces(1);
  for (size_t i = 0; i < f.size(); ++i) {
    mesh.faces[i].setVerts(DWORD(f[i][0]), DWORD(f[i][1]), DWORD(f[i][2]));
    tf[i].setTVerts(DWORD(f[i][0]), DWORD(f[i][1]), DWORD(f[i][2]));
  }
}

}  // namespace

bool buildFurBallScene(Interface* ip, bool moving, std::string* error, int hairsPerFace) {
  ClassDesc* furClass = ClassDirectory::Get().Find(GEOMOBJECT_CLASS_ID, kFurClass);
  if (!furClass) {
    if (error) *error = "the fur plug-in (lumofur2009) is not loaded";
    return false;
  }
  TriObject* ball = CreateNewTriObject();
  icosphere(ball->GetMesh(), 2, kBallRadius);
  INode* ballNode = ip->CreateObjectNode(ball);
  ballNode->SetName("Ball");
  ballNode->SetWireColor(RGB(200, 140, 60));
  if (moving)
    ballNode->SetTMKeys({{0, TransMatrix(Point3(-9, 0, 0))}, {160, TransMatrix(Point3(27, 0, 12))}});
  // The fur is created as a user creates it: the ball selected, the fur's create button, then
  // another command. The new fur node is left selected, a child of the ball.
  ip->SelectNode(ballNode);
  if (!furClass->OkToCreate(ip)) {
    if (error) *error = "the fur cannot be created on the ball";
    return false;
  }
  furClass->BeginCreate(ip);
  furClass->EndCreate(ip);
  INode* furNode = ip->GetSelNodeCount() == 1 ? ip->GetSelNode(0) : nullptr;
  Object* fur = furNode ? furNode->GetObjectRef() : nullptr;
  if (!fur || fur == ball || fur->ClassID() != kFurClass) {
    if (error) *error = "the fur plug-in created no fur on the ball";
    return false;
  }
  furNode->SetName("Fur");
  return setFurBallParams(fur->GetParamBlock(0), ballNode, hairsPerFace, error);
}

bool setFurBallParams(IParamBlock2* pb, INode* ball, int hairsPerFace, std::string* error) {
  return NamedParams(pb, "the fur")
      .set("sourceNode", ball)
      .set("distribution", 0)
      .set("perFace", hairsPerFace)
      .set("numKnots", 6)
      .set("length", 13.5f)
      .set("thickness", 0.48f)
      .set("gravity", -1.5f)
      .set("bend", 0.6f)
      .set("taper", 0.7f)
      .set("directionVar", 0.3f)
      .ok(error);
}

bool addPhysicalCamera(Interface* ip, std::string* error) {
  // The physical camera plug-in's class.
  constexpr Class_ID kCameraClass(0x405e3fee, 0x4f6513be);
  auto* cam = static_cast<Object*>(ClassDirectory::Get().CreateInstance(CAMERA_CLASS_ID, kCameraClass));
  if (!cam) {
    if (error) *error = "the physical camera plug-in (lumophysicalcamera2009) is not loaded";
    return false;
  }
  INode* node = ip->CreateObjectNode(cam);
  node->SetName("Camera");
  // At (14, -38, 12) looking at the ball's centre, world z up: the camera looks down its -z.
  const Point3 eye = Point3(14.0f, -38.0f, 12.0f) * kCameraScale, target(0.0f, 0.0f, 0.0f);
  Point3 back = eye - target;
  const float dist = std::sqrt(back.x * back.x + back.y * back.y + back.z * back.z);
  back = back * (1.0f / dist);
  Point3 right = Point3(0, 0, 1) ^ back;
  right = right * (1.0f / std::sqrt(right.x * right.x + right.y * right.y + right.z * right.z));
  const Point3 up = back ^ right;
  node->SetNodeTM(0, Matrix3(right, up, back, eye));
  // The stand-in's scene unit is the metre and the camera is placed as for a ball 20 units across: a 36 mm film would
  // make the lens a pinhole at this scale, so the lens is scaled up with the scene (film and
  // focal length as a 36 mm, 40 mm camera in front of a 20 cm ball would have them).
  return NamedParams(cam->GetParamBlock(0), "the physical camera")
      .set("film_width", 3600.0f)
      .set("focal_length", 4000.0f)
      .set("target_distance", dist - 9.0f * kCameraScale)  // focus on the near side of the fur
      .set("f_number", 1.4f)                               // a shallow depth of field
      .set("use_dof", 1)
      .set("subdivs", 8)
      .set("distortion_type", 1)  // cubic (barrel)
      .set("distortion", -0.12f)
      .set("use_blades", 1)
      .set("blades_number", 6)
      .set("vignetting_amount", 1.0f)
      .ok(error);
}

bool addDomeCamera(Interface* ip, std::string* error) {
  // The dome camera plug-in's class.
  constexpr Class_ID kDomeClass(0x1d04418d, 0x4e486c84);
  auto* cam = static_cast<Object*>(ClassDirectory::Get().CreateInstance(CAMERA_CLASS_ID, kDomeClass));
  if (!cam) {
    if (error) *error = "the dome camera plug-in (lumodomecamera2009) is not loaded";
    return false;
  }
  INode* node = ip->CreateObjectNode(cam);
  node->SetName("DomeCamera");
  // Close to the ball, at (6, -22, 4) for a ball of radius 10, looking at its centre, world z up:
  // a 200 degree fisheye shows the whole ball bent round the image circle.
  const Point3 eye = Point3(6.0f, -22.0f, 4.0f) * kCameraScale, target(0.0f, 0.0f, 0.0f);
  Point3 back = eye - target;
  back = back * (1.0f / std::sqrt(back.x * back.x + back.y * back.y + back.z * back.z));
  Point3 right = Point3(0, 0, 1) ^ back;
  right = right * (1.0f / std::sqrt(right.x * right.x + right.y * right.y + right.z * right.z));
  const Point3 up = back ^ right;
  node->SetNodeTM(0, Matrix3(right, up, back, eye));
  return NamedParams(cam->GetParamBlock(0), "the dome camera")
      .set("fov", 200.0f * 3.14159265f / 180.0f)
      .set("flip_x", 0)
      .ok(error);
}

bool addMatteElement(Interface* ip, std::string* error) {
  // The multi-matte element's class.
  constexpr Class_ID kMatteClass(0x963a9436, 0x30d57a4a);
  INode* ball = ip->GetINodeByName("Ball");
  INode* fur = ip->GetINodeByName("Fur");
  if (!ball || !fur) {
    if (error) *error = "the scene has no fur ball";
    return false;
  }
  auto* element = static_cast<ReferenceTarget*>(
      static_cast<Animatable*>(ClassDirectory::Get().CreateInstance(RENDER_ELEMENT_CLASS_ID, kMatteClass)));
  if (!element) {
    if (error) *error = "the multi-matte element plug-in (chanmatte2009) is not loaded";
    return false;
  }
  ball->SetGBufID(1);
  fur->SetGBufID(2);
  if (!NamedParams(element->GetParamBlock(0), "the multi-matte element")
           .set("R_gbufIDOn", 1)
           .set("R_gbufID", 1)
           .set("G_gbufIDOn", 1)
           .set("G_gbufID", 2)
           .ok(error)) {
    element->DeleteMe();
    return false;
  }
  ip->AddRenderElement(element);
  return true;
}
