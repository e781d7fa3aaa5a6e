// Fuzzes the scene-file reader: any bytes loaded as a scene (with the SDK's own classes and the
// tests' object class in the class directory); a scene that loads is saved and loaded again.
#include <cstdint>
#include <vector>

#include "platform/maxsdk/max.h"
#include "platform/maxsdk/tests/test_classes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool registered = (sdktest::Register(), true);
  (void)registered;
  IObjParam ip;
  if (LoadSceneFromBuffer(&ip, data, size) != IO_OK) return 0;
  for (INode* n : ip.AllNodes()) {
    ObjectState os = n->EvalWorldState(160);
    (void)os.Validity(160);
    (void)n->GetObjectTM(80);
  }
  std::vector<uint8_t> again;
  if (SaveSceneToBuffer(&ip, again) == IO_OK) {
    IObjParam back;
    LoadSceneFromBuffer(&back, again.data(), again.size());
  }
  return 0;
}
