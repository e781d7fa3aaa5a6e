// The dome camera's class descriptor and parameter-block description.
#pragma once

#include "platform/maxsdk/classdesc.h"

namespace lumodome {

// Descriptor of the public camera class "LumoDomeCamera" in category "Lumo"; Create registers the
// block description on its first call.
class CameraClassDesc : public ClassDesc2 {
 public:
  int IsPublic() override { return 1; }
  void* Create(BOOL loading = FALSE) override;
  const char* ClassName() override { return "LumoDomeCamera"; }
  const char* InternalName() override { return "LumoDomeCamera"; }
  SClass_ID SuperClassID() override { return CAMERA_CLASS_ID; }
  Class_ID ClassID() override;
  const char* Category() override { return "Lumo"; }
  HINSTANCE HInstance() override;
};

// The module's single descriptor and block description, used to invalidate the rollup and create
// new cameras.
CameraClassDesc* lumoDomeClassDesc();
ParamBlockDesc2* lumoDomeBlockDesc();

}  // namespace lumodome
