// A module built like a plug-in (hidden visibility, loaded with RTLD_LOCAL) shares the SDK's
// classes and state with the host: its objects are SDK objects to the host, its class goes into
// the host's class directory, and its scenes save and load through it.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "platform/maxsdk/max.h"

namespace {

TEST(MaxSdkModule, PluginObjectsAreSdkObjectsAcrossTheLibraryBoundary) {
  void* module = dlopen(LUMO_MODULE_PROBE, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(module, nullptr) << dlerror();
  auto entry = reinterpret_cast<ClassDesc* (*)()>(dlsym(module, "LumoModuleProbeDesc"));
  ASSERT_NE(entry, nullptr);
  ClassDesc* cd = entry();
  ASSERT_TRUE(ClassDirectory::Get().Add(cd));
  EXPECT_FALSE(ClassDirectory::Get().Add(cd));  // listed once
  {
    IObjParam ip;
    auto* a = static_cast<Animatable*>(ip.CreateInstance(GEOMOBJECT_CLASS_ID, cd->ClassID()));
    ASSERT_NE(a, nullptr);
    auto* obj = dynamic_cast<GeomObject*>(a);
    ASSERT_NE(obj, nullptr);
    IParamBlock2* pb = obj->GetParamBlockByID(0);
    ASSERT_NE(pb, nullptr);
    EXPECT_FLOAT_EQ(pb->GetFloat(1), 2.5f);
    pb->SetKey(1, 160, 20.0f);  // clamped to the range
    INode* node = ip.CreateObjectNode(obj);
    std::vector<uint8_t> bytes;
    ASSERT_EQ(SaveSceneToBuffer(&ip, bytes), IO_OK);
    IObjParam back;
    std::string error;
    ASSERT_EQ(LoadSceneFromBuffer(&back, bytes.data(), bytes.size(), &error), IO_OK) << error;
    ASSERT_EQ(back.AllNodes().size(), 1u);
    Object* loaded = back.AllNodes()[0]->GetObjectRef();
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->ClassID(), cd->ClassID());
    EXPECT_FLOAT_EQ(loaded->GetParamBlockByID(0)->GetFloat(1, 160), 10.0f);
    (void)node;
  }
  ClassDirectory::Get().Remove(cd);
  EXPECT_EQ(ClassDirectory::Get().Find(GEOMOBJECT_CLASS_ID, cd->ClassID()), nullptr);
  EXPECT_EQ(dlclose(module), 0);
}

}  // namespace
