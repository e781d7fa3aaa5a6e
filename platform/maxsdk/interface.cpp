// The interface that plug-ins call, over one scene.
#include "platform/maxsdk/interface.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "platform/maxsdk/classdesc.h"
#include "platform/maxsdk/texmap.h"

// Out-of-line destructors that do no work.
MouseCallBack::~MouseCallBack() = default;
ChangeForegroundCallback::~ChangeForegroundCallback() = default;
CommandMode::~CommandMode() = default;
IObjParam::~IObjParam() = default;

// Both functions are called from the destructor. The first is defined at the end of this file.
void lumoForgetCoreInterface(Interface* ip);
void lumoForgetInterfaceInMaps(Interface* ip);

// One reference of the scene: a maker with one slot. Being a dependent keeps the target from
// being deleted when its other dependents drop it; a target deleted all the same (DeleteMe)
// clears the slot.
class Interface::SceneRef : public ReferenceMaker {
 public:
  // The reference system writes this only through SetReference.
  ReferenceTarget* target = nullptr;
  int NumRefs() override { return 1; }
  RefTargetHandle GetReference(int i) override { return i == 0 ? target : nullptr; }
  void SetReference(int i, RefTargetHandle t) override {
    if (i == 0) target = t;
  }
};

// The root is created first and marked as root, so AttachChild will never accept it as a child.
// The UI colours start from fixed defaults.
Interface::Interface() : root(new INode()), envRef(new SceneRef()) {
  root->MakeRoot();
  root->SetName("Scene Root");
  uiColors[COLOR_SELECTION] = Point3(1.0f, 1.0f, 1.0f);
  uiColors[COLOR_SUBSELECTION] = Point3(1.0f, 0.0f, 0.0f);
  uiColors[COLOR_FREEZE] = Point3(0.5f, 0.5f, 0.5f);
  uiColors[COLOR_CAMERA_OBJ] = Point3(0.34f, 0.55f, 0.84f);
  uiColors[COLOR_CAMERA_CONE] = Point3(0.53f, 0.75f, 0.96f);
  uiColors[COLOR_LIGHT_OBJ] = Point3(0.95f, 0.85f, 0.2f);
  uiColors[COLOR_TARGET_LINE] = Point3(0.31f, 0.31f, 0.62f);
}

// The steps run in a fixed order. Rollups and command modes go first. ResetScene then deletes the
// environment map, the render elements and every node. dropDeletedElements frees the slots those
// deletions cleared. envRef and root go last, and the core pointer is cleared only if it still
// points at this scene.
Interface::~Interface() {
  // Rollups still open belong to plug-ins that did not end editing; their pages are dropped
  // here with the scene.
  for (auto& r : rollups)
    if (r.owned) DestroyWindow(r.hwnd);
  rollups.clear();
  lumoForgetInterfaceInMaps(this);
  modes.clear();
  ResetScene();
  dropDeletedElements();
  delete envRef;
  delete root;
  if (mainWindow) DestroyWindow(mainWindow);
  lumoForgetCoreInterface(this);
}

void Interface::SetTime(TimeValue t, BOOL redraw) {
  time = t;
  if (redraw) RedrawViews(t);
}

// Names are the object's name plus a counter that rises with every call, for example "Box" and 1
// give "Box001". The counter can grow past three digits, and snprintf truncates anything longer
// than 31 characters. The node is attached without keepPos, so its identity transform stays as it
// is.
INode* Interface::CreateObjectNode(Object* obj) {
  auto* node = new INode();
  TSTR base = "Object";
  if (obj) obj->GetObjectName(base);
  char name[32];
  std::snprintf(name, sizeof name, "%03d", ++nameCounter);
  node->SetName((base + name).c_str());
  root->AttachChild(node, 0);
  if (obj) node->SetObjectRef(obj);
  return node;
}

// Children are deleted from the last one backwards, so the remaining indices stay valid. Each node
// is deselected and unlinked before DeleteMe.
void Interface::deleteSubtree(INode* node) {
  while (node->NumberOfChildren() > 0) deleteSubtree(node->GetChildNode(node->NumberOfChildren() - 1));
  DeSelectNode(node);
  if (INode* p = node->GetParentNode()) p->RemoveChildLink(node);
  node->DeleteMe();
}

// Unlike deleteSubtree, this keeps the children. They move to the node's parent (or the root) with
// their world position kept. Child 0 is taken every time because AttachChild removes it from this
// node.
void Interface::DeleteNode(INode* node, BOOL redraw, BOOL) {
  if (!node || node == root) return;
  INode* parent = node->GetParentNode() ? node->GetParentNode() : root;
  while (node->NumberOfChildren() > 0) parent->AttachChild(node->GetChildNode(0), 1);
  DeSelectNode(node);
  if (INode* p = node->GetParentNode()) p->RemoveChildLink(node);
  node->DeleteMe();  // tells the dependents, drops the object
  if (redraw) RedrawViews(time);
}

// The old controller's contents are copied into the look-at controller before it is installed,
// because SetTMController deletes the controller it replaces.
BOOL Interface::BindToTarget(INode* laNode, INode* targNode) {
  if (!laNode || !targNode || laNode == targNode || laNode == root || targNode == root) return FALSE;
  Control* lookAt = CreateLookatControl();
  lookAt->Copy(laNode->GetTMController());
  lookAt->SetTarget(targNode);
  laNode->SetTMController(lookAt);
  targNode->SetIsTarget(TRUE);
  return TRUE;
}

// Returns the first node whose name matches, in the depth-first order of AllNodes.
INode* Interface::GetINodeByName(const char* name) {
  if (!name) return nullptr;
  for (INode* n : AllNodes())
    if (std::string(n->GetName()) == name) return n;
  return nullptr;
}

// Walks the tree depth-first, each node before its children, without the root. Children are pushed
// in reverse so that child 0 pops first. Example: root children A and B, with A having child C,
// give A, C, B.
std::vector<INode*> Interface::AllNodes() {
  std::vector<INode*> out;
  std::vector<INode*> stack;
  for (int i = root->NumberOfChildren(); i-- > 0;) stack.push_back(root->GetChildNode(i));
  while (!stack.empty()) {
    INode* n = stack.back();
    stack.pop_back();
    out.push_back(n);
    for (int i = n->NumberOfChildren(); i-- > 0;) stack.push_back(n->GetChildNode(i));
  }
  return out;
}

Texmap* Interface::GetEnvironmentMap() const { return static_cast<Texmap*>(envRef->target); }

void Interface::SetEnvironmentMap(Texmap* map) {
  ReferenceTarget* old = envRef->target;
  // The old map is deleted below, whoever else references it, as the scene owns it.
  envRef->ReplaceReference(0, map, FALSE);
  // The old != map test keeps a map that is set again from being deleted.
  if (old && old != map) old->DeleteMe();
}

// DeleteMe on a target clears its slot elsewhere. Slots left empty that way are freed and removed
// here.
void Interface::dropDeletedElements() {
  for (auto it = elementRefs.begin(); it != elementRefs.end();) {
    if ((*it)->target) {
      ++it;
    } else {
      delete *it;
      it = elementRefs.erase(it);
    }
  }
}

// The same element is refused a second time. FALSE also comes back when the reference cannot be
// made.
BOOL Interface::AddRenderElement(ReferenceTarget* element) {
  dropDeletedElements();
  if (!element) return FALSE;
  for (SceneRef* r : elementRefs)
    if (r->target == element) return FALSE;
  auto* ref = new SceneRef();
  if (ref->ReplaceReference(0, element) != REF_SUCCEED) {
    delete ref;
    return FALSE;
  }
  elementRefs.push_back(ref);
  return TRUE;
}

// Removing an element also deletes it, not just the scene's reference to it.
BOOL Interface::RemoveRenderElement(ReferenceTarget* element) {
  dropDeletedElements();
  if (!element) return FALSE;
  for (auto it = elementRefs.begin(); it != elementRefs.end(); ++it) {
    if ((*it)->target != element) continue;
    SceneRef* ref = *it;
    elementRefs.erase(it);
    ref->ReplaceReference(0, nullptr, FALSE);
    delete ref;
    element->DeleteMe();
    return TRUE;
  }
  return FALSE;
}

int Interface::NumRenderElements() const {
  int n = 0;
  for (SceneRef* r : elementRefs)
    if (r->target) ++n;
  return n;
}

// i counts live slots only, so i=1 returns the second element that still exists and skips cleared
// slots.
ReferenceTarget* Interface::GetRenderElement(int i) const {
  if (i < 0) return nullptr;
  for (SceneRef* r : elementRefs)
    if (r->target && i-- == 0) return r->target;
  return nullptr;
}

// Each pass drops cleared slots first, so elementRefs.back() always has a live target to remove.
// The loop ends when no slots remain.
void Interface::ResetScene() {
  SetEnvironmentMap(nullptr);
  useEnvMap = false;
  for (dropDeletedElements(); !elementRefs.empty(); dropDeletedElements())
    RemoveRenderElement(elementRefs.back()->target);
  selection.clear();
  while (root->NumberOfChildren() > 0)
    deleteSubtree(root->GetChildNode(root->NumberOfChildren() - 1));
  // The scene that comes next was loaded from no file (LoadScene sets its own afterwards): it
  // looks for the files it names beside none.
  curFilePath.clear();
  curFileTarget.clear();
}

void* Interface::CreateInstance(SClass_ID sclass, Class_ID cid) {
  return ClassDirectory::Get().CreateInstance(sclass, cid, FALSE);
}

INode* Interface::GetSelNode(int i) const {
  return (i >= 0 && i < int(selection.size())) ? selection[size_t(i)] : nullptr;
}

// With clearSel set, the selection is cleared even when node is null or the root. Selecting a node
// twice adds it only once.
void Interface::SelectNode(INode* node, int clearSel) {
  if (clearSel) ClearNodeSelection(FALSE);
  if (!node || node == root) return;
  if (std::find(selection.begin(), selection.end(), node) == selection.end()) {
    selection.push_back(node);
    node->SetAFlag(A_LUMO_NODE_SELECTED);
  }
}

void Interface::DeSelectNode(INode* node) {
  auto it = std::find(selection.begin(), selection.end(), node);
  if (it == selection.end()) return;
  selection.erase(it);
  node->ClearAFlag(A_LUMO_NODE_SELECTED);
}

void Interface::ClearNodeSelection(BOOL redraw) {
  for (INode* n : selection) n->ClearAFlag(A_LUMO_NODE_SELECTED);
  selection.clear();
  if (redraw) RedrawViews(time);
}

// Modes form a stack where only the top is entered. Pushing exits the old top, and popping
// re-enters the mode beneath.
void Interface::PushCommandMode(CommandMode* mode) {
  if (!mode) return;
  if (!modes.empty()) modes.back()->ExitMode();
  modes.push_back(mode);
  mode->EnterMode();
}

void Interface::PopCommandMode() {
  if (modes.empty()) return;
  CommandMode* top = modes.back();
  modes.pop_back();
  top->ExitMode();
  if (!modes.empty()) modes.back()->EnterMode();
}

// Replaces the top mode in place. The modes below are not re-entered.
void Interface::SetCommandMode(CommandMode* mode) {
  if (!mode) return;
  if (!modes.empty()) {
    modes.back()->ExitMode();
    modes.back() = mode;
  } else {
    modes.push_back(mode);
  }
  mode->EnterMode();
}

CommandMode* Interface::GetCommandMode() const { return modes.empty() ? nullptr : modes.back(); }

// Every occurrence of mode is removed. ExitMode and EnterMode are called only when mode was on
// top.
void Interface::DeleteMode(CommandMode* mode) {
  if (!mode) return;
  bool wasTop = !modes.empty() && modes.back() == mode;
  modes.erase(std::remove(modes.begin(), modes.end(), mode), modes.end());
  if (wasTop) {
    mode->ExitMode();
    if (!modes.empty()) modes.back()->EnterMode();
  }
}

Point3 Interface::GetUIColor(int which) const {
  return (which >= 0 && which < COLOR_TOTAL) ? uiColors[which] : Point3();
}

void Interface::SetUIColor(int which, const Point3& c) {
  if (which >= 0 && which < COLOR_TOTAL) uiColors[which] = c;
}

// Nothing is drawn. Each call only increments redraws.
void Interface::RedrawViews(TimeValue, DWORD, ReferenceTarget*) { ++redraws; }

// The main window is made on first use and made again if it has since been destroyed.
HWND Interface::GetMAXHWnd() {
  if (!mainWindow || !IsWindow(mainWindow)) {
    static const DialogTemplate mainTemplate{0, 0, 0, "", 0, {}};
    mainWindow = lumoCreateDialogFromTemplate(mainTemplate, nullptr, nullptr, nullptr, 0);
  }
  return mainWindow;
}

// Pages made here are owned, and DeleteRollupPage or the destructor destroys them. Pages from
// RegisterRollupPage are only listed.
HWND Interface::AddRollupPage(HINSTANCE module, int dlgTemplate, DLGPROC proc, const char* title,
                              LPARAM param, DWORD, int) {
  HWND h = CreateDialogParamA(module, dlgTemplate, GetMAXHWnd(), proc, param);
  if (h) rollups.push_back(RollupPage{h, title ? title : "", true});
  return h;
}

void Interface::DeleteRollupPage(HWND page) {
  for (auto it = rollups.begin(); it != rollups.end(); ++it)
    if (it->hwnd == page) {
      bool owned = it->owned;
      rollups.erase(it);
      if (owned) DestroyWindow(page);
      return;
    }
}

void Interface::RegisterRollupPage(HWND page, const char* title) {
  if (page) rollups.push_back(RollupPage{page, title ? title : "", false});
}

void Interface::UnregisterRollupPage(HWND page) {
  rollups.erase(std::remove_if(rollups.begin(), rollups.end(),
                               [&](const RollupPage& r) { return r.hwnd == page; }),
                rollups.end());
}

namespace {
std::mutex coreLock;
Interface* coreInterface = nullptr;
}  // namespace

// Without a scene set by SetCOREInterface, every caller gets the same fallback, created inside the
// lock on first use.
Interface* GetCOREInterface() {
  std::lock_guard<std::mutex> g(coreLock);
  if (!coreInterface) {
    // A process-wide default scene, made on first use and kept for the process's life.
    static Interface* fallback = new IObjParam();
    return fallback;
  }
  return coreInterface;
}

void lumoForgetCoreInterface(Interface* ip) {
  std::lock_guard<std::mutex> g(coreLock);
  // The pointer is cleared only if it still names ip. Destroying a scene that is not current
  // leaves the current one in place.
  if (coreInterface == ip) coreInterface = nullptr;
}

void SetCOREInterface(Interface* ip) {
  std::lock_guard<std::mutex> g(coreLock);
  // Only the pointer is stored. The scene clears it again from its destructor.
  coreInterface = ip;
}
