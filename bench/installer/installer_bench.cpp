// Times, on an archive of 5000 entries and about 100 MB:
//   - reading the archive file's bytes into memory (the floor of any loader),
//   - loading and indexing it (InstallerEngine::loadArchive) and finding every key,
//   - inflating every entry through the engine and with bare zlib uncompress,
//   - packing the entries into a file (ArchiveWriter) and bare zlib compress2 of the same bytes,
//   - reading a script that names 5000 and 20000 files (parse and file sets).
// Usage: installer_bench [work dir] [repeats]   (prints the best of the repeats)
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <string>
#include <vector>

#include "installer/fake_system.h"
#include "installer/pack/pack.h"

namespace {

double seconds(const std::chrono::steady_clock::time_point& t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Minimum time over the repeats; with zero repeats it returns 1e30.
template <class F>
double best(int repeats, F f) {
  double b = 1e30;
  for (int i = 0; i < repeats; i++) {
    auto t0 = std::chrono::steady_clock::now();
    f();
    b = std::min(b, seconds(t0));
  }
  return b;
}

// Entry contents: text-like data that compresses about 3:1.
std::string content(int i, size_t size) {
  std::string s;
  s.reserve(size);
  uint32_t x = 2463534242u + static_cast<uint32_t>(i);
  while (s.size() < size) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    // The final resize cuts the last word so each entry is exactly size bytes.
    s += "word" + std::to_string(x % 4096) + (x & 64 ? "\n" : " ");
  }
  s.resize(size);
  return s;
}

// File i goes to subfolder i mod 50, so every script names exactly files entries.
std::string script(int files) {
  std::string s = "<TessaryGroupInstallation><ProductDesc></ProductDesc>\n<FileSet Name=\"All\">\n";
  for (int i = 0; i < files; i++)
    s += "  <FN Dest=\"[INSTALLDIR]\\sub" + std::to_string(i % 50) + "\">files/f" + std::to_string(i) + ".dat</FN>\n";
  return s + "</FileSet>\n<Dialogs></Dialogs><DefValues></DefValues></TessaryGroupInstallation>\n";
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir = argc > 1 ? argv[1] : "/tmp";
  int repeats = argc > 2 ? atoi(argv[2]) : 3;
  const int kEntries = 5000;
  const size_t kSize = 20000;  // 5000 x 20 kB = 100 MB

  std::vector<PackInput> inputs(kEntries);
  for (int i = 0; i < kEntries; i++) {
    inputs[i].key = "filesf" + std::to_string(i) + ".dat";
    inputs[i].sourceName = inputs[i].key;
    inputs[i].data = content(i, kSize);
  }
  // Packed as the packer packs: into a file.
  std::string path = dir + "/installer_bench.bin", error;
  // Each repeat truncates and rewrites the same file; the file left after the last repeat is the
  // archive used below.
  double tPack = best(repeats, [&] {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) abort();
    FileSink sink(fd, 0);
    ArchiveWriter w(&sink);
    for (const PackInput& in : inputs) w.add(in, &error);
    // Both finish and close must succeed; otherwise the program stops.
    if (!w.finish(&error) || close(fd) != 0) {
      fprintf(stderr, "cannot write %s: %s\n", path.c_str(), error.c_str());
      exit(1);
    }
  });
  double tCompress = best(repeats, [&] {
    // Every input is kSize bytes, so one buffer of compressBound(kSize) fits each output;
    // compress2's status is not checked.
    std::vector<Bytef> out(compressBound(kSize));
    for (const PackInput& in : inputs) {
      uLongf n = out.size();
      compress2(out.data(), &n, reinterpret_cast<const Bytef*>(in.data.data()), in.data.size(), Z_DEFAULT_COMPRESSION);
    }
  });
  // The archive is read once, untimed, to size the timed reads and to feed bare uncompress.
  std::string archiveBytes;
  if (FILE* f = fopen(path.c_str(), "rb")) {
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) archiveBytes.append(buf, n);
    fclose(f);
  }

  double tRead = best(repeats, [&] {
    FILE* in = fopen(path.c_str(), "rb");
    std::vector<char> buf(archiveBytes.size());
    size_t n = fread(buf.data(), 1, buf.size(), in);
    fclose(in);
    // A short read stops the program.
    if (n != buf.size()) abort();
  });
  // A new engine each repeat, so indexing is timed from scratch; any missing key stops the
  // program.
  double tLoad = best(repeats, [&] {
    FakeSystem e;
    if (e.loadArchive(path.c_str(), 0, 0) != 0) abort();
    for (const PackInput& in : inputs)
      if (e.findEntry(in.key.c_str()) < 0) abort();
  });

  // Loaded once outside the timing, so the inflate figure covers only loadImage.
  FakeSystem engine;
  engine.loadArchive(path.c_str(), 0, 0);
  double tInflate = best(repeats, [&] {
    for (const PackInput& in : inputs) {
      uint32_t n;
      // Each image comes back in malloc memory released with free and must be exactly kSize bytes
      // long.
      uint8_t* d = engine.loadImage(in.key.c_str(), &n);
      if (!d || n != kSize) abort();
      free(d);
    }
  });
  double tUncompress = best(repeats, [&] {
    // Room for kSize plus 1024 bytes of slack.
    std::vector<Bytef> out(kSize + 1024);
    const PList<ArchiveEntry>& entries = engine.archiveEntries();
    const uint8_t* base = reinterpret_cast<const uint8_t*>(archiveBytes.data());
    for (int i = 0; i < entries.count(); i++) {
      uLongf n = out.size();
      // Each entry is inflated straight from the in-memory copy at an offset from its recorded
      // position; any status but Z_OK stops the program.
      if (uncompress(out.data(), &n, base + entries[i].position + 608, entries[i].compressedSize()) != Z_OK) abort();
    }
  });

  double tScript[2];
  int counts[2] = {5000, 20000};
  for (int k = 0; k < 2; k++) {
    std::string text = script(counts[k]);
    tScript[k] = best(repeats, [&] {
      FakeSystem e;
      e.scriptDocument().parse(text.data(), text.size());
      e.readFileSets();
      // Parsing and reading the file sets must yield one table row per named file.
      if (e.fileTable().count() != counts[k]) abort();
    });
  }
  unlink(path.c_str());

  // 5000 × 20000 bytes = 100.0 MB uncompressed.
  printf("archive: %d entries, %.1f MB uncompressed, %.1f MB packed\n", kEntries, kEntries * kSize / 1e6,
         archiveBytes.size() / 1e6);
  printf("read the file's bytes       %8.3f s\n", tRead);
  printf("load and index (+ find all) %8.3f s   %.2fx reading\n", tLoad, tLoad / tRead);
  printf("inflate all (engine)        %8.3f s\n", tInflate);
  printf("bare zlib uncompress        %8.3f s   engine %.2fx\n", tUncompress, tInflate / tUncompress);
  printf("pack (ArchiveWriter)        %8.3f s\n", tPack);
  printf("bare zlib compress2         %8.3f s   packer %.2fx\n", tCompress, tPack / tCompress);
  printf("script, 5000 files          %8.3f s\n", tScript[0]);
  // Cost that grows linearly with the files would print about 4.00x.
  printf("script, 20000 files         %8.3f s   %.2fx for 4x the files\n", tScript[1], tScript[1] / tScript[0]);
  return 0;
}
