// Scene objects of the host SDK stand-in and the SDK's own classes in the class directory.
#include "platform/maxsdk/object.h"

#include <algorithm>

#include "platform/maxsdk/classdesc.h"
#include "platform/maxsdk/control.h"
#include "platform/maxsdk/inode.h"
#include "platform/maxsdk/iosave.h"
#include "platform/maxsdk/render_instance.h"
#include "platform/maxsdk/texmap.h"

CreateMouseCallBack::~CreateMouseCallBack() = default;
GeomObject::~GeomObject() = default;

// Without an object the state is valid forever.
Interval ObjectState::Validity(TimeValue t) const { return obj ? obj->ObjectValidity(t) : FOREVER; }

void BaseObject::GetLocalBoundBox(TimeValue, INode*, ViewExp*, Box3& box) { box.Init(); }

// The local box goes through the object transform as eight corners, so a rotated node gets an
// enclosing box, not a tight one.
void BaseObject::GetWorldBoundBox(TimeValue t, INode* node, ViewExp* vpt, Box3& box) {
  Box3 local;
  GetLocalBoundBox(t, node, vpt, local);
  box = node ? local * node->GetObjectTM(t) : local;
}

void Object::GetDeformBBox(TimeValue t, Box3& box, Matrix3* tm, BOOL) {
  Box3 local;
  GetLocalBoundBox(t, nullptr, nullptr, local);
  box = tm ? local * *tm : local;
}

int BitArray::NumberSet() const { return int(std::count(bits.begin(), bits.end(), true)); }

// ---- Mesh ----

void Mesh::setNumFaces(int n) {
  // A negative n counts as zero. The old selection is copied out before SetSize and set again
  // after it, so the bits of faces that remain survive and those past the new count are dropped.
  size_t count = size_t(n > 0 ? n : 0);
  faces.resize(count);
  std::vector<bool> sel(count, false);
  for (size_t i = 0; i < count && int(i) < faceSel.GetSize(); ++i) sel[i] = faceSel[int(i)];
  faceSel.SetSize(int(count));
  for (size_t i = 0; i < count; ++i)
    if (sel[i]) faceSel.Set(int(i));
  // Only supported channels are resized, keeping each of their face lists the same length as
  // faces.
  for (size_t mp = 0; mp < maps.size(); ++mp)
    if (support[mp]) maps[mp].tf.resize(count);
}

// The normal is not normalised: its length is twice the triangle's area, and the winding a, b, c
// sets its direction. f is not range-checked.
Point3 Mesh::FaceNormal(int f) const {
  const Face& face = faces[size_t(f)];
  const Point3& a = verts[face.v[0]];
  const Point3& b = verts[face.v[1]];
  const Point3& c = verts[face.v[2]];
  return CrossProd(b - a, c - a);
}

// A mesh without vertices gives an empty box.
Box3 Mesh::getBoundingBox(const Matrix3* tm) const {
  Box3 box;
  for (const Point3& p : verts) box += tm ? tm->PointTransform(p) : p;
  return box;
}

bool Mesh::mapSupport(int mp) const {
  return mp >= 0 && mp < int(support.size()) && support[size_t(mp)];
}

// Channels outside 0..MAX_MESHMAPS-1 are ignored. Switching off a channel never grown does
// nothing. Switching off resets the channel's data but does not shrink maps.
void Mesh::setMapSupport(int mp, bool on) {
  if (mp < 0 || mp >= MAX_MESHMAPS) return;
  if (mp >= int(maps.size())) {
    if (!on) return;
    maps.resize(size_t(mp) + 1);
    support.resize(size_t(mp) + 1, false);
  }
  support[size_t(mp)] = on;
  if (on) {
    maps[size_t(mp)].tf.resize(faces.size());
  } else {
    maps[size_t(mp)] = MeshMap();
  }
}

// This does nothing for an unsupported channel.
void Mesh::setNumMapVerts(int mp, int n) {
  if (!mapSupport(mp)) return;
  maps[size_t(mp)].tv.resize(size_t(n > 0 ? n : 0));
}

int Mesh::getNumMapVerts(int mp) const {
  return mapSupport(mp) ? int(maps[size_t(mp)].tv.size()) : 0;
}

// Null is returned both for an unsupported channel and for one with no entries.
Point3* Mesh::mapVerts(int mp) {
  return mapSupport(mp) && !maps[size_t(mp)].tv.empty() ? maps[size_t(mp)].tv.data() : nullptr;
}

TVFace* Mesh::mapFaces(int mp) {
  return mapSupport(mp) && !maps[size_t(mp)].tf.empty() ? maps[size_t(mp)].tf.data() : nullptr;
}

// ---- TriObject ----

void TriObject::SetDeformer(Deformer d) {
  // NEVER as the validity makes the next update run the deformer again.
  deformer = std::move(d);
  deformedValid = NEVER;
  NotifyDependents(FOREVER, PART_GEOM, REFMSG_CHANGE);
}

// The deformer writes into a copy of the base mesh, so mesh itself stays undeformed. It runs again
// only when t falls outside the validity of the last run; deformCount counts the runs.
void TriObject::update(TimeValue t) {
  if (!deformer || deformedValid.InInterval(t)) return;
  Interval valid = FOREVER;
  deformed = mesh;
  deformer(t, mesh, deformed, valid);
  ++deformCount;
  // A deformer that reports no validity still describes this instant.
  deformedValid = valid.InInterval(t) ? valid : Interval(t, t);
}

// Without a deformer, the base mesh is returned directly and nothing is cached.
const Mesh& TriObject::GetMesh(TimeValue t) {
  if (!deformer) return mesh;
  update(t);
  return deformed;
}

ObjectState TriObject::Eval(TimeValue t) {
  update(t);
  return ObjectState(this);
}

Interval TriObject::ObjectValidity(TimeValue t) {
  if (!deformer) return FOREVER;
  update(t);
  return deformedValid;
}

Object* TriObject::ConvertToType(TimeValue t, Class_ID obtype) {
  if (obtype != triObjectClassID) return nullptr;
  update(t);
  return this;
}

void TriObject::GetLocalBoundBox(TimeValue t, INode*, ViewExp*, Box3& box) {
  box = GetMesh(t).getBoundingBox();
}

void TriObject::GetDeformBBox(TimeValue t, Box3& box, Matrix3* tm, BOOL) {
  box = GetMesh(t).getBoundingBox(tm);
}

// The cached deformed mesh is not copied, only the base mesh and the deformer.
ReferenceTarget* TriObject::Clone(RemapDir& remap) {
  auto* copy = new TriObject();
  copy->mesh = mesh;
  copy->deformer = deformer;
  BaseClone(this, copy, remap);
  return copy;
}

namespace {
// Chunk ids of a saved TriObject, read back by TriObject::Load.
constexpr USHORT CHUNK_MESH_VERTS = 0x0100;
constexpr USHORT CHUNK_MESH_FACES = 0x0110;
constexpr USHORT CHUNK_MESH_SEL = 0x0120;
constexpr USHORT CHUNK_MESH_MAP = 0x0130;

// A 4-byte element count, then the elements' bytes as laid out in memory; the count is cut to 32
// bits.
template <typename T>
IOResult writeVec(ISave* s, const std::vector<T>& v) {
  uint32_t n = uint32_t(v.size());
  ULONG w;
  if (s->Write(&n, 4, &w) != IO_OK) return IO_ERROR;
  if (n && s->Write(v.data(), ULONG(n * sizeof(T)), &w) != IO_OK) return IO_ERROR;
  return IO_OK;
}

template <typename T>
IOResult readVec(ILoad* l, std::vector<T>& v) {
  uint32_t n;
  ULONG r;
  if (l->Read(&n, 4, &r) != IO_OK) return IO_ERROR;
  // The byte size is compared with what l->Remaining() reports before the resize, so a bad count
  // fails instead of allocating.
  if (uint64_t(n) * sizeof(T) > l->Remaining()) return IO_ERROR;
  v.resize(n);
  if (n && l->Read(v.data(), ULONG(n * sizeof(T)), &r) != IO_OK) return IO_ERROR;
  return IO_OK;
}
}  // namespace

// Order: vertices, faces, selection, then one chunk per supported map channel, each holding its
// channel number, vertices and faces.
IOResult TriObject::Save(ISave* s) {
  s->BeginChunk(CHUNK_MESH_VERTS);
  if (writeVec(s, mesh.verts) != IO_OK) return IO_ERROR;
  s->EndChunk();
  s->BeginChunk(CHUNK_MESH_FACES);
  // Five words per face: three vertices, smoothing group, material id.
  std::vector<uint32_t> fw;
  fw.reserve(mesh.faces.size() * 5);
  for (const Face& f : mesh.faces) {
    fw.insert(fw.end(), {f.v[0], f.v[1], f.v[2], f.smGroup, uint32_t(f.mtlID)});
  }
  if (writeVec(s, fw) != IO_OK) return IO_ERROR;
  s->EndChunk();
  s->BeginChunk(CHUNK_MESH_SEL);
  std::vector<uint8_t> sel(size_t(mesh.faceSel.GetSize()));
  for (size_t i = 0; i < sel.size(); ++i) sel[i] = mesh.faceSel[int(i)] ? 1 : 0;
  if (writeVec(s, sel) != IO_OK) return IO_ERROR;
  s->EndChunk();
  for (int mp = 0; mp < mesh.getNumMaps(); ++mp) {
    if (!mesh.mapSupport(mp)) continue;
    s->BeginChunk(CHUNK_MESH_MAP);
    uint32_t channel = uint32_t(mp);
    ULONG w;
    s->Write(&channel, 4, &w);
    if (writeVec(s, mesh.Map(mp).tv) != IO_OK || writeVec(s, mesh.Map(mp).tf) != IO_OK)
      return IO_ERROR;
    s->EndChunk();
  }
  return IO_OK;
}

// The mesh is built in a local m and swapped in only after every chunk and index check passes, so
// a failed load keeps the old mesh. Unknown chunks are skipped. The loop ends on any non-OK
// OpenChunk, and only IO_ERROR fails the load.
IOResult TriObject::Load(ILoad* l) {
  Mesh m;
  IOResult res;
  while ((res = l->OpenChunk()) == IO_OK) {
    switch (l->CurChunkID()) {
      case CHUNK_MESH_VERTS:
        if (readVec(l, m.verts) != IO_OK) return IO_ERROR;
        break;
      case CHUNK_MESH_FACES: {
        std::vector<uint32_t> fw;
        // The word count must split into whole faces of five words each.
        if (readVec(l, fw) != IO_OK || fw.size() % 5 != 0) return IO_ERROR;
        m.setNumFaces(int(fw.size() / 5));
        for (size_t i = 0; i < m.faces.size(); ++i) {
          Face& f = m.faces[i];
          f.setVerts(fw[5 * i], fw[5 * i + 1], fw[5 * i + 2]);
          f.smGroup = fw[5 * i + 3];
          f.mtlID = MtlID(fw[5 * i + 4]);
        }
        break;
      }
      case CHUNK_MESH_SEL: {
        std::vector<uint8_t> sel;
        if (readVec(l, sel) != IO_OK) return IO_ERROR;
        // Bits past the face count are ignored, so a selection chunk read before the faces chunk
        // sets nothing.
        for (size_t i = 0; i < sel.size() && int(i) < m.faceSel.GetSize(); ++i)
          m.faceSel.Set(int(i), sel[i] != 0);
        break;
      }
      case CHUNK_MESH_MAP: {
        uint32_t channel;
        ULONG r;
        // The channel is range-checked before setMapSupport, which would otherwise silently ignore
        // it.
        if (l->Read(&channel, 4, &r) != IO_OK || channel >= uint32_t(Mesh::MAX_MESHMAPS))
          return IO_ERROR;
        m.setMapSupport(int(channel));
        MeshMap& mm = m.Map(int(channel));
        if (readVec(l, mm.tv) != IO_OK || readVec(l, mm.tf) != IO_OK) return IO_ERROR;
        // A map's face list must match the face count, so the faces chunk has to come first. Every
        // map vertex index must be in range.
        if (mm.tf.size() != m.faces.size()) return IO_ERROR;
        for (const TVFace& f : mm.tf)
          for (DWORD i : f.t)
            if (i >= mm.tv.size()) return IO_ERROR;
        break;
      }
      default:
        break;
    }
    l->CloseChunk();
  }
  if (res == IO_ERROR) return IO_ERROR;
  // Vertex indices are checked only after all chunks are read, because the vertices may come after
  // the faces.
  for (const Face& f : m.faces)
    for (DWORD i : f.v)
      if (i >= m.verts.size()) return IO_ERROR;
  mesh = std::move(m);
  // The deform cache is dropped so the new mesh is deformed again when next asked for.
  deformedValid = NEVER;
  return IO_OK;
}

TriObject* CreateNewTriObject() { return new TriObject(); }

// ---- the SDK's own classes ----

namespace {
// This descriptor serves the SDK's own classes: each is hidden from the public list, is made with
// new T(), and uses one name as both its class name and its internal name.
template <typename T>
class BuiltinDesc : public ClassDesc2 {
 public:
  BuiltinDesc(const char* name, SClass_ID sc, Class_ID cid) : name(name), sc(sc), cid(cid) {}
  int IsPublic() override { return 0; }
  void* Create(BOOL) override { return new T(); }
  const char* ClassName() override { return name; }
  SClass_ID SuperClassID() override { return sc; }
  Class_ID ClassID() override { return cid; }
  const char* Category() override { return "Standard"; }
  const char* InternalName() override { return name; }

 private:
  const char* name;
  SClass_ID sc;
  Class_ID cid;
};
}  // namespace

// The descriptors are function statics, so the pointers handed to dir stay valid for the rest of
// the program.
void lumoRegisterBuiltinClasses(ClassDirectory& dir) {
  static BuiltinDesc<TriObject> tri("Editable Mesh", GEOMOBJECT_CLASS_ID, triObjectClassID);
  static BuiltinDesc<ConstantTexmap> constant("Constant", TEXMAP_CLASS_ID,
                                              LUMO_CONSTANT_MAP_CLASS_ID);
  static BuiltinDesc<UVRampTexmap> ramp("UV ramp", TEXMAP_CLASS_ID, LUMO_UVRAMP_MAP_CLASS_ID);
  static BuiltinDesc<CheckerTexmap> checker("Checker", TEXMAP_CLASS_ID,
                                            LUMO_CHECKER_MAP_CLASS_ID);
  static BuiltinDesc<ProbeTexmap> probe("Probe", TEXMAP_CLASS_ID, LUMO_PROBE_MAP_CLASS_ID);
  static BuiltinDesc<TargetObject> target("Target", GEOMOBJECT_CLASS_ID, LUMO_TARGET_OBJECT_CLASS_ID);
  dir.Add(&tri);
  dir.Add(&constant);
  dir.Add(&ramp);
  dir.Add(&checker);
  dir.Add(&probe);
  dir.Add(&target);
}

RenderInstance::~RenderInstance() = default;
