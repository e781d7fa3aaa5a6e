// Feeds arbitrary bytes to the archive loader as an archive, then unpacks every entry it
// accepted and checks the pictures among them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "installer/fake_system.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FakeSystem engine;
  uint8_t* copy = static_cast<uint8_t*>(malloc(size ? size : 1));
  if (!copy) return 0;
  if (size) memcpy(copy, data, size);
  if (engine.indexArchive(copy, size) != 0) return 0;
  const PList<ArchiveEntry>& entries = engine.archiveEntries();
  for (int i = 0; i < entries.count(); i++) {
    std::string key = entries[i].key();
    uint32_t n = 0;
    uint8_t* buffer = engine.loadImage(key.c_str(), &n);
    if (!buffer) continue;
    uint32_t w, h;
    if (archive::pictureFits(buffer, n, &w, &h)) {
      // Read the whole picture as its users do: header, then w * h * 4 pixel bytes.
      const uint8_t* px = buffer + 8;
      volatile uint8_t sum = 0;
      for (uint64_t k = 0; k < static_cast<uint64_t>(w) * h * 4; k += 997) sum = static_cast<uint8_t>(sum + px[k]);
      sum = static_cast<uint8_t>(sum + px[static_cast<uint64_t>(w) * h * 4 - 1]);
    }
    free(buffer);
  }
  return 0;
}
