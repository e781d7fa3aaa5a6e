// Feeds arbitrary text to the script reader and to the engine's readers of the script:
// lookups, default values, file sets, fields and conditions.
#include <cstddef>
#include <cstdint>
#include <string>

#include "installer/fake_system.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  FakeSystem engine;
  XmlDocument& doc = engine.scriptDocument();
  doc.parse(text.data(), text.size());
  doc.findPath("TessaryGroupInstallation/Desc/ProductDesc/Fullname", -1);
  doc.findPath("/a/", 0);
  doc.findPathExact(-1, "a/b");
  PList<int> list(5);
  if (doc.count() > 0) doc.collectSubtree(0, nullptr, &list);
  engine.readDefaultValues(&doc);
  engine.readFileSets();
  engine.readFields(0);
  for (int i = 0; i < doc.count() && i < 64; i++) {
    engine.testCondition(doc.getAttribute(i, "Condition"));
    engine.testCondition(doc.value(i));
    char out[64];
    engine.expandVariables(doc.value(i), out, sizeof out);
  }
  for (int i = 0; i < engine.fieldCount(); i++) engine.getField(i);
  char buf[32];
  engine.getVersionString(buf, sizeof buf);
  engine.getInstallLogFile(buf, sizeof buf);
  return 0;
}
