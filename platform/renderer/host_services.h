// What the renderer's host plug-in offers the camera, light and element plug-ins: the
// parameter-block hook, the renderer settings interface and its two flags, camera discovery,
// dialog templates generated from a parameter block, and the render-element base.
#pragma once

#include <vector>

#include "platform/maxsdk/max.h"
#include "platform/renderer/lumo_camera.h"
#include "platform/renderer/shade_services.h"

// Called once per process for each block description of the camera and light plug-ins, before
// the first block of that class is built. The stand-in records the descriptions it was given.
void initPBlockDesc(ParamBlockDesc2& desc);

namespace lrender {

// The descriptions initPBlockDesc has seen, in order (each once).
std::vector<ParamBlockDesc2*> registeredBlockDescs();
// How many times initPBlockDesc was called with desc.
int initPBlockDescCalls(const ParamBlockDesc2* desc);

// The renderer settings interface: two boolean queries, in this order.
constexpr Interface_ID RENDERER_SETTINGS_INTERFACE_ID(0x8c17f84, 0x1747358c);
class RendererSettingsInterface : public BaseInterface {
 public:
  Interface_ID GetID() override { return RENDERER_SETTINGS_INTERFACE_ID; }
  virtual bool rendererFlagA() = 0;
  virtual bool rendererFlagB() = 0;
};

// The renderer the host's core interface reports as current (null when none).
void setCurrentRenderer(Animatable* renderer);
Animatable* currentRenderer();

struct RendererFlags {
  bool rendererFlagA = false;
  bool rendererFlagB = true;
};
// The two flags of the current renderer; false and true when the renderer or its settings
// interface is missing.
RendererFlags currentRendererFlags();

// Camera discovery: the camera object's render part through interface 0x2072003, or null.
LUtils::LumoCamera* findLumoCamera(Animatable* cameraObject);

// Dialog templates generated from a parameter block: one row per parameter with a control
// (a label with the parameter's name and the control ids the block declares), laid out top to
// bottom. Extra controls (push buttons) are appended after them.
class Pb2ExtraControl {
 public:
  virtual ~Pb2ExtraControl() = default;
  virtual int kind() = 0;  // 1: a push button
  virtual const char* caption() = 0;
  virtual int controlId() = 0;
};

class Pb2TemplateGenerator {
 public:
  static DialogTemplate* GenerateTemplate(IParamBlock2* pb, const char* title, int width);
  static DialogTemplate* GenerateTemplateEx(IParamBlock2* pb, const char* title, int width,
                                            Pb2ExtraControl** extra, int extraCount);
  static void ReleaseDlgTemplate(DialogTemplate* t);
};

// Base of the renderer's render elements: the enabled state and the renderer's element dialog.
class SFXParamDlg {
 public:
  virtual ~SFXParamDlg() = default;
  virtual Class_ID ClassID() { return Class_ID(0, 0); }
  virtual void SetThing(ReferenceTarget*) {}
  virtual ReferenceTarget* GetThing() { return nullptr; }
  virtual void DeleteThis() { delete this; }
};
class IRendParams;
class LumoRenderElement {
 public:
  virtual ~LumoRenderElement() = default;
  // The renderer's own element dialog (the stand-in has none to show: null).
  virtual SFXParamDlg* CreateParamDialog(IRendParams*) { return nullptr; }
  virtual BOOL IsEnabled() const { return enabled ? TRUE : FALSE; }
  virtual void SetEnabled(BOOL on) { enabled = on != 0; }
  bool isEnabled() const { return enabled; }

 private:
  bool enabled = true;
};

// The renderer's context of a frame as render elements see it when they register: the
// region-channel callback list (growth step 10) and a value the elements copy.
struct ElementFrameContext {
  LUtils::RegionChannelCallbackList regionCallbacks{10};
  int frameValue = 0;
};

// The renderer's interface of its render elements, reached through GetInterface with this id;
// the element's LumoRenderElement part (enabled state, element dialog) answers the next one.
constexpr ULONG I_LUMO_RENDER_ELEMENT_BASE = 0x2072010u;
constexpr ULONG I_LUMO_RENDER_ELEMENT = 0x2072011u;
class LumoRenderElementBase {
 public:
  virtual ~LumoRenderElementBase() = default;
  // Once per frame, before rendering: the element appends its callback to the context's list.
  virtual void registerRegionCallback(ElementFrameContext* context, TimeValue t) = 0;
  virtual BOOL elementEnabled() = 0;
  // At render start: the element caches its parameters at t.
  virtual void cacheMatteParams(TimeValue t) = 0;
  virtual void frameBegin() {}
  virtual void frameEnd() {}
  // The storage of the element's bitmap for the coming frames (null: none).
  virtual void setBitmapStorage(LUtils::RegionImage* image) = 0;
};

}  // namespace lrender
