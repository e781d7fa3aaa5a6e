// Function publishing of the host SDK stand-in, as far as plug-ins describe interfaces of their
// class descriptors: an interface names its functions (id, name, result type, no arguments)
// and dispatches calls by function id. Scripting, arguments, properties and enumerations are
// left out.
#pragma once

#include <string>
#include <vector>

#include "platform/maxsdk/max_types.h"
#include "platform/maxsdk/ref.h"

typedef short FunctionID;

// Result types of published functions.
enum ParamType2FP { TYPE_BOOL_FP = 1, TYPE_INT_FP = 2, TYPE_FLOAT_FP = 3 };

// A function's result: its type and value.
struct FPValue {
  int type = 0;
  int i = 0;
  float f = 0.0f;
};

// One published function.
struct FPFunctionDef {
  FunctionID id;
  std::string internalName;
  int resultType;
};

// The description of a published interface: its id, name and functions.
struct FPInterfaceDesc {
  Interface_ID id;
  std::string internalName;
  std::vector<FPFunctionDef> functions;
  const FPFunctionDef* Function(FunctionID fid) const {
    for (const FPFunctionDef& f : functions)
      if (f.id == fid) return &f;
    return nullptr;
  }
  const FPFunctionDef* Function(const char* name) const {
    for (const FPFunctionDef& f : functions)
      if (f.internalName == name) return &f;
    return nullptr;
  }
};

// A published interface: its description and the dispatcher of its functions. Invoke answers
// what the interface's dispatcher answers (0 for a call it served).
class LUMO_SDK_API FPInterface : public BaseInterface {
 public:
  ~FPInterface() override;
  Interface_ID GetID() override { return GetDesc() ? GetDesc()->id : Interface_ID(); }
  virtual FPInterfaceDesc* GetDesc() = 0;
  virtual int Invoke(FunctionID fid, FPValue& result) = 0;
};
