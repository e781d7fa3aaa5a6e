// lmimg2exr's command line: options, usage, the one-file and the wildcard modes.
#include <ImfThreading.h>
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cfloat>
#include <cstdint>
#include <cstdlib>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/file_replace.h"
#include "base/number_text.h"
#include "base/sync.h"
#include "rawimage/lmimg2exr/lmimg2exr.h"

namespace {

struct Method {
  const char* name;
  int value;
};
const Method kMethods[] = {{"none", 0}, {"zips", 2}, {"zip", 3}, {"piz", 4}, {"pxr24", 5}};

const char* const kUsage[] = {
    "Converter of .lmimg files to .exr files, version 1.4.7",
    "Build from Apr 16 2008",
    "",
    "Usage:",
    "  lmimg2exr <lmimg file> <exr file> [options]",
    "    where <lmimg file> is a .lmimg file and <exr file> is an .exr file.",
    "    The filenames cannot contain wildcards.",
    "or",
    "  lmimg2exr <lmimg file> [options]",
    "    where <lmimg file> is a .lmimg file, which will be copied to an .exr",
    "    file with the same name but with the .exr extension.",
    "    In this form <lmimg file> can contain wildcards.",
    "",
    "Options:",
    "  -info Prints information about the specified .lmimg file(s). Does not",
    "        perform any conversion.",
    "",
    "  -half Stores the data in the .exr file as 16-bit floating point numbers.",
    "        If this option is not specified, the data is stored as 32-bit floating",
    "        point numbers.",
    "",
    "  -sRGB Converts the RGB data from the .lmimg file to the sRGB color space",
    "        before writing to the .exr file. If this option is not specified, the",
    "        data is stored in linear RGB space.",
    "",
    "  -gamma <gamma value> Applies the specified gamma correction to the RGB colors",
    "        before writing to the .exr file. If this option is not specified, the",
    "        data is stored in linear space.",
    "",
    "  -channel <name> Only reads the specified channel from the .lmimg file and",
    "        writes it as the RGB channel in the output file. Use the -info option",
    "        to see the available channel names in the file. For older .lmimg",
    "        files without channel name information, see the list below for",
    "        available channel names.",
    "",
    "  -compression <method> Sets the compression type. See below for available",
    "        compression methods. If not specified, the ZIP method is used.",
    "",
    "  -bufsize <buffer size> Sets the maximum allocated buffer size per channel",
    "        in megabytes. The default is 10 MB. If the image does not fit into",
    "        the max buffer size, it is converted in several passes.",
    "",
    "  -dataWindow Tries to find the valid data window from the .lmimg file. This",
    "        requires that the file can be read in one pass. The non-zero pixels",
    "        in the alpha channel are used to determine the data window.",
    "",
    "Examples:",
    "  lmimg2exr test.lmimg test.exr -sRGB",
    "    Converts all supported channels in the .lmimg file into respective",
    "    channels in the .exr file and converts RGB channels to sRGB color space.",
    "",
    "  lmimg2exr test*.lmimg -half -bufsize 5",
    "    Converts all .lmimg files in the current directory to .exr files",
    "    and stores the data as half-precision floating-point numbers.",
    "    Uses max. 5 MB per channel for the conversion.",
    "",
    "  lmimg2exr test.lmimg test.exr -channel LumoGlobalIllumination -half",
    "    Extracts the global illumination channel from the .lmimg file and",
    "    stores it as the RGB channel in the .exr file, with half-precision",
    "    floating-point numbers.",
    "",
};

// Case-insensitive match of a name against a pattern of '*' and '?'.
bool wildMatch(const char* p, const char* s) {
  const char* star = nullptr;
  const char* resume = nullptr;
  while (*s) {
    if (*p == '*') {
      star = p++;
      resume = s;
    } else if (*p == '?' ||
               (*p && std::tolower((unsigned char)*p) == std::tolower((unsigned char)*s))) {
      ++p;
      ++s;
    } else if (star) {
      p = star + 1;
      s = ++resume;
    } else {
      return false;
    }
  }
  while (*p == '*') ++p;
  return *p == 0;
}

// Full path of a name: relative names are taken from the current folder. Empty on
// failure.
std::string fullPath(const char* name) {
  std::string path;
  if (name[0] != '/') {
    char cwd[4096];
    if (!getcwd(cwd, sizeof(cwd))) return std::string();
    path = cwd;
    if (path.empty() || path.back() != '/') path += '/';
  }
  path += name;
  return path;
}

// The path with its extension replaced by ".exr" (folders and base name kept).
std::string exrName(const std::string& path) {
  size_t slash = path.rfind('/');
  size_t dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path + ".exr";
  return path.substr(0, dot) + ".exr";
}

// Is the walk's failure a refusal of what stands at the name (another user's link, a part that
// is no folder), rather than a missing folder or a step the system refused?
bool refusedWay(const FileWay& way) {
  return way.problem() != kFileOk && way.problem() != kFileSystemError && way.problem() != kFileFolderMissing;
}

// Why a walk that failed is to be said rather than taken for "nothing matches": a refusal, or a
// step the system refused for a cause known to the user (too many open files). Empty otherwise.
std::string wayTrouble(const FileWay& way) {
  if (refusedWay(way)) return way.why();
  int err = 0;
  const char* limit = way.problem(&err) == kFileSystemError ? openLimitText(err) : nullptr;
  return limit ? limit : std::string();
}

// A name without wildcards is the file it names: read through a symbolic link at its end, and
// converted to a .exr beside the name as given (in the folder of the link, not of its target).
// The way reached the name's folder with the link at its end kept.
int oneFile(Converter& conv, const ConvertSettings& s, const char* name, FileWay& way) {
  if (way.exists() && !S_ISREG(way.entry().st_mode) && !S_ISLNK(way.entry().st_mode)) {
    std::fprintf(stderr, "%s", fileProblemMessage("read", name, entryProblem(way)).c_str());
    return 10;
  }
  FileWay in;
  if (way.exists() && !in.walk(way.folder(), way.leaf(), FileUse::kRead) && !wayTrouble(in).empty()) {
    std::fprintf(stderr, "%s", fileProblemMessage("read", name, wayTrouble(in)).c_str());
    return 10;
  }
  if (!in.ok() || !in.exists()) {
    std::fprintf(stderr, "No files match \"%s\"\n", name);
    return 10;
  }
  if (!S_ISREG(in.entry().st_mode)) {
    std::fprintf(stderr, "%s", fileProblemMessage("read", name, entryProblem(in)).c_str());
    return 10;
  }
  const std::string full = fullPath(name);
  const std::string shown = full.empty() ? std::string(name) : full;
  int converted = 0;
  if (s.info)
    conv.printInfo(in, shown.c_str());
  else if (conv.convertWay(in, shown.c_str(), way.folder(), exrName(way.leaf()).c_str(), exrName(shown).c_str()) == 0)
    ++converted;
  std::printf("\n%i file(s) converted.\n", converted);
  return 0;
}

int wildcardMode(Converter& conv, const ConvertSettings& s, const char* name) {
  const FileProblem nameProblem = fileNameProblem(name);
  if (nameProblem != kFileOk) {
    std::fprintf(stderr, "%s", fileProblemMessage("read", name, nameProblem).c_str());
    return 10;
  }
  // The name is walked once, to the folder it names (a symbolic link at its end is not followed
  // by this walk). A pattern's folder is listed through the descriptor that walk reached, and
  // each match is reached from that descriptor, never by its name from the start again.
  FileWay way;
  const bool reached = way.walk(name, FileUse::kRead, FileWay::kKeepLink);
  if (!reached && !wayTrouble(way).empty()) {
    std::fprintf(stderr, "%s", fileProblemMessage("read", name, wayTrouble(way)).c_str());
    return 10;
  }
  if (!std::strpbrk(name, "*?")) {
    if (!reached) {
      std::fprintf(stderr, "No files match \"%s\"\n", name);
      return 10;
    }
    return oneFile(conv, s, name, way);
  }
  std::string full = fullPath(name);
  size_t slash = full.rfind('/');
  struct Match {
    std::string path, leaf;
    bool operator<(const Match& o) const { return path < o.path; }
  };
  std::vector<Match> matches;
  DIR* d = nullptr;
  if (reached && !full.empty() && slash != std::string::npos) {
    std::string dir = full.substr(0, slash + 1);
    std::string pattern = full.substr(slash + 1);
    Fd listed(openat(way.folder(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    d = listed.get() >= 0 ? fdopendir(listed.get()) : nullptr;
    if (d) listed.release();
    if (d) {
      while (dirent* e = readdir(d)) {
        if (!wildMatch(pattern.c_str(), e->d_name)) continue;
        std::string path = dir + e->d_name;
        // Only regular files (symbolic links followed as the walk follows them) are converted:
        // folders, FIFOs and devices are skipped, as are names too long to use.
        FileWay entry;
        if (path.size() > size_t(kMaxFileName) || !entry.walk(dirfd(d), e->d_name, FileUse::kRead) ||
            !entry.exists() || !S_ISREG(entry.entry().st_mode))
          continue;
        matches.push_back({path, e->d_name});
      }
    }
  }
  if (matches.empty()) {
    if (d) closedir(d);
    std::fprintf(stderr, "No files match \"%s\"\n", name);
    return 10;
  }
  std::sort(matches.begin(), matches.end());
  int converted = 0;
  for (const Match& m : matches) {
    // Reached from the listed folder; what stands there now is judged again by that walk and the
    // open through it.
    FileWay in;
    in.walk(dirfd(d), m.leaf, FileUse::kRead);
    if (s.info) {
      conv.printInfo(in, m.path.c_str());
    } else if (conv.convertWay(in, m.path.c_str(), dirfd(d), exrName(m.leaf).c_str(),
                               exrName(m.path).c_str()) == 0) {
      ++converted;
    }
    std::fflush(stdout);
  }
  closedir(d);
  // A batch exits with 0 whatever its files gave; the count tells how many converted.
  std::printf("\n%i file(s) converted.\n", converted);
  return 0;
}

// Parses the options into s and the names into names. Returns -1 to go on, else
// the exit code of a parse error.
int parse(int argc, char** argv, ConvertSettings& s, std::vector<const char*>& names) {
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (a[0] != '-') {
      if (names.size() >= 2) {
        std::fprintf(stderr, "Too many arguments (\"%s\")\n", a);
        return 1;
      }
      names.push_back(a);
      continue;
    }
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    if (!strcasecmp(a, "-half")) {
      s.half = true;
    } else if (!strcasecmp(a, "-info")) {
      s.info = true;
    } else if (!strcasecmp(a, "-sRGB")) {
      s.sRGB = true;
    } else if (!strcasecmp(a, "-dataWindow")) {
      s.dataWindow = true;
    } else if (!strcasecmp(a, "-compression")) {
      if (!value) {
        std::fprintf(stderr, "Compression method expected.\n");
        return 1;
      }
      ++i;
      const Method* m = nullptr;
      for (const Method& k : kMethods)
        if (!strcasecmp(value, k.name)) m = &k;
      if (!m) {
        std::fprintf(stderr, "Invalid compression method specified \"%s\"\n", value);
        return 1;
      }
      s.compression = m->value;
    } else if (!strcasecmp(a, "-channel")) {
      if (!value) {
        std::fprintf(stderr, "Channel name expected.\n");
        return 1;
      }
      ++i;
      std::snprintf(s.channel, sizeof(s.channel), "%s", value);
    } else if (!strcasecmp(a, "-bufsize")) {
      if (!value) {
        std::fprintf(stderr, "Buffer size expected.\n");
        return 1;
      }
      ++i;
      // A whole number in decimal, 0x hex or 0 octal and nothing else ("1.5" and
      // "3abc" are refused); one beyond the setting's range is refused, never
      // wrapped.
      long long n = 0;
      const NumberText read = parseWholeNumber(value, 0, 1, INT32_MAX, &n);
      if (read == NumberText::kNotANumber) {
        std::fprintf(stderr, "Invalid buffer size number format.\n");
        return 1;
      }
      if (read != NumberText::kOk) {
        std::fprintf(stderr, "Invalid buffer size");
        return 1;
      }
      s.bufsizeMB = (int)n;
    } else if (!strcasecmp(a, "-gamma")) {
      if (!value) {
        std::fprintf(stderr, "Gamma value.\n");
        return 1;
      }
      ++i;
      double d = 0;
      const NumberText read = parseRealNumber(value, &d);
      if (read == NumberText::kNotANumber) {
        std::fprintf(stderr, "Invalid gamma format.\n");
        return 1;
      }
      // Infinity and NaN, and numbers too large for a float, are refused like
      // values of 0 or below.
      const float g = read == NumberText::kOk && d <= FLT_MAX ? (float)d : 0.0f;
      if (!(g > 0)) {
        std::fprintf(stderr, "Invalid gamma value");
        return 1;
      }
      s.gamma = g;
      s.gammaSet = true;
    } else {
      std::fprintf(stderr, "Unknown option \"%s\"\n", a);
      return 1;
    }
  }
  return -1;
}

}  // namespace

void printUsage() {
  for (const char* line : kUsage) std::printf("%s\n", line);
  std::printf("Legacy channel names (Lumo 1.47.xx-1.48.xx):\n  ");
  for (int i = 0; i < riAliasCount; ++i) std::printf("%s%s", i ? ", " : "", riAliasTable[i].name);
  std::printf("\n\nCompression methods:\n  ");
  bool first = true;
  for (const Method& m : kMethods) {
    std::printf("%s%s", first ? "" : ", ", m.name);
    first = false;
  }
  std::printf("\n\n");
}

int run(int argc, char** argv) {
  // OpenEXR compresses with one thread per processor; the bytes written do not change.
  if (numProcessors > 0) Imf::setGlobalThreadCount(numProcessors);
  ConvertSettings s;
  std::vector<const char*> names;
  int code = parse(argc, argv, s, names);
  if (code >= 0) return code;
  Converter conv(s);
  int result;
  if (names.empty()) {
    printUsage();
    result = 1;
  } else if (names.size() == 2) {
    result = conv.convertFile(names[0], names[1]);
  } else {
    result = wildcardMode(conv, s, names[0]);
  }
  std::fflush(stdout);
  return result;
}
