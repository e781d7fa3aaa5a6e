/*
 * Keeps a process-wide list of parameter-block descriptions with a call count for each, guarded by
 * one mutex, and a global current renderer whose settings interface supplies two flags. It also
 * builds dialog templates from a parameter block. GenerateTemplateEx first stores every text in
 * the template's own vector and records which control takes which text. Only after the last push
 * does it point labels into that vector, since growing the vector can move the strings. Whatever
 * either generator returns is freed through ReleaseDlgTemplate.
 */
#include "platform/renderer/host_services.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <utility>

namespace {

// Function-local statics, so the lock and the list exist on first use whatever order static
// initialisers run in.
std::mutex& registryLock() {
  static std::mutex m;
  return m;
}
// Pairs of description address and call count, in first-call order; each address appears once
// however often it is passed.
std::vector<std::pair<ParamBlockDesc2*, int>>& registry() {
  static std::vector<std::pair<ParamBlockDesc2*, int>> r;
  return r;
}
Animatable* gCurrentRenderer = nullptr;

}  // namespace

// Linear search by address: a repeat call raises the count (1 becomes 2), and a new description is
// appended with count 1.
void initPBlockDesc(ParamBlockDesc2& desc) {
  std::lock_guard<std::mutex> lock(registryLock());
  for (auto& e : registry())
    if (e.first == &desc) {
      ++e.second;
      return;
    }
  registry().emplace_back(&desc, 1);
}

namespace lrender {

std::vector<ParamBlockDesc2*> registeredBlockDescs() {
  std::lock_guard<std::mutex> lock(registryLock());
  std::vector<ParamBlockDesc2*> out;
  for (auto& e : registry()) out.push_back(e.first);
  return out;
}

// Any description never passed to initPBlockDesc, null included, matches no entry and yields 0.
int initPBlockDescCalls(const ParamBlockDesc2* desc) {
  std::lock_guard<std::mutex> lock(registryLock());
  for (auto& e : registry())
    if (e.first == desc) return e.second;
  return 0;
}

// A plain global with no lock; currentRendererFlags reads whatever was last set here.
void setCurrentRenderer(Animatable* renderer) { gCurrentRenderer = renderer; }
Animatable* currentRenderer() { return gCurrentRenderer; }

RendererFlags currentRendererFlags() {
  RendererFlags f;
  if (!gCurrentRenderer) return f;
  // dynamic_cast turns an interface of another type into null, which then also leaves both flags
  // at their defaults.
  auto* settings = dynamic_cast<RendererSettingsInterface*>(
      gCurrentRenderer->GetInterface(RENDERER_SETTINGS_INTERFACE_ID));
  if (!settings) return f;
  f.rendererFlagA = settings->rendererFlagA();
  f.rendererFlagB = settings->rendererFlagB();
  return f;
}

LUtils::LumoCamera* findLumoCamera(Animatable* cameraObject) {
  if (!cameraObject) return nullptr;
  return static_cast<LUtils::LumoCamera*>(cameraObject->GetInterface(ULONG(LUtils::I_LUMO_CAMERA)));
}

namespace {

// Generated templates keep the texts they point at.
struct GeneratedTemplate : DialogTemplate {
  // Owned copies of the title, parameter names and captions; texts[0] is the title and is never
  // used as a label.
  std::vector<std::string> texts;
};

const char* keep(GeneratedTemplate* t, std::string s) {
  t->texts.push_back(std::move(s));
  return nullptr;  // filled in once every text is in place (the vector may move)
}

}  // namespace

DialogTemplate* Pb2TemplateGenerator::GenerateTemplate(IParamBlock2* pb, const char* title, int width) {
  return GenerateTemplateEx(pb, title, width, nullptr, 0);
}

DialogTemplate* Pb2TemplateGenerator::GenerateTemplateEx(IParamBlock2* pb, const char* title, int width,
                                                         Pb2ExtraControl** extra, int extraCount) {
  auto* t = new GeneratedTemplate;
  t->id = 0;
  t->width = width;
  t->font = "MS Sans Serif";
  t->fontSize = 8;
  std::vector<size_t> labelOf;  // control index -> text index + 1 (0: none)
  keep(t, title ? title : "");
  int rows = 0;
  ParamBlockDesc2* desc = pb ? pb->GetDesc() : nullptr;
  for (int i = 0; desc && i < desc->Count(); ++i) {
    const ParamDef& d = desc->GetParamDefByIndex(i);
    // Parameters with no control type or with no control ids add neither a row nor a text.
    if (d.ctrl == TYPE_NONE || d.ctrlIds.empty()) continue;
    ++rows;
    keep(t, d.intName);
    // The size after the push is the name's index plus one, the encoding labelOf uses; with only
    // the title stored, the first name lands at index 1 and text is 2.
    const size_t text = t->texts.size();
    const DWORD style = d.createdDisabled ? WS_DISABLED : 0;
    // Every control of one parameter shares its disabled style; only the one marked labelled
    // receives the name.
    auto add = [&](int id, ControlKind kind, bool labelled) {
      t->controls.push_back(ControlTemplate{id, kind, nullptr, style});
      labelOf.push_back(labelled ? text : 0);
    };
    switch (d.ctrl) {
      case TYPE_SPINNER:
        // Id -1 marks the static text beside the control; a spinner's second id is optional.
        add(-1, ControlKind::Static, true);
        add(d.ctrlIds[0], ControlKind::Edit, false);
        if (d.ctrlIds.size() > 1) add(d.ctrlIds[1], ControlKind::Spinner, false);
        break;
      case TYPE_SINGLECHEKBOX:
        add(-1, ControlKind::Static, true);
        add(d.ctrlIds[0], ControlKind::CheckBox, false);
        break;
      case TYPE_RADIO:
        add(-1, ControlKind::Static, true);
        for (int id : d.ctrlIds) add(id, ControlKind::RadioButton, false);
        break;
      case TYPE_COLORSWATCH:
        add(-1, ControlKind::Static, true);
        add(d.ctrlIds[0], ControlKind::ColorSwatch, false);
        break;
      case TYPE_EDITBOX:
        add(-1, ControlKind::Static, true);
        add(d.ctrlIds[0], ControlKind::Edit, false);
        break;
      default:
        // Other control types get no separate static; the button itself carries the parameter's
        // name.
        add(d.ctrlIds[0], ControlKind::CustomButton, true);
        break;
    }
  }
  for (int i = 0; extra && i < extraCount; ++i) {
    // Null entries and any kind but 1 are skipped; added buttons never take a disabled style.
    if (!extra[i] || extra[i]->kind() != 1) continue;
    ++rows;
    const char* caption = extra[i]->caption();
    keep(t, caption ? caption : "");
    t->controls.push_back(ControlTemplate{extra[i]->controlId(), ControlKind::PushButton, nullptr, 0});
    // The same plus-one encoding: the caption was just pushed, so the size is its index plus one.
    labelOf.push_back(t->texts.size());
  }
  // Runs only after all texts are pushed, so these c_str pointers stay valid while the template
  // lives and texts is left unchanged.
  for (size_t i = 0; i < t->controls.size(); ++i)
    if (labelOf[i]) t->controls[i].label = t->texts[labelOf[i] - 1].c_str();
  // 6 plus 12 per counted row; three parameters with controls and one push button give 6 + 12 * 4
  // = 54.
  t->height = 6 + 12 * rows;
  return t;
}

void Pb2TemplateGenerator::ReleaseDlgTemplate(DialogTemplate* t) {
  // The cast back to the derived type lets delete destroy the texts vector as well; only pointers
  // from these generators may be passed.
  delete static_cast<GeneratedTemplate*>(t);
}

}  // namespace lrender
