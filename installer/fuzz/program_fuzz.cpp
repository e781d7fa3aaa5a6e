// Feeds arbitrary bytes to the archive loader as setupkit reads its own program file: the
// offset comes from the marker the packer fills in (found in the file, else the file's
// first four bytes), the archive is read from there to the end, and every entry is
// inflated, the script among them.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "installer/fuzz/scratch_file.h"
#include "installer/fake_system.h"
#include "installer/window_ui.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static ScratchFile scratch("program-fuzz", ".exe");
  if (!scratch.hold(data, size)) return 0;

  // The packer overwrites the marker's first four bytes with the archive's offset.
  const char* tail = archive::kMarker + 4;
  const size_t tailSize = strlen(tail) + 1;
  uint32_t offset = size >= 4 ? archive::get32(data) : 0;
  for (size_t i = 4; i + tailSize <= size; i++) {
    if (memcmp(data + i, tail, tailSize) == 0) {
      offset = archive::get32(data + i - 4);
      break;
    }
  }
  FakeSystem engine;
  if (engine.loadArchive(scratch.path().c_str(), offset, 0) != 0) return 0;
  const PList<ArchiveEntry>& entries = engine.archiveEntries();
  for (int i = 0; i < entries.count(); i++) {
    std::string key = entries[i].key();
    if (key == "install.xml") {
      uint32_t n = 0;
      uint8_t* buffer = engine.loadImage(key.c_str(), &n);
      if (buffer) engine.scriptDocument().parse(reinterpret_cast<const char*>(buffer), n);
      free(buffer);
    } else {
      gui::Picture picture;
      loadPicture(&engine, key.c_str(), &picture);
    }
  }
  return 0;
}
