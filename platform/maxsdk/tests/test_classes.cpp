/*
 * Declares the test plug-in classes' descriptors, the parameter block description and its rollup,
 * and the behaviour of TestObject and TestDlgProc. Register must run before any TestObject is
 * created. It builds the block description, which attaches the rollup, then registers the dialog
 * template under TestModule's handle and adds both class descriptors to ClassDirectory; later
 * calls do nothing. A TestObject asks its descriptor to make its parameter blocks. It records
 * every reference message it gets and re-applies the speed enable rule when the mode changes. The
 * static counters `live` and `postLoaded` let tests see construction, destruction and post-load
 * callbacks.
 */
#include "platform/maxsdk/tests/test_classes.h"

namespace sdktest {

const Class_ID kTestClassID(0x12345678, 0x0ABCDEF0);
const Class_ID kTestElementClassID(0x12345678, 0x0E1E0E17);
int TestObject::live = 0;
std::vector<TestObject*> TestObject::postLoaded;
int TestElement::live = 0;

namespace {
// Only the address of this variable is used: it gives TestModule a distinct handle for this
// module.
char moduleTag;

class TestClassDesc : public ClassDesc2 {
 public:
  int IsPublic() override { return 1; }
  // The object is cast to Animatable before it becomes void*, so the pointer refers to that base
  // even though TestObject also derives from PostLoadCallback.
  void* Create(BOOL) override {
    auto* o = new TestObject();
    return static_cast<Animatable*>(o);
  }
  const char* ClassName() override { return "TestObject"; }
  SClass_ID SuperClassID() override { return GEOMOBJECT_CLASS_ID; }
  Class_ID ClassID() override { return kTestClassID; }
  const char* Category() override { return "Tests"; }
  HINSTANCE HInstance() override { return TestModule(); }
  const char* InternalName() override { return "TestObject"; }
};

// A function-local static is built on first use, so blockDesc can take &desc() whatever the order
// of static initialisation.
TestClassDesc& desc() {
  static TestClassDesc d;
  return d;
}

class TestElementDesc : public ClassDesc2 {
 public:
  int IsPublic() override { return 0; }
  void* Create(BOOL) override { return static_cast<Animatable*>(new TestElement()); }
  const char* ClassName() override { return "TestElement"; }
  SClass_ID SuperClassID() override { return RENDER_ELEMENT_CLASS_ID; }
  Class_ID ClassID() override { return kTestElementClassID; }
  const char* Category() override { return "Tests"; }
};

// Lists each control with its kind and caption. The speed label starts with WS_DISABLED, which
// matches the default mode of 1 under the rule that speed is enabled only at mode 2.
const DialogTemplate& panel() {
  static const DialogTemplate t{
      IDD_PANEL, 108, 200, "MS Sans Serif", 8,
      {
          {IDC_COUNT_EDIT, ControlKind::Edit, ""},
          {IDC_COUNT_SPIN, ControlKind::Spinner, ""},
          {IDC_SIZE_EDIT, ControlKind::Edit, ""},
          {IDC_SIZE_SPIN, ControlKind::Spinner, ""},
          {IDC_SPIN_EDIT, ControlKind::Edit, ""},
          {IDC_SPIN_SPIN, ControlKind::Spinner, ""},
          {IDC_ON, ControlKind::CheckBox, "On"},
          {IDC_TINT, ControlKind::ColorSwatch, ""},
          {IDC_LABEL_EDIT, ControlKind::Edit, ""},
          {IDC_MAP, ControlKind::CustomButton, "None"},
          {IDC_NODE, ControlKind::CustomButton, "Pick node"},
          {IDC_MODE_A, ControlKind::RadioButton, "A"},
          {IDC_MODE_B, ControlKind::RadioButton, "B"},
          {IDC_MODE_C, ControlKind::RadioButton, "C"},
          {IDC_FRAME_EDIT, ControlKind::Edit, ""},
          {IDC_FRAME_SPIN, ControlKind::Spinner, ""},
          {IDC_SPEED_LABEL, ControlKind::Static, "Speed", WS_DISABLED},
          {IDC_SPEED_EDIT, ControlKind::Edit, ""},
          {IDC_SPEED_SPIN, ControlKind::Spinner, ""},
          {IDC_APPLY, ControlKind::PushButton, "Apply"},
      }};
  return t;
}

// Each ParamDef binds a ParamID to its script name, type, flags, default, range and UI control.
// Speed is created disabled for the same mode rule. Angle and file have no control in the panel.
ParamBlockDesc2& blockDesc() {
  static ParamBlockDesc2 d(
      kBlock, "TestParams", 0, &desc(), P_AUTO_CONSTRUCT | P_AUTO_UI, 0,
      {
          ParamDef(pCount, "count", TYPE_INT, 0, 0).Default(8).Range(2, 100).Spinner(
              EDITTYPE_INT, IDC_COUNT_EDIT, IDC_COUNT_SPIN, 1.0f),
          ParamDef(pSize, "size", TYPE_WORLD, P_ANIMATABLE, 0)
              .Default(15.0f)
              .Range(1e-6, 1e6)
              .Spinner(EDITTYPE_UNIVERSE, IDC_SIZE_EDIT, IDC_SIZE_SPIN, SPIN_AUTOSCALE),
          ParamDef(pSpin, "spin", TYPE_FLOAT, P_ANIMATABLE, 0)
              .Default(0.2f)
              .Range(0, 1)
              .Spinner(EDITTYPE_FLOAT, IDC_SPIN_EDIT, IDC_SPIN_SPIN, 0.1f),
          ParamDef(pOn, "on", TYPE_BOOL, 0, 0).Default(true).CheckBox(IDC_ON),
          ParamDef(pTint, "tint", TYPE_RGBA, 0, 0).Default(Color(1.0f, 0.5f, 0.0f)).ColorSwatch(IDC_TINT),
          ParamDef(pAngle, "angle", TYPE_ANGLE, P_ANIMATABLE, 0).Default(0.5f),
          ParamDef(pLabel, "label", TYPE_STRING, 0, 0).Default("hello").EditBox(IDC_LABEL_EDIT),
          ParamDef(pFile, "file", TYPE_FILENAME, 0, 0).Default(""),
          ParamDef(pMap, "map", TYPE_TEXMAP, 0, 0).MapButton(IDC_MAP),
          ParamDef(pNode, "node", TYPE_INODE, 0, 0).NodePickButton(IDC_NODE),
          ParamDef(pMode, "mode", TYPE_INT, 0, 0).Default(1).Range(0, 2).Radio(
              {IDC_MODE_A, IDC_MODE_B, IDC_MODE_C}),
          ParamDef(pFrame, "frame", TYPE_INT, 0, 0).Default(0).Spinner(
              EDITTYPE_TIME, IDC_FRAME_EDIT, IDC_FRAME_SPIN, SPIN_AUTOSCALE),
          ParamDef(pSpeed, "speed", TYPE_FLOAT, 0, 0)
              .Default(1.0f)
              .Range(0, 10)
              .Spinner(EDITTYPE_FLOAT, IDC_SPEED_EDIT, IDC_SPEED_SPIN, 0.1f)
              .CreatedDisabled(),
      });
  // This immediately invoked lambda attaches the rollup exactly once, although blockDesc runs on
  // every GetTestBlockDesc call.
  static bool once = [] {
    d.Rollup(IDD_PANEL, 0, 0, &GetTestDlgProc());
    return true;
  }();
  (void)once;
  return d;
}
}  // namespace

HINSTANCE TestModule() { return reinterpret_cast<HINSTANCE>(&moduleTag); }
ClassDesc2* GetTestDesc() { return &desc(); }
ParamBlockDesc2* GetTestBlockDesc() { return &blockDesc(); }

TestDlgProc& GetTestDlgProc() {
  static TestDlgProc p;
  return p;
}

// The block description is built first, so it and its rollup exist before the classes are listed.
// The element descriptor is a static inside the lambda, so the directory's pointer to it stays
// valid for the rest of the process.
void Register() {
  static bool done = [] {
    blockDesc();
    lumoRegisterDialogTemplates(TestModule(), &panel(), 1);
    ClassDirectory::Get().Add(&desc());
    static TestElementDesc element;
    ClassDirectory::Get().Add(&element);
    return true;
  }();
  (void)done;
}

// Incremented before the blocks are made, so `live` counts every constructed object.
TestObject::TestObject() {
  ++live;
  GetTestDesc()->MakeAutoParamBlocks(this);
}

TestObject::~TestObject() { --live; }

// Every message is appended to `received`. lastParam holds the block's last notified parameter
// only for a REFMSG_CHANGE from pblock, and -1 otherwise. The enable rule runs only while the
// block has a parameter map, meaning the rollup is open.
RefResult TestObject::NotifyRefChanged(const Interval&, RefTargetHandle target, PartID&,
                                       RefMessage msg, BOOL) {
  ParamID last = -1;
  if (target == pblock && pblock && msg == REFMSG_CHANGE) last = pblock->LastNotifyParamID();
  received.push_back(Received{msg, target, last});
  // Mode changes re-apply the enable rule while the rollup is open.
  if (target == pblock && msg == REFMSG_CHANGE && last == pMode && pblock->GetMap())
    pblock->GetMap()->Enable(pSpeed, pblock->GetInt(pMode) == 2);
  return REF_SUCCEED;
}

// BaseClone runs first, then each reference is cloned through remap. extra is cloned only when
// set. note is copied by hand because it is not a reference.
ReferenceTarget* TestObject::Clone(RemapDir& remap) {
  auto* o = new TestObject();
  BaseClone(this, o, remap);
  o->ReplaceReference(0, remap.CloneRef(pblock));
  if (extra) o->ReplaceReference(1, remap.CloneRef(extra));
  o->note = note;
  return o;
}

void TestObject::BeginEditParams(IObjParam* ip, ULONG flags, Animatable* prev) {
  GetTestDesc()->BeginEditParams(ip, this, flags, prev);
}

void TestObject::EndEditParams(IObjParam* ip, ULONG flags, Animatable* next) {
  GetTestDesc()->EndEditParams(ip, this, flags, next);
}

// Writes note as one C string inside a single chunk; Load reads that chunk back.
IOResult TestObject::Save(ISave* s) {
  s->BeginChunk(0x0042);
  s->WriteCString(note.c_str());
  s->EndChunk();
  return IO_OK;
}

// The post-load callback is registered before any chunk is read, so it is in place even when
// reading fails. Chunks with other ids are closed unread. The loop ends on the first result that
// is not IO_OK, and only IO_ERROR is passed on; any other ending, such as running out of chunks,
// counts as success.
IOResult TestObject::Load(ILoad* l) {
  l->RegisterPostLoadCallback(this);
  IOResult r;
  while ((r = l->OpenChunk()) == IO_OK) {
    if (l->CurChunkID() == 0x0042 && l->ReadCString(note) != IO_OK) return IO_ERROR;
    l->CloseChunk();
  }
  return r == IO_ERROR ? IO_ERROR : IO_OK;
}

void TestObject::proc(ILoad*) { postLoaded.push_back(this); }

void* TestObject::GetInterface(ULONG id) {
  // One interface id is answered with the object itself; every other id goes to GeomObject.
  if (id == 0x20122002) return this;
  return GeomObject::GetInterface(id);
}

INT_PTR TestDlgProc::DlgProc(TimeValue, IParamMap2* map, HWND hWnd, UINT msg, WPARAM wParam,
                             LPARAM) {
  // Reads the speed spinner's enabled state before this message is handled, so each log entry
  // shows the state the message found.
  int speedOn = IsWindowEnabled(GetDlgItem(hWnd, IDC_SPEED_SPIN));
  log.push_back(Msg{msg, msg == WM_COMMAND ? int(LOWORD(wParam)) : 0, speedOn});
  if (msg == WM_INITDIALOG) {
    IParamBlock2* pb = map->GetParamBlock();
    // The map enables or disables the speed edit and spinner. The label is switched directly
    // because no parameter is bound to it.
    map->Enable(pSpeed, pb->GetInt(pMode) == 2);
    EnableWindow(GetDlgItem(hWnd, IDC_SPEED_LABEL), pb->GetInt(pMode) == 2);
  }
  if (msg == WM_COMMAND && LOWORD(wParam) == IDC_APPLY) ++applyClicks;
  return 0;
}

}  // namespace sdktest
