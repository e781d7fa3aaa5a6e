// The multi-matte element as the host and the renderer see it: loaded from its file, its class
// descriptor and strings, the block it keeps at reference 0, the parameters it caches, the
// callback it registers each frame, exact mattes of a small scene, clones and its dialog.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/maxsdk/max.h"
#include "plugins/common/tests/plugin_test_support.h"
#include "plugins/matte/tests/matte_scene.h"
#include "platform/renderer/host_services.h"
#include "platform/win32/user32.h"

namespace {

// The class id the descriptor's ClassID must return, as the first test checks; create() asks the
// class directory for it under the render-element superclass.
constexpr Class_ID kMatteClass(0x963a9436, 0x30d57a4a);

class MattePlugin : public lumo_plugin_test::LoadedPluginTest<MattePlugin> {
 public:
  static constexpr const char* kModule = "chanmatte2009.so";

 protected:
  // Going through the class directory runs the descriptor's Create, so both auto blocks are built
  // and the element name is set to "MultiMatteElement" before the test sees the element.
  ReferenceTarget* create() {
    return static_cast<ReferenceTarget*>(ClassDirectory::Get().CreateInstance(RENDER_ELEMENT_CLASS_ID, kMatteClass));
  }
  static lrender::LumoRenderElementBase* base(ReferenceTarget* e) {
    return static_cast<lrender::LumoRenderElementBase*>(e->GetInterface(lrender::I_LUMO_RENDER_ELEMENT_BASE));
  }
};

TEST_F(MattePlugin, ClassDescriptorStringsAndExports) {
  ClassDesc2* cd = desc();
  EXPECT_EQ(plugin->description, "MultiChannelMatte");
  EXPECT_EQ(plugin->version, 0x2A941800u);
  EXPECT_EQ(cd->IsPublic(), 1);
  EXPECT_STREQ(cd->ClassName(), "MultiMatteElement");
  EXPECT_STREQ(cd->InternalName(), "MultiChannelMatte");
  EXPECT_STREQ(cd->Category(), "");
  EXPECT_EQ(cd->SuperClassID(), 0x1150u);
  EXPECT_EQ(cd->ClassID(), kMatteClass);
  EXPECT_EQ(cd->HInstance(), plugin->module);
  // Both descriptions register with the one descriptor, and both name reference 0, which is why a
  // created element ends up with a single reference.
  ASSERT_EQ(cd->NumParamBlockDescs(), 2);
  EXPECT_EQ(cd->GetParamBlockDesc(0)->intName, "About Box");
  EXPECT_EQ(cd->GetParamBlockDesc(1)->intName, "Matte render element parameters");
  EXPECT_EQ(cd->GetParamBlockDesc(0)->refNo, 0);
  EXPECT_EQ(cd->GetParamBlockDesc(1)->refNo, 0);
  // Strings 13 and 19 are the labels the check boxes take: 13 for the three id switches and 19 for
  // MatID.
  EXPECT_EQ(text(13), "GBuf ON");
  EXPECT_EQ(text(14), "GBuf ID");
  EXPECT_EQ(text(19), "isMATID");
  EXPECT_EQ(text(18), "Exclude");
}

TEST_F(MattePlugin, KeepsTheMatteBlockAndItsDefaults) {
  ReferenceTarget* e = create();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->SuperClassID(), 0x1150u);
  TSTR name;
  e->GetClassName(name);
  EXPECT_EQ(name, "MultiMatteElement");
  // Only the matte block survives at reference 0; no block answers to id 1.
  ASSERT_EQ(e->NumRefs(), 1);
  auto* pb = static_cast<IParamBlock2*>(e->GetReference(0));
  ASSERT_NE(pb, nullptr);
  EXPECT_EQ(pb->ID(), 0);  // the About block was replaced (and released: the sanitizer build checks)
  EXPECT_EQ(e->GetParamBlockByID(1), nullptr);
  EXPECT_EQ(e->SubAnimName(0), "LumoMtlID parameters");
  // Fourteen parameters, one per entry that matteParams pushes.
  ASSERT_EQ(pb->NumParams(), 14);
  // Index 4 is elementName, whose empty default Create overwrites.
  EXPECT_STREQ(pb->GetStr(4), "MultiMatteElement");
  struct Def {
    short id;
    int value;
  } defs[] = {{0, 1}, {1, 1}, {2, 1}, {3, 1}, {9, 1}, {24, 0}, {25, 1}, {26, 1}, {27, 2}, {28, 0}, {29, 3}, {30, 0}};
  for (const Def& d : defs) EXPECT_EQ(pb->GetInt(d.id), d.value) << d.id;
  // Range(0, 65535) clamps out-of-range values: 70000 reads back as 65535 and -3 reads back as 0.
  pb->SetValue(25, 0, 70000);
  EXPECT_EQ(pb->GetInt(25), 65535);
  pb->SetValue(25, 0, -3);
  EXPECT_EQ(pb->GetInt(25), 0);
  // Control ids of the generated element dialog, from 100.
  const ParamBlockDesc2* d = pb->GetDesc();
  // The check and spin lambdas share one counter from 100. lumoVFB gets 100, R on 101, R id
  // 102/103, G on 104, G id 105/106, B on 107, B id 108/109 and MatID 110.
  EXPECT_EQ(d->GetParamDef(9)->ctrlIds, std::vector<int>({100}));
  EXPECT_EQ(d->GetParamDef(25)->ctrlIds, std::vector<int>({102, 103}));
  EXPECT_EQ(d->GetParamDef(29)->ctrlIds, std::vector<int>({108, 109}));
  EXPECT_EQ(d->GetParamDef(30)->ctrlIds, std::vector<int>({110}));
  // MatID's label is the id given to check, which the string table maps to "isMATID".
  EXPECT_EQ(d->GetParamDef(30)->localName, 19);
  e->DeleteMe();
}

// The disc scene of matte_scene.h through the element's callback, against a separate id render.
TEST_F(MattePlugin, RegisteredEachFrameAndRendersExactMattes) {
  ReferenceTarget* e = create();
  auto* pb = static_cast<IParamBlock2*>(e->GetReference(0));
  lrender::LumoRenderElementBase* b = base(e);
  ASSERT_NE(b, nullptr);
  EXPECT_TRUE(b->elementEnabled());
  const int w = 64, h = 64;
  for (int matId : {0, 1}) {
    for (int filter : {1, 0}) {
      // With material ids the scene numbers each disc 10 + object id, so the ids move up by 10 to
      // pick the same three discs.
      const int offset = matId ? 10 : 0;
      pb->SetValue(24, 0, 1);
      pb->SetValue(28, 0, 1);
      pb->SetValue(25, 0, offset + 1);
      pb->SetValue(27, 0, offset + 2);
      pb->SetValue(29, 0, offset + 3);
      pb->SetValue(30, 0, matId);
      pb->SetValue(1, 0, filter);
      LUtils::RegionImage image;
      image.reset(w, h);
      b->setBitmapStorage(&image);
      // Takes a fresh copy of the values set above for this pass.
      b->cacheMatteParams(0);
      lrender::ElementFrameContext context;
      context.frameValue = 7;
      b->registerRegionCallback(&context, 0);
      ASSERT_EQ(context.regionCallbacks.count(), 1);
      // The first registration gives room for 10; the growth test shows that eleven give 20.
      EXPECT_EQ(context.regionCallbacks.capacity(), 10);
      ASSERT_NE(context.regionCallbacks.at(0), nullptr);
      // The callback listens on channel 115 for material ids and on 116 for object ids.
      EXPECT_EQ(context.regionCallbacks.at(0)->channel(), matId ? 115 : 116);
      // With the filter on, each pixel gets 3 × 3 samples of equal weight; with it off, one sample
      // gives a hard 0 or 1.
      const int grid = filter ? 3 : 1;
      mattescene::dispatchScene(context.regionCallbacks, w, h, grid);
      // The separate id render: each id's covered share of every pixel.
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          double cov[4];
          // cov is indexed by id, and 0 is the background, so channel c compares with id c + 1.
          mattescene::coverage(x, y, grid, cov);
          for (int c = 0; c < 3; ++c)
            ASSERT_NEAR(image.rgb[(size_t(y) * w + x) * 3 + c], cov[c + 1], 1e-5)
                << x << "," << y << " channel " << c << " matId " << matId << " filter " << filter;
        }
      // At frame end the storage is taken away: a callback still registered writes nowhere.
      const auto before = image.rgb;
      // With no storage, the callback registered above must leave the image as it was.
      b->setBitmapStorage(nullptr);
      mattescene::dispatchScene(context.regionCallbacks, w, h, grid);
      EXPECT_EQ(image.rgb, before);
    }
  }
  e->DeleteMe();
}

TEST_F(MattePlugin, CallbackListGrowsAcrossElementsAndFrames) {
  std::vector<ReferenceTarget*> elements;
  lrender::ElementFrameContext context;
  // Eleven elements share one context, one more than the list's first capacity.
  for (int i = 0; i < 11; ++i) {
    elements.push_back(create());
    base(elements.back())->registerRegionCallback(&context, 0);
  }
  EXPECT_EQ(context.regionCallbacks.count(), 11);
  EXPECT_EQ(context.regionCallbacks.capacity(), 20);
  for (ReferenceTarget* e : elements) e->DeleteMe();
}

TEST_F(MattePlugin, CloneKeepsItsOwnBlock) {
  ReferenceTarget* e = create();
  auto* pb = static_cast<IParamBlock2*>(e->GetReference(0));
  pb->SetValue(27, 0, 42);
  RemapDir remap;
  // The clone must get a block of its own, holding the values the original has at the time of
  // cloning.
  ReferenceTarget* c = e->Clone(remap);
  ASSERT_NE(c, nullptr);
  auto* cpb = static_cast<IParamBlock2*>(c->GetReference(0));
  ASSERT_NE(cpb, nullptr);
  EXPECT_NE(cpb, pb);
  EXPECT_EQ(cpb->GetInt(27), 42);
  // A change to the original after cloning must not reach the clone's block.
  pb->SetValue(27, 0, 5);
  EXPECT_EQ(cpb->GetInt(27), 42);
  c->DeleteMe();
  e->DeleteMe();
}

TEST_F(MattePlugin, DialogShowsTheAboutRolloutAndDeletesIt) {
  ReferenceTarget* e = create();
  auto* re = static_cast<lrender::LumoRenderElement*>(e->GetInterface(lrender::I_LUMO_RENDER_ELEMENT));
  ASSERT_NE(re, nullptr);
  lrender::SFXParamDlg* dlg = re->CreateParamDialog(nullptr);
  ASSERT_NE(dlg, nullptr);
  EXPECT_EQ(dlg->ClassID(), kMatteClass);
  EXPECT_EQ(dlg->GetThing(), e);
  // Opening the dialog adds exactly one rollup page, the About rollout.
  ASSERT_EQ(ip->RollupPages().size(), 1u);
  EXPECT_EQ(ip->RollupPages()[0].title, "About");
  ReferenceTarget* other = create();
  dlg->SetThing(other);
  EXPECT_EQ(dlg->GetThing(), other);
  // Deleting the dialog removes its rollup page again.
  dlg->DeleteThis();
  EXPECT_TRUE(ip->RollupPages().empty());
  other->DeleteMe();
  e->DeleteMe();
}

}  // namespace

namespace {

// Two plug-ins whose frames share one source keep their own text buffers in one process.
TEST(TwoPlugins, KeepTheirOwnStringBuffers) {
  const std::string dir = lumo_plugin_test::pluginDir();
  PluginLoader loader;
  std::string error;
  // Both modules are loaded into one process before either description is read.
  LoadedPlugin* matte = loader.load(dir + "/chanmatte2009.so", &error);
  ASSERT_NE(matte, nullptr) << error;
  LoadedPlugin* fur = loader.load(dir + "/lumofur2009.so", &error);
  ASSERT_NE(fur, nullptr) << error;
  using Describe = const char* (*)();
  // RTLD_NOLOAD returns the handle of a module that is already loaded without loading it again;
  // the dlclose calls below drop these extra references.
  void* m = dlopen((dir + "/chanmatte2009.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
  void* f = dlopen((dir + "/lumofur2009.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_TRUE(m && f);
  auto dm = reinterpret_cast<Describe>(dlsym(m, "LibDescription"));
  auto df = reinterpret_cast<Describe>(dlsym(f, "LibDescription"));
  ASSERT_TRUE(dm && df);
  const char* a = dm();
  const char* b = df();
  // Distinct pointers show that the modules keep separate buffers, not just equal texts.
  EXPECT_NE(a, b);
  EXPECT_STREQ(a, "MultiChannelMatte");  // still its own after the other plug-in's lookup
  EXPECT_STREQ(b, fur->description.c_str());
  EXPECT_STRNE(a, b);
  dlclose(m);
  dlclose(f);
}

}  // namespace
