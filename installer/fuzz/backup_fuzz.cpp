// Feeds arbitrary bytes to the backup-file reader as the uninstallation reads a backup: every
// record's head, and the data of each record that lies whole inside the file, checksummed as
// a restore reads it.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "installer/fuzz/scratch_file.h"
#include "installer/backup.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static ScratchFile scratch("backup-fuzz", ".bak");
  if (!scratch.hold(data, size)) return 0;
  std::vector<uint8_t> chunk(4096);
  BackupFile::read(scratch.path(), [&](const std::string& name, uint64_t bytes, uint32_t sum, HANDLE from) {
    if (name.empty()) __builtin_trap();
    int64_t at = backupTell(from);
    if (at < 0 || static_cast<uint64_t>(at) > size || bytes > size - static_cast<uint64_t>(at)) return;
    uint32_t acc = static_cast<uint32_t>(bytes);
    for (uint64_t left = bytes; left > 0;) {
      DWORD want = static_cast<DWORD>(left < chunk.size() ? left : chunk.size()), got = 0;
      if (!ReadFile(from, chunk.data(), want, &got, nullptr) || got != want) __builtin_trap();
      xorChecksum(&acc, chunk.data(), static_cast<int>(got));
      left -= got;
    }
    (void)sum;
  });
  return 0;
}
