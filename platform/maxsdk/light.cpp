// Lights of the host SDK stand-in.
#include "platform/maxsdk/light.h"

#include <atomic>
#include <cmath>
#include <cstdint>

#include "platform/maxsdk/inode.h"

namespace {
// Metres per scene unit, shared by every caller through an atomic so reads and writes from
// different threads do not tear; it starts at 1.
std::atomic<float> masterScale{1.0f};

// Reads a 4-byte count and that many zero-terminated names; *names is replaced only when every
// read succeeds, so a failed read leaves the caller's list as it was.
IOResult readNames(ILoad* iload, std::vector<std::string>* names) {
  int32_t count = 0;
  ULONG got = 0;
  IOResult r = iload->Read(&count, sizeof(count), &got);
  if (r != IO_OK) return r;
  // Every name takes at least its terminator: a count beyond the chunk is damage.
  if (count < 0 || size_t(count) > iload->Remaining()) return IO_ERROR;
  std::vector<std::string> read;
  for (int32_t k = 0; k < count; ++k) {
    std::string s;
    r = iload->ReadCString(s);
    if (r != IO_OK) return r;
    read.push_back(std::move(s));
  }
  *names = std::move(read);
  return IO_OK;
}
}  // namespace

float GetMasterScale() { return masterScale.load(); }
void SetMasterScale(float metresPerUnit) { masterScale.store(metresPerUnit); }

void ExclList::Append(INode* node) {
  if (node) AppendName(node->GetName());
}

void ExclList::AppendName(const std::string& name) {
  // The linear scan keeps names unique: a name already held is ignored.
  for (const std::string& n : names_)
    if (n == name) return;
  names_.push_back(name);
}

int ExclList::FindNode(INode* node) const {
  if (!node) return -1;
  for (size_t i = 0; i < names_.size(); ++i)
    if (names_[i] == node->GetName()) return int(i);
  return -1;
}

bool ExclList::Affects(INode* node, bool shadowCasting) const {
  // A list whose flag for this use is off leaves every node affected. Otherwise, for example, with
  // NT_INCLUDE set only listed nodes are affected; without it, listed nodes are left out.
  if (!TestFlag(shadowCasting ? NT_AFFECT_SHADOWCAST : NT_AFFECT_ILLUM)) return true;
  const bool listed = FindNode(node) >= 0;
  return TestFlag(NT_INCLUDE) ? listed : !listed;
}

IOResult ExclList::Save(ISave* isave) const {
  ULONG written = 0;
  const int32_t flags = flags_;
  IOResult r = isave->Write(&flags, sizeof(flags), &written);
  const int32_t count = int32_t(names_.size());
  if (r == IO_OK) r = isave->Write(&count, sizeof(count), &written);
  // After the first failed write nothing more is written, and that failure is returned.
  for (const std::string& n : names_) {
    if (r != IO_OK) break;
    r = isave->WriteCString(n.c_str());
  }
  return r;
}

IOResult ExclList::Load(ILoad* iload) {
  int32_t flags = 0;
  ULONG got = 0;
  IOResult r = iload->Read(&flags, sizeof(flags), &got);
  if (r != IO_OK) return r;
  std::vector<std::string> names;
  r = readNames(iload, &names);
  if (r != IO_OK) return r;
  // The flags and names are committed together, only after both reads succeed.
  flags_ = flags;
  names_ = std::move(names);
  return IO_OK;
}

IOResult ExclList::LoadNameTable(ILoad* iload) {
  std::vector<std::string> names;
  IOResult r = readNames(iload, &names);
  if (r != IO_OK) return r;
  // flags_ stays as it was: this older form holds no flags.
  names_ = std::move(names);
  return IO_OK;
}

ToneOperator::~ToneOperator() = default;
LightObject::~LightObject() = default;
GenLight::~GenLight() = default;

ObjLightDesc::ObjLightDesc(INode* n) : inode(n) {}
ObjLightDesc::~ObjLightDesc() = default;

int ObjLightDesc::Update(TimeValue t, const RendContext&, RenderGlobalContext*, BOOL, BOOL) {
  // Without a node nothing is updated, yet 1 is still returned.
  if (!inode) return 1;
  lightToWorld = inode->GetObjectTM(t);
  worldToLight = Inverse(lightToWorld);
  lightPos = lightToWorld.GetTrans();
  ObjectState os = inode->EvalWorldState(t);
  // For a non-light object, ls keeps its earlier state.
  if (os.obj && os.obj->SuperClassID() == LIGHT_CLASS_ID) {
    Interval valid = FOREVER;
    static_cast<LightObject*>(os.obj)->EvalLightState(t, valid, &ls);
  }
  return 1;
}
