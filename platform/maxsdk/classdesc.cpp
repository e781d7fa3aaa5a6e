// Class descriptors and the class directory of the host SDK stand-in.
#include "platform/maxsdk/classdesc.h"

#include <algorithm>
#include <mutex>

#include "platform/maxsdk/interface.h"

namespace {
// The process's string lookup. It is atomic, so a lookup installed by lumoSetStringLookup on one
// thread is seen by GetRsrcString on another.
std::atomic<LumoStringLookup> stringLookup{nullptr};
}  // namespace

void lumoSetStringLookup(LumoStringLookup lookup) { stringLookup = lookup; }

ClassDesc::~ClassDesc() = default;

const char* ClassDesc::GetRsrcString(INT_PTR id) {
  // The pointer is loaded once, so the null check and the call use the same lookup even if another
  // thread installs a new one meanwhile.
  LumoStringLookup lookup = stringLookup.load();
  return lookup ? lookup(HInstance(), int(id)) : nullptr;
}

// ---- ClassDesc2 ----

ClassDesc2::~ClassDesc2() {
  // The descriptor owns its open rollup maps, so each one still open is deleted here.
  for (auto& m : openMaps) delete m.map;
  openMaps.clear();
  // Descriptors still registered forget this class descriptor.
  for (ParamBlockDesc2* d : pbDescs) d->cd = nullptr;
}

void ClassDesc2::AddParamBlockDesc(ParamBlockDesc2* pbd) {
  // Null and an already listed descriptor are ignored, so adding the same descriptor twice leaves
  // one entry.
  if (pbd && std::find(pbDescs.begin(), pbDescs.end(), pbd) == pbDescs.end())
    pbDescs.push_back(pbd);
}

void ClassDesc2::RemoveParamBlockDesc(ParamBlockDesc2* pbd) {
  // The rollups open for pbd are deleted before pbd leaves the list, so no open map keeps a
  // removed descriptor. erase returns the next entry, so the iterator advances only when nothing
  // was erased.
  for (auto it = openMaps.begin(); it != openMaps.end();) {
    if (it->desc == pbd) {
      delete it->map;
      it = openMaps.erase(it);
    } else {
      ++it;
    }
  }
  pbDescs.erase(std::remove(pbDescs.begin(), pbDescs.end(), pbd), pbDescs.end());
}

ParamBlockDesc2* ClassDesc2::GetParamBlockDesc(int i) {
  // Any index outside the list, negative ones included, answers null.
  return (i >= 0 && i < int(pbDescs.size())) ? pbDescs[size_t(i)] : nullptr;
}

ParamBlockDesc2* ClassDesc2::GetParamBlockDescByID(BlockID id) {
  // The first descriptor with that block id wins; a later one with the same id is never found.
  for (ParamBlockDesc2* d : pbDescs)
    if (d->ID == id) return d;
  return nullptr;
}

IParamBlock2* ClassDesc2::CreateParamBlock(ParamBlockDesc2* pbd, ReferenceMaker* obj) {
  return pbd ? new IParamBlock2(pbd, obj) : nullptr;
}

void ClassDesc2::MakeAutoParamBlocks(ReferenceMaker* obj) {
  if (!obj) return;
  for (ParamBlockDesc2* d : pbDescs) {
    if (!(d->flags & P_AUTO_CONSTRUCT)) continue;
    IParamBlock2* pb = CreateParamBlock(d, obj);
    // When obj refuses the reference, nothing holds the new block, so it is deleted here.
    if (obj->ReplaceReference(d->refNo, pb) != REF_SUCCEED) delete pb;
  }
}

void ClassDesc2::BeginEditParams(IObjParam* ip, ReferenceMaker* obj, ULONG, Animatable*) {
  if (!obj) return;
  for (ParamBlockDesc2* d : pbDescs) {
    if (!(d->flags & P_AUTO_UI)) continue;
    IParamBlock2* pb = obj->GetParamBlockByID(d->ID);
    if (!pb) continue;
    for (const ParamRollup& r : d->rollups) {
      // A rollup still open for another object of this class now shows this object's block.
      bool reused = false;
      // A map already open for this descriptor and map id is rebound to obj's block, so it does
      // not stay open twice.
      for (auto& m : openMaps)
        if (m.desc == d && m.map->GetMapID() == r.mapId) {
          m.map->SetParamBlock(pb);
          m.obj = obj;
          reused = true;
        }
      if (reused) continue;
      const char* title = GetRsrcString(r.titleStringId);
      auto* map = new IParamMap2(pb, r.mapId, HInstance(), r.dialogId, title ? title : d->intName.c_str(),
                                 r.dlgProc, ip);
      openMaps.push_back(OpenMap{d, map, obj});
    }
  }
}

void ClassDesc2::EndEditParams(IObjParam*, ReferenceMaker* obj, ULONG, Animatable*) {
  // Maps close in the reverse order of opening.
  for (size_t k = openMaps.size(); k-- > 0;) {
    if (obj && openMaps[k].obj != obj) continue;
    IParamMap2* map = openMaps[k].map;
    openMaps.erase(openMaps.begin() + long(k));
    delete map;
  }
}

void ClassDesc2::InvalidateUI(ParamBlockDesc2* pbd, ParamID id) {
  for (auto& m : openMaps)
    if (m.desc == pbd) m.map->Invalidate(id);
}

IParamMap2* ClassDesc2::GetParamMap(ParamBlockDesc2* pbd, MapID id) {
  for (auto& m : openMaps)
    if (m.desc == pbd && m.map->GetMapID() == id) return m.map;
  return nullptr;
}

void ClassDesc2::SetUserDlgProc(ParamBlockDesc2* pbd, ParamMap2UserDlgProc* proc, MapID id) {
  if (!pbd) return;
  pbd->SetUserDlgProc(proc, id);
  // The procedure is set on the descriptor for rollups opened later, and on the rollup with that
  // map id when one is already open.
  if (IParamMap2* m = GetParamMap(pbd, id)) m->SetUserDlgProc(proc);
}

ParamMap2UserDlgProc* ClassDesc2::GetUserDlgProc(ParamBlockDesc2* pbd, MapID id) {
  return pbd ? pbd->GetUserDlgProc(id) : nullptr;
}

// ---- ClassDirectory ----

namespace {
std::mutex& directoryLock() {
  // A function-local static is built on first use, so the mutex exists even when Get is first
  // called during another file's static initialization.
  static std::mutex m;
  return m;
}
}  // namespace

void lumoRegisterBuiltinClasses(ClassDirectory& dir);  // object.cpp / texmap.cpp

ClassDirectory::ClassDirectory() = default;

ClassDirectory& ClassDirectory::Get() {
  // The lambda runs once, even with concurrent first calls. The directory is never deleted.
  static ClassDirectory* dir = [] {
    auto* d = new ClassDirectory();
    lumoRegisterBuiltinClasses(*d);
    return d;
  }();
  return *dir;
}

BOOL ClassDirectory::Add(ClassDesc* cd) {
  if (!cd) return FALSE;
  std::lock_guard<std::mutex> g(directoryLock());
  // Rejects the same descriptor and also any other descriptor with an equal super class and class
  // id pair.
  for (ClassDesc* c : classes)
    if (c == cd || (c->SuperClassID() == cd->SuperClassID() && c->ClassID() == cd->ClassID()))
      return FALSE;
  classes.push_back(cd);
  return TRUE;
}

void ClassDirectory::Remove(ClassDesc* cd) {
  std::lock_guard<std::mutex> g(directoryLock());
  classes.erase(std::remove(classes.begin(), classes.end(), cd), classes.end());
}

ClassDesc* ClassDirectory::Find(SClass_ID sclass, Class_ID cid) const {
  std::lock_guard<std::mutex> g(directoryLock());
  for (ClassDesc* c : classes)
    if (c->SuperClassID() == sclass && c->ClassID() == cid) return c;
  return nullptr;
}

std::vector<ClassDesc*> ClassDirectory::All() const {
  std::lock_guard<std::mutex> g(directoryLock());
  // The caller gets a copy taken under the lock, so it can walk the list while other threads add
  // or remove classes.
  return classes;
}

void* ClassDirectory::CreateInstance(SClass_ID sclass, Class_ID cid, BOOL loading) const {
  // Find releases the lock before Create runs, so a Create that uses the directory again does not
  // block on the non-recursive mutex.
  ClassDesc* cd = Find(sclass, cid);
  return cd ? cd->Create(loading) : nullptr;
}
