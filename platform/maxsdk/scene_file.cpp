// Scene files of the host SDK stand-in.
#include "platform/maxsdk/scene_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "base/file_replace.h"
#include "base/file_way.h"
#include "platform/maxsdk/bitmap_io.h"
#include "platform/maxsdk/classdesc.h"
#include "platform/maxsdk/iosave.h"
#include "platform/maxsdk/iparamb2.h"
#include "platform/maxsdk/texmap.h"

// The loader's wiring: validate() has shown that the file's references form no cycle, and
// the objects' own targets (the blocks they made) reference nothing of the file, so no wire
// can close one.
class SceneWiring {
 public:
  static void wire(ReferenceMaker* maker, int slot, ReferenceTarget* target) {
    maker->replaceReference(slot, target, TRUE, false);
  }
};

namespace {

// Chunk ids of the scene file.
constexpr USHORT CH_SCENE = 0x4C53;
constexpr USHORT CH_HEADER = 0x0001;
constexpr USHORT CH_OBJECTS = 0x0010;
constexpr USHORT CH_OBJECT = 0x0011;
constexpr USHORT CH_CLASS = 0x0012;
constexpr USHORT CH_REFS = 0x0013;
constexpr USHORT CH_PBLOCK = 0x0014;
constexpr USHORT CH_PARAM = 0x0015;
constexpr USHORT CH_DATA = 0x0016;
constexpr USHORT CH_NODE = 0x0017;
constexpr USHORT CH_NODE_TM = 0x0018;
constexpr USHORT CH_NODE_LOOKAT = 0x0019;  // the index of the node a look-at controller aims at
constexpr USHORT CH_ENVIRONMENT = 0x0020;  // the environment map's index (-1: none) and its use switch
constexpr USHORT CH_ELEMENTS = 0x001A;     // the scene's render elements: object indices
constexpr USHORT CH_NODE_GBUF = 0x001B;    // a node's G-buffer object id, when not 0

constexpr char MAGIC[8] = {'L', 'U', 'M', 'O', 'S', 'C', 'N', '1'};
constexpr uint32_t VERSION = 1;
constexpr uint32_t MAX_OBJECTS = 1u << 24;
// The deepest chain of links between objects that a file may hold (see Loader::checkDepth).
constexpr int32_t MAX_DEPTH = 1000;

// ---- little writers and readers ----
void w32(ISave& s, uint32_t v) {
  uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
  ULONG n;
  s.Write(b, 4, &n);
}
void wi32(ISave& s, int32_t v) { w32(s, uint32_t(v)); }
void wf(ISave& s, float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  w32(s, u);
}
void wp3(ISave& s, const Point3& p) {
  wf(s, p.x);
  wf(s, p.y);
  wf(s, p.z);
}
void wtm(ISave& s, const Matrix3& m) {
  for (int r = 0; r < 4; ++r) wp3(s, m.GetRow(r));
}
void wstr(ISave& s, const std::string& str) {
  w32(s, uint32_t(str.size()));
  ULONG n;
  s.Write(str.data(), ULONG(str.size()), &n);
}

bool r32(ILoad& l, uint32_t& v) {
  uint8_t b[4];
  ULONG n;
  if (l.Read(b, 4, &n) != IO_OK) return false;
  v = uint32_t(b[0]) | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) | (uint32_t(b[3]) << 24);
  return true;
}
bool ri32(ILoad& l, int32_t& v) {
  uint32_t u;
  if (!r32(l, u)) return false;
  v = int32_t(u);
  return true;
}
bool rf(ILoad& l, float& f) {
  uint32_t u;
  if (!r32(l, u)) return false;
  std::memcpy(&f, &u, 4);
  if (!std::isfinite(f)) f = 0.0f;  // damaged numbers load as 0
  return true;
}
bool rp3(ILoad& l, Point3& p) { return rf(l, p.x) && rf(l, p.y) && rf(l, p.z); }
bool rtm(ILoad& l, Matrix3& m) {
  for (int r = 0; r < 4; ++r) {
    Point3 p;
    if (!rp3(l, p)) return false;
    m.SetRow(r, p);
  }
  return true;
}
bool rstr(ILoad& l, std::string& s) {
  uint32_t n;
  if (!r32(l, n) || n > l.Remaining()) return false;
  s.resize(n);
  ULONG got;
  return n == 0 || l.Read(&s[0], n, &got) == IO_OK;
}

std::string classText(SClass_ID sc, Class_ID cid) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "super class 0x%X, class (0x%08X, 0x%08X)", unsigned(sc),
                unsigned(cid.PartA()), unsigned(cid.PartB()));
  return buf;
}

// A class of the file that the class directory does not list: the plug-ins given to the host
// fill it, and none of them provides the class. (A scene file names classes by their ids only,
// not the plug-in files they came from.)
std::string unknownClass(SClass_ID sc, Class_ID cid) {
  return "unknown class " + classText(sc, cid) + ": no plug-in given provides it";
}

// ---- saving ----

struct Saver {
  Interface* ip;
  std::vector<ReferenceTarget*> pool;
  std::map<ReferenceTarget*, int32_t> index;
  std::vector<INode*> nodes;

  int32_t add(ReferenceTarget* t) {
    auto it = index.find(t);
    if (it != index.end()) return it->second;
    int32_t i = int32_t(pool.size());
    pool.push_back(t);
    index[t] = i;
    return i;
  }
  int32_t indexOf(ReferenceTarget* t) const {
    if (!t) return -1;
    auto it = index.find(t);
    return it == index.end() ? -1 : it->second;
  }

  // Collects the nodes, then everything reachable from what is collected.
  void collect() {
    nodes = ip->AllNodes();
    for (INode* n : nodes) add(n);
    if (Texmap* env = ip->GetEnvironmentMap()) add(env);
    for (int i = 0; i < ip->NumRenderElements(); ++i) add(ip->GetRenderElement(i));
    for (size_t k = 0; k < pool.size(); ++k) {
      ReferenceTarget* t = pool[k];
      if (auto* pb = dynamic_cast<IParamBlock2*>(t)) {
        for (int i = 0; i < pb->NumParams(); ++i) {
          const ParamDef& d = pb->GetDesc()->GetParamDefByIndex(i);
          if (!d.IsRefType()) continue;
          ReferenceTarget* r = pb->GetReferenceTarget(d.id);
          if (r && !dynamic_cast<INode*>(r)) add(r);
        }
        continue;
      }
      int n = t->NumRefs();
      for (int i = 0; i < n; ++i) {
        ReferenceTarget* r = t->GetReference(i);
        // Nodes outside the scene are not saved; references to them load empty.
        if (r && !dynamic_cast<INode*>(r)) add(r);
      }
    }
  }

  void writeParam(ISave& s, IParamBlock2* pb, const ParamDef& d) {
    s.BeginChunk(CH_PARAM);
    uint8_t head[3] = {uint8_t(uint16_t(d.id)), uint8_t(uint16_t(d.id) >> 8), uint8_t(d.type)};
    ULONG n;
    s.Write(head, 3, &n);
    IParamBlock2::Value* v = pb->RawValue(d.id);
    if (d.IsIntType()) {
      wi32(s, v->i);
    } else if (d.IsFloatType()) {
      wf(s, v->f);
      w32(s, uint32_t(v->keys.size()));
      for (const auto& k : v->keys) {
        wi32(s, k.t);
        wf(s, k.v);
      }
    } else if (d.type == TYPE_POINT3 || d.type == TYPE_RGBA) {
      wp3(s, v->p);
    } else if (d.type == TYPE_STRING || d.type == TYPE_FILENAME) {
      wstr(s, v->s);
    } else if (d.IsRefType()) {
      wi32(s, indexOf(v->r));
    }
    s.EndChunk();
  }

  IOResult write(ISave& s, std::string* error) {
    collect();
    s.BeginChunk(CH_SCENE);
    s.BeginChunk(CH_HEADER);
    ULONG n;
    s.Write(MAGIC, sizeof MAGIC, &n);
    w32(s, VERSION);
    wi32(s, ip->GetTime());
    s.EndChunk();
    s.BeginChunk(CH_OBJECTS);
    for (ReferenceTarget* t : pool) {
      s.BeginChunk(CH_OBJECT);
      auto* pb = dynamic_cast<IParamBlock2*>(t);
      auto* node = dynamic_cast<INode*>(t);
      s.BeginChunk(CH_CLASS);
      w32(s, t->SuperClassID());
      w32(s, t->ClassID().PartA());
      w32(s, t->ClassID().PartB());
      if (pb) {
        ClassDesc2* cd = pb->GetDesc()->cd;
        w32(s, cd ? cd->SuperClassID() : 0);
        w32(s, cd ? cd->ClassID().PartA() : 0);
        w32(s, cd ? cd->ClassID().PartB() : 0);
        wi32(s, pb->ID());
      }
      s.EndChunk();
      if (pb) {
        s.BeginChunk(CH_PBLOCK);
        for (int i = 0; i < pb->NumParams(); ++i)
          writeParam(s, pb, pb->GetDesc()->GetParamDefByIndex(i));
        s.EndChunk();
      } else {
        s.BeginChunk(CH_REFS);
        int nr = t->NumRefs();
        w32(s, uint32_t(nr));
        for (int i = 0; i < nr; ++i) wi32(s, indexOf(t->GetReference(i)));
        s.EndChunk();
      }
      if (node) {
        s.BeginChunk(CH_NODE);
        wstr(s, node->GetName());
        wi32(s, node->GetParentNode() && !node->GetParentNode()->IsRootNode()
                    ? indexOf(node->GetParentNode())
                    : -1);
        w32(s, node->GetWireColor());
        w32(s, (node->Selected() ? 1u : 0u) | (node->IsFrozen() ? 2u : 0u) |
                   (node->IsTarget() ? 4u : 0u));
        s.EndChunk();
        if (node->GetGBufID() != 0) {
          s.BeginChunk(CH_NODE_GBUF);
          w32(s, uint32_t(node->GetGBufID()));
          s.EndChunk();
        }
        s.BeginChunk(CH_NODE_TM);
        wtm(s, node->ConstantLocalTM());
        wtm(s, node->GetObjOffsetTM());
        w32(s, uint32_t(node->TMKeys().size()));
        for (const auto& k : node->TMKeys()) {
          wi32(s, k.t);
          wtm(s, k.tm);
        }
        s.EndChunk();
        if (INode* target = node->GetTarget()) {
          s.BeginChunk(CH_NODE_LOOKAT);
          wi32(s, indexOf(target));
          s.EndChunk();
        }
      } else if (!pb) {
        s.BeginChunk(CH_DATA);
        if (t->Save(&s) != IO_OK) {
          if (error) *error = "saving the data of " + classText(t->SuperClassID(), t->ClassID()) + " failed";
          return IO_ERROR;
        }
        while (s.CurChunkDepth() > 4) s.EndChunk();  // chunks the object left open
        s.EndChunk();
      }
      s.EndChunk();
    }
    s.EndChunk();
    if (ip->NumRenderElements() > 0) {
      s.BeginChunk(CH_ELEMENTS);
      w32(s, uint32_t(ip->NumRenderElements()));
      for (int i = 0; i < ip->NumRenderElements(); ++i) wi32(s, indexOf(ip->GetRenderElement(i)));
      s.EndChunk();
    }
    s.BeginChunk(CH_ENVIRONMENT);
    wi32(s, indexOf(ip->GetEnvironmentMap()));
    w32(s, ip->GetUseEnvironmentMap() ? 1u : 0u);
    s.EndChunk();
    s.EndChunk();
    return IO_OK;
  }
};

// ---- loading ----

struct ParamRecord {
  ParamID id;
  uint8_t type;
  int32_t i = 0;
  float f = 0;
  std::vector<IParamBlock2::Key> keys;
  Point3 p;
  std::string s;
  int32_t ref = -1;
};

struct Entry {
  SClass_ID sc = 0;
  Class_ID cid;
  bool isBlock = false;
  SClass_ID ownerSc = 0;
  Class_ID ownerCid;
  int32_t blockId = 0;
  std::vector<int32_t> refs;
  std::vector<ParamRecord> params;
  bool isNode = false;
  std::string name;
  int32_t parent = -1;
  int32_t lookAt = -1;
  uint32_t wire = 0, flags = 0, gbufId = 0;
  Matrix3 local, offset;
  std::vector<INode::TMKey> tmKeys;
  size_t dataOffset = 0, dataSize = 0;
  bool hasData = false;
  // Made during loading.
  ClassDesc* cd = nullptr;
  ParamBlockDesc2* pbd = nullptr;
  ReferenceTarget* obj = nullptr;
};

bool fail(std::string* error, const std::string& msg) {
  if (error) *error = msg;
  return false;
}

struct Loader {
  const uint8_t* data;
  size_t size;
  std::vector<Entry> entries;
  std::string* error;
  std::vector<int32_t> elements;  // indices of the scene's render elements
  int32_t environment = -1;       // the environment map's entry
  bool useEnvironment = false;

  bool readClass(ILoad& l, Entry& e) {
    uint32_t sc, a, b;
    if (!r32(l, sc) || !r32(l, a) || !r32(l, b)) return fail(error, "damaged class record");
    e.sc = sc;
    e.cid = Class_ID(a, b);
    e.isNode = sc == BASENODE_CLASS_ID;
    e.isBlock = sc == PARAMETER_BLOCK2_CLASS_ID;
    if (e.isBlock) {
      uint32_t osc, oa, ob;
      if (!r32(l, osc) || !r32(l, oa) || !r32(l, ob) || !ri32(l, e.blockId))
        return fail(error, "damaged parameter-block class record");
      e.ownerSc = osc;
      e.ownerCid = Class_ID(oa, ob);
    }
    return true;
  }

  bool readParam(ILoad& l, Entry& e) {
    uint8_t head[3];
    ULONG n;
    if (l.Read(head, 3, &n) != IO_OK) return fail(error, "damaged parameter record");
    ParamRecord p;
    p.id = ParamID(uint16_t(head[0] | (head[1] << 8)));
    p.type = head[2];
    if (p.type > TYPE_TIMEVALUE) return true;  // a type this stand-in does not know: skipped
    ParamDef probe(p.id, "", ParamType2(p.type), 0, 0);
    bool ok = true;
    if (probe.IsIntType()) {
      ok = ri32(l, p.i);
    } else if (probe.IsFloatType()) {
      uint32_t nk;
      ok = rf(l, p.f) && r32(l, nk) && uint64_t(nk) * 8 <= l.Remaining();
      for (uint32_t k = 0; ok && k < nk; ++k) {
        IParamBlock2::Key key{};
        ok = ri32(l, key.t) && rf(l, key.v);
        p.keys.push_back(key);
      }
    } else if (p.type == TYPE_POINT3 || p.type == TYPE_RGBA) {
      ok = rp3(l, p.p);
    } else if (p.type == TYPE_STRING || p.type == TYPE_FILENAME) {
      ok = rstr(l, p.s);
    } else if (probe.IsRefType()) {
      ok = ri32(l, p.ref);
    } else {
      return true;  // a type this stand-in does not know: skipped
    }
    if (!ok) return fail(error, "damaged parameter record");
    e.params.push_back(std::move(p));
    return true;
  }

  bool readObject(ILoad& l) {
    Entry e;
    bool haveClass = false;
    IOResult res;
    while ((res = l.OpenChunk()) == IO_OK) {
      switch (l.CurChunkID()) {
        case CH_CLASS:
          if (!readClass(l, e)) return false;
          haveClass = true;
          break;
        case CH_REFS: {
          uint32_t n;
          if (!r32(l, n) || uint64_t(n) * 4 > l.Remaining()) return fail(error, "damaged reference list");
          e.refs.resize(n);
          for (auto& r : e.refs)
            if (!ri32(l, r)) return fail(error, "damaged reference list");
          break;
        }
        case CH_PBLOCK: {
          IOResult pr;
          while ((pr = l.OpenChunk()) == IO_OK) {
            if (l.CurChunkID() == CH_PARAM && !readParam(l, e)) return false;
            l.CloseChunk();
          }
          if (pr == IO_ERROR) return fail(error, "damaged parameter block");
          break;
        }
        case CH_NODE: {
          if (!rstr(l, e.name) || !ri32(l, e.parent) || !r32(l, e.wire) || !r32(l, e.flags))
            return fail(error, "damaged node record");
          break;
        }
        case CH_NODE_GBUF:
          if (!r32(l, e.gbufId)) return fail(error, "damaged node record");
          break;
        case CH_NODE_TM: {
          uint32_t nk;
          if (!rtm(l, e.local) || !rtm(l, e.offset) || !r32(l, nk) ||
              uint64_t(nk) * 52 > l.Remaining())
            return fail(error, "damaged node transform");
          for (uint32_t k = 0; k < nk; ++k) {
            INode::TMKey key{0, Matrix3()};
            if (!ri32(l, key.t) || !rtm(l, key.tm)) return fail(error, "damaged node transform");
            e.tmKeys.push_back(key);
          }
          break;
        }
        case CH_NODE_LOOKAT:
          if (!ri32(l, e.lookAt)) return fail(error, "damaged look-at record");
          break;
        case CH_DATA:
          // The payload is handed to the object's own Load once every object exists.
          e.hasData = true;
          e.dataOffset = l.CurPosition();
          e.dataSize = l.CurChunkLength();
          break;
        default:
          break;
      }
      l.CloseChunk();
    }
    if (res == IO_ERROR) return fail(error, "damaged object record");
    if (!haveClass) return fail(error, "an object record without its class");
    if (entries.size() >= MAX_OBJECTS) return fail(error, "too many objects");
    entries.push_back(std::move(e));
    return true;
  }

  bool parse() {
    ILoad l(data, size);
    if (l.OpenChunk() != IO_OK || l.CurChunkID() != CH_SCENE)
      return fail(error, "not a scene file");
    bool haveHeader = false;
    IOResult res;
    while ((res = l.OpenChunk()) == IO_OK) {
      if (l.CurChunkID() == CH_HEADER) {
        char magic[sizeof MAGIC];
        uint32_t version;
        ULONG n;
        if (l.Read(magic, sizeof magic, &n) != IO_OK ||
            std::memcmp(magic, MAGIC, sizeof MAGIC) != 0 || !r32(l, version))
          return fail(error, "not a scene file");
        if (version != VERSION) return fail(error, "unknown scene file version");
        haveHeader = true;
      } else if (l.CurChunkID() == CH_OBJECTS) {
        if (!haveHeader) return fail(error, "not a scene file");
        IOResult r;
        while ((r = l.OpenChunk()) == IO_OK) {
          if (l.CurChunkID() == CH_OBJECT && !readObject(l)) return false;
          l.CloseChunk();
        }
        if (r == IO_ERROR) return fail(error, "damaged object list");
      } else if (l.CurChunkID() == CH_ENVIRONMENT) {
        uint32_t use;
        if (!ri32(l, environment) || !r32(l, use)) return fail(error, "damaged environment record");
        useEnvironment = use != 0;
      } else if (l.CurChunkID() == CH_ELEMENTS) {
        uint32_t n;
        if (!r32(l, n) || uint64_t(n) * 4 > l.Remaining()) return fail(error, "damaged render-element list");
        elements.resize(n);
        for (auto& i : elements)
          if (!ri32(l, i)) return fail(error, "damaged render-element list");
      }
      l.CloseChunk();
    }
    if (res == IO_ERROR) return fail(error, "damaged scene file");
    if (!haveHeader) return fail(error, "not a scene file");
    l.CloseChunk();
    return true;
  }

  // Indices, classes, and the absence of reference cycles, before anything is created.
  bool validate() {
    int32_t n = int32_t(entries.size());
    auto inRange = [&](int32_t i) { return i >= -1 && i < n; };
    std::vector<bool> isElement(entries.size(), false);
    for (int32_t i : elements) {
      if (i < 0 || i >= n || entries[size_t(i)].sc != RENDER_ELEMENT_CLASS_ID || isElement[size_t(i)])
        return fail(error, "a render element of the scene is not one");
      isElement[size_t(i)] = true;
    }
    for (Entry& e : entries) {
      if (e.isNode) {
        if (!inRange(e.parent) || (e.parent >= 0 && !entries[size_t(e.parent)].isNode))
          return fail(error, "a node's parent is not a node");
        if (!inRange(e.lookAt) || (e.lookAt >= 0 && !entries[size_t(e.lookAt)].isNode))
          return fail(error, "a node's look-at target is not a node");
        // A node keeps one reference, its object (erase rather than resize: GCC 12 at -O3 warns
        // of a bounds fault in the resize it cannot rule out).
        if (e.refs.size() > 1) e.refs.erase(e.refs.begin() + 1, e.refs.end());
        if (!e.refs.empty() && e.refs[0] >= 0 &&
            (!inRange(e.refs[0]) || entries[size_t(e.refs[0])].isNode ||
             entries[size_t(e.refs[0])].isBlock))
          return fail(error, "a node's object is not an object");
      } else if (e.isBlock) {
        ClassDesc* owner = ClassDirectory::Get().Find(e.ownerSc, e.ownerCid);
        if (!owner) return fail(error, unknownClass(e.ownerSc, e.ownerCid));
        e.pbd = owner->GetParamBlockDescByID(BlockID(e.blockId));
        if (!e.pbd || e.blockId != BlockID(e.blockId))
          return fail(error, "unknown parameter block of " + classText(e.ownerSc, e.ownerCid));
        for (ParamRecord& p : e.params) {
          const ParamDef* d = e.pbd->GetParamDef(p.id);
          if (!d || !d->IsRefType() || p.type != d->type) continue;  // not used by wire()
          if (!inRange(p.ref)) return fail(error, "a parameter refers to a missing object");
          if (p.ref >= 0) {
            const Entry& t = entries[size_t(p.ref)];
            if ((d->type == TYPE_INODE) != t.isNode || t.isBlock ||
                (d->type == TYPE_TEXMAP && t.sc != TEXMAP_CLASS_ID))
              return fail(error, "a parameter refers to an object of the wrong kind");
          }
        }
      } else {
        e.cd = ClassDirectory::Get().Find(e.sc, e.cid);
        if (!e.cd) return fail(error, unknownClass(e.sc, e.cid));
      }
      for (int32_t r : e.refs)
        if (!inRange(r)) return fail(error, "a reference to a missing object");
    }
    if (environment < -1 || environment >= n ||
        (environment >= 0 && (entries[size_t(environment)].isNode || entries[size_t(environment)].isBlock ||
                              entries[size_t(environment)].sc != TEXMAP_CLASS_ID)))
      return fail(error, "the environment map is not a texture map of the file");
    // Parent chains end. Only nodes have parents (their indices are checked above); a node
    // record on another object is not used. Each chain is walked up to a node already known
    // to end (1: on the chain being walked, 2: ends).
    {
      std::vector<uint8_t> state(size_t(n), 0);
      for (int32_t k = 0; k < n; ++k) {
        if (!entries[size_t(k)].isNode || state[size_t(k)]) continue;
        int32_t p = k;
        while (p >= 0 && state[size_t(p)] == 0) {
          state[size_t(p)] = 1;
          p = entries[size_t(p)].parent;
        }
        if (p >= 0 && state[size_t(p)] == 1) return fail(error, "the node hierarchy has a cycle");
        for (int32_t q = k; q != p; q = entries[size_t(q)].parent) state[size_t(q)] = 2;
      }
    }
    // Reference cycles (a depth-first search with colours).
    std::vector<uint8_t> colour(size_t(n), 0);
    auto targets = [&](int32_t k) {
      std::vector<int32_t> out;
      const Entry& e = entries[size_t(k)];
      for (int32_t r : e.refs)
        if (r >= 0) out.push_back(r);
      for (const ParamRecord& p : e.params)
        if (p.ref >= 0 && p.ref < n && ParamDef(0, "", ParamType2(p.type), 0, 0).IsRefType())
          out.push_back(p.ref);
      return out;
    };
    for (int32_t s = 0; s < n; ++s) {
      if (colour[size_t(s)]) continue;
      std::vector<std::pair<int32_t, std::vector<int32_t>>> st;
      st.push_back({s, targets(s)});
      colour[size_t(s)] = 1;
      while (!st.empty()) {
        auto& top = st.back();
        if (top.second.empty()) {
          colour[size_t(top.first)] = 2;
          st.pop_back();
          continue;
        }
        int32_t t = top.second.back();
        top.second.pop_back();
        if (colour[size_t(t)] == 1) return fail(error, "the references form a cycle");
        if (colour[size_t(t)] == 0) {
          colour[size_t(t)] = 1;
          st.push_back({t, targets(t)});
        }
      }
    }
    return checkDepth();
  }

  // The host walks the links between objects by recursion: changes travel up the references,
  // deletions down them, a node's transform asks its parent and its look-at target. A file
  // whose links nest deeper than MAX_DEPTH objects is refused before anything is made. The
  // depth is the longest chain of references, parameter references, parents and look-at
  // targets, counted in objects; look-at targets may form loops (the controllers cut them),
  // whose objects count once each. Linear: the strongly connected parts (Tarjan's algorithm,
  // without recursion) come out deepest first, so each part's depth follows from those below.
  bool checkDepth() {
    const int32_t n = int32_t(entries.size());
    std::vector<size_t> first(size_t(n) + 1, 0);
    std::vector<int32_t> links;
    for (int32_t k = 0; k < n; ++k) {
      const Entry& e = entries[size_t(k)];
      first[size_t(k)] = links.size();
      for (int32_t r : e.refs)
        if (r >= 0) links.push_back(r);
      for (const ParamRecord& p : e.params)
        if (p.ref >= 0 && p.ref < n && ParamDef(0, "", ParamType2(p.type), 0, 0).IsRefType())
          links.push_back(p.ref);
      if (e.isNode && e.parent >= 0) links.push_back(e.parent);
      if (e.isNode && e.lookAt >= 0) links.push_back(e.lookAt);
    }
    first[size_t(n)] = links.size();

    std::vector<int32_t> order(size_t(n), -1), low(size_t(n), 0), part(size_t(n), -1);
    std::vector<int32_t> depth;  // of each part, in objects
    std::vector<int32_t> open;   // objects whose part is not complete yet
    std::vector<std::pair<int32_t, size_t>> walk;  // the path: object, next link to follow
    int32_t counter = 0;
    for (int32_t s = 0; s < n; ++s) {
      if (order[size_t(s)] >= 0) continue;
      walk.push_back({s, first[size_t(s)]});
      order[size_t(s)] = low[size_t(s)] = counter++;
      open.push_back(s);
      while (!walk.empty()) {
        const int32_t v = walk.back().first;
        size_t& at = walk.back().second;
        if (at < first[size_t(v) + 1]) {
          const int32_t w = links[at++];
          if (order[size_t(w)] < 0) {
            order[size_t(w)] = low[size_t(w)] = counter++;
            open.push_back(w);
            walk.push_back({w, first[size_t(w)]});
          } else if (part[size_t(w)] < 0) {
            low[size_t(v)] = std::min(low[size_t(v)], order[size_t(w)]);
          }
          continue;
        }
        walk.pop_back();
        if (!walk.empty()) {
          const int32_t u = walk.back().first;
          low[size_t(u)] = std::min(low[size_t(u)], low[size_t(v)]);
        }
        if (low[size_t(v)] != order[size_t(v)]) continue;
        // v roots a part: its objects are on top of the open list.
        const int32_t id = int32_t(depth.size());
        size_t from = open.size();
        do {
          --from;
          part[size_t(open[from])] = id;
        } while (open[from] != v);
        int64_t below = 0;
        for (size_t i = from; i < open.size(); ++i) {
          const int32_t m = open[i];
          for (size_t l = first[size_t(m)]; l < first[size_t(m) + 1]; ++l)
            if (part[size_t(links[l])] != id) below = std::max<int64_t>(below, depth[size_t(part[size_t(links[l])])]);
        }
        const int64_t d = below + int64_t(open.size() - from);
        if (d > MAX_DEPTH)
          return fail(error, "the objects are linked deeper than " + std::to_string(MAX_DEPTH) +
                                 " levels (references, parents and look-at targets)");
        depth.push_back(int32_t(d));
        open.resize(from);
      }
    }
    return true;
  }

  void destroyAll() {
    // Nothing references anything yet: every object goes on its own.
    for (Entry& e : entries) {
      if (!e.obj) continue;
      if (e.isNode)
        delete e.obj;
      else
        e.obj->DeleteThis();
      e.obj = nullptr;
    }
  }

  // The post-load callbacks each object registered in its Load, with the object's entry.
  struct Callback {
    size_t entry;
    PostLoadCallback* cb;
  };

  bool create(std::vector<Callback>& callbacks) {
    for (Entry& e : entries) {
      if (e.isNode) {
        e.obj = new INode();
      } else if (e.isBlock) {
        e.obj = new IParamBlock2(e.pbd, nullptr);
      } else {
        auto* a = static_cast<Animatable*>(e.cd->Create(TRUE));
        e.obj = a ? dynamic_cast<ReferenceTarget*>(a) : nullptr;
        if (!e.obj) {
          if (a) a->DeleteThis();
          destroyAll();
          return fail(error, "the class " + classText(e.sc, e.cid) + " made no object");
        }
      }
    }
    if (environment >= 0 && !dynamic_cast<Texmap*>(entries[size_t(environment)].obj)) {
      destroyAll();
      return fail(error, "the environment map is not a texture map");
    }
    for (Entry& e : entries) {
      if (e.isNode && !e.refs.empty() && e.refs[0] >= 0 &&
          !dynamic_cast<Object*>(entries[size_t(e.refs[0])].obj)) {
        destroyAll();
        return fail(error, "a node's object is not an object");
      }
    }
    // Map and node parameters take what their type says, as IParamBlock2::SetValue does: the
    // plug-ins cast what GetTexmap and GetINode answer.
    for (Entry& e : entries) {
      if (!e.isBlock) continue;
      for (const ParamRecord& p : e.params) {
        const ParamDef* d = e.pbd->GetParamDef(p.id);
        if (!d || !d->IsRefType() || p.type != d->type || p.ref < 0) continue;
        ReferenceTarget* t = entries[size_t(p.ref)].obj;
        if (d->type == TYPE_TEXMAP ? !dynamic_cast<Texmap*>(t) : !dynamic_cast<INode*>(t)) {
          destroyAll();
          return fail(error, "a parameter refers to an object of the wrong kind");
        }
      }
    }
    // A slot that the new object filled itself (its parameter blocks, say) takes only a target
    // of the same kind from the file: plug-ins cast what they get in such slots.
    for (Entry& e : entries) {
      if (e.isNode || e.isBlock) continue;
      int n = e.obj->NumRefs();
      for (size_t i = 0; i < e.refs.size() && int(i) < n; ++i) {
        ReferenceTarget* mine = e.obj->GetReference(int(i));
        if (!mine || e.refs[i] < 0) continue;
        ReferenceTarget* theirs = entries[size_t(e.refs[i])].obj;
        bool same = mine->SuperClassID() == theirs->SuperClassID();
        auto* pbMine = dynamic_cast<IParamBlock2*>(mine);
        auto* pbTheirs = dynamic_cast<IParamBlock2*>(theirs);
        if (pbMine && (!pbTheirs || pbMine->GetDesc() != pbTheirs->GetDesc())) same = false;
        if (!same) {
          destroyAll();
          return fail(error, "a reference of " + classText(e.sc, e.cid) + " has the wrong kind of target");
        }
      }
    }
    // The objects' own data, before references are made.
    for (size_t i = 0; i < entries.size(); ++i) {
      Entry& e = entries[i];
      if (!e.hasData) continue;
      ILoad sub(data + e.dataOffset, e.dataSize);
      IOResult r = e.obj->Load(&sub);
      for (PostLoadCallback* cb : sub.TakePostLoadCallbacks()) callbacks.push_back(Callback{i, cb});
      if (r != IO_OK) {
        destroyAll();
        return fail(error, "loading the data of " + classText(e.sc, e.cid) + " failed");
      }
    }
    return true;
  }

  static float clampF(const ParamDef& d, float v) {
    if (!d.hasRange) return v;
    return float(std::min(std::max(double(v), d.rangeLo), d.rangeHi));
  }

  void wire() {
    for (Entry& e : entries) {
      if (e.isBlock) {
        auto* pb = static_cast<IParamBlock2*>(e.obj);
        for (const ParamRecord& p : e.params) {
          int idx = e.pbd->IDtoIndex(p.id);
          if (idx < 0) continue;  // a parameter this version no longer has
          const ParamDef& d = e.pbd->GetParamDefByIndex(idx);
          if (d.type != p.type) continue;  // changed type: keeps its default
          IParamBlock2::Value* v = pb->RawValue(p.id);
          if (d.IsIntType()) {
            int i = p.i;
            if (d.type == TYPE_BOOL) i = i != 0;
            if (d.hasRange) i = int(std::min(std::max(double(i), d.rangeLo), d.rangeHi));
            v->i = i;
          } else if (d.IsFloatType()) {
            v->f = clampF(d, p.f);
            v->keys.clear();
            for (const auto& k : p.keys) v->keys.push_back({k.t, clampF(d, k.v)});
            std::stable_sort(v->keys.begin(), v->keys.end(),
                             [](const auto& a, const auto& b) { return a.t < b.t; });
            v->keys.erase(std::unique(v->keys.begin(), v->keys.end(),
                                      [](const auto& a, const auto& b) { return a.t == b.t; }),
                          v->keys.end());
          } else if (d.type == TYPE_POINT3 || d.type == TYPE_RGBA) {
            v->p = p.p;
          } else if (d.type == TYPE_STRING || d.type == TYPE_FILENAME) {
            v->s = p.s;
          } else if (d.IsRefType() && p.ref >= 0) {
            ReferenceTarget* t = entries[size_t(p.ref)].obj;
            if (d.flags & P_NO_REF)
              v->r = t;
            else
              SceneWiring::wire(pb, idx, t);
          }
        }
        continue;
      }
      int n = e.obj->NumRefs();
      for (size_t i = 0; i < e.refs.size() && int(i) < n; ++i) {
        ReferenceTarget* t = e.refs[i] >= 0 ? entries[size_t(e.refs[i])].obj : nullptr;
        // Slots the file leaves empty keep what the new object made itself.
        if (t) SceneWiring::wire(e.obj, int(i), t);
      }
    }
  }
};

// Whether deleting the orphans (objects nothing references, deleted with DeleteMe) also deletes
// m: a target goes with them when every maker that references it goes and it is deleted when
// left without dependents. Nodes and makers that are no targets (the scene's own references)
// stay. fate remembers the answers: 1 goes, 2 stays, 0 while being decided.
bool goesWithOrphans(ReferenceMaker* m, const std::unordered_set<ReferenceMaker*>& orphans,
                     std::unordered_map<ReferenceMaker*, uint8_t>& fate) {
  std::vector<ReferenceMaker*> stack{m};
  while (!stack.empty()) {
    ReferenceMaker* top = stack.back();
    auto known = fate.find(top);
    if (known != fate.end() && known->second != 0) {
      stack.pop_back();
      continue;
    }
    auto* t = dynamic_cast<ReferenceTarget*>(top);
    uint8_t answer = 0;
    if (orphans.count(top))
      answer = 1;
    else if (!t || dynamic_cast<INode*>(top) || !t->AutoDelete() || !t->HasDependents())
      answer = 2;
    if (answer == 0 && known == fate.end()) {
      // First visit: decide the dependents first.
      fate[top] = 0;
      for (ReferenceMaker* d : t->GetDependents()) {
        auto f = fate.find(d);
        if (f == fate.end())
          stack.push_back(d);
        else if (f->second == 0 && d != top)
          fate[d] = 2;  // a loop of dependents (references never make one): kept
      }
      continue;
    }
    if (answer == 0) {
      answer = 1;
      for (ReferenceMaker* d : t->GetDependents()) {
        auto f = fate.find(d);
        if (f == fate.end() || f->second != 1) answer = 2;
      }
    }
    fate[top] = answer;
    stack.pop_back();
  }
  return fate[m] == 1;
}

}  // namespace

IOResult SaveSceneToBuffer(Interface* ip, std::vector<uint8_t>& out, std::string* error) {
  if (!ip) {
    if (error) *error = "no scene";
    return IO_ERROR;
  }
  ISave s;
  Saver saver{ip, {}, {}, {}};
  if (saver.write(s, error) != IO_OK) return IO_ERROR;
  out = s.Bytes();
  return IO_OK;
}

std::vector<std::string> SceneFileNames(Interface* ip) {
  std::vector<std::string> names;
  if (!ip) return names;
  Saver saver{ip, {}, {}, {}};
  saver.collect();
  for (ReferenceTarget* t : saver.pool) {
    auto* pb = dynamic_cast<IParamBlock2*>(t);
    if (!pb || !pb->GetDesc()) continue;
    for (int i = 0; i < pb->NumParams(); ++i) {
      const ParamDef& d = pb->GetDesc()->GetParamDefByIndex(i);
      if (d.type != TYPE_FILENAME) continue;
      const std::string& name = pb->RawValue(d.id)->s;
      if (name.empty()) continue;
      // The scene reads the first file the host's search finds, and which one that is depends on
      // what lies where: every place the search looks may be the file the scene reads.
      for (const std::string& file : lumoSceneFilePlaces(name, ip->GetCurFilePath(), ip->GetCurFileTarget()))
        if (std::find(names.begin(), names.end(), file) == names.end()) names.push_back(file);
    }
  }
  return names;
}

IOResult SaveScene(Interface* ip, const char* path, std::string* error) {
  std::vector<uint8_t> bytes;
  if (SaveSceneToBuffer(ip, bytes, error) != IO_OK) return IO_ERROR;
  if (!path) {
    if (error) *error = "no file name";
    return IO_ERROR;
  }
  // A file of its own beside the target, which replaces it only once whole.
  FileReplacer file;
  int st = file.begin(path);
  if (st == 0) st = file.write(bytes.data(), bytes.size());
  if (st == 0) st = file.commit();
  if (st != 0) {
    if (error) *error = std::string("cannot write ") + path + ": " + file.why(st);
    return IO_ERROR;
  }
  return IO_OK;
}

namespace {

// Loads the scene in the bytes, which come from the file sceneFile (empty for none), a link to
// sceneTarget where that is not empty: the scene's objects look for the files they name beside
// them from their post-load callbacks on.
IOResult loadScene(Interface* ip, const uint8_t* data, size_t size, const std::string& sceneFile,
                   const std::string& sceneTarget, std::string* error) {
  if (!ip) {
    if (error) *error = "no scene";
    return IO_ERROR;
  }
  Loader loader{data, size, {}, error, {}};
  if (!loader.parse() || !loader.validate()) return IO_ERROR;
  std::vector<Loader::Callback> callbacks;
  if (!loader.create(callbacks)) return IO_ERROR;
  // From here on nothing fails: the old scene goes, the new one comes in.
  ip->ResetScene();
  ip->SetCurFilePath(sceneFile, sceneTarget);
  loader.wire();
  // The environment map and the render elements first: the scene references them, so that
  // nothing deleted below takes them along.
  Texmap* env = loader.environment >= 0 ? static_cast<Texmap*>(loader.entries[size_t(loader.environment)].obj) : nullptr;
  ip->SetEnvironmentMap(env);
  for (int32_t i : loader.elements) ip->AddRenderElement(loader.entries[size_t(i)].obj);
  // Objects that nothing in the scene reaches (a file that lists more than its nodes use) are
  // deleted; their own targets go with them. Nothing references these orphans, so deleting one
  // never reaches another. What goes is worked out first: the post-load callbacks of those
  // objects are dropped.
  std::vector<ReferenceTarget*> orphans;
  std::unordered_set<ReferenceMaker*> orphanSet;
  for (Entry& e : loader.entries) {
    if (!e.isNode && e.obj->NumDependents() == 0) {
      orphans.push_back(e.obj);
      orphanSet.insert(e.obj);
    }
  }
  std::unordered_map<ReferenceMaker*, uint8_t> fate;
  std::vector<PostLoadCallback*> kept;
  for (const Loader::Callback& c : callbacks)
    if (!goesWithOrphans(loader.entries[c.entry].obj, orphanSet, fate)) kept.push_back(c.cb);
  for (ReferenceTarget* o : orphans) o->DeleteMe();
  INode* root = ip->GetRootNode();
  std::vector<INode*> selected;
  for (Entry& e : loader.entries) {
    if (!e.isNode) continue;
    auto* node = static_cast<INode*>(e.obj);
    node->SetName(e.name.c_str());
    INode* parent = e.parent >= 0 ? static_cast<INode*>(loader.entries[size_t(e.parent)].obj) : root;
    parent->AttachChild(node, 0);
    node->SetLocalTM(0, e.local);  // not animating: the constant transform
    std::sort(e.tmKeys.begin(), e.tmKeys.end(),
              [](const INode::TMKey& a, const INode::TMKey& b) { return a.t < b.t; });
    e.tmKeys.erase(std::unique(e.tmKeys.begin(), e.tmKeys.end(),
                               [](const INode::TMKey& a, const INode::TMKey& b) { return a.t == b.t; }),
                   e.tmKeys.end());
    node->SetTMKeys(e.tmKeys);
    node->SetObjOffsetTM(e.offset);
    node->SetWireColor(e.wire);
    node->SetGBufID(e.gbufId);
    node->Freeze((e.flags & 2u) != 0);
    node->SetIsTarget((e.flags & 4u) != 0);
    if (e.flags & 1u) selected.push_back(node);
  }
  // Look-at controllers once every node is in place (BindToTarget refuses a node aimed at
  // itself).
  for (Entry& e : loader.entries)
    if (e.isNode && e.lookAt >= 0)
      ip->BindToTarget(static_cast<INode*>(e.obj), static_cast<INode*>(loader.entries[size_t(e.lookAt)].obj));
  for (INode* n : selected) ip->SelectNode(n, 0);
  ip->SetUseEnvironmentMap(env && loader.useEnvironment);
  ILoad post(data, size);
  for (PostLoadCallback* cb : kept) post.RegisterPostLoadCallback(cb);
  post.RunPostLoadCallbacks();
  return IO_OK;
}

}  // namespace

bool ReadSceneFile(const char* path, SceneFileData* file, std::string* why) {
  *file = SceneFileData();
  // The name up to its last part, a link there kept as it is: the folder the scene is named in.
  FileWay named;
  if (!path || !named.walk(path, FileUse::kRead, FileWay::kKeepLink)) {
    if (why) *why = path ? named.why() : "no file name";
    return false;
  }
  // From that folder, the last part followed to the file itself, and opened through that walk.
  FileWay way;
  int fd = way.walk(named.folder(), named.leaf(), FileUse::kRead) ? way.openToRead() : -1;
  struct stat st;
  std::string text;
  if (fd >= 0 && (fstat(fd, &st) != 0 || !readFdToEnd(fd, &text))) {
    const int err = errno;
    ::close(fd);
    fd = -1;
    if (why) *why = std::strerror(err);
    return false;
  }
  if (fd < 0) {
    file->missing = way.problem() == kFileMissing;
    if (why) *why = way.why();
    return false;
  }
  ::close(fd);
  file->bytes.assign(text.begin(), text.end());
  file->path = realPathOf(named.folder(), named.leaf(), named.path());
  if (named.exists() && S_ISLNK(named.entry().st_mode)) file->target = realPathOf(way.folder(), way.leaf(), way.path());
  file->device = st.st_dev;
  file->inode = st.st_ino;
  return true;
}

IOResult LoadSceneFromBuffer(Interface* ip, const uint8_t* data, size_t size, std::string* error) {
  return loadScene(ip, data, size, std::string(), std::string(), error);
}

IOResult LoadScene(Interface* ip, const SceneFileData& file, std::string* error) {
  return loadScene(ip, file.bytes.data(), file.bytes.size(), file.path, file.target, error);
}

IOResult LoadScene(Interface* ip, const char* path, std::string* error) {
  if (!path) {
    if (error) *error = "no file name";
    return IO_ERROR;
  }
  SceneFileData file;
  std::string why;
  if (!ReadSceneFile(path, &file, &why)) {
    if (error) *error = std::string("cannot open ") + path + ": " + why;
    return IO_ERROR;
  }
  return LoadScene(ip, file, error);
}
