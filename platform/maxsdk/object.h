// Scene objects of the host SDK stand-in: the object hierarchy, object states, and a triangle
// mesh object with map channels, material ids and face selection that can be animated through
// a deformer callback (so that validity intervals change with time).
#pragma once

#include <functional>
#include <vector>

#include "platform/maxsdk/max_math.h"
#include "platform/maxsdk/ref.h"

class INode;
class ViewExp;
class Object;
class IObjParam;
class Control;

// Per-object flags (Animatable flag word).
constexpr DWORD A_LUMO_NODE_SELECTED = 1u << 0;
constexpr DWORD A_LUMO_NODE_FROZEN = 1u << 1;

class LUMO_SDK_API CreateMouseCallBack {
 public:
  virtual ~CreateMouseCallBack();
  virtual int proc(ViewExp* vpt, int msg, int point, int flags, IPoint2 m, Matrix3& mat) = 0;
};

// The result of evaluating an object at a time, with an optional transform that the object
// applies to itself in object space (the host puts it before the node's object transform).
class ObjectState {
 public:
  ObjectState() = default;
  explicit ObjectState(Object* o) : obj(o) {}
  Object* obj = nullptr;
  LUMO_SDK_API Interval Validity(TimeValue t) const;
  // Sets (or, with null, drops) the object-state transform, valid over iv.
  void SetTM(const Matrix3* m, const Interval& iv) {
    hasTM = m != nullptr;
    tm = m ? *m : Matrix3();
    tmValid = m ? iv : FOREVER;
  }
  const Matrix3* GetTM() const { return hasTM ? &tm : nullptr; }
  BOOL TMValid() const { return hasTM ? TRUE : FALSE; }
  Interval tmValidity() const { return tmValid; }

 private:
  bool hasTM = false;
  Matrix3 tm;
  Interval tmValid = FOREVER;
};

class LUMO_SDK_API BaseObject : public ReferenceTarget {
 public:
  virtual void GetObjectName(TSTR& s) { s = "Object"; }
  virtual int Display(TimeValue /*t*/, INode* /*node*/, ViewExp* /*vpt*/, int /*flags*/) {
    return 0;
  }
  virtual int HitTest(TimeValue /*t*/, INode* /*node*/, int /*type*/, int /*crossing*/,
                      int /*flags*/, IPoint2* /*p*/, ViewExp* /*vpt*/) {
    return 0;
  }
  virtual void GetWorldBoundBox(TimeValue t, INode* node, ViewExp* vpt, Box3& box);
  virtual void GetLocalBoundBox(TimeValue t, INode* node, ViewExp* vpt, Box3& box);
  virtual CreateMouseCallBack* GetCreateMouseCallBack() { return nullptr; }
  // Display switches of the host (zoom extents, ...), kept by objects that use them.
  virtual void SetExtendedDisplay(int /*flags*/) {}
};

class LUMO_SDK_API Object : public BaseObject {
 public:
  virtual ObjectState Eval(TimeValue /*t*/) { return ObjectState(this); }
  // The time range over which the object's state at t stays the same.
  virtual Interval ObjectValidity(TimeValue /*t*/) { return FOREVER; }
  virtual int CanConvertToType(Class_ID /*obtype*/) { return FALSE; }
  // A converted copy (or this object itself when it is of that type already); null when the
  // object cannot be converted.
  virtual Object* ConvertToType(TimeValue /*t*/, Class_ID /*obtype*/) { return nullptr; }
  virtual Object* FindBaseObject() { return this; }
  virtual void GetDeformBBox(TimeValue t, Box3& box, Matrix3* tm = nullptr, BOOL useSel = FALSE);
  virtual BOOL IsWorldSpaceObject() { return FALSE; }
};

// What a camera reports to the host at a time.
struct CameraState {
  BOOL isOrtho = FALSE;
  float fov = 0.0f;       // radians
  float tdist = 0.0f;     // target distance
  BOOL horzLine = FALSE;
  int manualClip = 0;
  float hither = 0.0f, yon = 0.0f;
  float nearRange = 0.0f, farRange = 0.0f;
};

// Camera queries the host asks of a camera object. `which` of the clip and range queries is 0
// for near and 1 for far.
class LUMO_SDK_API CameraObject : public Object {
 public:
  SClass_ID SuperClassID() override { return CAMERA_CLASS_ID; }
  virtual RefResult EvalCameraState(TimeValue t, Interval& valid, CameraState* cs) = 0;
  virtual void SetOrtho(BOOL) {}
  virtual BOOL IsOrtho() { return FALSE; }
  virtual void SetFOV(TimeValue t, float f) = 0;
  virtual float GetFOV(TimeValue t, Interval& valid) = 0;
  virtual void SetTDist(TimeValue t, float d) = 0;
  virtual float GetTDist(TimeValue t, Interval& valid) = 0;
  virtual int GetManualClip() { return 0; }
  virtual void SetManualClip(int) {}
  virtual float GetClipDist(TimeValue t, int which, Interval& valid) = 0;
  virtual void SetClipDist(TimeValue, int, float) {}
  virtual void SetEnvRange(TimeValue, int, float) {}
  virtual float GetEnvRange(TimeValue t, int which, Interval& valid) = 0;
  virtual void SetEnvDisplay(BOOL, int = TRUE) {}
  virtual BOOL GetEnvDisplay() { return FALSE; }
};

// The host's general camera: free (type 0) or targeted (type 1).
class LUMO_SDK_API GenCamera : public CameraObject {
 public:
  virtual GenCamera* NewCamera(int type) = 0;
  virtual int Type() = 0;
  virtual void SetType(int) {}
  virtual void SetConeState(int) {}
  virtual int GetConeState() { return 0; }
  virtual void SetHorzLineState(int) {}
  virtual int GetHorzLineState() { return 0; }
  virtual void Enable(int) {}
  // The controller of the field of view (null and FALSE when the camera has none to give).
  virtual BOOL SetFOVControl(Control*) { return FALSE; }
  virtual Control* GetFOVControl() { return nullptr; }
};

class LUMO_SDK_API GeomObject : public Object {
 public:
  ~GeomObject() override;
  SClass_ID SuperClassID() override { return GEOMOBJECT_CLASS_ID; }
};

// A bit per element.
class BitArray {
 public:
  BitArray() = default;
  explicit BitArray(int n) : bits(size_t(n > 0 ? n : 0), false) {}
  void SetSize(int n) { bits.assign(size_t(n > 0 ? n : 0), false); }
  int GetSize() const { return int(bits.size()); }
  void Set(int i, bool v = true) { if (i >= 0 && i < GetSize()) bits[size_t(i)] = v; }
  void Clear(int i) { Set(i, false); }
  bool operator[](int i) const { return i >= 0 && i < GetSize() && bits[size_t(i)]; }
  void ClearAll() { bits.assign(bits.size(), false); }
  void SetAll() { bits.assign(bits.size(), true); }
  LUMO_SDK_API int NumberSet() const;

 private:
  std::vector<bool> bits;
};

typedef unsigned short MtlID;

struct Face {
  DWORD v[3] = {0, 0, 0};
  DWORD smGroup = 0;
  MtlID mtlID = 0;  // zero-based material id
  void setVerts(DWORD a, DWORD b, DWORD c) { v[0] = a; v[1] = b; v[2] = c; }
  MtlID getMatID() const { return mtlID; }
  void setMatID(MtlID id) { mtlID = id; }
  DWORD getVert(int i) const { return v[i]; }
};

// A face of a map channel: three indices into the channel's vertices.
struct TVFace {
  DWORD t[3] = {0, 0, 0};
  void setTVerts(DWORD a, DWORD b, DWORD c) { t[0] = a; t[1] = b; t[2] = c; }
  DWORD getTVert(int i) const { return t[i]; }
};

// One map channel: its own vertices and one face per mesh face.
struct MeshMap {
  std::vector<Point3> tv;
  std::vector<TVFace> tf;
};

// A triangle mesh. Map channel 0 is the vertex colour channel, 1 and up texture channels.
class Mesh {
 public:
  std::vector<Point3> verts;
  std::vector<Face> faces;
  BitArray faceSel;

  int getNumVerts() const { return int(verts.size()); }
  int getNumFaces() const { return int(faces.size()); }
  void setNumVerts(int n) { verts.resize(size_t(n > 0 ? n : 0)); }
  // Also sizes the face selection and every active map channel's faces.
  LUMO_SDK_API void setNumFaces(int n);
  Point3& getVert(int i) { return verts[size_t(i)]; }
  const Point3& getVert(int i) const { return verts[size_t(i)]; }
  void setVert(int i, const Point3& p) { verts[size_t(i)] = p; }
  MtlID getFaceMtlIndex(int f) const { return faces[size_t(f)].mtlID; }
  void setFaceMtlIndex(int f, MtlID id) { faces[size_t(f)].mtlID = id; }
  // The face's normal (not normalised): (v1 - v0) x (v2 - v0).
  LUMO_SDK_API Point3 FaceNormal(int f) const;
  LUMO_SDK_API Box3 getBoundingBox(const Matrix3* tm = nullptr) const;

  // Map channels 0 .. 99.
  static constexpr int MAX_MESHMAPS = 100;
  int getNumMaps() const { return int(maps.size()); }
  LUMO_SDK_API bool mapSupport(int mp) const;
  // Activates (creating one map face per mesh face) or drops channel mp.
  LUMO_SDK_API void setMapSupport(int mp, bool support = true);
  MeshMap& Map(int mp) { return maps[size_t(mp)]; }
  const MeshMap& Map(int mp) const { return maps[size_t(mp)]; }
  LUMO_SDK_API void setNumMapVerts(int mp, int n);
  LUMO_SDK_API int getNumMapVerts(int mp) const;
  LUMO_SDK_API Point3* mapVerts(int mp);
  LUMO_SDK_API TVFace* mapFaces(int mp);

  BitArray& FaceSel() { return faceSel; }

 private:
  std::vector<MeshMap> maps;  // inactive channels have no faces
  std::vector<bool> support;
};

constexpr Class_ID triObjectClassID(0x0009, 0);

// A geometric object holding a triangle mesh. With a deformer the mesh at t is the deformer's
// result on the base mesh and is valid over the interval the deformer reports.
class LUMO_SDK_API TriObject : public GeomObject {
 public:
  // (time, base mesh in, mesh out, validity in/out: starts FOREVER)
  using Deformer = std::function<void(TimeValue t, const Mesh& base, Mesh& out, Interval& valid)>;

  TriObject() = default;
  Class_ID ClassID() override { return triObjectClassID; }
  void GetClassName(TSTR& s) override { s = "Editable Mesh"; }
  void GetObjectName(TSTR& s) override { s = "Mesh"; }

  Mesh& GetMesh() { return mesh; }
  // The mesh at t (the base mesh without a deformer).
  const Mesh& GetMesh(TimeValue t);
  void SetDeformer(Deformer d);
  // The number of times the deformer ran (tests check that valid meshes are reused).
  int DeformCount() const { return deformCount; }

  ObjectState Eval(TimeValue t) override;
  Interval ObjectValidity(TimeValue t) override;
  int CanConvertToType(Class_ID obtype) override { return obtype == triObjectClassID; }
  Object* ConvertToType(TimeValue t, Class_ID obtype) override;
  void GetLocalBoundBox(TimeValue t, INode* node, ViewExp* vpt, Box3& box) override;
  void GetDeformBBox(TimeValue t, Box3& box, Matrix3* tm = nullptr,
                     BOOL useSel = FALSE) override;
  ReferenceTarget* Clone(RemapDir& remap) override;
  IOResult Save(ISave* isave) override;
  IOResult Load(ILoad* iload) override;

 private:
  Mesh mesh;  // the base mesh
  Deformer deformer;
  Mesh deformed;
  Interval deformedValid;  // NEVER: no deformed mesh cached
  int deformCount = 0;
  void update(TimeValue t);
};

LUMO_SDK_API TriObject* CreateNewTriObject();
