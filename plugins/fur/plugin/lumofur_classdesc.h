// The fur's class descriptor and the dialog procedures of its rollups.
#pragma once

#include "platform/maxsdk/classdesc.h"

class LumoFur;

class LumoFurClassDesc : public ClassDesc2 {
 public:
  int IsPublic() override { return 1; }
  void* Create(BOOL loading = FALSE) override;
  const char* ClassName() override { return "LumoFur"; }
  const char* InternalName() override { return "LumoFur"; }
  SClass_ID SuperClassID() override { return GEOMOBJECT_CLASS_ID; }
  Class_ID ClassID() override;
  const char* Category() override { return "Lumo"; }
  // One node selected whose object, evaluated at the current time, is geometric.
  BOOL OkToCreate(Interface* ip) override;
  HINSTANCE HInstance() override;
};

// The rollup "Parameters": applies the enable rules when the rollup is created.
class LumoFurDlgProc : public ParamMap2UserDlgProc {
 public:
  INT_PTR DlgProc(TimeValue t, IParamMap2* map, HWND hWnd, UINT msg, WPARAM wParam,
                  LPARAM lParam) override;
  void DeleteThis() override {}
  void SetThing(ReferenceTarget* m) override;
  LumoFur* fur = nullptr;
};

// The rollup "Viewport display": "Manual update" tells the object's dependents to redraw.
class LumoFurDlgProc_Viewport : public ParamMap2UserDlgProc {
 public:
  INT_PTR DlgProc(TimeValue t, IParamMap2* map, HWND hWnd, UINT msg, WPARAM wParam,
                  LPARAM lParam) override;
  void DeleteThis() override {}
  void SetThing(ReferenceTarget* m) override;
  LumoFur* fur = nullptr;
};

LumoFurClassDesc* lumoFurClassDesc();
LumoFurDlgProc* lumoFurDlgProc();
LumoFurDlgProc_Viewport* lumoFurViewportDlgProc();
