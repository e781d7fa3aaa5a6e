// The reference system of the host SDK stand-in: animatables, reference makers, reference targets
// with their dependents, change notification, target deletion, cloning and interface queries.
//
// Ownership: a reference target is deleted automatically when the last maker that references it
// drops the reference (ReplaceReference with another target, DeleteReference, or the maker's own
// deletion), unless the target says it is not auto-deleted (scene nodes). Deleting a target
// tells every dependent (REFMSG_TARGET_DELETED) and then clears the dependents' references to it.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/maxsdk/interval.h"
#include "platform/maxsdk/max_types.h"

class ReferenceMaker;
class ReferenceTarget;
class IParamBlock2;
class IObjParam;
class ISave;
class ILoad;
class RemapDir;

typedef ReferenceTarget* RefTargetHandle;
typedef ReferenceMaker* RefMakerHandle;
typedef unsigned int RefMessage;
typedef ULONG_PTR PartID;  // a part mask, 64 bits wide

// ---- messages ----
constexpr RefMessage REFMSG_TARGET_DELETED = 0x20;  // the target is being deleted
constexpr RefMessage REFMSG_CHANGE = 0x50;          // the target changed (parts in the part id)
constexpr RefMessage REFMSG_NODE_NAMECHANGE = 0x0E9;
constexpr RefMessage REFMSG_SUBANIM_STRUCTURE_CHANGED = 0x0FB;
constexpr RefMessage REFMSG_NUM_SUBOBJECTTYPES_CHANGED = 0x211;
constexpr RefMessage REFMSG_MERGE = 0x233;  // a merge manager is passed in the part id

// ---- parts of a change ----
constexpr PartID PART_TOPO = 1u << 0;
constexpr PartID PART_GEOM = 1u << 1;
constexpr PartID PART_TEXMAP = 1u << 2;
constexpr PartID PART_MTL = 1u << 3;
constexpr PartID PART_SELECT = 1u << 4;
constexpr PartID PART_SUBSEL_TYPE = 1u << 5;
constexpr PartID PART_DISPLAY = 1u << 6;
constexpr PartID PART_VERTCOLOR = 1u << 7;
constexpr PartID PART_TM = 1u << 11;
constexpr PartID PART_OBJ = PART_TOPO | PART_GEOM;
// Every part: the 32-bit mask 0x800037FF sign-extended to 64 bits.
constexpr PartID PART_ALL = PartID(intptr_t(int32_t(0x800037FFu)));

// Super-class filter of NotifyDependents meaning "every dependent".
constexpr SClass_ID NOTIFY_ALL = 0xFFFFFFF0u;

// Base of published interfaces (reached through GetInterface(Interface_ID)).
class LUMO_SDK_API BaseInterface {
 public:
  virtual ~BaseInterface();
  virtual Interface_ID GetID() { return Interface_ID(); }
};

// The undo system is not part of the stand-in; plug-ins may still suspend it around changes.
// The undo system: records are opened, accepted under a name or cancelled, and counted; the
// stand-in restores nothing (whoever cancels undoes its own work).
class Hold {
 public:
  void Suspend() { ++suspended; }
  void Resume() { if (suspended > 0) --suspended; }
  bool IsSuspended() const { return suspended > 0; }
  bool Holding() const { return open > 0; }
  void Begin() { ++open; }
  void Accept(const char* name) {
    if (open > 0) --open;
    ++accepted;
    lastAccepted = name ? name : "";
  }
  void Cancel() {
    if (open > 0) --open;
    ++cancelled;
  }
  int acceptedCount() const { return accepted; }
  int cancelledCount() const { return cancelled; }
  const std::string& lastAcceptedName() const { return lastAccepted; }

 private:
  int suspended = 0;
  int open = 0, accepted = 0, cancelled = 0;
  std::string lastAccepted;
};
LUMO_SDK_API extern Hold theHold;

// Flags of BeginEditParams / EndEditParams.
constexpr ULONG BEGIN_EDIT_CREATE = 1u << 0;
constexpr ULONG END_EDIT_REMOVEUI = 1u << 0;

class LUMO_SDK_API Animatable {
 public:
  Animatable();
  Animatable(const Animatable&) = delete;
  Animatable& operator=(const Animatable&) = delete;
  virtual ~Animatable();

  virtual void GetClassName(TSTR& s) { s = "Animatable"; }
  virtual Class_ID ClassID() { return Class_ID(0, 0); }
  virtual SClass_ID SuperClassID() { return 0; }
  // Destroys the object; the default deletes it.
  virtual void DeleteThis() { delete this; }

  virtual int NumSubs() { return 0; }
  virtual Animatable* SubAnim(int /*i*/) { return nullptr; }
  virtual TSTR SubAnimName(int /*i*/) { return TSTR(); }

  virtual int NumParamBlocks() { return 0; }
  virtual IParamBlock2* GetParamBlock(int /*i*/) { return nullptr; }
  virtual IParamBlock2* GetParamBlockByID(short /*id*/) { return nullptr; }

  virtual void BeginEditParams(IObjParam* /*ip*/, ULONG /*flags*/, Animatable* /*prev*/) {}
  virtual void EndEditParams(IObjParam* /*ip*/, ULONG /*flags*/, Animatable* /*next*/) {}

  // Interfaces by 32-bit id (null when not supported) and by published interface id.
  virtual void* GetInterface(ULONG /*id*/) { return nullptr; }
  virtual void ReleaseInterface(ULONG /*id*/, void* /*i*/) {}
  virtual BaseInterface* GetInterface(Interface_ID /*id*/) { return nullptr; }

  // Small per-object flag word (selection, freeze, work flags of the stand-in).
  void SetAFlag(DWORD mask) { aflag |= mask; }
  void ClearAFlag(DWORD mask) { aflag &= ~mask; }
  bool TestAFlag(DWORD mask) const { return (aflag & mask) != 0; }

 private:
  DWORD aflag = 0;
};

class LUMO_SDK_API ReferenceMaker : public Animatable {
 public:
  ReferenceMaker();
  // Drops every reference this maker still holds (targets left without dependents are
  // auto-deleted).
  ~ReferenceMaker() override;
  SClass_ID SuperClassID() override { return REF_MAKER_CLASS_ID; }

  // The plug-in's reference slots. SetReference only stores the pointer; makers change their
  // references through ReplaceReference, which keeps the dependents lists.
  virtual int NumRefs() { return 0; }
  virtual RefTargetHandle GetReference(int /*i*/) { return nullptr; }
  virtual void SetReference(int /*i*/, RefTargetHandle /*target*/) {}

  // Makes reference i point at target (or null): registers this maker as a dependent of the
  // new target, stores it through SetReference and drops the old one (auto-deleting it when
  // it is left without dependents and deleteOld is set). REF_FAIL when i is out of range
  // or when the new reference would close a cycle (target already depends on this maker). Only
  // a maker that something references can close one: only then is the target's graph walked.
  RefResult ReplaceReference(int i, RefTargetHandle target, BOOL deleteOld = TRUE);
  RefResult DeleteReference(int i);
  RefResult DeleteAllRefsFromMe();
  // Detaches this maker from its targets and deletes it (DeleteThis).
  virtual void DeleteMe();

  // A target of this maker changed or is being deleted. Return REF_STOP to stop the message
  // from travelling on to this maker's own dependents.
  virtual RefResult NotifyRefChanged(const Interval& changeInt, RefTargetHandle target,
                                     PartID& partID, RefMessage message, BOOL propagate);
  // Weak references are not dependencies: they get no messages and keep nothing alive.
  virtual BOOL IsRealDependency(ReferenceTarget* /*target*/) { return TRUE; }

  // The plug-in's own data in a scene file (references and parameter blocks are saved by the
  // scene itself).
  virtual IOResult Save(ISave* /*isave*/) { return IO_OK; }
  virtual IOResult Load(ILoad* /*iload*/) { return IO_OK; }

  // The index of target among this maker's references, -1 when none.
  int FindRef(RefTargetHandle target);

 private:
  friend class ReferenceTarget;
  // The scene loader wires references that it has shown to form no cycle, without walking the
  // graph below each target again.
  friend class SceneWiring;
  RefResult replaceReference(int i, RefTargetHandle target, BOOL deleteOld, bool checkCycle);
  // The references made through ReplaceReference: slot -> target. Kept by the base so that
  // destruction can release them even after the derived parts are gone.
  std::map<int, ReferenceTarget*> heldRefs;
  bool holds(ReferenceTarget* target) const;  // whether a slot holds target
  void forgetTarget(ReferenceTarget* target);  // clears every slot holding target
};

class LUMO_SDK_API ReferenceTarget : public ReferenceMaker {
 public:
  ReferenceTarget();
  // Tells remaining dependents that the target goes away and clears their references to it.
  ~ReferenceTarget() override;
  SClass_ID SuperClassID() override { return REF_TARGET_CLASS_ID; }

  // Sends message to every dependent (in the order they started to reference this target)
  // whose super class matches sclass (NOTIFY_ALL: every one). With propagate set, a dependent
  // that is itself a target passes the message on to its own dependents unless it answered
  // REF_STOP. References never form cycles (ReplaceReference refuses them), so propagation ends.
  // One call tells each maker once, along the first path that reaches it (depth first, in
  // dependents' order); makers reached again along other paths are not told again, so shared
  // targets cost no more than the graph's size. A maker that sends a message of its own while
  // it is being told starts a new notification, which reaches everyone again (a look-at
  // controller passing its target's move on to its node continues the one it is told by).
  RefResult NotifyDependents(const Interval& changeInt, PartID partID, RefMessage message,
                             SClass_ID sclass = NOTIFY_ALL, BOOL propagate = TRUE,
                             RefTargetHandle target = nullptr);

  // Dependents in the order they started to reference this target.
  const std::vector<ReferenceMaker*>& GetDependents() const { return dependents; }
  int NumDependents() const { return int(dependents.size()); }
  // Each dependency counts once per reference slot.
  bool HasDependents() const { return !dependents.empty(); }

  // Cloning. The default makes no copy (null); classes that can be copied override it,
  // create the copy, call BaseClone and clone their references through remap.
  virtual ReferenceTarget* Clone(RemapDir& remap);
  // Copies the base-class state of from into to and records the pair in remap.
  virtual void BaseClone(ReferenceTarget* from, ReferenceTarget* to, RemapDir& remap);

  // Whether this target is deleted when its last dependent drops it. Scene nodes answer false.
  virtual bool AutoDelete() { return true; }
  // Deletes this target when it has no dependents and is auto-deleted.
  void MaybeAutoDelete();
  // Sends REFMSG_TARGET_DELETED, detaches every dependent and this target's own references,
  // then deletes it (DeleteThis).
  void DeleteMe() override;

 private:
  friend class ReferenceMaker;
  std::vector<ReferenceMaker*> dependents;  // one entry per referencing slot
  unsigned listChanges = 0;                 // counts the changes of dependents
  bool dying = false;
  void addDependent(ReferenceMaker* m);
  // Takes m's entries off the list: its first, its only one (looked for from the newest end),
  // or every one.
  enum Entries { kFirstEntry, kOnlyEntry, kEveryEntry };
  void dropDependent(ReferenceMaker* m, Entries which);
  void detachDependents();
  // The makers one notification has told (defined in ref.cpp), and the innermost of those in
  // progress on this thread.
  struct Notification;
  static thread_local Notification* innermostNotification;
  // A look-at controller's node turns when the target moves: the controller tells the node's
  // dependents as part of the notification it is being told by.
  friend class LookAtControl;
  void passOnChange(const Interval& changeInt, PartID partID, RefMessage message);
  void notify(Notification& n, const Interval& changeInt, PartID partID, RefMessage message,
              SClass_ID sclass, BOOL propagate, RefTargetHandle from);
};

// The map from originals to copies of one clone operation.
class LUMO_SDK_API RemapDir {
 public:
  RemapDir() = default;
  RemapDir(const RemapDir&) = delete;
  RemapDir& operator=(const RemapDir&) = delete;
  virtual ~RemapDir() = default;
  // The copy already made of from, or null.
  virtual RefTargetHandle FindMapping(RefTargetHandle from);
  virtual void AddEntry(RefTargetHandle from, RefTargetHandle to);
  // The copy of from: the one already made, or a new one made by from->Clone(*this).
  // Null gives null.
  virtual RefTargetHandle CloneRef(RefTargetHandle from);
  // Procedures run by Backpatch after the whole clone is made (for references to objects
  // that may or may not be cloned in the same operation).
  void AddPostPatchProc(void (*proc)(RemapDir& remap, void* data), void* data);
  void Backpatch();

 private:
  std::vector<std::pair<RefTargetHandle, RefTargetHandle>> entries;
  std::vector<std::pair<void (*)(RemapDir&, void*), void*>> procs;
};

// Clones target (and what it references) with a fresh remap directory.
LUMO_SDK_API RefTargetHandle CloneRefHierarchy(RefTargetHandle target);
