#include "platform/maxsdk/loader.h"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <vector>

#include "base/file_way.h"
#include "platform/maxsdk/classdesc.h"
#include "platform/win32/user32.h"

namespace {

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
  char buf[1024];
  va_list args;
  va_start(args, fmt);
  vsnprintf(buf, sizeof buf, fmt, args);
  va_end(args);
  return buf;
}

// How the SDK reads a class's strings (rollup titles): straight from its module's table.
const char* findString(HINSTANCE module, int id) {
  return id < 0 ? nullptr : lumoFindString(module, static_cast<UINT>(id));
}

void setError(std::string* error, std::string text) {
  if (error) *error = std::move(text);
}

// The ELF machine of this host's own code (0 where it is not known: not checked then).
constexpr unsigned kHostMachine =
#if defined(__x86_64__)
    EM_X86_64;
#elif defined(__aarch64__)
    EM_AARCH64;
#elif defined(__i386__)
    EM_386;
#elif defined(__arm__)
    EM_ARM;
#elif defined(__powerpc64__)
    EM_PPC64;
#elif defined(__s390x__)
    EM_S390;
#elif defined(__riscv)
    EM_RISCV;
#else
    0;
#endif
constexpr unsigned char kHostClass = sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32;
constexpr unsigned char kHostData = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? ELFDATA2LSB : ELFDATA2MSB;

bool readAt(int fd, void* buf, size_t n, uint64_t at) {
  auto* p = static_cast<char*>(buf);
  while (n > 0) {
    const ssize_t got = pread(fd, p, n, static_cast<off_t>(at));
    if (got <= 0) return false;
    p += got;
    n -= size_t(got);
    at += uint64_t(got);
  }
  return true;
}

// Checks an ELF file's headers against its size before the dynamic loader maps it: a segment
// the file does not hold whole would be mapped past its end, and the first touch of that page
// ends the process (SIGBUS). Also refuses code built for another machine, which the dynamic
// loader reports in misleading words. The file is the one open as fd, of that size. "" when the
// file may be handed to dlopen (files that are not ELF at all are left to it to refuse), else
// why not.
std::string elfProblem(int fd, uint64_t size) {
  std::string why;
  ElfW(Ehdr) eh;
  std::memset(&eh, 0, sizeof eh);
  unsigned char ident[EI_NIDENT] = {};
  if (!readAt(fd, ident, size < EI_NIDENT ? size_t(size) : EI_NIDENT, 0) || size < SELFMAG ||
      std::memcmp(ident, ELFMAG, SELFMAG) != 0)
    return "";
  auto cut = [&](uint64_t needed) {
    return format("the file is cut short (%llu bytes; its ELF headers need %llu)",
                  static_cast<unsigned long long>(size), static_cast<unsigned long long>(needed));
  };
  // Where a range of the file ends, or UINT64_MAX when that overflows.
  auto end = [](uint64_t offset, uint64_t count, uint64_t each) {
    if (each && count > (UINT64_MAX - offset) / each) return UINT64_MAX;
    return offset + count * each;
  };
  if (size < EI_NIDENT || (ident[EI_CLASS] == kHostClass && size < sizeof eh)) {
    why = cut(ident[EI_CLASS] == kHostClass ? sizeof eh : EI_NIDENT);
  } else if (ident[EI_CLASS] != kHostClass) {
    why = format("it is built for another machine (%s code; this host runs %d-bit code)",
                 ident[EI_CLASS] == ELFCLASS32 ? "32-bit" : ident[EI_CLASS] == ELFCLASS64 ? "64-bit" : "unknown",
                 int(sizeof(void*) * 8));
  } else if (ident[EI_DATA] != kHostData) {
    why = "it is built for another machine (its byte order is not this host's)";
  } else if (!readAt(fd, &eh, sizeof eh, 0)) {
    why = cut(sizeof eh);
  } else if (kHostMachine && eh.e_machine != kHostMachine) {
    why = format("it is built for another machine (ELF machine %u; this host runs machine %u)",
                 unsigned(eh.e_machine), kHostMachine);
  } else if (eh.e_type != ET_DYN) {
    why = format("it is not a shared library (ELF file type %u)", unsigned(eh.e_type));
  } else if (eh.e_phnum == 0 || eh.e_phentsize != sizeof(ElfW(Phdr))) {
    why = "its ELF program headers are damaged";
  } else if (end(eh.e_phoff, eh.e_phnum, sizeof(ElfW(Phdr))) > size) {
    why = cut(end(eh.e_phoff, eh.e_phnum, sizeof(ElfW(Phdr))));
  } else if (eh.e_shoff != 0 && end(eh.e_shoff, eh.e_shnum, eh.e_shentsize) > size) {
    why = cut(end(eh.e_shoff, eh.e_shnum, eh.e_shentsize));
  } else {
    std::vector<ElfW(Phdr)> ph(eh.e_phnum);
    if (!readAt(fd, ph.data(), ph.size() * sizeof(ElfW(Phdr)), eh.e_phoff)) {
      why = cut(end(eh.e_phoff, eh.e_phnum, sizeof(ElfW(Phdr))));
    } else {
      for (const ElfW(Phdr)& h : ph) {
        const uint64_t last = end(h.p_offset, 1, h.p_filesz);
        if (h.p_filesz > 0 && last > size) {
          why = cut(last);
          break;
        }
      }
    }
  }
  return why;
}

// The file that the mapping of this process holding an address was made from, as the kernel lists
// the process's mappings ("<device> <inode>" from a reading of /proc/self/maps; "" where no
// mapping of a file holds it).
std::string mappedFileAt(const std::string& maps, uintptr_t address) {
  for (size_t at = 0; at < maps.size();) {
    size_t end = maps.find('\n', at);
    if (end == std::string::npos) end = maps.size();
    const std::string line = maps.substr(at, end - at);
    at = end + 1;
    unsigned long long from = 0, to = 0, inode = 0;
    char device[32] = {};
    if (std::sscanf(line.c_str(), "%llx-%llx %*s %*s %31s %llu", &from, &to, device, &inode) == 4 &&
        address >= from && address < to)
      return inode == 0 ? std::string() : std::string(device) + " " + std::to_string(inode);
  }
  return std::string();
}

// Does a name hold one of the dynamic loader's own tokens? glibc replaces $ORIGIN, $LIB and
// $PLATFORM, also written ${ORIGIN}, ${LIB} and ${PLATFORM}, in a name with a slash given to
// dlopen, and has no escape for them; a bare word is a token only where it ends there (no letter,
// digit or '_' follows: "$LIBS" is none).
bool holdsLoaderToken(const std::string& name) {
  auto wordChar = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  };
  for (size_t at = name.find('$'); at != std::string::npos; at = name.find('$', at + 1)) {
    size_t from = at + 1;
    const bool braced = from < name.size() && name[from] == '{';
    if (braced) ++from;
    for (const std::string word : {"ORIGIN", "LIB", "PLATFORM"}) {
      if (name.compare(from, word.size(), word) != 0) continue;
      const size_t after = from + word.size();
      const char next = after < name.size() ? name[after] : '\0';
      if (braced ? next == '}' : !wordChar(next)) return true;
    }
  }
  return false;
}

enum class SameFile { kYes, kNo, kUnknown };

// Is the library behind a handle the file open as fd? Asked of the kernel's list of this process's
// mappings, for the library's dynamic section and for the first page of that file, mapped here for
// the question: the list names both files alike on any file system (where fstat may number a file
// otherwise, as on an overlay). kUnknown, with *why, where the list cannot tell.
SameFile mapsFile(void* dl, int fd, std::string* why) {
  struct link_map* map = nullptr;
  if (dlinfo(dl, RTLD_DI_LINKMAP, &map) != 0 || !map || !map->l_ld) {
    *why = "the dynamic loader does not say where it mapped it";
    return SameFile::kUnknown;
  }
  const size_t page = size_t(sysconf(_SC_PAGESIZE));
  void* probe = mmap(nullptr, page, PROT_READ, MAP_PRIVATE, fd, 0);
  if (probe == MAP_FAILED) {
    *why = errorWords(errno);
    return SameFile::kUnknown;
  }
  std::string maps;
  Fd list(::open("/proc/self/maps", O_RDONLY | O_CLOEXEC));
  const bool listed = list.get() >= 0 && readFdToEnd(list.get(), &maps);
  const int err = errno;
  const std::string checked = listed ? mappedFileAt(maps, reinterpret_cast<uintptr_t>(probe)) : std::string();
  const std::string loaded = listed ? mappedFileAt(maps, reinterpret_cast<uintptr_t>(map->l_ld)) : std::string();
  munmap(probe, page);
  if (checked.empty()) {
    *why = listed ? "this process's list of mappings does not name the file" : errorWords(err);
    return SameFile::kUnknown;
  }
  return checked == loaded ? SameFile::kYes : SameFile::kNo;
}

// Calls into a plug-in. An exception it lets out is caught here, so that one plug-in cannot
// end the host: false, with what it threw in *thrown.
template <class Call>
bool guarded(Call&& call, std::string* thrown) {
  try {
    call();
    return true;
  } catch (const std::exception& e) {
    *thrown = e.what();
  } catch (...) {
    *thrown = "not a standard exception";
  }
  return false;
}

std::string threw(const char* name, const std::string& where, const std::string& what) {
  return format("'%s': %s threw an exception (%s)", name, where.c_str(), what.c_str());
}

}  // namespace

PluginLoader::PluginLoader(ClassDirectory& directory) : dir(directory) {
  lumoSetStringLookup(findString);
}
std::function<void(const std::string& path)> pluginChecked;

PluginLoader::PluginLoader() : PluginLoader(ClassDirectory::Get()) {}
PluginLoader::~PluginLoader() { unloadAll(); }

LoadedPlugin* PluginLoader::load(const std::string& path, std::string* error) {
  const char* name = path.c_str();
  // The file is looked at through one walk of its name and one open (which never waits: a FIFO
  // is no plug-in); its type, size and headers are those of the file open, not of whatever the
  // name means a moment later.
  FileWay way;
  Fd held(!path.empty() && way.walk(path, FileUse::kRead) ? way.openToRead() : -1);
  struct stat st;
  if (held.get() < 0 || fstat(held.get(), &st) != 0) {
    const FileProblem problem = way.problem();
    const bool missing =
        path.empty() || problem == kFileFolderMissing || problem == kFileMissing;
    if (missing)
      setError(error, format("cannot find the plug-in '%s'", name));
    else if (isNotAFile(problem))
      setError(error, format("'%s' is not a file (%s)", name, way.why().c_str()));
    else
      setError(error, format("cannot load '%s': %s", name, way.why().c_str()));
    return nullptr;
  }
  const std::string elf = elfProblem(held.get(), uint64_t(st.st_size));
  if (pluginChecked) pluginChecked(path);
  if (!elf.empty()) {
    setError(error, format("cannot load '%s': %s", name, elf.c_str()));
    return nullptr;
  }
  // The dynamic loader is given the plug-in's real name, the one the walk reached: by it the
  // plug-in finds the libraries beside it ($ORIGIN) and knows its own file (dladdr). What it maps
  // by that name is then checked to be the file judged above.
  std::string real = realPathOf(way.folder(), way.leaf(), way.path());
  if (real.find('/') == std::string::npos) real = "./" + real;
  // The dynamic loader would read its own tokens in that name ($LIB in a folder named
  // "plugins$LIB") and open what the expanded name leads to, another file, running its
  // initialisers. Such a name is spelled through a descriptor instead, which holds none: the
  // folder the walk reached, as /proc/self/fd/<N>/<leaf>, so that the plug-in's $ORIGIN is that
  // folder (/proc/self/fd/<N>) and the libraries beside it are found; where the leaf itself holds
  // a token, the very file judged, as /proc/self/fd/<N> (its $ORIGIN, /proc/self/fd, then holds
  // no library). The descriptor stays open while the plug-in is loaded.
  std::string given = real;
  Fd through;
  const bool leafToken = holdsLoaderToken(way.leaf());
  if (leafToken || holdsLoaderToken(real)) {
    through.reset(fcntl(leafToken ? held.get() : way.folder(), F_DUPFD_CLOEXEC, 0));
    if (through.get() < 0) {
      setError(error, format("cannot load '%s': %s", name, errorWords(errno).c_str()));
      return nullptr;
    }
    given = "/proc/self/fd/" + std::to_string(through.get());
    if (!leafToken) given += "/" + way.leaf();
  }
  std::string why;
  // A library the dynamic loader already knows by that name is what it would give: it must be
  // this file (a plug-in rebuilt at its name while the old one is loaded is not).
  if (void* known = dlopen(given.c_str(), RTLD_LAZY | RTLD_LOCAL | RTLD_NOLOAD)) {
    const SameFile same = mapsFile(known, held.get(), &why);
    std::string owner;
    for (const auto& other : loaded)
      if (other->dl == known) owner = other->path;
    dlclose(known);
    if (same == SameFile::kNo) {
      setError(error, format("cannot load '%s': another file by its name (%s) is already loaded%s%s%s", name,
                             real.c_str(), owner.empty() ? "" : " as the plug-in '", owner.c_str(),
                             owner.empty() ? "" : "'"));
      return nullptr;
    }
    if (same == SameFile::kUnknown) {
      setError(error, format("cannot load '%s': cannot tell which file is loaded by its name (%s)", name, why.c_str()));
      return nullptr;
    }
  }
  dlerror();
  auto p = std::make_unique<LoadedPlugin>();
  p->path = path;
  p->given = given;
  p->through.reset(through.release());
  p->dl = dlopen(given.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!p->dl) {
    const char* said = dlerror();
    why = said ? said : "unknown error";
    for (size_t at = 0; (at = why.find(given, at)) != std::string::npos; at += path.size())
      why.replace(at, given.size(), path);
    // What the dynamic loader misses may be a library the plug-in expects beside it, which a name
    // spelled through the file's own descriptor cannot show it.
    if (leafToken)
      why += " (its file name holds one of the dynamic loader's tokens, $ORIGIN, $LIB or $PLATFORM: it is "
             "loaded through its descriptor, and $ORIGIN finds nothing beside it)";
    setError(error, format("cannot load '%s': %s", name, why.c_str()));
    return nullptr;
  }
  // Another file put at the name between the check and the load (its initialisers have run: only
  // someone who may write that folder can do so, who could as well have put it there before) is
  // unloaded and refused.
  const SameFile same = mapsFile(p->dl, held.get(), &why);
  if (same != SameFile::kYes) {
    close(*p, false);
    if (same == SameFile::kNo)
      setError(error, format("cannot load '%s': another file was put at its name while it was loaded (it was unloaded)", name));
    else
      setError(error, format("cannot load '%s': cannot tell which file the dynamic loader mapped (%s)", name, why.c_str()));
    return nullptr;
  }
  held.reset();
  for (const auto& other : loaded) {
    if (other->dl == p->dl) {
      close(*p, false);
      setError(error, format("'%s' is already loaded (as '%s')", name, other->path.c_str()));
      return nullptr;
    }
  }

  auto find = [&](const char* symbol) { return dlsym(p->dl, symbol); };
  p->dllMain = reinterpret_cast<LumoDllMainFn>(find("DllMain"));
  auto libDescription = reinterpret_cast<LumoLibDescriptionFn>(find("LibDescription"));
  auto libNumberClasses = reinterpret_cast<LumoLibNumberClassesFn>(find("LibNumberClasses"));
  auto libClassDesc = reinterpret_cast<LumoLibClassDescFn>(find("LibClassDesc"));
  auto libVersion = reinterpret_cast<LumoLibVersionFn>(find("LibVersion"));
  auto canAutoDefer = reinterpret_cast<LumoCanAutoDeferFn>(find("CanAutoDefer"));
  const char* missing = !p->dllMain           ? "DllMain"
                        : !libDescription     ? "LibDescription"
                        : !libNumberClasses   ? "LibNumberClasses"
                        : !libClassDesc       ? "LibClassDesc"
                        : !libVersion         ? "LibVersion"
                                              : nullptr;
  if (missing) {
    close(*p, false);
    setError(error, format("'%s' is not a plug-in: it does not export %s", name, missing));
    return nullptr;
  }

  // Every call into the plug-in from here on is guarded; a failure after the attach detaches
  // it (even when the attach itself threw, as after a refused attach).
  std::string thrown;
  auto failWith = [&](std::string message) -> LoadedPlugin* {
    close(*p, true);
    setError(error, std::move(message));
    return nullptr;
  };
  p->module = lumoModuleOf(reinterpret_cast<const void*>(p->dllMain));
  ++attaches;
  BOOL attached = FALSE;
  if (!guarded([&] { attached = p->dllMain(p->module, DLL_PROCESS_ATTACH, nullptr); }, &thrown))
    return failWith(threw(name, "DllMain", thrown));
  // As on Windows, a refused attach is followed by the detach before the module goes.
  if (!attached) return failWith(format("'%s' refused to start (its DllMain answered 0)", name));

  if (!guarded([&] { p->version = libVersion(); }, &thrown)) return failWith(threw(name, "LibVersion", thrown));
  if (p->version != kLumoPluginSdkVersion) {
    return failWith(format("'%s' was built for SDK version 0x%08X; this host loads 0x%08X", name,
                           static_cast<unsigned>(p->version),
                           static_cast<unsigned>(kLumoPluginSdkVersion)));
  }

  // The description is copied before anything else asks.
  if (!guarded([&] { if (const char* d = libDescription()) p->description = d; }, &thrown))
    return failWith(threw(name, "LibDescription", thrown));
  if (canAutoDefer) {
    p->hasCanAutoDefer = true;
    if (!guarded([&] { p->canAutoDefer = canAutoDefer(); }, &thrown))
      return failWith(threw(name, "CanAutoDefer", thrown));
  }

  int n = 0;
  if (!guarded([&] { n = libNumberClasses(); }, &thrown)) return failWith(threw(name, "LibNumberClasses", thrown));
  if (n < 0) return failWith(format("'%s' gives a negative number of classes (%d)", name, n));
  for (int i = 0; i < n; ++i) {
    ClassDesc* cd = nullptr;
    if (!guarded([&] { cd = libClassDesc(i); }, &thrown))
      return failWith(threw(name, format("LibClassDesc(%d)", i), thrown));
    if (!cd) return failWith(format("'%s' gives no class descriptor for class %d of %d", name, i, n));
    // What the descriptor says of itself is asked once, here, and kept for listing.
    LoadedClass info;
    const char* step = "ClassName";
    if (!guarded(
            [&] {
              const char* className = cd->ClassName();
              info.name = className ? className : "";
              step = "SuperClassID";
              info.superClass = cd->SuperClassID();
              step = "ClassID";
              info.id = cd->ClassID();
              step = "Category";
              const char* category = cd->Category();
              info.category = category ? category : "";
              step = "IsPublic";
              info.isPublic = cd->IsPublic() != 0;
            },
            &thrown))
      return failWith(threw(name, format("the class descriptor %d's %s", i, step), thrown));
    BOOL added = FALSE;
    if (!guarded([&] { added = dir.Add(cd); }, &thrown))
      return failWith(threw(name, format("the class descriptor %d", i), thrown));
    if (!added) {
      // The message reads the directory's entry, so it is made before the module goes.
      ClassDesc* other = nullptr;
      guarded([&] { other = dir.Find(info.superClass, info.id); }, &thrown);
      std::string owner;
      for (const auto& q : loaded)
        for (ClassDesc* c : q->classes)
          if (c == other) owner = q->path;
      return failWith(format(
          "'%s': class %s (super class 0x%X, class id 0x%08X, 0x%08X) is already listed%s%s", name,
          info.name.empty() ? "(unnamed)" : info.name.c_str(), static_cast<unsigned>(info.superClass),
          static_cast<unsigned>(info.id.PartA()), static_cast<unsigned>(info.id.PartB()),
          owner.empty() ? "" : " by ", owner.c_str()));
    }
    p->classes.push_back(cd);
    p->classInfo.push_back(info);
  }
  loaded.push_back(std::move(p));
  return loaded.back().get();
}

void PluginLoader::close(LoadedPlugin& p, bool detach) {
  for (ClassDesc* cd : p.classes) dir.Remove(cd);
  p.classes.clear();
  p.classInfo.clear();
  if (detach) {
    ++detaches;
    // A detach that throws is closed all the same: nothing of the plug-in is called again.
    std::string thrown;
    guarded([&] { p.dllMain(p.module, DLL_PROCESS_DETACH, nullptr); }, &thrown);
  }
  // Is the library known by the name spelled through a descriptor of ours (not by another
  // plug-in's name for the same file)?
  struct link_map* map = nullptr;
  const bool namedThrough = p.through.get() >= 0 && dlinfo(p.dl, RTLD_DI_LINKMAP, &map) == 0 && map &&
                            map->l_name && p.given == map->l_name;
  dlclose(p.dl);
  p.dl = nullptr;
  // A library that stays mapped after its close (another reference holds it, or it may not be
  // unloaded, as a C++ library with unique symbols) keeps its descriptor for the rest of the
  // process: its name and its $ORIGIN keep leading to its folder, never to what that number
  // names next.
  if (namedThrough) {
    if (void* still = dlopen(p.given.c_str(), RTLD_LAZY | RTLD_LOCAL | RTLD_NOLOAD)) {
      dlclose(still);
      (void)p.through.release();
    }
  }
  p.through.reset();
}

bool PluginLoader::unload(LoadedPlugin* plugin) {
  for (auto it = loaded.begin(); it != loaded.end(); ++it) {
    if (it->get() != plugin) continue;
    close(*plugin, true);
    loaded.erase(it);
    return true;
  }
  return false;
}

void PluginLoader::unloadAll() {
  while (!loaded.empty()) {
    close(*loaded.back(), true);
    loaded.pop_back();
  }
}
