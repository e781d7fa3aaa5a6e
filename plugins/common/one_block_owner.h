// The wiring of a host object whose one parameter block sits at reference 0 and is also its
// one sub-animatable: Base is the host class the object derives from (a camera, a light, a
// texture map, a render element, ...). The class names the block as a sub-animatable through
// blockSubAnimName. A class with more to do on these calls overrides them and calls ours.
// Header only, so each plug-in compiles its own copy.
#pragma once

#include <utility>

#include "platform/maxsdk/max.h"

namespace lumoplugin {

template <class Base>
class OneBlockOwner : public Base {
 public:
  template <class... Args>
  explicit OneBlockOwner(Args&&... args) : Base(std::forward<Args>(args)...) {}

  int NumSubs() override { return 1; }
  Animatable* SubAnim(int i) override { return i == 0 ? pblock : nullptr; }
  TSTR SubAnimName(int i) override { return i == 0 ? blockSubAnimName() : TSTR(); }
  int NumParamBlocks() override { return 1; }
  IParamBlock2* GetParamBlock(int i) override { return i == 0 ? pblock : nullptr; }
  IParamBlock2* GetParamBlockByID(short id) override {
    return (pblock && pblock->ID() == id) ? pblock : nullptr;
  }
  int NumRefs() override { return 1; }
  RefTargetHandle GetReference(int i) override { return i == 0 ? pblock : nullptr; }
  void SetReference(int i, RefTargetHandle target) override {
    if (i == 0) pblock = static_cast<IParamBlock2*>(target);
  }

  IParamBlock2* pblock = nullptr;

 protected:
  // The block's name as a sub-animatable.
  virtual TSTR blockSubAnimName() = 0;
};

}  // namespace lumoplugin
