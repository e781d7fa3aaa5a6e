/*
 * Runs one fur creation: Begin makes the object and its node, parents the node to the selected
 * node and opens the rollups, and End closes them and drops every pointer. The mode's single
 * reference, to the source node, lets the creation stop if that node is deleted.
 */
#include "plugins/fur/plugin/lumofur_create.h"

#include "platform/maxsdk/inode.h"
#include "plugins/fur/plugin/lumofur_classdesc.h"
#include "plugins/fur/plugin/lumofur_object.h"

CreateFurMode::~CreateFurMode() { DeleteAllRefsFromMe(); }

RefTargetHandle CreateFurMode::GetReference(int i) { return i == 0 ? selected : nullptr; }

void CreateFurMode::SetReference(int i, RefTargetHandle target) {
  if (i == 0) selected = static_cast<INode*>(target);
}

RefResult CreateFurMode::NotifyRefChanged(const Interval&, RefTargetHandle target, PartID&,
                                          RefMessage message, BOOL) {
  // The source node goes away while the creation is under way: stop creating.
  if (message == REFMSG_TARGET_DELETED && target && target == selected && ip) ip->StopCreating();
  return REF_SUCCEED;
}

void CreateFurMode::Begin(Interface* i) {
  i->SuspendSetKeyMode();
  INode* sel = i->GetSelNode(0);
  ip = i;
  // ReplaceReference stores the node through SetReference, so NotifyRefChanged sees its deletion;
  // with no selection sel is null, and the object is still made but gets no parent or transform.
  ReplaceReference(0, sel);
  fur = static_cast<LumoFur*>(lumoFurClassDesc()->Create(FALSE));
  node = i->CreateObjectNode(fur);
  if (sel) {
    // The transform is keyed at time 0 from the source's object transform at the current time,
    // then AttachChild keeps it.
    node->SetNodeTM(0, sel->GetObjectTM(i->GetTime()));
    sel->AttachChild(node, 1);
  }
  i->SelectNode(node, 1);
  fur->GetParamBlock(lumofur_params)->SetValue(pb_sourceNode, 0, sel);
  // The host hands its object-editing interface here; the rollups open through it.
  if (IObjParam* op = dynamic_cast<IObjParam*>(i)) fur->BeginEditParams(op, BEGIN_EDIT_CREATE, nullptr);
  i->PushCommandMode(this);
}

void CreateFurMode::End(Interface* i) {
  i->ResumeSetKeyMode();
  if (fur) {
    if (IObjParam* op = dynamic_cast<IObjParam*>(i)) fur->EndEditParams(op, END_EDIT_REMOVEUI, nullptr);
  }
  // The source reference is dropped before the pointers are cleared, so no later deletion message
  // reaches this mode.
  DeleteAllRefsFromMe();
  ip = nullptr;
  fur = nullptr;
  node = nullptr;
  i->DeleteMode(this);
}
