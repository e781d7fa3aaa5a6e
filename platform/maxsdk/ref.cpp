// The reference system of the host SDK stand-in.
#include "platform/maxsdk/ref.h"

#include <algorithm>
#include <iterator>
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
    t->dropDependent(this, ReferenceTarget::kEveryEntry);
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
    target->addDependent(this);
    heldRefs[i] = target;
  } else if (it != heldRefs.end()) {
    heldRefs.erase(it);
  }
  SetReference(i, target);
  if (old) {
    old->dropDependent(this, holds(old) ? ReferenceTarget::kFirstEntry : ReferenceTarget::kOnlyEntry);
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
      t->dropDependent(this, holds(t) ? ReferenceTarget::kFirstEntry : ReferenceTarget::kOnlyEntry);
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

bool ReferenceMaker::holds(ReferenceTarget* target) const {
  for (auto& e : heldRefs)
    if (e.second == target) return true;
  return false;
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

void ReferenceTarget::addDependent(ReferenceMaker* m) {
  dependents.push_back(m);
  ++listChanges;
}

void ReferenceTarget::dropDependent(ReferenceMaker* m, Entries which) {
  if (which == kEveryEntry) {
    dependents.erase(std::remove(dependents.begin(), dependents.end(), m), dependents.end());
  } else if (which == kOnlyEntry && (dependents.empty() || dependents.front() != m)) {
    // Makers tend to drop their references in the reverse order they made them (or else in
    // the order they made them, which finds the entry at the front).
    auto d = std::find(dependents.rbegin(), dependents.rend(), m);
    if (d != dependents.rend()) dependents.erase(std::next(d).base());
  } else {
    auto d = std::find(dependents.begin(), dependents.end(), m);
    if (d != dependents.end()) dependents.erase(d);
  }
  ++listChanges;
}

namespace {

// The makers of a dependents list, each once, in the order of its first entry.
std::vector<ReferenceMaker*> distinct(const std::vector<ReferenceMaker*>& deps) {
  std::vector<ReferenceMaker*> order;
  order.reserve(deps.size());
  if (deps.size() <= 8) {
    for (ReferenceMaker* d : deps)
      if (std::find(order.begin(), order.end(), d) == order.end()) order.push_back(d);
    return order;
  }
  std::unordered_set<ReferenceMaker*> seen;
  for (ReferenceMaker* d : deps)
    if (seen.insert(d).second) order.push_back(d);
  return order;
}

// Whether a maker that was a dependent when a walk over the list began still is: the makers
// told may drop references, or make new ones, meanwhile. Until the list changes every maker the
// walk began with is; after a change a set of the list as it is then answers.
class StillListed {
 public:
  StillListed(const std::vector<ReferenceMaker*>& deps, const unsigned& changes)
      : deps(deps), changes(changes), seen(changes) {}
  bool operator()(ReferenceMaker* d) {
    if (changes != seen) {
      now.clear();
      now.insert(deps.begin(), deps.end());
      seen = changes;
      looked = true;
    }
    return !looked || now.count(d) != 0;
  }

 private:
  const std::vector<ReferenceMaker*>& deps;
  const unsigned& changes;
  unsigned seen;
  bool looked = false;
  std::unordered_set<ReferenceMaker*> now;
};

}  // namespace

void ReferenceTarget::detachDependents() {
  dying = true;
  const auto present = [this](ReferenceMaker* d) {
    return std::find(dependents.begin(), dependents.end(), d) != dependents.end();
  };
  for (ReferenceMaker* d : distinct(dependents)) {
    if (!present(d)) continue;
    PartID part = PART_ALL;
    d->NotifyRefChanged(FOREVER, this, part, REFMSG_TARGET_DELETED, TRUE);
    if (!present(d)) continue;
    d->forgetTarget(this);
    dropDependent(d, kEveryEntry);
  }
  dependents.clear();
  ++listChanges;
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
  StillListed present(dependents, listChanges);
  for (ReferenceMaker* d : distinct(dependents)) {
    if (n.told.count(d)) continue;  // reached along an earlier path
    if (!present(d)) continue;  // dropped by an earlier dependent's handling
    if (sclass != NOTIFY_ALL && d->SuperClassID() != sclass) continue;
    if (!d->IsRealDependency(this)) continue;
    n.told.insert(d);
    PartID part = partID;
    RefResult r = d->NotifyRefChanged(changeInt, from, part, message, propagate);
    if (r == REF_STOP || !propagate || !present(d)) continue;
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
