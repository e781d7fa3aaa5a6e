// The multi-matte plug-in's static objects, built at load in this order: the class descriptor,
// the "About Box" block description, the matte block description, the string table and the
// About dialog; and its exports beside the frame's standard entry.
#include <iterator>
#include <vector>

#include "platform/maxsdk/max.h"
#include "platform/win32/user32.h"
#include "plugins/common/frame.h"
#include "plugins/matte/plugin/chanmatte_classdesc.h"
#include "plugins/matte/plugin/chanmatte_element.h"

namespace chanmatte {
namespace {

MultiChannelMatteClassDesc matteClassDesc;

// Both descriptions name reference 0. "About Box" is built first and then replaced by the matte
// block, which the element keeps; the replaced block is released.
ParamBlockDesc2 aboutBlockDesc(about_params, "About Box", 0, &matteClassDesc, P_AUTO_CONSTRUCT | P_AUTO_UI, 0,
                               {});
struct AboutRollup {
  AboutRollup() { aboutBlockDesc.Rollup(IDD_ABOUT, 0, 0); }
} aboutRollup;

std::vector<ParamDef> matteParams() {
  int next = 100;  // control ids of the generated element dialog
  auto check = [&](ParamID id, const char* name, int def, int label) {
    return ParamDef(id, name, TYPE_BOOL, 0, label).Default(def).CheckBox(next++);
  };
  auto spin = [&](ParamID id, const char* name, int def) {
    const int edit = next++, spinner = next++;
    return ParamDef(id, name, TYPE_INT, 0, 14).Default(def).Range(0, 65535).Spinner(EDITTYPE_INT, edit, spinner,
                                                                                      SPIN_AUTOSCALE);
  };
  std::vector<ParamDef> p;
  p.push_back(ParamDef(pb_enabled, "enabled", TYPE_BOOL, 0, 0).Default(1));
  p.push_back(ParamDef(pb_filterOn, "filterOn", TYPE_BOOL, 0, 0).Default(1));
  p.push_back(ParamDef(pb_atmosphereOn, "atmosphereOn", TYPE_BOOL, 0, 0).Default(1));
  p.push_back(ParamDef(pb_shadowOn, "shadowOn", TYPE_BOOL, 0, 0).Default(1));
  p.push_back(ParamDef(pb_elementName, "elementName", TYPE_STRING, 0, 0).Default(""));
  // The stand-in keeps the element's bitmap as the name of its file.
  p.push_back(ParamDef(pb_bitmap, "bitmap", TYPE_FILENAME, 0, 0).Default(""));
  p.push_back(check(pb_lumoVFB, "lumoVFB", 1, 0));
  p.push_back(check(pb_R_gbufIDOn, "R_gbufIDOn", 0, 13));
  p.push_back(spin(pb_R_gbufID, "R_gbufID", 1));
  p.push_back(check(pb_G_gbufIDOn, "G_gbufIDOn", 1, 13));
  p.push_back(spin(pb_G_gbufID, "G_gbufID", 2));
  p.push_back(check(pb_B_gbufIDOn, "B_gbufIDOn", 0, 13));
  p.push_back(spin(pb_B_gbufID, "B_gbufID", 3));
  p.push_back(check(pb_MatID, "MatID", 0, 19));
  return p;
}

ParamBlockDesc2 matteBlockDesc(matte_params, "Matte render element parameters", 0, &matteClassDesc,
                               P_AUTO_CONSTRUCT, 0, matteParams());

const LumoStringEntry kStrings[] = {
    {1, "MultiChannelMatte"}, {2, "RenderElement"}, {3, "MultiChannelMatte"}, {4, "Parameters"},
    {5, "Spin"}, {6, "MultiMatteRenderElement"}, {7, "MultiMatteElementParameter"}, {8, "Enabled"},
    {9, "Filter on"}, {10, "ElementName"}, {11, "Bitmap"}, {12, "MTLID_ON"}, {13, "GBuf ON"},
    {14, "GBuf ID"}, {15, "MTL ID"}, {16, "Include ON"}, {17, "Include"}, {18, "Exclude"},
    {19, "isMATID"},
};
LumoStringTableRegistration stringTable(kStrings, std::size(kStrings));

struct AboutTemplate {
  AboutTemplate() : module(lumoModuleOf(this)) {
    static const std::vector<DialogTemplate> templates = {
        DialogTemplate{IDD_ABOUT, 108, 40, "MS Sans Serif", 8,
                       {{-1, ControlKind::Static, "Multi-matte element: object or material ids as mattes in red, green and blue", 0}}}};
    lumoRegisterDialogTemplates(module, templates.data(), templates.size());
  }
  ~AboutTemplate() { lumoUnregisterDialogTemplates(module); }
  HINSTANCE module;
} aboutTemplate;

}  // namespace

void* MultiChannelMatteClassDesc::Create(BOOL) {
  auto* m = new MultiChannelMatte;
  MakeAutoParamBlocks(m);
  if (m->pblock) m->pblock->SetValue(pb_elementName, 0, "MultiMatteElement");
  return static_cast<Animatable*>(static_cast<ReferenceTarget*>(m));
}

Class_ID MultiChannelMatteClassDesc::ClassID() { return MULTIMATTE_CLASS_ID; }

HINSTANCE MultiChannelMatteClassDesc::HInstance() { return lumoframe::moduleState().hInstance; }

MultiChannelMatteClassDesc* multiMatteClassDesc() { return &matteClassDesc; }

}  // namespace chanmatte

LUMO_PLUGIN_EXPORT int LibNumberClasses() { return 1; }

LUMO_PLUGIN_EXPORT ClassDesc* LibClassDesc(int i) {
  return i == 0 ? chanmatte::multiMatteClassDesc() : nullptr;
}
