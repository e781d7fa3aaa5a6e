// The dome camera plug-in's static objects: the class descriptor and its block description.
#include "plugins/cameras/dome/plugin/lumodome_classdesc.h"

#include "platform/maxsdk/max.h"
#include "platform/renderer/host_services.h"
#include "plugins/cameras/dome/plugin/lumodome_object.h"
#include "plugins/common/frame.h"

namespace lumodome {
namespace {

CameraClassDesc domeClassDesc;

// Control ids of the generated rollup: a counter of this module from 100, advanced as the
// description is built.
std::vector<ParamDef> domeParams() {
  int next = 100;
  std::vector<ParamDef> p;
  p.push_back(ParamDef(pb_flip_x, "flip_x", TYPE_BOOL, P_ANIMATABLE, 0).Default(0).CheckBox(next++));
  p.push_back(ParamDef(pb_flip_y, "flip_y", TYPE_BOOL, P_ANIMATABLE, 0).Default(0).CheckBox(next++));
  const int edit = next++, spinner = next++;
  p.push_back(ParamDef(pb_fov, "fov", TYPE_ANGLE, P_ANIMATABLE, 0)
                  .Default(0.7853981633974483f)
                  .Spinner(EDITTYPE_FLOAT, edit, spinner, SPIN_AUTOSCALE));
  return p;
}

ParamBlockDesc2 domeBlockDesc(0, "LumoDomeCamera Parameters", 0, &domeClassDesc, P_AUTO_CONSTRUCT, 0,
                              domeParams());

}  // namespace

void* CameraClassDesc::Create(BOOL) {
  static bool registered = false;
  if (!registered) {
    registered = true;
    initPBlockDesc(domeBlockDesc);
  }
  auto* cam = new LumoCamera;
  MakeAutoParamBlocks(cam);
  return static_cast<Animatable*>(static_cast<Object*>(cam));
}

Class_ID CameraClassDesc::ClassID() { return LUMODOME_CLASS_ID; }

HINSTANCE CameraClassDesc::HInstance() { return lumoframe::moduleState().hInstance; }

CameraClassDesc* lumoDomeClassDesc() { return &domeClassDesc; }
ParamBlockDesc2* lumoDomeBlockDesc() { return &domeBlockDesc; }

}  // namespace lumodome
