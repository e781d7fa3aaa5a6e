#include "irradmap/irradview/irradview.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/file_replace.h"
#include "base/file_way.h"
#include "base/stream.h"
#include "irradmap/default_map.h"
#include "irradmap/irradiance_map.h"
#include "irradmap/irradview/console_progress.h"
#include "irradmap/irradview/window_main.h"

namespace {

void printUsage() {
  std::printf(
      "Lumo irradiance map viewer\n"
      "\n"
      "Usage:\n"
      "\n"
      "irradview\n"
      "  opens a dialog for choosing an irradiance map\n"
      "\n"
      "irradview <filename>\n"
      "  displays the specified irradiance map\n"
      "\n"
      "irradview -load <filename> {-load <filename>} [-save <filename>] [-nodisplay]\n"
      "  merges the specified irradiance maps and writes them to the specified file\n"
      "\n"
      "irradview -help\n"
      "  prints this help message\n"
      "\n");
}

// A name beyond the limits of a path, or a file that is not a regular file (a FIFO would
// never end, a device or folder would be turned into a file): says why and refuses it.
// Names are never cut: a cut name could open or overwrite another file.
bool refused(const char* verb, const char* name, FileProblem problem) {
  if (problem == kFileOk) return false;
  std::printf("%s", fileProblemMessage(verb, name, problem).c_str());
  return true;
}

// Reads the named file into the map (as the map's load does, without its tree), the file opened
// once through the walk of its name: what the walk refused (a FIFO, a folder, another user's link
// in a folder open to all) or found missing is not opened. One of the map's codes, with *why
// saying what is wrong with the file where it is not read.
int loadFile(LUtils::DefaultIrradianceMap* map, const char* name, std::string* why) {
  FileWay way;
  Fd fd(way.walk(name, FileUse::kRead) ? way.openToRead() : -1);
  if (fd.get() < 0) {
    *why = way.why();
    return LUtils::kMapOpenError;
  }
  struct stat st;
  if (fstat(fd.get(), &st) != 0) {
    *why = errorWords(errno);
    return LUtils::kMapOpenError;
  }
  const HANDLE handle = lumoAdoptFileDescriptor(fd.get(), GENERIC_READ, FILE_SHARE_READ);
  if (handle == INVALID_HANDLE_VALUE) {
    *why = errorWords(errno);
    return LUtils::kMapOpenError;
  }
  fd.release();
  PFileStream file;
  file.attach(handle, name);
  SetLastError(0);
  int rc = LUtils::readIrradianceMap(map, &file, 0, 0.0f);
  const DWORD readError = GetLastError();
  if (file.close() != 0 && rc == LUtils::kMapOk) rc = LUtils::kMapReadError;
  if (rc == LUtils::kMapFormatError)
    *why = "it is not an irradiance map file";
  else if (rc == LUtils::kMapReadError && st.st_size == 0)
    *why = "it is empty";
  else if (rc == LUtils::kMapReadError)
    *why = readError != 0 && readError != ERROR_HANDLE_EOF ? fileErrorText(static_cast<int>(readError))
                                                           : std::string("it is cut short");
  return rc;
}

// "Error loading file" with the name, and why beside it where that is known.
void sayLoadFailed(const char* name, const std::string& why) {
  if (why.empty())
    std::printf("Error loading file \"%s\"\n", name);
  else
    std::printf("Error loading file \"%s\": %s\n", name, why.c_str());
}

// Merges one file into the map; false after printing the failure.
bool loadAndAdd(LUtils::IrradianceMap* map, const char* name) {
  LUtils::IrradianceMap* temp = LUtils::newDefaultIrradianceMap();
  if (!temp) {
    sayLoadFailed(name, "out of memory");
    return false;
  }
  bool ok = false;
  try {
    std::string why;
    if (loadFile(static_cast<LUtils::DefaultIrradianceMap*>(temp), name, &why) == LUtils::kMapOk) {
      std::printf("Loaded file \"%s\"\n", name);
      std::fflush(stdout);
      ConsoleProgressLog progress("Adding samples", 1, 0);
      map->merge(temp, &progress);
      ok = true;
    } else {
      sayLoadFailed(name, why);
    }
  } catch (const char* what) {
    std::printf("%s\nError loading file \"%s\"\n", what, name);
  }
  temp->freeMem();
  LUtils::deleteDefaultIrradianceMap(temp);
  return ok;
}

// Saves the map (one the program made: a DefaultIrradianceMap); false after printing the
// failure in the words of the save's one walk of the name, or of the write that failed.
bool saveMap(LUtils::IrradianceMap* map, const char* name) {
  SetLastError(0);
  std::string why;
  if (LUtils::saveIrradianceMapFile(static_cast<LUtils::DefaultIrradianceMap*>(map), name, &why) !=
      LUtils::kMapOk) {
    if (!why.empty()) std::printf("%s", fileProblemMessage("write", name, why).c_str());
    std::printf("Error saving file '%s'\n", name);
    return false;
  }
  return true;
}

int mergeMode(int argc, char** argv) {
  LUtils::IrradianceMap* map = LUtils::newDefaultIrradianceMap();
  if (!map) {
    std::printf("Out of memory\n");
    return 2;
  }
  bool display = true;
  int rc = -1;
  for (int i = 1; i < argc && rc < 0; ++i) {
    const char* arg = argv[i];
    if (std::strcmp(arg, "-load") == 0 && i + 1 < argc) {
      if (!loadAndAdd(map, argv[++i])) rc = 2;
    } else if (std::strcmp(arg, "-save") == 0 && i + 1 < argc) {
      if (!saveMap(map, argv[++i])) rc = 3;
    } else if (std::strcmp(arg, "-nodisplay") == 0) {
      display = false;
    } else {
      // What was wrong, on stderr before the usage (what was printed so far comes first): an
      // option without its file name, or an argument the merge does not know. -help asks for the
      // usage alone.
      std::fflush(stdout);
      if (std::strcmp(arg, "-load") == 0 || std::strcmp(arg, "-save") == 0)
        std::fprintf(stderr, "irradview: %s needs a file name\n", arg);
      else if (std::strcmp(arg, "-help") != 0)
        std::fprintf(stderr, "irradview: unknown argument '%s'\n", arg);
      printUsage();
      rc = 1;
    }
  }
  if (rc < 0 && display) {
    // The window shows the merged samples and frees them.
    std::fflush(stdout);
    return irradview::showWindow(std::string(), map);
  }
  if (rc < 0) rc = 0;
  map->freeMem();
  LUtils::deleteDefaultIrradianceMap(map);
  std::fflush(stdout);
  return rc;
}

}  // namespace

int run(int argc, char** argv) {
  if (argc <= 1) return irradview::chooseAndShow();
  if (argc == 2) {
    if (std::strcmp(argv[1], "-help") == 0) {
      printUsage();
      std::fflush(stdout);
      return 1;
    }
    if (refused("read", argv[1], fileNameProblem(argv[1]))) return 1;
    return irradview::showWindow(argv[1], nullptr);
  }
  return mergeMode(argc, argv);
}
