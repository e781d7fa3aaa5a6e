// Tests' editor of scene files: the chunks of a saved scene as a tree, with the few edits the
// tests make to build damaged or hostile scenes (an object's references, a parameter's value,
// the environment record, objects added to the list). Header only: the SDK's and lumohost's
// tests both use it.
#pragma once

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace scene_edit {

// Chunk ids of the scene file.
constexpr uint16_t kScene = 0x4C53, kObjects = 0x0010, kObject = 0x0011, kClass = 0x0012,
                   kRefs = 0x0013, kBlock = 0x0014, kParam = 0x0015, kData = 0x0016,
                   kNode = 0x0017, kNodeTM = 0x0018, kNodeLookAt = 0x0019, kEnvironment = 0x0020,
                   kElements = 0x001A;

inline uint32_t get32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
inline void append32(std::vector<uint8_t>& b, uint32_t v) {
  b.resize(b.size() + 4);
  put32(&b[b.size() - 4], v);
}

struct Chunk {
  uint16_t id = 0;
  bool container = false;
  std::vector<uint8_t> data;  // the payload of a data chunk
  std::vector<Chunk> kids;    // the chunks of a container

  Chunk* find(uint16_t want) {
    for (Chunk& k : kids)
      if (k.id == want) return &k;
    return nullptr;
  }
  Chunk& get(uint16_t want) {
    if (Chunk* c = find(want)) return *c;
    throw std::runtime_error("no chunk " + std::to_string(want));
  }
};

inline std::vector<Chunk> parseChunks(const uint8_t* p, size_t n) {
  std::vector<Chunk> out;
  size_t at = 0;
  while (at < n) {
    if (n - at < 6) throw std::runtime_error("cut chunk header");
    Chunk c;
    c.id = uint16_t(p[at] | (p[at + 1] << 8));
    uint32_t raw = get32(p + at + 2);
    c.container = (raw & 0x80000000u) != 0;
    size_t len = raw & 0x7FFFFFFFu;
    if (len < 6 || len > n - at) throw std::runtime_error("bad chunk length");
    if (c.container)
      c.kids = parseChunks(p + at + 6, len - 6);
    else
      c.data.assign(p + at + 6, p + at + len);
    out.push_back(std::move(c));
    at += len;
  }
  return out;
}

inline void writeChunk(const Chunk& c, std::vector<uint8_t>& out) {
  size_t at = out.size();
  out.resize(at + 6);
  out[at] = uint8_t(c.id);
  out[at + 1] = uint8_t(c.id >> 8);
  if (c.container)
    for (const Chunk& k : c.kids) writeChunk(k, out);
  else
    out.insert(out.end(), c.data.begin(), c.data.end());
  put32(&out[at + 2], uint32_t(out.size() - at) | (c.container ? 0x80000000u : 0u));
}

// A saved scene, open for editing.
class Scene {
 public:
  explicit Scene(const std::vector<uint8_t>& bytes) {
    std::vector<Chunk> top = parseChunks(bytes.data(), bytes.size());
    if (top.size() != 1 || top[0].id != kScene) throw std::runtime_error("not a scene");
    root = std::move(top[0]);
  }
  std::vector<uint8_t> bytes() const {
    std::vector<uint8_t> out;
    writeChunk(root, out);
    return out;
  }

  std::vector<Chunk>& objects() { return root.get(kObjects).kids; }
  Chunk& object(size_t i) { return objects().at(i); }
  size_t count() { return objects().size(); }

  // The class record: super class, class id (and for a block its owner's class and block id).
  uint32_t classWord(size_t i, size_t word) { return get32(&object(i).get(kClass).data.at(4 * word)); }
  bool isClass(size_t i, uint32_t superClass, uint32_t a, uint32_t b) {
    return classWord(i, 0) == superClass && classWord(i, 1) == a && classWord(i, 2) == b;
  }
  // The first object of a class (for blocks: the first block of an owner class); -1 when none.
  int find(uint32_t superClass, uint32_t a, uint32_t b) {
    for (size_t i = 0; i < count(); ++i)
      if (isClass(i, superClass, a, b)) return int(i);
    return -1;
  }
  int findBlock(uint32_t ownerSuperClass, uint32_t a, uint32_t b, int32_t blockId = -1) {
    for (size_t i = 0; i < count(); ++i)
      if (classWord(i, 0) == 0x82 && classWord(i, 3) == ownerSuperClass && classWord(i, 4) == a &&
          classWord(i, 5) == b && (blockId < 0 || int32_t(classWord(i, 6)) == blockId))
        return int(i);
    return -1;
  }
  int findNode(const std::string& name) {
    for (size_t i = 0; i < count(); ++i) {
      Chunk* n = object(i).find(kNode);
      if (!n) continue;
      uint32_t len = get32(n->data.data());
      if (std::string(n->data.begin() + 4, n->data.begin() + 4 + len) == name) return int(i);
    }
    return -1;
  }

  // Reference slot k of object i.
  int32_t ref(size_t i, size_t k) { return int32_t(get32(&object(i).get(kRefs).data.at(4 + 4 * k))); }
  void setRef(size_t i, size_t k, int32_t v) { put32(&object(i).get(kRefs).data.at(4 + 4 * k), uint32_t(v)); }
  void setRefs(size_t i, const std::vector<int32_t>& refs) {
    std::vector<uint8_t>& d = object(i).get(kRefs).data;
    d.clear();
    append32(d, uint32_t(refs.size()));
    for (int32_t r : refs) append32(d, uint32_t(r));
  }

  // The record of parameter id of block i (its payload after id and type).
  Chunk& param(size_t i, int16_t id) {
    for (Chunk& p : object(i).get(kBlock).kids)
      if (p.id == kParam && int16_t(p.data.at(0) | (p.data.at(1) << 8)) == id) return p;
    throw std::runtime_error("no parameter " + std::to_string(id));
  }
  // An int, bool, time or reference parameter; the first word of a float (its constant value).
  void setParamWord(size_t i, int16_t id, uint32_t v) { put32(&param(i, id).data.at(3), v); }
  // The keys of a float parameter: (time, value) pairs.
  void setParamKeys(size_t i, int16_t id, const std::vector<std::pair<int32_t, float>>& keys) {
    Chunk& p = param(i, id);
    p.data.resize(3 + 4);
    append32(p.data, uint32_t(keys.size()));
    for (const auto& k : keys) {
      append32(p.data, uint32_t(k.first));
      uint32_t f;
      std::memcpy(&f, &k.second, 4);
      append32(p.data, f);
    }
  }

  // Keeps only the listed parameters of block i.
  void keepParams(size_t i, const std::vector<int16_t>& ids) {
    std::vector<Chunk>& params = object(i).get(kBlock).kids;
    std::vector<Chunk> kept;
    for (Chunk& p : params)
      for (int16_t id : ids)
        if (p.id == kParam && int16_t(p.data.at(0) | (p.data.at(1) << 8)) == id) kept.push_back(p);
    params = std::move(kept);
  }

  // Appends a node without name, transform or colour of its own, holding object (-1: none)
  // under parent (-1: the root); answers its index.
  size_t addNode(int32_t object, int32_t parent = -1) {
    Chunk cls{kClass, false, {}, {}};
    for (uint32_t w : {1u, 1u, 0u}) append32(cls.data, w);  // node super class, class (1, 0)
    Chunk refs{kRefs, false, {}, {}};
    append32(refs.data, 1);
    append32(refs.data, uint32_t(object));
    Chunk node{kNode, false, {}, {}};
    for (uint32_t w : {0u, uint32_t(parent), 0x808080u, 0u}) append32(node.data, w);  // name, parent, wire, flags
    objects().push_back(Chunk{kObject, true, {}, {cls, refs, node}});
    return count() - 1;
  }
  // Aims node i at node target through a look-at controller.
  void setLookAt(size_t i, int32_t target) {
    Chunk c{kNodeLookAt, false, {}, {}};
    append32(c.data, uint32_t(target));
    object(i).kids.push_back(std::move(c));
  }

  // The environment record: the map's index and the use switch.
  void setEnvironment(int32_t index, bool use = true) {
    Chunk* env = root.find(kEnvironment);
    if (!env) {
      root.kids.push_back(Chunk{kEnvironment, false, {}, {}});
      env = &root.kids.back();
    }
    env->data.clear();
    append32(env->data, uint32_t(index));
    append32(env->data, use ? 1u : 0u);
  }
  int32_t environment() {
    Chunk* env = root.find(kEnvironment);
    return env ? int32_t(get32(env->data.data())) : -1;
  }

  // Appends a copy of object i; answers the copy's index.
  size_t copyObject(size_t i) {
    Chunk c = object(i);
    objects().push_back(std::move(c));
    return count() - 1;
  }
  // Appends an object of a class with no references and no data of its own.
  size_t addObject(uint32_t superClass, uint32_t a, uint32_t b) {
    Chunk cls{kClass, false, {}, {}};
    append32(cls.data, superClass);
    append32(cls.data, a);
    append32(cls.data, b);
    Chunk refs{kRefs, false, {}, {}};
    append32(refs.data, 0);
    objects().push_back(Chunk{kObject, true, {}, {cls, refs}});
    return count() - 1;
  }

  Chunk root;
};

}  // namespace scene_edit
