// The reference system of the host SDK stand-in.
#include "platform/maxsdk/ref.h"

#include <algorithm>
#include <unordered_set>

Hold theHold;

BaseInterface::~BaseInterface() = default;

Animatable::Animatable() = default;
Animatable::~Animatable() = default;

// The makers a notification has told so far. The notifications in progress on this thread form
// a chain, the innermost first: a maker destroyed while they run leaves every one of them, so
// that an object made later at its address is told all the same.
struct ReferenceTarget::Notification {
  std::unordered_set<ReferenceMaker*> told;
  Notification* outer = nullptr;
};

thread_local ReferenceTarget::Notification* ReferenceTarget::innermostNotification = nullptr;

// ---- ReferenceMaker ----

ReferenceMaker::ReferenceMaker() = default;

ReferenceMaker::~ReferenceMaker() {
  for (auto* n = ReferenceTarget::innermostNotification; n; n = n->outer) n->told.erase(this);
  // The derived parts are gone: release the held targets without calling SetReference. One
  // target at a time: a target is released (and maybe deleted) only while every other target
  // of this maker still counts this maker as a dependent, so a cascade cannot reach them.
  std::vector<ReferenceTarget*> targets;
  for (auto& e : heldRefs)
    if (std::find(targets.begin(), targets.end(), e.second) == targets.end())
      targets.push_back(e.second);
  heldRefs.clear();
  for (ReferenceTarget* t : targets) {
    auto& deps = t->dependents;
    deps.erase(std::remove(deps.begin(), deps.end(), this), deps.end());
    t->MaybeAutoDelete();
  }
}

namespace {
// Whether maker reaches goal through its references (each maker visited once).
bool reaches(ReferenceMaker* start, ReferenceMaker* goal) {
  std::vector<ReferenceMaker*> stack{start};
  std::unordered_set<ReferenceMaker*> seen{start};
  while (!stack.empty()) {
    ReferenceMaker* m = stack.back();
    stack.pop_back();
    if (m == goal) return true;
    int n = m->NumRefs();
    for (int i = 0; i < n; ++i) {
      ReferenceTarget* t = m->GetReference(i);
      if (t && seen.insert(t).second) stack.push_back(t);
    }
  }
  return false;
}
}  // namespace

RefResult ReferenceMaker::ReplaceReference(int i, RefTargetHandle target, BOOL deleteOld) {
  return replaceReference(i, target, deleteOld, true);
}

RefResult ReferenceMaker::replaceReference(int i, RefTargetHandle target, BOOL deleteOld,
                                           bool checkCycle) {
  if (i < 0 || i >= NumRefs()) return REF_FAIL;
  // A path from another target back to this maker ends in a reference to it: a maker that
  // nothing references cannot be reached.
  if (checkCycle && target) {
    auto* self = dynamic_cast<ReferenceTarget*>(this);
    if (target == self || (self && self->HasDependents() && reaches(target, this))) return REF_FAIL;
  }
  ReferenceTarget* old = nullptr;
  auto it = heldRefs.find(i);
  if (it != heldRefs.end()) old = it->second;
  if (old == target) {
    SetReference(i, target);
    return REF_SUCCEED;
  }
  if (target) {
    target->dependents.push_back(this);
    heldRefs[i] = target;
  } else if (it != heldRefs.end()) {
    heldRefs.erase(it);
  }
  SetReference(i, target);
  if (old) {
    auto& deps = old->dependents;
    auto d = std::find(deps.begin(), deps.end(), this);
    if (d != deps.end()) deps.erase(d);
    if (deleteOld) old->MaybeAutoDelete();
  }
  return REF_SUCCEED;
}

RefResult ReferenceMaker::DeleteReference(int i) { return ReplaceReference(i, nullptr); }

RefResult ReferenceMaker::DeleteAllRefsFromMe() {
  std::vector<int> slots;
  for (auto& e : heldRefs) slots.push_back(e.first);
  for (int slot : slots) {
    auto it = heldRefs.find(slot);
    if (it == heldRefs.end()) continue;
    if (slot < NumRefs()) {
      ReplaceReference(slot, nullptr);
    } else {
      // The slot no longer exists for the plug-in: release the target directly.
      ReferenceTarget* t = it->second;
      heldRefs.erase(it);
      auto& deps = t->dependents;
      auto d = std::find(deps.begin(), deps.end(), this);
      if (d != deps.end()) deps.erase(d);
      t->MaybeAutoDelete();
    }
  }
  return REF_SUCCEED;
}

void ReferenceMaker::DeleteMe() {
  DeleteAllRefsFromMe();
  DeleteThis();
}

RefResult ReferenceMaker::NotifyRefChanged(const Interval&, RefTargetHandle, PartID&, RefMessage,
                                           BOOL) {
  return REF_SUCCEED;
}

int ReferenceMaker::FindRef(RefTargetHandle target) {
  for (auto& e : heldRefs)
    if (e.second == target) return e.first;
  int n = NumRefs();
  for (int i = 0; i < n; ++i)
    if (GetReference(i) == target) return i;
  return -1;
}

void ReferenceMaker::forgetTarget(ReferenceTarget* target) {
  std::vector<int> slots;
  for (auto& e : heldRefs)
    if (e.second == target) slots.push_back(e.first);
  for (int slot : slots) {
    heldRefs.erase(slot);
    if (slot < NumRefs()) SetReference(slot, nullptr);
  }
}

// ---- ReferenceTarget ----

ReferenceTarget::ReferenceTarget() = default;

ReferenceTarget::~ReferenceTarget() {
  dying = true;
  if (!dependents.empty()) detachDependents();
}

void ReferenceTarget::detachDependents() {
  dying = true;
  // Each dependent once, in order.
  std::vector<ReferenceMaker*> order;
  for (ReferenceMaker* d : dependents)
    if (std::find(order.begin(), order.end(), d) == order.end()) order.push_back(d);
  for (ReferenceMaker* d : order) {
    if (std::find(dependents.begin(), dependents.end(), d) == dependents.end()) continue;
    PartID part = PART_ALL;
    d->NotifyRefChanged(FOREVER, this, part, REFMSG_TARGET_DELETED, TRUE);
    if (std::find(dependents.begin(), dependents.end(), d) == dependents.end()) continue;
    d->forgetTarget(this);
    dependents.erase(std::remove(dependents.begin(), dependents.end(), d), dependents.end());
  }
  dependents.clear();
}

RefResult ReferenceTarget::NotifyDependents(const Interval& changeInt, PartID partID,
                                            RefMessage message, SClass_ID sclass,
                                            BOOL propagate, RefTargetHandle target) {
  struct Scope {
    Notification n;
    Scope() {
      n.outer = innermostNotification;
      innermostNotification = &n;
    }
    ~Scope() { innermostNotification = n.outer; }
  } scope;
  notify(scope.n, changeInt, partID, message, sclass, propagate, target ? target : this);
  return REF_SUCCEED;
}

void ReferenceTarget::passOnChange(const Interval& changeInt, PartID partID, RefMessage message) {
  if (!innermostNotification) {
    NotifyDependents(changeInt, partID, message);
    return;
  }
  notify(*innermostNotification, changeInt, partID, message, NOTIFY_ALL, TRUE, this);
}

void ReferenceTarget::notify(Notification& n, const Interval& changeInt, PartID partID,
                             RefMessage message, SClass_ID sclass, BOOL propagate,
                             RefTargetHandle from) {
  std::vector<ReferenceMaker*> order;
  for (ReferenceMaker* d : dependents)
    if (std::find(order.begin(), order.end(), d) == order.end()) order.push_back(d);
  for (ReferenceMaker* d : order) {
    auto present = [&] {
      return std::find(dependents.begin(), dependents.end(), d) != dependents.end();
    };
    if (n.told.count(d)) continue;  // reached along an earlier path
    if (!present()) continue;  // dropped by an earlier dependent's handling
    if (sclass != NOTIFY_ALL && d->SuperClassID() != sclass) continue;
    if (!d->IsRealDependency(this)) continue;
    n.told.insert(d);
    PartID part = partID;
    RefResult r = d->NotifyRefChanged(changeInt, from, part, message, propagate);
    if (r == REF_STOP || !propagate || !present()) continue;
    if (auto* rt = dynamic_cast<ReferenceTarget*>(d))
      rt->notify(n, changeInt, part, message, sclass, propagate, rt);
  }
}

ReferenceTarget* ReferenceTarget::Clone(RemapDir&) { return nullptr; }

void ReferenceTarget::BaseClone(ReferenceTarget* from, ReferenceTarget* to, RemapDir& remap) {
  if (!from || !to) return;
  if (!remap.FindMapping(from)) remap.AddEntry(from, to);
}

void ReferenceTarget::MaybeAutoDelete() {
  if (dying || !dependents.empty() || !AutoDelete()) return;
  dying = true;
  DeleteThis();
}

void ReferenceTarget::DeleteMe() {
  detachDependents();
  DeleteAllRefsFromMe();
  DeleteThis();
}

// ---- RemapDir ----

RefTargetHandle RemapDir::FindMapping(RefTargetHandle from) {
  for (auto& e : entries)
    if (e.first == from) return e.second;
  return nullptr;
}

void RemapDir::AddEntry(RefTargetHandle from, RefTargetHandle to) {
  for (auto& e : entries)
    if (e.first == from) {
      e.second = to;
      return;
    }
  entries.emplace_back(from, to);
}

RefTargetHandle RemapDir::CloneRef(RefTargetHandle from) {
  if (!from) return nullptr;
  if (RefTargetHandle done = FindMapping(from)) return done;
  RefTargetHandle to = from->Clone(*this);
  if (to) AddEntry(from, to);
  return to;
}

void RemapDir::AddPostPatchProc(void (*proc)(RemapDir&, void*), void* data) {
  procs.emplace_back(proc, data);
}

void RemapDir::Backpatch() {
  auto list = std::move(procs);
  procs.clear();
  for (auto& p : list) p.first(*this, p.second);
}

RefTargetHandle CloneRefHierarchy(RefTargetHandle target) {
  RemapDir remap;
  RefTargetHandle copy = remap.CloneRef(target);
  remap.Backpatch();
  return copy;
}
