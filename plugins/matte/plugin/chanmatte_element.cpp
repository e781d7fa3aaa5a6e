#include "plugins/matte/plugin/chanmatte_element.h"

#include "plugins/matte/plugin/chanmatte_classdesc.h"

namespace chanmatte {

int MultiChannelMatte::getInt(ParamID id) {
  if (!pblock || pblock->IDtoIndex(id) < 0) return 0;
  int v = 0;
  Interval iv = FOREVER;
  pblock->GetValue(id, 0, v, iv);
  return v;
}

void MultiChannelMatte::setInt(ParamID id, int v) {
  if (pblock) pblock->SetValue(id, 0, v);
}

void MultiChannelMatte::SetElementName(const char* name) {
  if (pblock) pblock->SetValue(pb_elementName, 0, name ? name : "");
}

const char* MultiChannelMatte::ElementName() {
  const char* s = pblock ? pblock->GetStr(pb_elementName, 0) : nullptr;
  return s ? s : "";
}

void MultiChannelMatte::SetBitmapName(const char* name) {
  if (pblock) pblock->SetValue(pb_bitmap, 0, name ? name : "");
}

const char* MultiChannelMatte::BitmapName() {
  const char* s = pblock ? pblock->GetStr(pb_bitmap, 0) : nullptr;
  return s ? s : "";
}

RefResult MultiChannelMatte::NotifyRefChanged(const Interval&, RefTargetHandle target, PartID&,
                                              RefMessage message, BOOL) {
  if (target == pblock && pblock && message == REFMSG_CHANGE)
    pblock->GetDesc()->InvalidateUI(pblock->LastNotifyParamID());
  return REF_SUCCEED;
}

ReferenceTarget* MultiChannelMatte::Clone(RemapDir& remap) {
  auto* copy = static_cast<MultiChannelMatte*>(
      static_cast<ReferenceTarget*>(static_cast<Animatable*>(multiMatteClassDesc()->Create(FALSE))));
  BaseClone(this, copy, remap);
  copy->ReplaceReference(0, remap.CloneRef(pblock));
  copy->SetEnabled(IsEnabled());
  return copy;
}

void* MultiChannelMatte::GetInterface(ULONG id) {
  if (id == lrender::I_LUMO_RENDER_ELEMENT_BASE) return static_cast<lrender::LumoRenderElementBase*>(this);
  if (id == lrender::I_LUMO_RENDER_ELEMENT) return static_cast<lrender::LumoRenderElement*>(this);
  return ReferenceTarget::GetInterface(id);
}

void MultiChannelMatte::registerRegionCallback(lrender::ElementFrameContext* context, TimeValue) {
  callback_.setTarget(bitmap_);
  if (!context) return;
  contextValue_ = context->frameValue;
  context->regionCallbacks.append(&callback_);
}

void MultiChannelMatte::cacheMatteParams(TimeValue t) {
  lumomatte::MatteParams p;
  if (!pblock) {
    callback_.setParams(p);
    return;
  }
  Interval iv = FOREVER;
  auto read = [&](ParamID id, int& v) {
    if (pblock->IDtoIndex(id) >= 0) pblock->GetValue(id, t, v, iv);
  };
  p.param8 = 0;
  read(8, p.param8);  // this block has no parameter 8
  p.filterOn = 1;
  read(pb_filterOn, p.filterOn);
  read(pb_MatID, p.matId);
  read(pb_R_gbufID, p.rId);
  read(pb_G_gbufID, p.gId);
  read(pb_B_gbufID, p.bId);
  read(pb_R_gbufIDOn, p.rOn);
  read(pb_G_gbufIDOn, p.gOn);
  read(pb_B_gbufIDOn, p.bOn);
  callback_.setParams(p);
}

lrender::SFXParamDlg* MultiChannelMatte::CreateParamDialog(lrender::IRendParams* ip) {
  return new MultiElementParamDlg(this, ip);
}

MultiElementParamDlg::MultiElementParamDlg(MultiChannelMatte* element, lrender::IRendParams* ip)
    : element_(element), ip_(ip) {
  about_ = CreateCPParamMap2(0, element->pblock, GetCOREInterface(), multiMatteClassDesc()->HInstance(),
                             IDD_ABOUT, "About", 1, nullptr);
  rendererDlg_ = element->lrender::LumoRenderElement::CreateParamDialog(ip);
}

void MultiElementParamDlg::SetThing(ReferenceTarget* m) {
  element_ = static_cast<MultiChannelMatte*>(m);
  if (rendererDlg_) rendererDlg_->SetThing(m);
}

void MultiElementParamDlg::DeleteThis() {
  if (rendererDlg_) rendererDlg_->DeleteThis();
  rendererDlg_ = nullptr;
  if (about_) DestroyCPParamMap2(about_);
  about_ = nullptr;
  delete this;
}

}  // namespace chanmatte
