// The interface that plug-ins call (Interface / IObjParam): the scene, selection, time,
// node creation, set-key mode, command modes, user-interface colours and rollups.
#pragma once

#include <string>
#include <vector>

#include "platform/maxsdk/inode.h"
#include "platform/maxsdk/max_math.h"
#include "platform/maxsdk/window.h"

class ViewExp;
class Texmap;

class LUMO_SDK_API MouseCallBack {
 public:
  virtual ~MouseCallBack();
  virtual int proc(HWND hwnd, int msg, int point, int flags, IPoint2 m) = 0;
};

class LUMO_SDK_API ChangeForegroundCallback {
 public:
  virtual ~ChangeForegroundCallback();
  virtual BOOL IsValid() { return TRUE; }
  virtual void callback(TimeValue /*t*/, class Interface* /*ip*/) {}
};
// The host's selected-objects foreground.
#define CHANGE_FG_SELECTED (reinterpret_cast<ChangeForegroundCallback*>(1))

class LUMO_SDK_API CommandMode {
 public:
  virtual ~CommandMode();
  virtual int Class() = 0;
  virtual int ID() { return 0; }
  virtual MouseCallBack* MouseProc(int* numPoints) = 0;
  virtual ChangeForegroundCallback* ChangeFGProc() = 0;
  virtual BOOL ChangeFG(CommandMode* oldMode) = 0;
  virtual void EnterMode() = 0;
  virtual void ExitMode() = 0;
};

// User-interface colour indices.
constexpr int COLOR_SELECTION = 0;
constexpr int COLOR_SUBSELECTION = 1;
constexpr int COLOR_FREEZE = 2;
// Colours of cameras, lights and their targets.
constexpr int COLOR_CAMERA_OBJ = 30;
constexpr int COLOR_CAMERA_CONE = 31;
constexpr int COLOR_LIGHT_OBJ = 35;
constexpr int COLOR_TARGET_LINE = 36;
constexpr int COLOR_TOTAL = 40;

// The host: one scene (a root node and its descendants), the current time, the node selection,
// the set-key mode, the command-mode stack, rollups and redraw requests. Nothing is drawn;
// requests are counted so that tests can check them.
class LUMO_SDK_API Interface {
 public:
  Interface();
  Interface(const Interface&) = delete;
  Interface& operator=(const Interface&) = delete;
  virtual ~Interface();  // deletes the scene

  // ---- time ----
  TimeValue GetTime() const { return time; }
  void SetTime(TimeValue t, BOOL redraw = TRUE);

  // ---- scene ----
  INode* GetRootNode() { return root; }
  // A new node under the root that references obj, named after the object with a number.
  INode* CreateObjectNode(Object* obj);
  // Deletes node: its children move to its parent (keeping their world transforms), it leaves
  // the selection, its dependents get REFMSG_TARGET_DELETED, its object is dropped.
  void DeleteNode(INode* node, BOOL redraw = TRUE, BOOL overrideSlaves = FALSE);
  INode* GetINodeByName(const char* name);
  // Aims laNode at targNode: a new look-at controller takes over laNode's controller (its
  // track) and is installed, and targNode is flagged as a target. FALSE (nothing changes) when
  // either is null or they are the same node.
  BOOL BindToTarget(INode* laNode, INode* targNode);
  // Every node except the root, depth first, parents before children.
  std::vector<INode*> AllNodes();
  // Deletes every node except the root, the environment map and the render elements, and
  // clears the selection and the scene's file (GetCurFilePath, GetCurFileTarget).
  void ResetScene();
  // A new instance through the class directory; null when the class is unknown.
  void* CreateInstance(SClass_ID sclass, Class_ID cid);
  // The file the scene was loaded from (LoadScene): its name in its folder as the folder's
  // real path was at the load, so that files the scene names are found beside it whatever
  // the current folder is later. Empty for a scene not loaded from a file.
  const std::string& GetCurFilePath() const { return curFilePath; }
  // Where that name is a symbolic link: the file it led to at the load, by the real path of its
  // folder, so that files beside the file itself are found too. Empty otherwise.
  const std::string& GetCurFileTarget() const { return curFileTarget; }
  void SetCurFilePath(const std::string& path, const std::string& target = std::string()) {
    curFilePath = path;
    curFileTarget = target;
  }

  // ---- environment ----
  // The scene's environment map, owned by the scene: replacing it or resetting the scene
  // deletes the old one. Whether rendering uses it is a switch of its own. The scene holds a
  // reference to the map, so that it outlives whatever else drops it; a map deleted all the
  // same (DeleteMe) leaves the scene without one.
  Texmap* GetEnvironmentMap() const;
  void SetEnvironmentMap(Texmap* map);
  BOOL GetUseEnvironmentMap() const { return useEnvMap; }
  void SetUseEnvironmentMap(BOOL on) { useEnvMap = on != 0; }

  // ---- render elements ----
  // The scene's render elements (super class 0x1150), owned by the scene: removing one or
  // resetting the scene deletes it. Adding one twice (or null) is refused. Held by reference
  // as the environment map is; an element deleted elsewhere leaves the list.
  BOOL AddRenderElement(ReferenceTarget* element);
  BOOL RemoveRenderElement(ReferenceTarget* element);
  int NumRenderElements() const;
  ReferenceTarget* GetRenderElement(int i) const;

  // ---- selection ----
  int GetSelNodeCount() const { return int(selection.size()); }
  INode* GetSelNode(int i) const;
  void SelectNode(INode* node, int clearSel = 1);
  void DeSelectNode(INode* node);
  void ClearNodeSelection(BOOL redraw = TRUE);

  // ---- set-key mode ----
  void SuspendSetKeyMode() { ++setKeySuspended; }
  void ResumeSetKeyMode() { if (setKeySuspended > 0) --setKeySuspended; }
  BOOL IsSetKeyModeSuspended() const { return setKeySuspended > 0; }
  void SetSetKeyMode(BOOL on) { setKeyMode = on != 0; }
  BOOL GetSetKeyMode() const { return setKeyMode && setKeySuspended == 0; }

  // ---- command modes ----
  // The stack's top is the current mode; pushing calls ExitMode on the old top and EnterMode
  // on the new one.
  void PushCommandMode(CommandMode* mode);
  void PopCommandMode();
  void SetCommandMode(CommandMode* mode);  // replaces the top
  CommandMode* GetCommandMode() const;
  int GetCommandStackSize() const { return int(modes.size()); }
  // Removes mode wherever it is in the stack (ExitMode when it was the top).
  void DeleteMode(CommandMode* mode);
  // Ends the creation under way (counted).
  void StopCreating() { ++stopCreatingCount; }
  int StopCreatingCount() const { return stopCreatingCount; }

  // ---- user interface ----
  Point3 GetUIColor(int which) const;
  void SetUIColor(int which, const Point3& c);
  void RedrawViews(TimeValue t, DWORD flags = 0, ReferenceTarget* change = nullptr);
  int RedrawCount() const { return redraws; }
  HWND GetMAXHWnd();
  // Rollup pages of the command panel: the dialog of template dlgTemplate from module.
  HWND AddRollupPage(HINSTANCE module, int dlgTemplate, DLGPROC proc, const char* title,
                     LPARAM param = 0, DWORD flags = 0, int category = 4000);
  void DeleteRollupPage(HWND page);
  // Records a page made elsewhere (parameter maps) so that it is listed with the others.
  void RegisterRollupPage(HWND page, const char* title);
  void UnregisterRollupPage(HWND page);
  struct RollupPage {
    HWND hwnd;
    std::string title;
    bool owned;  // created (and destroyed) by AddRollupPage / DeleteRollupPage
  };
  const std::vector<RollupPage>& RollupPages() const { return rollups; }

 private:
  TimeValue time = 0;
  INode* root;
  std::vector<INode*> selection;
  int setKeySuspended = 0;
  bool setKeyMode = false;
  std::vector<CommandMode*> modes;
  int stopCreatingCount = 0;
  Point3 uiColors[COLOR_TOTAL];
  int redraws = 0;
  HWND mainWindow = nullptr;
  std::vector<RollupPage> rollups;
  int nameCounter = 0;
  std::string curFilePath;
  std::string curFileTarget;
  // The scene's reference to its environment map or to one render element.
  class SceneRef;
  SceneRef* envRef;
  bool useEnvMap = false;
  std::vector<SceneRef*> elementRefs;  // an entry whose element was deleted holds null
  void dropDeletedElements();
  void deleteSubtree(INode* node);
};

class LUMO_SDK_API IObjParam : public Interface {
 public:
  ~IObjParam() override;
};

// The host's interface: the one set with SetCOREInterface, else a process-wide default.
LUMO_SDK_API Interface* GetCOREInterface();
LUMO_SDK_API void SetCOREInterface(Interface* ip);
