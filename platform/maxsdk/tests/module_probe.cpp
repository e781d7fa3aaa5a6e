// A plug-in-like module for module_test: built with hidden visibility, linked against the SDK
// library, loaded with dlopen(RTLD_LOCAL). It exports one function that hands out its class
// descriptor.
#include "platform/maxsdk/max.h"

namespace {

const Class_ID kProbeID(0x0BADF00D, 0x00C0FFEE);

class ProbeObject : public GeomObject {
 public:
  ProbeObject();
  Class_ID ClassID() override { return kProbeID; }
  void GetClassName(TSTR& s) override { s = "ModuleProbe"; }
  int NumRefs() override { return 1; }
  // Slot 0 is the object's only reference, and it holds the parameter block.
  RefTargetHandle GetReference(int i) override { return i == 0 ? pblock : nullptr; }
  void SetReference(int i, RefTargetHandle t) override {
    if (i == 0) pblock = static_cast<IParamBlock2*>(t);
  }
  int NumParamBlocks() override { return 1; }
  IParamBlock2* GetParamBlock(int i) override { return i == 0 ? pblock : nullptr; }
  IParamBlock2* GetParamBlockByID(short id) override {
    // Returns null until the block has been created and set into slot 0.
    return pblock && pblock->ID() == id ? pblock : nullptr;
  }
  IParamBlock2* pblock = nullptr;
};

class ProbeDesc : public ClassDesc2 {
 public:
  int IsPublic() override { return 1; }
  // The object is cast to Animatable* before it becomes void*, so the host can cast the result
  // back to Animatable*.
  void* Create(BOOL) override { return static_cast<Animatable*>(new ProbeObject()); }
  const char* ClassName() override { return "ModuleProbe"; }
  SClass_ID SuperClassID() override { return GEOMOBJECT_CLASS_ID; }
  Class_ID ClassID() override { return kProbeID; }
  const char* Category() override { return "Tests"; }
};

ProbeDesc probeDesc;
// Block 0 is built automatically for probeDesc. Its parameter 1 starts at 2.5 and is kept between
// 0 and 10, which is why module_test reads 2.5 and reads 10 after setting 20.
ParamBlockDesc2 probeBlock(0, "ProbeParams", 0, &probeDesc, P_AUTO_CONSTRUCT, 0,
                           {ParamDef(1, "radius", TYPE_WORLD, P_ANIMATABLE, 0)
                                .Default(2.5f)
                                .Range(0.0, 10.0)});

// Builds the block that probeBlock describes and hands it to the object through SetReference slot
// 0.
ProbeObject::ProbeObject() { probeDesc.MakeAutoParamBlocks(this); }

}  // namespace

// C linkage and default visibility keep this name unmangled and exported despite the hidden build,
// so dlsym can find it.
extern "C" __attribute__((visibility("default"))) ClassDesc* LumoModuleProbeDesc() {
  return &probeDesc;
}
