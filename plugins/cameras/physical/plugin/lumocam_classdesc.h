// The physical camera's class descriptor and parameter-block description.
#pragma once

#include "platform/maxsdk/classdesc.h"

class CameraClassDesc : public ClassDesc2 {
 public:
  int IsPublic() override { return 1; }
  void* Create(BOOL loading = FALSE) override;
  const char* ClassName() override { return "LumoPhysicalCamera"; }
  const char* InternalName() override { return "LumoPhysicalCamera"; }
  SClass_ID SuperClassID() override { return CAMERA_CLASS_ID; }
  Class_ID ClassID() override;
  const char* Category() override { return "Lumo"; }
  HINSTANCE HInstance() override;
  // Creation pushes the creation mode onto the host's command-mode stack; its end removes it.
  int BeginCreate(Interface* ip) override;
  int EndCreate(Interface* ip) override;
};

CameraClassDesc* lumoCamClassDesc();
ParamBlockDesc2* lumoCamBlockDesc();
