// The fur object's render-object side: mesh snapshots at render begin and frame begin, the
// motion-blur samples, the face-area table and the render instances.
#include <algorithm>
#include <cmath>
#include <new>

#include "platform/maxsdk/texmap.h"
#include "plugins/fur/plugin/lumofur_instance.h"
#include "plugins/fur/plugin/lumofur_object.h"

namespace {

void freeSamples(LumoFur& f) {
  f.meshSampleTimes.reset();
  f.meshSamples.reset();
  f.numMeshSamples = 0;
}

}  // namespace

int LumoFur::init(const ObjectState& os, INode* node, LUtils::LumoCore* core) {
  LUtils::LRenderObject::init(os, node, core);
  delete[] faceAreas;
  faceAreas = nullptr;
  numFaceAreas = 0;
  return 1;
}

LUtils::LRenderInstance* LumoFur::newRenderInstance(INode* node, LUtils::LumoCore* core, int index) {
  if (core && core->motionBlur) return new (std::nothrow) MovingLumoFurInstance(this, node, core, index);
  return new (std::nothrow) LumoFurInstance(this, node, core, index);
}

void LumoFur::deleteRenderInstance(LUtils::LRenderInstance* instance) { delete instance; }

void LumoFur::renderBegin(TimeValue t, LUtils::LumoCore* core) {
  LUtils::LRenderObject::renderBegin(t, core);
  meshValidity = NEVER;
  meshInfo.init();
  freeSamples(*this);
  delete[] faceAreas;
  faceAreas = nullptr;
  numFaceAreas = 0;
  IParamBlock2* pb = pblocks[lumofur_params];
  INode* node = pb ? pb->GetINode(pb_sourceNode, 0) : nullptr;
  // Without a source node there is nothing to snapshot: no mesh, no areas, no samples, and
  // the instances build no fur.
  if (!node) return;
  const TimeValue rt = pb->GetInt(pb_referenceFrame, t);
  ObjectState os = node->EvalWorldState(rt);
  meshValidity = os.Validity(rt);
  meshInfo.update(node, os.obj, rt, core, 0);
  const Mesh& m = meshInfo.mesh();
  numFaceAreas = m.getNumFaces();
  faceAreas = new float[size_t(numFaceAreas)];
  // Areas in the source mesh's own coordinates at the reference frame: the hair counts stay
  // fixed for the whole render whatever the node's transform does.
  for (int f = 0; f < numFaceAreas; ++f) {
    const Point3& a = m.verts[m.faces[size_t(f)].v[0]];
    const Point3& b = m.verts[m.faces[size_t(f)].v[1]];
    const Point3& c = m.verts[m.faces[size_t(f)].v[2]];
    const Point3 n = (b - a) ^ (c - a);
    faceAreas[f] = 0.5f * std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
  }
}

void LumoFur::frameBegin(TimeValue t, LUtils::LumoCore* core) {
  LUtils::LRenderObject::frameBegin(t, core);
  IParamBlock2* pb = pblocks[lumofur_params];
  INode* node = pb ? pb->GetINode(pb_sourceNode, 0) : nullptr;
  if (!core || !core->motionBlur) {
    if (node && !meshValidity.InInterval(t)) {
      ObjectState os = node->EvalWorldState(t);
      meshValidity = os.Validity(t);
      meshInfo.update(node, os.obj, t, core, 0);
    }
  } else if (node) {
    const double open = core->shutterOpen, close = core->shutterClose;
    if (!(numMeshSamples != 0 && meshValidity.InInterval(static_cast<TimeValue>(open)) &&
          meshValidity.InInterval(static_cast<TimeValue>(close)))) {
      const int n = std::max(2, getNumGeometrySamples(core, 0));
      freeSamples(*this);
      meshSamples.reset(new LUtils::StaticMeshInfo[size_t(n)]);
      meshSampleTimes.reset(new TimeValue[size_t(n)]);
      numMeshSamples = n;
      for (int i = 0; i < n; ++i) {
        const TimeValue ti = static_cast<TimeValue>(open + (close - open) * i / (n - 1));
        ObjectState os = node->EvalWorldState(ti);
        if (i == 0) meshValidity = os.Validity(ti);
        meshSampleTimes[i] = ti;
        meshSamples[i].init();
        meshSamples[i].update(node, os.obj, ti, core, 1);
      }
    }
  } else {
    freeSamples(*this);
  }
  // Prepare the maps for evaluation on the render threads.
  IParamBlock2* m = pblocks[lumofur_maps];
  if (!m) return;
  static const ParamID kMaps[7][2] = {
      {pb_map_length_on, pb_map_length}, {pb_map_direction_on, pb_map_direction}, {pb_map_bend_on, pb_map_bend},
      {pb_map_gravity_on, pb_map_gravity}, {pb_map_density_on, pb_map_density},
      {pb_map_thickness_on, pb_map_thickness}, {pb_map_initialDirection_on, pb_map_initialDirection}};
  for (const auto& e : kMaps) {
    Texmap* tex = m->GetTexmap(e[1], t);
    if (m->GetInt(e[0], t) && tex) {
      Interval valid = FOREVER;
      tex->Update(t, valid);
    }
  }
}

void LumoFur::frameEnd(LUtils::LumoCore* core) { LUtils::LRenderObject::frameEnd(core); }

void LumoFur::renderEnd(LUtils::LumoCore* core) {
  LUtils::LRenderObject::renderEnd(core);
  meshInfo.freeMem();
  meshValidity = NEVER;
  delete[] faceAreas;
  faceAreas = nullptr;
  numFaceAreas = 0;
  freeSamples(*this);
}

LUtils::StaticMeshInfo* LumoFur::meshSampleAt(TimeValue time) {
  const int n = numMeshSamples;
  if (n < 1 || !meshSamples) return &meshInfo;
  const TimeValue* T = meshSampleTimes.get();
  if (time <= T[0]) return &meshSamples[0];
  if (n > 1 && time < T[n - 1]) {
    for (int i = 0; i + 1 < n; ++i) {
      // The midpoint in 64 bits: two large tick values would overflow a 32-bit sum.
      const int64_t mid = (static_cast<int64_t>(T[i]) + static_cast<int64_t>(T[i + 1])) / 2;
      if (time < mid) return &meshSamples[i];
    }
  }
  return &meshSamples[n - 1];
}
