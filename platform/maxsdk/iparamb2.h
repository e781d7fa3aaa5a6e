// Parameter blocks of the host SDK stand-in: table-driven block descriptors (ParamBlockDesc2),
// the blocks themselves (IParamBlock2: values at a time, linear keys for animatable floats,
// change notification) and the parameter maps that bind a block to an open rollup (IParamMap2).
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "platform/maxsdk/max_math.h"
#include "platform/maxsdk/ref.h"
#include "platform/maxsdk/window.h"

class ClassDesc2;
class IParamMap2;
class Texmap;
class INode;
class Interface;
class Control;
class FloatControl;

typedef short ParamID;
typedef short BlockID;
typedef short MapID;

// Parameter types. The numbers are stored in scene files.
enum ParamType2 {
  TYPE_FLOAT = 0,
  TYPE_INT = 1,
  TYPE_RGBA = 2,     // a colour (Color)
  TYPE_POINT3 = 3,
  TYPE_BOOL = 4,     // an int that is 0 or 1
  TYPE_ANGLE = 5,    // a float in radians
  TYPE_PCNT_FRAC = 6,
  TYPE_WORLD = 7,    // a float length in scene units
  TYPE_STRING = 8,
  TYPE_FILENAME = 9,
  TYPE_TEXMAP = 10,  // a reference to a texture map
  TYPE_INODE = 11,   // a reference to a scene node
  TYPE_TIMEVALUE = 12,  // an int in ticks
};

// Parameter flags.
constexpr int P_ANIMATABLE = 0x0001;
constexpr int P_RESET_DEFAULT = 0x0002;
constexpr int P_NO_REF = 0x0004;  // a node or texmap kept by pointer, not referenced

// Block descriptor flags.
constexpr int P_AUTO_CONSTRUCT = 0x0001;  // the class descriptor makes the block with the object
constexpr int P_AUTO_UI = 0x0002;         // the class descriptor opens the rollups

// Rollup controls.
enum ControlType2 {
  TYPE_NONE = 0,
  TYPE_SPINNER,
  TYPE_RADIO,
  TYPE_SINGLECHEKBOX,
  TYPE_MAPBUTTON,
  TYPE_PICKNODEBUTTON,
  TYPE_COLORSWATCH,
  TYPE_EDITBOX,
  TYPE_FILEOPENBUTTON,
};

// What a spinner edits (how its text reads).
enum EditSpinnerType {
  EDITTYPE_INT = 0,
  EDITTYPE_FLOAT,
  EDITTYPE_UNIVERSE,  // world units
  EDITTYPE_TIME,
  EDITTYPE_POS_FLOAT,
  EDITTYPE_POS_INT,
};

constexpr float SPIN_AUTOSCALE = -1.0f;

// One parameter of a block descriptor, written as a table row with the chained setters:
//   ParamDef(5, "length", TYPE_WORLD, P_ANIMATABLE, IDS_LENGTH)
//       .Default(15.0f).Range(1e-6, 1e6).Spinner(EDITTYPE_UNIVERSE, 1000, 1001, SPIN_AUTOSCALE)
class ParamDef {
 public:
  LUMO_SDK_API ParamDef(ParamID id, const char* intName, ParamType2 type, int flags, int localName);

  LUMO_SDK_API ParamDef& Default(int v);
  ParamDef& Default(bool v) { return Default(int(v)); }
  LUMO_SDK_API ParamDef& Default(float v);
  ParamDef& Default(double v) { return Default(float(v)); }
  LUMO_SDK_API ParamDef& Default(const Point3& v);
  LUMO_SDK_API ParamDef& Default(const Color& v);
  LUMO_SDK_API ParamDef& Default(const char* v);
  LUMO_SDK_API ParamDef& Range(double lo, double hi);
  LUMO_SDK_API ParamDef& Spinner(EditSpinnerType edit, int editId, int spinnerId, float scale);
  // Radio buttons: button k sets the value values[k] (k when no values are given).
  LUMO_SDK_API ParamDef& Radio(std::initializer_list<int> buttonIds,
                              std::initializer_list<int> values = {});
  LUMO_SDK_API ParamDef& CheckBox(int id);
  LUMO_SDK_API ParamDef& MapButton(int id);
  LUMO_SDK_API ParamDef& NodePickButton(int id);
  LUMO_SDK_API ParamDef& ColorSwatch(int id);
  LUMO_SDK_API ParamDef& EditBox(int id);
  LUMO_SDK_API ParamDef& FileButton(int id);
  LUMO_SDK_API ParamDef& CreatedDisabled();  // the controls start disabled in every new rollup
  LUMO_SDK_API ParamDef& Map(MapID id);      // the rollup of a block with several rollups
  // A check box that enables the controls of these parameters while it is on and disables
  // them while it is off (in the same rollup).
  LUMO_SDK_API ParamDef& EnableCtrls(std::initializer_list<ParamID> ids);

  ParamID id;
  std::string intName;
  ParamType2 type;
  int flags;
  int localName;  // string id of the display name
  // Default value (the field that matches the type).
  int defInt = 0;
  float defFloat = 0.0f;
  Point3 defPoint;
  std::string defString;
  bool hasRange = false;
  double rangeLo = 0, rangeHi = 0;
  ControlType2 ctrl = TYPE_NONE;
  EditSpinnerType editType = EDITTYPE_FLOAT;
  std::vector<int> ctrlIds;
  std::vector<int> radioValues;
  float scale = SPIN_AUTOSCALE;
  bool createdDisabled = false;
  MapID mapId = 0;
  std::vector<ParamID> enableCtrls;

  LUMO_SDK_API bool IsFloatType() const;  // float, world, angle, percent
  LUMO_SDK_API bool IsIntType() const;    // int, bool, time
  LUMO_SDK_API bool IsRefType() const;    // texmap, node
};

class ParamMap2UserDlgProc;

// One rollup of a block descriptor.
struct ParamRollup {
  MapID mapId = 0;
  int dialogId = 0;
  int titleStringId = 0;
  int rollupFlags = 0;
  ParamMap2UserDlgProc* dlgProc = nullptr;
};

// A block descriptor: a static table of parameters. It registers itself with its class
// descriptor at construction and unregisters at destruction.
class LUMO_SDK_API ParamBlockDesc2 {
 public:
  ParamBlockDesc2(BlockID id, const char* intName, int localName, ClassDesc2* cd, int flags,
                  int refNo, std::vector<ParamDef> params);
  ~ParamBlockDesc2();
  ParamBlockDesc2(const ParamBlockDesc2&) = delete;
  ParamBlockDesc2& operator=(const ParamBlockDesc2&) = delete;

  // Adds a rollup (automatic user interface); the dialog template is looked up in the class
  // descriptor's module.
  ParamBlockDesc2& Rollup(int dialogId, int titleStringId, int rollupFlags,
                          ParamMap2UserDlgProc* dlgProc = nullptr, MapID mapId = 0);
  void SetUserDlgProc(ParamMap2UserDlgProc* proc, MapID mapId = 0);
  ParamMap2UserDlgProc* GetUserDlgProc(MapID mapId = 0) const;

  int Count() const { return int(params.size()); }
  int IDtoIndex(ParamID id) const;  // -1 when the id is not in the block
  ParamID IndextoID(int i) const { return (i >= 0 && i < Count()) ? params[i].id : ParamID(-1); }
  const ParamDef* GetParamDef(ParamID id) const;
  const ParamDef& GetParamDefByIndex(int i) const { return params[i]; }
  // Refreshes the controls of parameter id (all when -1) in every open rollup of this block.
  void InvalidateUI(ParamID id = -1);

  BlockID ID;
  std::string intName;
  int localName;
  ClassDesc2* cd;
  int flags;
  int refNo;  // the block's reference index in its owner
  std::vector<ParamDef> params;
  std::vector<ParamRollup> rollups;
};

// Animation mode: while animating, setting an animatable float at a time sets a key there.
LUMO_SDK_API void AnimateOn();
LUMO_SDK_API void AnimateOff();
LUMO_SDK_API BOOL Animating();
LUMO_SDK_API void SuspendAnimate();
LUMO_SDK_API void ResumeAnimate();

// A parameter block: the values of one descriptor's parameters for one owner.
//
// Values are read and written at a time. A float parameter without keys is constant (valid
// FOREVER). An animatable float gets keys when it is set while animating (a first key at time 0
// keeps the old value when the new key is at another time); once it has keys every set at t sets
// the key at t. Keyed values are interpolated linearly between keys and held before the first and
// after the last key. Values of parameters with a range are clamped into it. Every successful
// set records the parameter as the last notified one and notifies the dependents (REFMSG_CHANGE,
// PART_ALL), then refreshes the parameter's controls in an open rollup.
class LUMO_SDK_API IParamBlock2 : public ReferenceTarget {
 public:
  IParamBlock2(ParamBlockDesc2* desc, ReferenceMaker* owner);
  ~IParamBlock2() override;

  Class_ID ClassID() override { return Class_ID(0x82, 0); }
  SClass_ID SuperClassID() override { return PARAMETER_BLOCK2_CLASS_ID; }
  void GetClassName(TSTR& s) override { s = "ParamBlock2"; }

  BlockID ID() const { return desc->ID; }
  ParamBlockDesc2* GetDesc() const { return desc; }
  // The maker that owns the block: the one it was made for while that maker still references
  // it, else the first dependent of the descriptor's class (a clone's new owner).
  ReferenceMaker* GetOwner();
  void SetOwner(ReferenceMaker* o) { owner = o; }
  int NumParams() const { return desc->Count(); }
  ParamID IndextoID(int i) const { return desc->IndextoID(i); }
  int IDtoIndex(ParamID id) const { return desc->IDtoIndex(id); }
  ParamType2 GetParameterType(ParamID id) const;
  // The id of the parameter whose change was notified last (-1 before any).
  ParamID LastNotifyParamID() const { return lastNotify; }

  // Setters: FALSE when the id is not in the block or the type does not fit.
  BOOL SetValue(ParamID id, TimeValue t, float v, int tabIndex = 0);
  BOOL SetValue(ParamID id, TimeValue t, int v, int tabIndex = 0);
  BOOL SetValue(ParamID id, TimeValue t, const Point3& v, int tabIndex = 0);
  BOOL SetValue(ParamID id, TimeValue t, const Color& v, int tabIndex = 0);
  BOOL SetValue(ParamID id, TimeValue t, const char* v, int tabIndex = 0);
  BOOL SetValue(ParamID id, TimeValue t, Texmap* v, int tabIndex = 0);
  BOOL SetValue(ParamID id, TimeValue t, INode* v, int tabIndex = 0);
  BOOL SetValue(ParamID id, TimeValue t, ReferenceTarget* v, int tabIndex = 0);

  // Getters: the value at t; valid is intersected with the value's validity at t.
  BOOL GetValue(ParamID id, TimeValue t, float& v, Interval& valid, int tabIndex = 0);
  BOOL GetValue(ParamID id, TimeValue t, int& v, Interval& valid, int tabIndex = 0);
  BOOL GetValue(ParamID id, TimeValue t, Point3& v, Interval& valid, int tabIndex = 0);
  BOOL GetValue(ParamID id, TimeValue t, Color& v, Interval& valid, int tabIndex = 0);
  BOOL GetValue(ParamID id, TimeValue t, const char*& v, Interval& valid, int tabIndex = 0);
  BOOL GetValue(ParamID id, TimeValue t, Texmap*& v, Interval& valid, int tabIndex = 0);
  BOOL GetValue(ParamID id, TimeValue t, INode*& v, Interval& valid, int tabIndex = 0);
  BOOL GetValue(ParamID id, TimeValue t, ReferenceTarget*& v, Interval& valid, int tabIndex = 0);

  float GetFloat(ParamID id, TimeValue t = 0, int tabIndex = 0);
  int GetInt(ParamID id, TimeValue t = 0, int tabIndex = 0);
  Point3 GetPoint3(ParamID id, TimeValue t = 0, int tabIndex = 0);
  Color GetColor(ParamID id, TimeValue t = 0, int tabIndex = 0);
  const char* GetStr(ParamID id, TimeValue t = 0, int tabIndex = 0);
  Texmap* GetTexmap(ParamID id, TimeValue t = 0, int tabIndex = 0);
  INode* GetINode(ParamID id, TimeValue t = 0, int tabIndex = 0);
  ReferenceTarget* GetReferenceTarget(ParamID id, TimeValue t = 0, int tabIndex = 0);

  // Keys of an animatable float parameter.
  BOOL IsAnimated(ParamID id) const;
  int NumKeys(ParamID id) const;
  TimeValue GetKeyTime(ParamID id, int i) const;
  float GetKeyValue(ParamID id, int i) const;
  // Sets a key directly (whatever the animation mode); FALSE for a non-float parameter.
  BOOL SetKey(ParamID id, TimeValue t, float v);
  void DeleteKeys(ParamID id);
  // The validity of every parameter at t, intersected.
  Interval GetValidity(TimeValue t);
  // The controller of an animatable float parameter (float_control.h): made on first request,
  // it reads and writes the parameter. Null for other parameters.
  Control* GetControllerByID(ParamID id);
  // Assigns a float controller to an animatable float parameter: the parameter takes the
  // controller's value and keys (clamped to its range), the block owns the controller and
  // deletes the one it replaces. FALSE (nothing changes) for other parameters, other
  // controllers, or a controller that serves a parameter already.
  BOOL SetControllerByID(ParamID id, Control* c);
  // A controller going away tells its block.
  void forgetController(FloatControl* c);
  // Resets every parameter to its default (keys removed, references dropped).
  void ResetAll();

  // The open rollup of this block (null when none).
  IParamMap2* GetMap(MapID id = 0);
  void SetMap(IParamMap2* map, MapID id = 0);

  // One reference slot per parameter (used by the texmap and node parameters).
  int NumRefs() override { return NumParams(); }
  RefTargetHandle GetReference(int i) override;
  void SetReference(int i, RefTargetHandle target) override;
  RefResult NotifyRefChanged(const Interval& changeInt, RefTargetHandle target, PartID& partID,
                             RefMessage message, BOOL propagate) override;
  // A copy with the same values and keys; texmaps are cloned through remap, nodes are kept
  // (or remapped when remap already holds a copy).
  ReferenceTarget* Clone(RemapDir& remap) override;
  BOOL IsRealDependency(ReferenceTarget* target) override;

  // Raw access for the scene file.
  struct Key {
    TimeValue t;
    float v;
  };
  struct Value {
    int i = 0;
    float f = 0.0f;
    Point3 p;
    std::string s;
    ReferenceTarget* r = nullptr;
    std::vector<Key> keys;  // ascending times
  };
  Value* RawValue(ParamID id);
  // Notifies a change of parameter id (used after raw changes).
  void NotifyParamChanged(ParamID id);

 private:
  ParamBlockDesc2* desc;
  ReferenceMaker* owner;
  std::vector<Value> values;
  std::vector<IParamMap2*> maps;
  std::vector<FloatControl*> controllers;  // owned, each serving one parameter
  ParamID lastNotify = -1;
  const ParamDef* defFor(ParamID id, int& index) const;
  float clampFloat(const ParamDef& d, float v) const;
  int clampInt(const ParamDef& d, int v) const;
  BOOL setRef(ParamID id, ReferenceTarget* v);
  BOOL setFloat(ParamID id, TimeValue t, float v);
};

// A plug-in's dialog procedure of a rollup built by a parameter map.
class LUMO_SDK_API ParamMap2UserDlgProc {
 public:
  virtual ~ParamMap2UserDlgProc();
  virtual INT_PTR DlgProc(TimeValue t, IParamMap2* map, HWND hWnd, UINT msg, WPARAM wParam,
                          LPARAM lParam) = 0;
  virtual void DeleteThis() = 0;
  virtual void SetThing(ReferenceTarget* /*m*/) {}
  virtual void Update(TimeValue /*t*/) {}
};

// A parameter map: one open rollup bound to a block. The rollup's controls show the block's
// values; the user's changes through them set the block's values at the interface's current
// time; the plug-in's dialog procedure gets every message after the map has handled it.
class IParamMap2 {
 public:
  LUMO_SDK_API IParamMap2(IParamBlock2* pb, MapID mapId, HINSTANCE module, int dialogId,
                          const char* title,
                          ParamMap2UserDlgProc* proc, Interface* ip);
  // A rollup built from a template given directly (a generated one); the map keeps no
  // pointer to it.
  LUMO_SDK_API IParamMap2(IParamBlock2* pb, MapID mapId, HINSTANCE module,
                          const struct DialogTemplate* tmpl, const char* title,
                          ParamMap2UserDlgProc* proc, Interface* ip);
  LUMO_SDK_API ~IParamMap2();
  IParamMap2(const IParamMap2&) = delete;
  IParamMap2& operator=(const IParamMap2&) = delete;

  // The rollup window (null when its template was not found).
  HWND GetHWnd() const { return hwnd; }
  IParamBlock2* GetParamBlock() const { return pblock; }
  // Binds the map to another block of the same descriptor and refreshes the controls.
  LUMO_SDK_API void SetParamBlock(IParamBlock2* pb);
  LUMO_SDK_API ParamBlockDesc2* GetDesc() const;
  MapID GetMapID() const { return mapId; }
  const std::string& GetTitle() const { return title; }
  ParamMap2UserDlgProc* GetUserDlgProc() const { return proc; }
  void SetUserDlgProc(ParamMap2UserDlgProc* p) { proc = p; }
  // Enables or disables every control of parameter id.
  LUMO_SDK_API void Enable(ParamID id, BOOL onOff, int tabIndex = 0);
  // Refreshes the controls of parameter id (all when -1) from the block at the current time.
  LUMO_SDK_API void Invalidate(ParamID id = -1);
  // The controls of parameter id (empty when it has none in this rollup).
  LUMO_SDK_API std::vector<HWND> ControlsOf(ParamID id) const;
  // The interface is going away: the map stops using it (current time 0, no rollup list).
  LUMO_SDK_API void ForgetInterface(Interface* dying);

 private:
  IParamBlock2* pblock;
  MapID mapId;
  HWND hwnd = nullptr;
  std::string title;
  ParamMap2UserDlgProc* proc;
  Interface* ip;
  LUMO_SDK_API INT_PTR filter(HWND, UINT, WPARAM, LPARAM);
  LUMO_SDK_API void showValue(const ParamDef& d);
  LUMO_SDK_API TimeValue now() const;
  LUMO_SDK_API void setupControls();
  void open(const struct DialogTemplate* tmpl, HINSTANCE module);
};

// A rollup made by the plug-in itself (for blocks without automatic user interface). Destroy
// it with DestroyCPParamMap2.
LUMO_SDK_API IParamMap2* CreateCPParamMap2(MapID mapId, IParamBlock2* pb, Interface* ip,
                                           HINSTANCE module, int dialogId, const char* title,
                                           DWORD flags, ParamMap2UserDlgProc* proc);
// The same from a template given directly; the caller may release it once the call returns.
LUMO_SDK_API IParamMap2* CreateCPParamMap2(MapID mapId, IParamBlock2* pb, Interface* ip,
                                           HINSTANCE module, const struct DialogTemplate* tmpl,
                                           const char* title, DWORD flags,
                                           ParamMap2UserDlgProc* proc);
LUMO_SDK_API void DestroyCPParamMap2(IParamMap2* map);

// A rollup of the material editor for a texture's or material's block, from a template given
// directly (the caller may release it once the call returns). The material editor is not part
// of the stand-in: the rollup is a window of its own, at the interface's current time.
class IMtlParams;
LUMO_SDK_API IParamMap2* CreateMParamMap2(MapID mapId, IParamBlock2* pb, IMtlParams* ip,
                                          HINSTANCE module, HWND hwMtlEdit, void* dadMgr1,
                                          void* dadMgr2, const struct DialogTemplate* tmpl,
                                          const char* title, DWORD flags,
                                          ParamMap2UserDlgProc* proc);
LUMO_SDK_API void DestroyMParamMap2(IParamMap2* map);
