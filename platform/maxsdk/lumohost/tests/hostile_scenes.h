// Scene files made hostile from the sample scenes, for lumohost's tests and the scene-loading
// benchmark: long chains of links between objects, and objects that share their targets level
// after level. Built with the tests' scene editor from the bytes of saved sample scenes.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/maxsdk/max.h"
#include "platform/maxsdk/tests/scene_edit.h"

namespace hostile_scenes {

// Identities the scene files keep (fixed for every version of the plug-ins).
constexpr uint32_t kFurA = 0x527763C6, kFurB = 0x26B35193;
constexpr int32_t kFurParams = 0, kFurMaps = 1;
constexpr uint32_t kSkyA = 0x48480b4e, kSkyB = 0x62ff5a90;

inline int must(int index, const char* what) {
  if (index < 0) throw std::runtime_error(std::string("the sample scene has no ") + what);
  return index;
}

// Chains of links that start at the fur ball's ball (its node and mesh: two levels) and add
// `links` links of `levels` objects each; the top of each link is the object the next one
// links to. Nodes of their own hold one shared target object, so that the view places each.
struct Chain {
  const char* name;
  int levels;  // objects a link adds to the depth
  std::function<int32_t(scene_edit::Scene&, int32_t below, int32_t point, int32_t furObject, int32_t furParams)>
      link;
};

inline const std::vector<Chain>& chains() {
  static const std::vector<Chain> all = {
      // A fur object grown on the node below: node -> fur -> its parameter block -> source node.
      {"fur-sources", 3,
       [](scene_edit::Scene& s, int32_t below, int32_t, int32_t furObject, int32_t furParams) {
         const size_t params = s.copyObject(size_t(furParams));
         s.keepParams(params, {0});  // the source node
         s.setParamWord(params, 0, uint32_t(below));
         const size_t object = s.copyObject(size_t(furObject));
         s.setRefs(object, {int32_t(params), -1, -1});
         return int32_t(s.addNode(int32_t(object)));
       }},
      {"parents", 1,
       [](scene_edit::Scene& s, int32_t below, int32_t point, int32_t, int32_t) {
         return int32_t(s.addNode(point, below));
       }},
      {"look-at-targets", 1,
       [](scene_edit::Scene& s, int32_t below, int32_t point, int32_t, int32_t) {
         const size_t node = s.addNode(point);
         s.setLookAt(node, below);
         return int32_t(node);
       }},
  };
  return all;
}

// The fur ball scene with a chain of `links` links of the given kind.
inline std::vector<uint8_t> chainScene(const std::vector<uint8_t>& furball, const Chain& chain, int links) {
  scene_edit::Scene s(furball);
  const int32_t ball = must(s.findNode("Ball"), "ball");
  const int32_t furObject = s.ref(size_t(must(s.findNode("Fur"), "fur")), 0);
  const int32_t furParams = must(s.findBlock(GEOMOBJECT_CLASS_ID, kFurA, kFurB, kFurParams), "fur block");
  const int32_t point = int32_t(
      s.addObject(GEOMOBJECT_CLASS_ID, LUMO_TARGET_OBJECT_CLASS_ID.PartA(), LUMO_TARGET_OBJECT_CLASS_ID.PartB()));
  int32_t top = ball;
  for (int k = 0; k < links; ++k) top = chain.link(s, top, point, furObject, furParams);
  return s.bytes();
}

// Objects that share their targets level after level: a fur object's maps block holds seven
// sky maps whose sun-node parameters name the node one level down (all seven the same node, or
// seven nodes that look at it), and the fur's own node is the one the next level names. A
// change of the bottom node reaches the top along 7^levels paths.
struct Shape {
  const char* name;
  bool lookingAt;  // seven nodes of their own that look at the node below
};

inline const std::vector<Shape>& shapes() {
  static const std::vector<Shape> all = {{"one-node", false}, {"nodes-looking-at-it", true}};
  return all;
}

// The fur ball scene with `levels` levels of the given shape; the sky maps come from the
// outdoor sample scene.
inline std::vector<uint8_t> sharedScene(const std::vector<uint8_t>& furball, const std::vector<uint8_t>& outdoorBytes,
                                        const Shape& shape, int levels) {
  constexpr int16_t kSkySunNode = 0;
  constexpr int16_t kFurMapParams[] = {20, 22, 37, 24, 27, 30, 32};  // the seven maps
  scene_edit::Scene outdoor(outdoorBytes);
  const int outdoorSky = must(outdoor.find(TEXMAP_CLASS_ID, kSkyA, kSkyB), "sky");
  const int outdoorSkyBlock = must(outdoor.findBlock(TEXMAP_CLASS_ID, kSkyA, kSkyB), "sky block");
  scene_edit::Scene s(furball);
  const int maps = must(s.findBlock(GEOMOBJECT_CLASS_ID, kFurA, kFurB, kFurMaps), "fur maps block");
  int32_t below = must(s.findNode("Ball"), "ball");
  const int32_t furObject = s.ref(size_t(must(s.findNode("Fur"), "fur")), 0);
  const int32_t point = int32_t(
      s.addObject(GEOMOBJECT_CLASS_ID, LUMO_TARGET_OBJECT_CLASS_ID.PartA(), LUMO_TARGET_OBJECT_CLASS_ID.PartB()));
  // Each level has seven nodes of its own in the file (from index `spare` on), listed top level
  // first: when they look at the node below, each look-at controller is in place before the
  // change of binding the ones below it reaches it.
  const int32_t spare = int32_t(s.count());
  for (int k = 0; k < levels * 7; ++k) s.addNode(point);
  for (int level = 0; level < levels; ++level) {
    const size_t levelMaps = s.copyObject(size_t(maps));
    for (size_t m = 0; m < 7; ++m) {
      int32_t sunNode = below;
      if (shape.lookingAt) {
        sunNode = spare + (levels - 1 - level) * 7 + int32_t(m);
        s.setLookAt(size_t(sunNode), below);
      }
      s.objects().push_back(outdoor.object(size_t(outdoorSkyBlock)));
      const size_t block = s.count() - 1;
      s.setParamWord(block, kSkySunNode, uint32_t(sunNode));
      s.objects().push_back(outdoor.object(size_t(outdoorSky)));
      const size_t map = s.count() - 1;
      s.setRefs(map, {int32_t(block)});
      s.setParamWord(levelMaps, kFurMapParams[m], uint32_t(map));
    }
    const size_t object = s.copyObject(size_t(furObject));
    s.setRefs(object, {-1, int32_t(levelMaps), -1});
    below = int32_t(s.addNode(int32_t(object)));
  }
  return s.bytes();
}

}  // namespace hostile_scenes
