#include "meshconv/ply2lmmesh.h"

#include <malloc.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "base/error.h"
#include "base/file_replace.h"
#include "base/file_way.h"
#include "base/number_text.h"
#include "base/progress.h"
#include "meshconv/mesh.h"
#include "meshconv/obj_source.h"
#include "meshconv/ply_source.h"
#include "meshconv/subdivide.h"

namespace {

const char kUsage[] =
    "Usage:\n"
    "  ply2lmmesh <inputFile> <outputFile> [-smoothNormals] [-flipNormals] [-mapChannel "
    "<chanIndex>]\n"
    "\n"
    "Arguments:\n"
    "  <inputFile>      - .ply file or .obj file name\n"
    "  <outputFile>     - .lmmesh file name (extension must be specified)\n"
    "  -smoothNormals   - generates smooth vertex normals. Only valid for\n"
    "                     .obj files\n"
    "  -flipNormals     - reverses the face normals. Only valid for .obj\n"
    "                     files\n"
    "  -mapChannel <chanIndex> - stores the UVW coordinates to the specified\n"
    "                     mapping channel (default is 1). Only valid for\n"
    "                     .obj files\n"
    "\n";

const int kThreshold = 10000;

bool endsWithObj(const char* name) {
  size_t n = std::strlen(name);
  return n >= 4 && strcasecmp(name + n - 4, ".obj") == 0;
}

// The OBJ source over the input open as fd (taken; -1 when it could not be opened, openWhy then
// saying why): prints its error and gives the exit code, or converts into out.
int convertObj(int fd, const char* input, FileReplacer* out, WinProgressLog* log, int smooth,
               int flip, int mapChannel, const char* openWhy) {
  if (fd >= 0) openWhy = nullptr;
  LUtils::ObjInterface source(log);
  ErrorMsg err;
  char text[512];
  try {
    err = source.init(fd, input, 1.0f, smooth, flip, mapChannel);
  } catch (const char* thrown) {
    log->endLine();
    std::printf("Error in obj file: %s\n", thrown);
    return -2;
  } catch (const std::bad_alloc&) {
    log->endLine();
    std::printf("Error in obj file: %s\n", "Not enough memory");
    return -2;
  }
  if (err.failed()) {
    log->endLine();
    errorChainText(&err, text, sizeof text);
    if (openWhy && *openWhy)
      std::printf("Error in obj file: %s: %s\n", text, openWhy);
    else
      std::printf("Error in obj file: %s\n", text);
    releaseErrorPtr(&err);
    return -2;
  }
  return saveSubdivided(&source, out, kThreshold, log);
}

// The exit code of a PLY source's failure, its words printed: an input that could not be opened,
// or that is no PLY, is named, as the OBJ source names it, and why beside it where the walk or the
// open said.
int plyCode(int result, WinProgressLog* log, const char* input, const char* openWhy = nullptr) {
  log->endLine();
  switch (result) {
    case PlyInterface::kCannotOpen:
      if (openWhy && *openWhy)
        std::printf("Could not open file \"%s\": %s\n", input, openWhy);
      else
        std::printf("Could not open file \"%s\"\n", input);
      return -2;
    case PlyInterface::kWrongFormat:
      std::printf("Wrong .ply format in file \"%s\"\n", input);
      return -3;
    default:
      std::printf("Ply error\n");
      return -4;
  }
}

int convertPly(int fd, const char* input, FileReplacer* out, WinProgressLog* log, const char* openWhy) {
  if (fd >= 0) openWhy = nullptr;
  PlyInterface source(log);
  int r;
  try {
    r = source.init(fd, input, 1.0f);
  } catch (...) {  // out of memory
    r = PlyInterface::kReadError;
  }
  if (r != PlyInterface::kOk) return plyCode(r, log, input, openWhy);
  int result = saveSubdivided(&source, out, kThreshold, log);
  // Faces are read while the file is written: a bad face ends the save.
  if (source.failure() != PlyInterface::kOk) return plyCode(source.failure(), log, input);
  return result;
}

}  // namespace

int run(int argc, char** argv) {
  // Blocks of the OBJ reader's lists (240000 bytes) are mapped on their own and go back to
  // the system when the lists are copied into arrays; without this the allocator may keep
  // them on its heap and the copy would cost a second mesh's worth of memory.
  // The fixed threshold would also fix the heap's trim threshold at its small default, and
  // the leaf builders' heaps would then be given back and faulted in again leaf after leaf.
  mallopt(M_MMAP_THRESHOLD, 192 * 1024);
  mallopt(M_TRIM_THRESHOLD, 256 * 1024 * 1024);
  std::printf("Coverter of .ply and .obj files to .lmmesh files\n\n");
  int smooth = 0, flip = 0;
  long mapChannel = 1;
  const char* input = nullptr;
  const char* output = nullptr;
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (strcasecmp(a, "-smoothNormals") == 0) {
      smooth = 1;
    } else if (strcasecmp(a, "-flipNormals") == 0) {
      flip = 1;
    } else if (strcasecmp(a, "-mapChannel") == 0) {
      if (i + 1 >= argc) {
        std::printf("Mapping channel index expected after -mapChannel.\n");
        return -1;
      }
      // Decimal, 0x hexadecimal or 0 octal, and nothing else ("1e3" is not 1).
      long long value = 0;
      const NumberText read = parseWholeNumber(argv[++i], 0, 0, kMaxMapChannel, &value);
      if (read == NumberText::kNotANumber) {
        std::printf("Integer number expected for mapping channel index.\n");
        return -1;
      }
      if (value < 0) {
        std::printf("Mapping channel index must be a non-negative number.\n");
        return -1;
      }
      if (read == NumberText::kOutOfRange) {
        std::printf("Mapping channel index must not be above %i.\n", kMaxMapChannel);
        return -1;
      }
      mapChannel = static_cast<long>(value);
    } else if (!input) {
      input = a;
    } else if (!output) {
      output = a;
    } else {
      std::printf("Unrecognized argument \"%s\"\n", a);
      return -1;
    }
  }
  if (!input || !output) {
    std::printf("%s", kUsage);
    return -1;
  }
  // Each name is walked once, and everything after is done through that walk: the input is
  // opened there and read through its descriptor, the output is replaced in the folder its walk
  // reached. What cannot be read or replaced is refused before any work.
  FileWay in;
  Fd held(in.walk(input, FileUse::kRead) ? in.openToRead() : -1);
  FileReplacer out;
  if (held.get() >= 0) {
    const int st = out.begin(output);
    struct stat opened;
    if (out.way().ok() && out.way().exists() && fstat(held.get(), &opened) == 0 &&
        sameFile(opened, out.way().entry())) {
      std::printf("Input and output name the same file.\n");
      return -1;
    }
    if (st != 0) {
      std::printf("%s", fileProblemMessage("write", output, out.why(st)).c_str());
      std::printf("Error writing file\n");
      return 0;
    }
  }
  // An input that could not be opened (missing, a folder, a FIFO, refused on its way) is
  // reported by its source in the source's words, the walk's reason beside them. The source
  // takes the descriptor.
  const std::string openWhy = held.get() < 0 ? in.why() : std::string();
  const int fd = held.release();

  int result;
  {
    WinProgressLog log(WinProgressLog::kToConsole | WinProgressLog::kToDebugger);
    log.createWindow(nullptr);
    SetLastError(0);
    try {
      if (endsWithObj(input))
        result = convertObj(fd, input, &out, &log, smooth, flip, int(mapChannel), openWhy.c_str());
      else
        result = convertPly(fd, input, &out, &log, openWhy.c_str());
    } catch (...) {  // out of memory where nothing more specific caught it
      result = 0;
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    }
    log.endLine();
    // A failed save leaves its reason as the last error.
    const DWORD why = result == 0 ? GetLastError() : 0;
    if (why) std::printf("Cannot write \"%s\": %s.\n", output, out.why(static_cast<int>(why)).c_str());
    if (result == 0) std::printf("Error writing file\n");
    log.hide();
  }
  std::fflush(stdout);
  return result;
}
