// The multi-matte element's class descriptor.
#pragma once

#include "platform/maxsdk/classdesc.h"

namespace chanmatte {

// Describes the multi-matte render element to the host: a public class under the render element
// superclass, with an empty category.
class MultiChannelMatteClassDesc : public ClassDesc2 {
 public:
  int IsPublic() override { return 1; }
  void* Create(BOOL loading = FALSE) override;
  const char* ClassName() override { return "MultiMatteElement"; }
  const char* InternalName() override { return "MultiChannelMatte"; }
  SClass_ID SuperClassID() override { return RENDER_ELEMENT_CLASS_ID; }
  Class_ID ClassID() override;
  const char* Category() override { return ""; }
  HINSTANCE HInstance() override;
};

// Clone and the dialog get the descriptor here to create elements and to find the module instance.
MultiChannelMatteClassDesc* multiMatteClassDesc();

}  // namespace chanmatte
