// Creating a fur object: not drawn with the mouse. The user selects one geometric object and
// presses the create button; the fur object is created at once as a child of that object with
// it as the source, and this command mode keeps the host in creation state until the host
// ends the creation.
#pragma once

#include "platform/maxsdk/interface.h"
#include "platform/maxsdk/ref.h"

class LumoFur;

// The mouse procedure of the creation: no mouse input takes part.
class CreateFurProc : public MouseCallBack {
 public:
  int proc(HWND, int, int, int, IPoint2) override { return 0; }
};

class CreateFurMode : public CommandMode, public ReferenceMaker {
 public:
  static constexpr int kModeClass = 9;
  static constexpr int kModeId = int(0xC78A3ABDu);

  ~CreateFurMode() override;

  // The creation steps (the class descriptor's begin and end creation).
  void Begin(Interface* ip);
  void End(Interface* ip);

  // ---- command mode ----
  int Class() override { return kModeClass; }
  int ID() override { return kModeId; }
  MouseCallBack* MouseProc(int* numPoints) override {
    if (numPoints) *numPoints = 0;
    return &proc;
  }
  ChangeForegroundCallback* ChangeFGProc() override { return CHANGE_FG_SELECTED; }
  BOOL ChangeFG(CommandMode*) override { return TRUE; }
  void EnterMode() override {}
  void ExitMode() override {}

  // ---- one reference: the selected (source) node ----
  int NumRefs() override { return 1; }
  RefTargetHandle GetReference(int i) override;
  void SetReference(int i, RefTargetHandle target) override;
  RefResult NotifyRefChanged(const Interval& changeInt, RefTargetHandle target, PartID& partID,
                             RefMessage message, BOOL propagate) override;

  // What the creation under way holds (null when none).
  Interface* creatingInterface() const { return ip; }
  LumoFur* creatingObject() const { return fur; }
  INode* createdNode() const { return node; }
  INode* sourceNode() const { return selected; }

 private:
  CreateFurProc proc;
  Interface* ip = nullptr;
  LumoFur* fur = nullptr;
  INode* node = nullptr;
  INode* selected = nullptr;
};

CreateFurMode* lumoFurCreateMode();
