// Small plug-in classes for the stand-in's tests: a geometric object with one parameter block
// of every parameter type, a rollup with a dialog procedure that records its messages, a record
// of the reference messages it receives and a post-load callback; and a render element.
#pragma once

#include <string>
#include <vector>

#include "platform/maxsdk/max.h"

namespace sdktest {

enum { kBlock = 0 };
enum : ParamID {
  pCount = 0,
  pSize = 1,
  pSpin = 2,
  pOn = 3,
  pTint = 4,
  pAngle = 5,
  pLabel = 6,
  pFile = 7,
  pMap = 8,
  pNode = 9,
  pMode = 10,
  pFrame = 11,
  pSpeed = 12,
};
enum {
  IDD_PANEL = 101,
  IDC_COUNT_EDIT = 1000, IDC_COUNT_SPIN, IDC_SIZE_EDIT, IDC_SIZE_SPIN, IDC_ON, IDC_TINT,
  IDC_MAP, IDC_NODE, IDC_MODE_A, IDC_MODE_B, IDC_MODE_C, IDC_FRAME_EDIT, IDC_FRAME_SPIN,
  IDC_SPEED_EDIT, IDC_SPEED_SPIN, IDC_SPIN_EDIT, IDC_SPIN_SPIN, IDC_LABEL_EDIT, IDC_APPLY,
  IDC_SPEED_LABEL,
};

extern const Class_ID kTestClassID;
extern const Class_ID kTestElementClassID;
ClassDesc2* GetTestDesc();
ParamBlockDesc2* GetTestBlockDesc();
HINSTANCE TestModule();

struct Received {
  RefMessage msg;
  ReferenceTarget* from;
  ParamID lastParam;  // for block changes
};

class TestObject : public GeomObject, public PostLoadCallback {
 public:
  TestObject();
  ~TestObject() override;
  Class_ID ClassID() override { return kTestClassID; }
  void GetClassName(TSTR& s) override { s = "TestObject"; }
  int NumRefs() override { return 2; }
  RefTargetHandle GetReference(int i) override { return i == 0 ? pblock : (i == 1 ? extra : nullptr); }
  void SetReference(int i, RefTargetHandle t) override {
    if (i == 0) pblock = static_cast<IParamBlock2*>(t);
    if (i == 1) extra = t;
  }
  int NumParamBlocks() override { return 1; }
  IParamBlock2* GetParamBlock(int i) override { return i == 0 ? pblock : nullptr; }
  IParamBlock2* GetParamBlockByID(short id) override {
    return pblock && pblock->ID() == id ? pblock : nullptr;
  }
  RefResult NotifyRefChanged(const Interval&, RefTargetHandle target, PartID&, RefMessage msg,
                             BOOL) override;
  ReferenceTarget* Clone(RemapDir& remap) override;
  void BeginEditParams(IObjParam* ip, ULONG flags, Animatable* prev) override;
  void EndEditParams(IObjParam* ip, ULONG flags, Animatable* next) override;
  IOResult Save(ISave* isave) override;
  IOResult Load(ILoad* iload) override;
  void* GetInterface(ULONG id) override;
  // The post-load callback that Load registers: records the object in postLoaded.
  void proc(ILoad* iload) override;

  IParamBlock2* pblock = nullptr;
  ReferenceTarget* extra = nullptr;
  std::vector<Received> received;
  std::string note;  // saved by the object's own Save
  static int live;
  static std::vector<TestObject*> postLoaded;
};

// A render element with nothing of its own.
class TestElement : public ReferenceTarget {
 public:
  TestElement() { ++live; }
  ~TestElement() override { --live; }
  Class_ID ClassID() override { return kTestElementClassID; }
  SClass_ID SuperClassID() override { return RENDER_ELEMENT_CLASS_ID; }
  static int live;
};

// The dialog procedure of the rollup: records messages, applies an enable rule (speed enabled
// only when mode is 2) at WM_INITDIALOG and after mode changes.
class TestDlgProc : public ParamMap2UserDlgProc {
 public:
  INT_PTR DlgProc(TimeValue t, IParamMap2* map, HWND hWnd, UINT msg, WPARAM wParam,
                  LPARAM lParam) override;
  void DeleteThis() override {}
  struct Msg {
    UINT msg;
    int ctrl;
    int speedWhenSeen;
  };
  std::vector<Msg> log;
  int applyClicks = 0;
};
TestDlgProc& GetTestDlgProc();

// Registers the classes and the dialog template (once per process).
void Register();

}  // namespace sdktest
