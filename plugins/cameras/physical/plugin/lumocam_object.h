// The physical camera's host object: its parameter block (reference 0), save chunk, repair of
// old scenes, reactions to parameter changes, and its render part.
#pragma once

#include "platform/maxsdk/max.h"
#include "plugins/cameras/physical/camera_record.h"
#include "plugins/cameras/physical/physical_render.h"

class LumoCamera : public Object, public lumocam::CameraParamSource, public PostLoadCallback {
 public:
  LumoCamera();
  ~LumoCamera() override;

  SClass_ID SuperClassID() override { return CAMERA_CLASS_ID; }
  Class_ID ClassID() override;
  void GetClassName(TSTR& s) override { s = "LumoPhysicalCamera"; }
  void GetObjectName(TSTR& s) override { s = "LumoPhysicalCamera"; }

  int NumSubs() override { return 1; }
  Animatable* SubAnim(int i) override { return i == 0 ? pblock : nullptr; }
  TSTR SubAnimName(int i) override { return i == 0 ? TSTR("LumoPhysicalCamera Parameters") : TSTR(); }
  int NumParamBlocks() override { return 1; }
  IParamBlock2* GetParamBlock(int i) override { return i == 0 ? pblock : nullptr; }
  IParamBlock2* GetParamBlockByID(short id) override;
  int NumRefs() override { return 1; }
  RefTargetHandle GetReference(int i) override { return i == 0 ? pblock : nullptr; }
  void SetReference(int i, RefTargetHandle target) override;
  RefResult NotifyRefChanged(const Interval& changeInt, RefTargetHandle target, PartID& partID,
                             RefMessage message, BOOL propagate) override;
  ReferenceTarget* Clone(RemapDir& remap) override;
  void BeginEditParams(IObjParam* ip, ULONG flags, Animatable* prev) override;
  void EndEditParams(IObjParam* ip, ULONG flags, Animatable* next) override;

  IOResult Save(ISave* isave) override;
  IOResult Load(ILoad* iload) override;
  // The post-load repair (fixOldFileParams).
  void proc(ILoad* iload) override;

  // Interface 0x2072003: the render part.
  void* GetInterface(ULONG id) override;
  void ReleaseInterface(ULONG, void*) override {}

  // The render part's view of the block.
  lumocam::CameraParamValues valuesAt(int tick) const override;
  lumocam::ExposureEnvironment environmentAt(int tick) const override;
  int ticksPerFrame() const override { return GetTicksPerFrame(); }
  void renderingChanged() const override;

  lumocam::PhysicalCameraRender& renderPart() { return render; }
  int versionFlag() const { return version; }

  // Finishes a construction: fills the preset table on the first one and sets the preset to
  // itself so that the balance colour follows it.
  void afterConstruction();

  IParamBlock2* pblock = nullptr;

 private:
  void onParamChanged(ParamID p);
  int version = 1;
  int reentry = 0;
  lumocam::PhysicalCameraRender render{this};
};

// The plug-in's preset table (filled when the first camera is constructed).
const lumocam::WhiteBalancePresets& lumoCamPresets();
