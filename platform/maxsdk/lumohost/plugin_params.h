// Parameters of a plug-in object set by their internal names, as a script sets them: the host
// knows a plug-in only through the SDK (its class id and its parameter block descriptors),
// never through the plug-in's own headers.
#pragma once

#include <string>

#include "platform/maxsdk/iparamb2.h"

// The id of the parameter of pb's descriptor with this internal name; -1 when there is none.
inline ParamID findParam(IParamBlock2* pb, const char* name) {
  if (!pb || !pb->GetDesc()) return ParamID(-1);
  for (const ParamDef& d : pb->GetDesc()->params)
    if (d.intName == name) return d.id;
  return ParamID(-1);
}

// Sets the named parameters of one block at time 0, remembering the first that could not be
// set (missing, or of another type): ok() then says which.
class NamedParams {
 public:
  NamedParams(IParamBlock2* pb, const char* owner) : pb_(pb), owner_(owner) {}

  template <class T>
  NamedParams& set(const char* name, T value) {
    const ParamID id = findParam(pb_, name);
    if ((id < 0 || !pb_->SetValue(id, 0, value)) && missing_.empty()) missing_ = name;
    return *this;
  }
  float getFloat(const char* name) {
    const ParamID id = findParam(pb_, name);
    if (id < 0) {
      if (missing_.empty()) missing_ = name;
      return 0.0f;
    }
    return pb_->GetFloat(id, 0);
  }
  // False, with a message, when a parameter could not be set.
  bool ok(std::string* error) const {
    if (missing_.empty()) return true;
    if (error) *error = owner_ + " has no parameter \"" + missing_ + "\" of that type";
    return false;
  }

 private:
  IParamBlock2* pb_;
  std::string owner_;
  std::string missing_;
};
