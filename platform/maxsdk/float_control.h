// Float controllers of the host SDK stand-in: a parameter's animation as an object of its own.
// A free controller keeps its own value and keys. Assigned to an animatable float parameter of
// a block (IParamBlock2::SetControllerByID), it hands its value and keys to the parameter and
// from then on reads and writes the parameter (so the block's values, keys, saving and cloning
// stay as they are); the block owns it until another controller replaces it or the block goes.
#pragma once

#include <vector>

#include "platform/maxsdk/control.h"
#include "platform/maxsdk/iparamb2.h"

constexpr SClass_ID CTRL_FLOAT_CLASS_ID = 0x9003;
constexpr Class_ID LUMO_FLOAT_CONTROL_CLASS_ID(0x2007, 0);

class LUMO_SDK_API FloatControl : public Control {
 public:
  ~FloatControl() override;
  SClass_ID SuperClassID() override { return CTRL_FLOAT_CLASS_ID; }
  Class_ID ClassID() override { return LUMO_FLOAT_CONTROL_CLASS_ID; }
  void GetClassName(TSTR& s) override { s = "Float Controller"; }
  // Not a transform controller: the parent's transform passes through.
  Matrix3 Evaluate(TimeValue, const Matrix3& parentTM, Interval*) override { return parentTM; }

  // The value at t (keys interpolate linearly and hold outside); valid is intersected with its
  // validity.
  float GetFloat(TimeValue t, Interval* valid = nullptr);
  // Sets the value at t: a key when keyed or animating, else the constant.
  void SetFloat(TimeValue t, float v);
  int NumKeys();

  // The block and parameter it serves (null when free).
  IParamBlock2* Block() const { return block; }
  ParamID Param() const { return param; }

 private:
  friend class IParamBlock2;
  float value = 0.0f;
  std::vector<IParamBlock2::Key> keys;  // ascending times
  IParamBlock2* block = nullptr;
  ParamID param = -1;
};

// A new free float controller (value 0, no keys), owned by whoever takes it.
LUMO_SDK_API Control* NewDefaultFloatController();
