// Creating physical cameras with the mouse: a free camera is placed by one click, a targeted
// one (the default) by pressing where the camera goes and releasing where its target goes.
#pragma once

#include "platform/maxsdk/max.h"

class LumoCamera;

class LumoCameraCreateMode;

// The mouse procedure of the creation mode.
class LumoCameraCreateProc : public MouseCallBack {
 public:
  explicit LumoCameraCreateProc(LumoCameraCreateMode* mode) : mode_(mode) {}
  int proc(HWND hwnd, int msg, int point, int flags, IPoint2 m) override;

 private:
  LumoCameraCreateMode* mode_;
};

class LumoCameraCreateMode : public CommandMode {
 public:
  static constexpr int kModeClass = 9;
  static constexpr int kModeId = 0x1C780;

  void Begin(Interface* ip) { ip_ = ip; }
  void End() { ip_ = nullptr; }

  int Class() override { return kModeClass; }
  int ID() override { return kModeId; }
  MouseCallBack* MouseProc(int* numPoints) override {
    if (numPoints) *numPoints = 1000;
    return &proc_;
  }
  ChangeForegroundCallback* ChangeFGProc() override { return CHANGE_FG_SELECTED; }
  BOOL ChangeFG(CommandMode* oldMode) override {
    return (oldMode && oldMode->ChangeFGProc() == CHANGE_FG_SELECTED) ? FALSE : TRUE;
  }
  void EnterMode() override;
  void ExitMode() override;

  // The template camera whose rollups the creation shows (null outside the mode).
  LumoCamera* templateCamera() const { return template_; }
  // The nodes of the creation under way (null when none).
  INode* cameraNode() const { return cameraNode_; }
  INode* targetNode() const { return targetNode_; }

 private:
  friend class LumoCameraCreateProc;
  void makeTemplate();
  void dropTemplate();
  // Ends the creation under way: accepted (the nodes stay) or cancelled (they go).
  void finish(bool accept);
  void cancel();

  Interface* ip_ = nullptr;
  LumoCameraCreateProc proc_{this};
  LumoCamera* template_ = nullptr;
  bool targeted_ = false;
  INode* cameraNode_ = nullptr;
  INode* targetNode_ = nullptr;
  IPoint2 first_{0, 0};
};

LumoCameraCreateMode* lumoCamCreateMode();
