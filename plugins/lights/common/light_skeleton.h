// The skeleton the light plug-ins share: a host light object with one parameter block at
// reference 0, an exclusion list and a saved value (save chunks 0x100, 0x200, 0x300), the
// generated rollup with its Exclude button, the light accessors and the constant queries, the
// wire colours, the target line and hit testing of the viewport display, the render-time
// descriptor's host side and the creation mode with its mouse procedure.
//
// A light class derives from LightSkeleton, describes itself in a LightClassInfo and adds its
// own parameters' reactions, drawing, box, light state and render part. Compiled into each
// plug-in (a static library of hidden symbols), so nothing of one light binds to another.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/maxsdk/max.h"
#include "platform/renderer/shade_services.h"
#include "plugins/common/one_block_owner.h"

namespace lumolight {

constexpr USHORT kNameTableChunk = 0x100;  // older scenes: the exclusion list as names
constexpr USHORT kExclusionChunk = 0x200;
constexpr USHORT kSavedValueChunk = 0x300;

// The renderer's light part, asked of every light descriptor.
constexpr Interface_ID RENDER_LIGHT_INTERFACE_ID(0xffff, 0x12122005);

// Hit testing: a point region of 4 pixels.
constexpr int kHitPickPixels = 4;

// Creation mode: class 9 (create), up to 1000 points; a press closer than 2 pixels to the
// first undoes the creation.
constexpr int kCreateModeClass = 9;
constexpr int kCreateMaxPoints = 1000;
constexpr int kCreateMinDrag = 2;

class LightSkeleton;

// What one light class tells the skeleton.
struct LightClassInfo {
  const char* className;    // class and object name, e.g. "LumoIES"
  const char* subAnimName;  // the block as a sub-animatable, e.g. "LumoIES Parameters"
  const char* rollupTitle;  // the generated rollup's title
  int rollupWidth = 108;
  int excludeButtonId;      // control id of the Exclude button
  int32_t initialSavedValue = 0;
  ParamID enabledParam = 0;
  ParamID biasParam;
  ParamID targetDistanceParam = -1;  // -1: the light keeps no target distance
  ParamID targetedParam = -1;        // -1: always targeted when created
  const char* createUndoName;        // the undo record of a creation
  int createModeId;
  ClassDesc2* classDesc;
  ParamBlockDesc2* blockDesc;
};

// ---- the host light object ----
class LightSkeleton : public lumoplugin::OneBlockOwner<GenLight>, public PostLoadCallback {
 public:
  explicit LightSkeleton(const LightClassInfo& info);
  ~LightSkeleton() override;
  const LightClassInfo& info() const { return info_; }

  // ---- identity and references ----
  void GetClassName(TSTR& s) override { s = info_.className; }
  void GetObjectName(TSTR& s) override { s = info_.className; }
  SClass_ID SuperClassID() override { return LIGHT_CLASS_ID; }
  Interval ObjectValidity(TimeValue) override { return FOREVER; }
  // The merge message updates the exclusion list (REF_STOP); a change of the block calls
  // onParamChanged with the block's last-notified parameter and then refreshes that
  // parameter's controls; everything else answers REF_SUCCEED.
  RefResult NotifyRefChanged(const Interval& changeInt, RefTargetHandle target, PartID& partID,
                             RefMessage message, BOOL propagate) override;

  // ---- save and load: the host saves the block; the light its exclusion list (0x200) and
  // saved value (0x300); 0x100 is the older name table. Loading registers the post-load
  // callback, which calls afterLoad. ----
  IOResult Save(ISave* isave) override;
  IOResult Load(ILoad* iload) override;
  void proc(ILoad* iload) override;

  // Clone's common part: the base object data, the block through the remap directory and the
  // saved value; the exclusion list is not copied.
  void cloneInto(LightSkeleton* copy, RemapDir& remap);

  // ---- rollup: the template generated from the block with the Exclude button ----
  void BeginEditParams(IObjParam* ip, ULONG flags, Animatable* prev) override;
  void EndEditParams(IObjParam* ip, ULONG flags, Animatable* next) override;
  IParamMap2* rollup() const { return paramMap; }
  // The same rollup opened and closed for any host interface (what the two above do).
  void openRollup(Interface* ip);
  void closeRollup();
  // The host's exclusion-list dialog the Exclude button opens (the host stand-in has none: a
  // hook the embedding program or a test sets; shared by every light class of the process).
  static std::function<void(ExclList&)>& exclusionDialog();

  // ---- light accessors ----
  void SetUseLight(int onOff) override;
  BOOL GetUseLight() override;
  void Enable(int enab) override { SetUseLight(enab); }
  // Written with animation suspended, animate mode, the set-key mode and the macro recorder
  // off (each restored afterwards).
  void SetTDist(TimeValue t, float d) override;
  float GetTDist(TimeValue t, Interval& valid) override;
  void SetMapBias(TimeValue t, float f) override;
  float GetMapBias(TimeValue t, Interval& valid) override;
  ExclList& GetExclusionList() override { return exclusion; }
  void SetExclusionList(ExclList& list) override { exclusion = list; }
  // The constant queries.
  int Type() override { return 2; }
  Point3 GetRGBColor(TimeValue, Interval&) override { return Point3(1, 1, 1); }
  float GetIntensity(TimeValue, Interval&) override { return 1.0f; }
  float GetContrast(TimeValue, Interval&) override { return 1.0f; }
  float GetHotspot(TimeValue, Interval&) override { return 1.0f; }
  float GetFallsize(TimeValue, Interval&) override { return 1.0f; }
  float GetAtten(TimeValue, int, Interval&) override { return 1.0f; }
  int GetShadowType() override { return 2; }
  float GetMapRange(TimeValue, Interval&) override { return 1.0f; }
  float GetAspect(TimeValue, Interval&) override { return 1.0f; }
  ULONG GetShadowGeneratorID() override { return 0xffff; }
  Point3 GetShadColor(TimeValue, Interval&) override { return Point3(0, 0, 0); }
  Point3 GetAmbientColor(TimeValue, Interval&) override { return Point3(0, 0, 0); }
  Point3 GetAtmosShadowColor(TimeValue, Interval&) override { return Point3(0, 0, 0); }
  Point3 GetProjectorColor(TimeValue, Interval&) override { return Point3(0, 0, 0); }

  // ---- display ----
  // Draws in the node's object transform: the wire colour, drawIcon, a marker at the origin
  // and the target line. Answers 0 and restores the window's rendering limits.
  int Display(TimeValue t, INode* node, ViewExp* vpt, int flags) override;
  // A point region of 4 pixels, pick mode without illumination; 1 on a hit.
  int HitTest(TimeValue t, INode* node, int type, int crossing, int flags, IPoint2* p,
              ViewExp* vpt) override;
  void GetLocalBoundBox(TimeValue t, INode* node, ViewExp* vpt, Box3& box) override;
  void GetWorldBoundBox(TimeValue t, INode* node, ViewExp* vpt, Box3& box) override;
  CreateMouseCallBack* GetCreateMouseCallBack() override;

  // The wire colour of the light: the frozen colour for a frozen node, else the selection
  // colour when selected, else the light colour; a quarter of it when the light is off.
  Point3 wireColor(INode* node, TimeValue t);
  // The node's target, or null.
  static INode* targetOf(INode* node);
  // The target line's length in the node's object space: the distance to the target node
  // divided by the length of the node transform's third row (0 without a target).
  float targetLineLength(TimeValue t, INode* node);

  // ---- the nodes of this light: scene nodes among its dependents, found directly or depth
  // first through dependents that have dependents ----
  std::vector<INode*> lightNodes();
  // Turning targets on or off (undo suspended): on, every node of the light without a target
  // gets one at the target distance in front of it; off, every target is removed, the node
  // keeps its transform at t and the target distance becomes the removed target's distance.
  // Then the dependents hear of the change and the viewports redraw.
  void applyTargeted(TimeValue t, bool on);

  ExclList exclusion;
  int32_t savedValue;

 protected:
  TSTR blockSubAnimName() override { return TSTR(info_.subAnimName); }

  // A parameter of the block changed (before the skeleton refreshes its controls).
  virtual void onParamChanged(ParamID /*id*/) {}
  // After a scene is loaded.
  virtual void afterLoad() {}
  // The rollup's dialog initialisation.
  virtual void initDialog(HWND /*hWnd*/, IParamMap2* /*map*/) {}
  // Extra push buttons of the rollup beside the Exclude button (added before it).
  struct ExtraButton {
    const char* caption;
    int id;
  };
  virtual std::vector<ExtraButton> extraButtons() { return {}; }
  // The light's own drawing (in the node's object transform, colour already set) and its
  // local box without the target line.
  virtual void drawIcon(TimeValue t, INode* node, GraphicsWindow* gw, bool hitTesting) = 0;
  virtual Box3 iconBox(TimeValue t, INode* node) = 0;

 private:
  friend class SkeletonDlgProc;
  void drawAll(TimeValue t, INode* node, GraphicsWindow* gw, bool hitTesting);
  LightClassInfo info_;
  IParamMap2* paramMap = nullptr;
};

// ---- the render-time descriptor's host side ----
// Answers the renderer's light-part query with renderLight(), hands out the owner's exclusion
// list, and lights a host shade context only when it is the renderer's own.
class LightDescBase : public ObjLightDesc {
 public:
  LightDescBase(INode* n, LightSkeleton* owner) : ObjLightDesc(n), light(owner) {}
  void* GetInterface(Interface_ID id) override;
  ExclList* GetExclList() override { return light ? &light->exclusion : nullptr; }
  // The host's illumination entry: FALSE unless sc is the renderer's own shade context; then
  // illuminateRenderer with the enclosing renderer context.
  BOOL Illuminate(ShadeContext& sc, Point3& normal, Color& color, Point3& dir, float& dotNL,
                  float& diffuseCoef) override;
  virtual LUtils::LRenderLight* renderLight() = 0;
  // The light part of the host entry: the renderer context and the class id of the host
  // context (checked by the light part).
  virtual int illuminateRenderer(const uint32_t classId[2], LUtils::ShadeContextEx& ctx,
                                 LUtils::Color3& color, LUtils::Vector& dir, float& dotNL,
                                 float& diffuseCoef) = 0;

  // The physical scale of the frame's exposure control (0 without one).
  static float physicalScale(RenderGlobalContext* rgc, TimeValue t);
  // 4x3 rows of a host matrix.
  static void rows(const Matrix3& m, float out[4][3]);

  LightSkeleton* light;
};

// ---- creation ----
// The creation command mode of a light class: entering makes a new light and opens its
// rollup for creation; the mouse procedure places the node (and its target) by two presses.
class LightCreateMode : public CommandMode, public MouseCallBack {
 public:
  // makeLight: a new light of the class; afterPlace: runs after a completed placement, before
  // the undo record is accepted (may be empty).
  LightCreateMode(const LightClassInfo& info, std::function<LightSkeleton*()> makeLight,
                  std::function<void(Interface*, INode*)> afterPlace = {});
  ~LightCreateMode() override;

  // The class descriptor's begin and end of a creation: push and remove this mode.
  void Begin(Interface* ip);
  void End(Interface* ip);

  int Class() override { return kCreateModeClass; }
  int ID() override { return info_.createModeId; }
  MouseCallBack* MouseProc(int* numPoints) override;
  ChangeForegroundCallback* ChangeFGProc() override { return CHANGE_FG_SELECTED; }
  BOOL ChangeFG(CommandMode* oldMode) override;
  void EnterMode() override;
  void ExitMode() override;
  int proc(HWND hwnd, int msg, int point, int flags, IPoint2 m) override;

  LightSkeleton* creatingLight() const { return light; }
  INode* createdNode() const { return node; }
  INode* createdTarget() const { return target; }

 private:
  void prepare();    // a fresh light with its rollup open for creation
  void closeUI();
  void undoCreation();
  // Removes what the creation under way made (its rollup, node and target) and cancels its
  // undo record.
  void dropCreated();
  Point3 snap(HWND hwnd, IPoint2 m);
  // The target (or the node when untargeted) moves to the snapped point.
  void place(HWND hwnd, IPoint2 m);
  LightClassInfo info_;
  std::function<LightSkeleton*()> make_;
  std::function<void(Interface*, INode*)> afterPlace_;
  Interface* ip = nullptr;
  LightSkeleton* light = nullptr;
  INode* node = nullptr;
  INode* target = nullptr;
  bool targeted = true;
  bool holding = false;
  IPoint2 first;
};

// The object's own create callback for other creation paths: abort answers abort, the first
// press ends the creation, every other message continues; it places nothing itself.
class LightCreateCallback : public CreateMouseCallBack {
 public:
  int proc(ViewExp* vpt, int msg, int point, int flags, IPoint2 m, Matrix3& mat) override;
};

}  // namespace lumolight
