// The -info dump of one raw image file.
#include <unistd.h>

#include <cstdio>

#include "base/stream.h"
#include "rawimage/lmimg2exr/lmimg2exr.h"

void Converter::printInfo(const char* path) {
  FileWay way;
  way.walk(path, FileUse::kRead);
  printInfo(way, path);
}

void Converter::printInfo(FileWay& way, const char* path) {
  std::printf("File \"%s\":", path);
  // Opened through the way its name was walked, and read through that descriptor alone.
  PFileStream f;
  const int fd = way.ok() ? way.openToRead() : -1;
  HANDLE opened = fd >= 0 ? lumoAdoptFileDescriptor(fd, GENERIC_READ, FILE_SHARE_READ) : INVALID_HANDLE_VALUE;
  if (opened == INVALID_HANDLE_VALUE) {
    if (fd >= 0) ::close(fd);
    std::printf(" File not found.\n");
    return;
  }
  f.attach(opened, path);
  RIHEADER fh;
  int done = 0;
  if (f.read(&fh, sizeof(fh), &done) != 0) {
    std::printf(" Error reading header.\n");
    return;
  }
  if (done < 4 || fh.magic != RI_MAGIC) {
    std::printf(" Invalid magic number.\n");
    return;
  }
  std::printf("\n");
  std::fflush(stdout);

  bool resolutionPrinted = false;
  bool channelInfo = false;
  bool stoppedEarly = false;
  bool damaged = false;
  TAGHEADER h;
  while (f.read(&h, sizeof(h), &done) == 0 && done == (int)sizeof(h)) {
    const int64_t start = f.tell() - (int64_t)sizeof(h);
    if (riTagPayload(h) < 0) {  // too small to advance
      damaged = true;
      break;
    }
    if (h.id == TAG_RESOLUTION && !resolutionPrinted) {
      std::printf("  Resolution: %i x %i\n", h.p[0], h.p[1]);
      resolutionPrinted = true;
    } else if (h.id == TAG_CHANNELINFO) {
      channelInfo = true;
      if (h.p[1] == RI_CHANNELINFO_SIZE) {
        std::printf("  Number of channels: %i\n", h.p[0]);
        // Records are read while they lie inside the tag and the file; the first
        // one that does not ends the list with the error line, so a count beyond
        // what the file holds costs nothing.
        const int64_t inTag = riTagPayload(h) / RI_CHANNELINFO_SIZE;
        for (int i = 0; i < h.p[0]; ++i) {
          CHANNELINFO rec;
          if (i >= inTag || f.read(&rec, sizeof(rec), &done) != 0 || done != (int)sizeof(rec)) {
            std::printf("    Error reading channel info.\n");
            break;
          }
          char name[64];
          riCopyName(name, sizeof(name), rec.name);
          std::printf("    \"%s\";", name);
          std::printf(" type: %s;", riTypeName(rec.type));
          std::printf(" alias: %s\n", riAliasName(rec.alias, false));
        }
      } else {
        std::printf("  Incorrect channel info structure size.\n");
      }
    }
    if (f.seek((uint64_t)(start + h.size)) != 0) {
      f.close();
      return;
    }
    if (resolutionPrinted && channelInfo) {
      stoppedEarly = true;
      break;
    }
  }
  bool atEnd = !damaged && (stoppedEarly || f.eof());
  f.close();
  if (atEnd) {
    if (!channelInfo) std::printf("  No channel information present.\n");
    std::printf("\n");
  } else {
    std::printf("  Error reading tag.\n");
  }
}
