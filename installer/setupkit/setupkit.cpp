#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include <unistd.h>

#include "installer/archive.h"
#include "installer/setupkit/setupkit.h"
#include "installer/system_installer.h"

// The marker in initialised data; setupkit-pack overwrites its first four bytes with the
// offset of the appended archive.
volatile char setupkitMarker[20] = "_BINARYIMAGEOFFSET_";

uint32_t setupkitArchiveOffset() {
  uint8_t b[4];
  for (int i = 0; i < 4; i++) b[i] = static_cast<uint8_t>(setupkitMarker[i]);
  return archive::get32(b);
}

int setupkitRun(int argc, char** argv) {
  std::string file;
  uint64_t offset = 0;
  for (int i = 1; i < argc; i++) {
    if (strncmp(argv[i], "-bin=", 5) == 0) {
      file = argv[i] + 5;
    } else {
      fprintf(stderr, "usage: setupkit [-bin=<archive>]\n");
      return 2;
    }
  }
  if (file.empty()) {
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return 1;
    self[n] = 0;
    file = self;
    offset = setupkitArchiveOffset();
  }
  SystemInstaller engine;
  int rc = engine.loadArchive(file.c_str(), offset, 0);
  if (rc != 0) {
    fprintf(stderr, "setupkit: no archive (%d)\n", rc);
    return 1;
  }
  const PList<ArchiveEntry>& entries = engine.archiveEntries();
  for (int i = 0; i < entries.count(); i++) {
    const ArchiveEntry& e = entries[i];
    printf("%s\t%u\t%u\t%u\n", e.key().c_str(), e.uncompressedSize(), e.compressedSize(), e.flags());
  }
  engine.closeArchive();
  return 0;
}
