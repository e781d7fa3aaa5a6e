/*
 * Connects the multi-matte element's parameter block to the renderer. The getters and setters read
 * and write the block at time 0. cacheMatteParams copies the id settings into the callback.
 * registerRegionCallback points that callback at the element's image and adds it to the frame's
 * list. Clone rebuilds the element through the class descriptor, and the dialog joins an About
 * rollout with the renderer's own element dialog, destroying both in DeleteThis.
 */
#include "plugins/matte/plugin/chanmatte_element.h"

#include "plugins/matte/plugin/chanmatte_classdesc.h"

namespace chanmatte {

void MultiChannelMatte::readInt(ParamID id, TimeValue t, int& v) {
  Interval iv = FOREVER;
  // Without a block, v also keeps the caller's value.
  if (pblock) pblock->GetValue(id, t, v, iv);  // leaves v alone for a missing parameter
}

int MultiChannelMatte::getInt(ParamID id) {
  // Starting at 0 makes a missing block or parameter read as 0.
  int v = 0;
  readInt(id, 0, v);
  return v;
}

void MultiChannelMatte::setInt(ParamID id, int v) {
  if (pblock) pblock->SetValue(id, 0, v);
}

void MultiChannelMatte::setStr(ParamID id, const char* s) {
  if (pblock) pblock->SetValue(id, 0, s ? s : "");
}

const char* MultiChannelMatte::getStr(ParamID id) {
  const char* s = pblock ? pblock->GetStr(id, 0) : nullptr;
  return s ? s : "";
}

RefResult MultiChannelMatte::NotifyRefChanged(const Interval&, RefTargetHandle target, PartID&,
                                              RefMessage message, BOOL) {
  // Only changes from its own block refresh the dialog, and only for the parameter that changed
  // last.
  if (target == pblock && pblock && message == REFMSG_CHANGE)
    pblock->GetDesc()->InvalidateUI(pblock->LastNotifyParamID());
  return REF_SUCCEED;
}

ReferenceTarget* MultiChannelMatte::Clone(RemapDir& remap) {
  // Create returns void*, so the pointer is cast along the element's bases.
  auto* copy = static_cast<MultiChannelMatte*>(
      static_cast<ReferenceTarget*>(static_cast<Animatable*>(multiMatteClassDesc()->Create(FALSE))));
  BaseClone(this, copy, remap);
  // The copy gets a clone of the block as reference 0 and the source's enabled state.
  copy->ReplaceReference(0, remap.CloneRef(pblock));
  copy->SetEnabled(IsEnabled());
  return copy;
}

void* MultiChannelMatte::GetInterface(ULONG id) {
  // Each id returns this cast to the matching base, which under multiple inheritance may be a
  // different address.
  if (id == lrender::I_LUMO_RENDER_ELEMENT_BASE) return static_cast<lrender::LumoRenderElementBase*>(this);
  if (id == lrender::I_LUMO_RENDER_ELEMENT) return static_cast<lrender::LumoRenderElement*>(this);
  return ReferenceTarget::GetInterface(id);
}

void MultiChannelMatte::registerRegionCallback(lrender::ElementFrameContext* context, TimeValue) {
  // The target is set even with no context, so a null bitmap also clears the callback's target.
  callback_.setTarget(bitmap_);
  if (!context) return;
  contextValue_ = context->frameValue;
  // The list keeps a pointer to callback_, so the element must stay alive while the list holds it.
  context->regionCallbacks.append(&callback_);
}

void MultiChannelMatte::cacheMatteParams(TimeValue t) {
  // Parameters the block lacks keep MatteParams' defaults.
  lumomatte::MatteParams p;
  // With no parameter 8, p.param8 stays 0.
  readInt(8, t, p.param8);  // this block has no parameter 8
  readInt(pb_filterOn, t, p.filterOn);
  readInt(pb_MatID, t, p.matId);
  readInt(pb_R_gbufID, t, p.rId);
  readInt(pb_G_gbufID, t, p.gId);
  readInt(pb_B_gbufID, t, p.bId);
  readInt(pb_R_gbufIDOn, t, p.rOn);
  readInt(pb_G_gbufIDOn, t, p.gOn);
  readInt(pb_B_gbufIDOn, t, p.bOn);
  // The callback reads only this copy during the render, so this must run before shading starts.
  callback_.setParams(p);
}

lrender::SFXParamDlg* MultiChannelMatte::CreateParamDialog(lrender::IRendParams* ip) {
  return new MultiElementParamDlg(this, ip);
}

MultiElementParamDlg::MultiElementParamDlg(MultiChannelMatte* element, lrender::IRendParams* ip)
    : element_(element) {
  about_ = CreateCPParamMap2(0, element->pblock, GetCOREInterface(), multiMatteClassDesc()->HInstance(),
                             IDD_ABOUT, "About", 1, nullptr);
  // The qualified call reaches the base's dialog; an unqualified call would construct another
  // MultiElementParamDlg and recurse.
  rendererDlg_ = element->lrender::LumoRenderElement::CreateParamDialog(ip);
}

void MultiElementParamDlg::SetThing(ReferenceTarget* m) {
  element_ = static_cast<MultiChannelMatte*>(m);
  if (rendererDlg_) rendererDlg_->SetThing(m);
}

void MultiElementParamDlg::DeleteThis() {
  // The destructor is private, so DeleteThis is the only way to destroy the dialog; it first
  // releases the renderer's dialog and the About map.
  if (rendererDlg_) rendererDlg_->DeleteThis();
  rendererDlg_ = nullptr;
  if (about_) DestroyCPParamMap2(about_);
  about_ = nullptr;
  delete this;
}

}  // namespace chanmatte
