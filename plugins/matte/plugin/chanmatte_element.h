// The multi-matte render element: the host's render element with its parameter block
// (reference 0), the renderer's element interface, the channel callback the renderer calls per
// sample, and the element's dialog.
#pragma once

#include "platform/maxsdk/max.h"
#include "platform/renderer/host_services.h"
#include "platform/renderer/plugin_base.h"
#include "plugins/common/one_block_owner.h"
#include "plugins/matte/matte_element.h"

namespace chanmatte {

constexpr Class_ID MULTIMATTE_CLASS_ID(0x963a9436, 0x30d57a4a);
constexpr uint32_t I_REGION_CHANNEL_CALLBACK = 2006100601u;  // 0x7792aa79

enum MatteParamId : short {
  pb_enabled = 0,
  pb_filterOn = 1,
  pb_atmosphereOn = 2,
  pb_shadowOn = 3,
  pb_elementName = 4,
  pb_bitmap = 5,
  pb_lumoVFB = 9,
  pb_R_gbufIDOn = 24,
  pb_R_gbufID = 25,
  pb_G_gbufIDOn = 26,
  pb_G_gbufID = 27,
  pb_B_gbufIDOn = 28,
  pb_B_gbufID = 29,
  pb_MatID = 30,
};
enum { matte_params = 0, about_params = 1 };  // block ids
constexpr int IDD_ABOUT = 117;

class MultiChannelMatte;

// The interface the callback part hands out for id 2006100601.
class LumoRegionChannelCallback : public PluginInterface {
 public:
  explicit LumoRegionChannelCallback(PluginBase* owner) : owner_(owner) {}
  uint32_t getInterfaceID() override { return I_REGION_CHANNEL_CALLBACK; }
  PluginBase* getPlugin() override { return owner_; }

 private:
  PluginBase* owner_;
};

// The callback part: the channel callback the renderer's list holds, as a PluginBase that
// answers id 2006100601.
class RegionCallbackPart : public lumomatte::MatteChannelCallback, public PluginBase {
 public:
  RegionCallbackPart() { addInterface(&iface_, 0); }
  ~RegionCallbackPart() override { removeInterface(&iface_); }

 private:
  LumoRegionChannelCallback iface_{this};
};

class MultiChannelMatte : public lumoplugin::OneBlockOwner<ReferenceTarget>,
                          public lrender::LumoRenderElement,
                          public lrender::LumoRenderElementBase {
 public:
  MultiChannelMatte() = default;

  Class_ID ClassID() override { return MULTIMATTE_CLASS_ID; }
  SClass_ID SuperClassID() override { return RENDER_ELEMENT_CLASS_ID; }
  void GetClassName(TSTR& s) override { s = "MultiMatteElement"; }

  RefResult NotifyRefChanged(const Interval& changeInt, RefTargetHandle target, PartID& partID,
                             RefMessage message, BOOL propagate) override;
  ReferenceTarget* Clone(RemapDir& remap) override;

  using ReferenceTarget::GetInterface;
  void* GetInterface(ULONG id) override;

  // The element's standard parameters.
  void SetFilterEnabled(BOOL on) { setInt(pb_filterOn, on ? 1 : 0); }
  BOOL IsFilterEnabled() { return getInt(pb_filterOn); }
  void SetApplyAtmosphere(BOOL on) { setInt(pb_atmosphereOn, on ? 1 : 0); }
  BOOL AtmosphereApplied() { return getInt(pb_atmosphereOn); }
  void SetShadowApplied(BOOL on) { setInt(pb_shadowOn, on ? 1 : 0); }
  BOOL ShadowsApplied() { return getInt(pb_shadowOn); }
  void SetElementName(const char* name) { setStr(pb_elementName, name); }
  const char* ElementName() { return getStr(pb_elementName); }
  void SetBitmapName(const char* name) { setStr(pb_bitmap, name); }
  const char* BitmapName() { return getStr(pb_bitmap); }

  lrender::SFXParamDlg* CreateParamDialog(lrender::IRendParams* ip) override;

  // The renderer's element interface.
  void registerRegionCallback(lrender::ElementFrameContext* context, TimeValue t) override;
  BOOL elementEnabled() override { return IsEnabled(); }
  void cacheMatteParams(TimeValue t) override;
  // The callback writes into the same storage: when it goes, the callback lets go of it too.
  void setBitmapStorage(LUtils::RegionImage* image) override {
    bitmap_ = image;
    if (!image) callback_.setTarget(nullptr);
  }

  RegionCallbackPart& callback() { return callback_; }
  int contextValue() const { return contextValue_; }

 protected:
  TSTR blockSubAnimName() override { return TSTR("LumoMtlID parameters"); }

 private:
  // v = the parameter's value at t; unchanged when the block lacks the parameter.
  void readInt(ParamID id, TimeValue t, int& v);
  int getInt(ParamID id);
  void setInt(ParamID id, int v);
  // Strings: null is set as "", and an unset or missing string reads as "".
  void setStr(ParamID id, const char* s);
  const char* getStr(ParamID id);
  RegionCallbackPart callback_;
  LUtils::RegionImage* bitmap_ = nullptr;
  int contextValue_ = 0;
};

// The element's dialog in the renderer's dialog: the About rollout and the renderer's own
// element dialog.
class MultiElementParamDlg : public lrender::SFXParamDlg {
 public:
  MultiElementParamDlg(MultiChannelMatte* element, lrender::IRendParams* ip);
  Class_ID ClassID() override { return MULTIMATTE_CLASS_ID; }
  void SetThing(ReferenceTarget* m) override;
  ReferenceTarget* GetThing() override { return element_; }
  void DeleteThis() override;
  IParamMap2* aboutMap() const { return about_; }

 private:
  ~MultiElementParamDlg() override = default;
  MultiChannelMatte* element_;
  IParamMap2* about_ = nullptr;
  lrender::SFXParamDlg* rendererDlg_ = nullptr;
};

}  // namespace chanmatte
