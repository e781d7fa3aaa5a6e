// Tests of a plug-in's objects linked into the test: a fixture that starts every test from an
// empty scene with the plug-in's class registered and makes objects of that class.
#pragma once

#include <gtest/gtest.h>

#include "platform/maxsdk/max.h"

namespace lumo_plugin_test {

// T: the plug-in's class; Base: the host class it is handed out as (Object, Texmap, ...);
// Desc: the function that returns its class descriptor.
template <class T, class Base, auto Desc>
class LinkedPluginTest : public testing::Test {
 protected:
  void SetUp() override {
    ip = GetCOREInterface();
    ip->ResetScene();
    ClassDirectory::Get().Add(Desc());
  }
  void TearDown() override { ip->ResetScene(); }
  static T* create() {
    auto* a = static_cast<Animatable*>(Desc()->Create(FALSE));
    return static_cast<T*>(static_cast<Base*>(a));
  }
  // The object a node holds, as the plug-in's class.
  static T* objectOf(INode* node) { return static_cast<T*>(node->GetObjectRef()); }

  Interface* ip = nullptr;
};

}  // namespace lumo_plugin_test
