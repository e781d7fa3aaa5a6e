// The plug-in loader and the names it loads by: plug-ins are known to the dynamic loader by their
// real path, so that they find what lies beside them and name their own file (spelled through a
// descriptor where that path holds the dynamic loader's tokens); what is mapped is the file
// checked. The fixtures (loader_fixture.cpp, loader_foreign.cpp) are copied into temporary
// folders.
#include <dirent.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <link.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "base/tests/fuse_mount.h"
#include "base/tests/shared_folder.h"
#include "platform/maxsdk/classdesc.h"
#include "platform/maxsdk/loader.h"
#include "platform/maxsdk/tests/temp_folder.h"

namespace fs = std::filesystem;

namespace {

const Class_ID kPlainClass(0x7e58, 1);
const Class_ID kBesideClass(0x7e58, 2);
const char* const kNeighbour = "libloader_neighbour.so";

// A fixture copied into a folder (under another leaf where given).
fs::path copyFixture(const char* leaf, const fs::path& into, const char* as = nullptr) {
  const fs::path to = into / (as ? as : leaf);
  fs::copy_file(fs::path(LUMO_LOADER_FIXTURES) / leaf, to);
  return to;
}

// Does this process map the file that a name leads to (its device and inode, as the kernel lists
// the process's mappings)?
bool mapped(const fs::path& name) {
  struct stat st;
  if (stat(name.c_str(), &st) != 0) return false;
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    unsigned major = 0, minor = 0;
    unsigned long long inode = 0;
    if (std::sscanf(line.c_str(), "%*x-%*x %*s %*x %x:%x %llu", &major, &minor, &inode) == 3 &&
        makedev(major, minor) == st.st_dev && inode == st.st_ino)
      return true;
  }
  return false;
}

// What a loaded fixture answers about itself: the name the dynamic loader knows its file by, and
// whether a library beside it opens through "$ORIGIN/<leaf>".
struct FixtureAnswers {
  std::string file;
  int opensBeside = -1;
};
FixtureAnswers askFixture(const fs::path& loadedFrom, const char* beside) {
  FixtureAnswers a;
  void* dl = dlopen(loadedFrom.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (!dl) return a;
  auto file = reinterpret_cast<const char* (*)()>(dlsym(dl, "LumoFixtureFile"));
  auto opens = reinterpret_cast<int (*)(const char*)>(dlsym(dl, "LumoFixtureOpensBeside"));
  if (file) a.file = file();
  if (opens) a.opensBeside = opens(beside);
  dlclose(dl);
  return a;
}

// The name the dynamic loader knows a loaded plug-in's file by (dladdr of its load base).
std::string loadedName(const LoadedPlugin* p) {
  Dl_info info;
  return p && p->module && dladdr(p->module, &info) && info.dli_fname ? info.dli_fname : "";
}

// Do two names lead to one file?
bool sameFile(const fs::path& a, const fs::path& b) {
  struct stat sa, sb;
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// How many descriptors this process holds.
int openDescriptors() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (readdir(d)) ++n;
    closedir(d);
  }
  return n;
}

// What the dynamic loader's tokens $LIB and $PLATFORM stand for in this process, as it expands
// them in the runpath of a fixture that names them ("lib/x86_64-linux-gnu", "haswell" ...): keyed
// "LIB" and "PLATFORM"; empty where it cannot be asked.
std::map<std::string, std::string> tokenExpansions() {
  std::map<std::string, std::string> said;
  void* dl = dlopen((fs::path(LUMO_LOADER_FIXTURES) / "loader_tokens.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!dl) return said;
  Dl_serinfo size;
  if (dlinfo(dl, RTLD_DI_SERINFOSIZE, &size) == 0) {
    std::vector<char> buf(size.dls_size);
    auto* info = reinterpret_cast<Dl_serinfo*>(buf.data());
    info->dls_size = size.dls_size;
    info->dls_cnt = size.dls_cnt;
    const std::string probe = "/lumo-token-probe/";
    std::vector<std::string> found;
    if (dlinfo(dl, RTLD_DI_SERINFO, info) == 0)
      for (unsigned i = 0; i < info->dls_cnt; ++i) {
        std::string dir = info->dls_serpath[i].dls_name;
        while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
        if (dir.compare(0, probe.size(), probe) == 0) found.push_back(dir.substr(probe.size()));
      }
    if (found.size() == 2) {
      said["LIB"] = found[0];
      said["PLATFORM"] = found[1];
    }
  }
  dlclose(dl);
  return said;
}

// Is dlopen, as a plug-in calls it, the C library's own? A sanitizer's dlopen stands in between
// where one is built in, and the dynamic loader then takes "$ORIGIN" for the sanitizer's folder.
bool dlopenIsTheCLibrarys() {
  void* libc = dlopen("libc.so.6", RTLD_NOW | RTLD_NOLOAD);
  if (!libc) return true;
  const bool own = dlsym(RTLD_DEFAULT, "dlopen") == dlsym(libc, "dlopen");
  dlclose(libc);
  return own;
}

// Loads a plug-in, changing what stands at its name once, between the loader's check of the file
// and the load (the swap must have been made).
LoadedPlugin* loadSwappingOnce(PluginLoader& loader, const fs::path& plugin, const std::function<void()>& swap,
                               std::string* error) {
  bool swapped = false;
  pluginChecked = [&](const std::string&) {
    if (swapped) return;
    swapped = true;
    swap();
  };
  LoadedPlugin* p = loader.load(plugin.string(), error);
  pluginChecked = nullptr;
  EXPECT_TRUE(swapped);
  return p;
}

// A fixture copied into a folder of its own with the library it may need beside it, and a link
// of the user's own to it in another folder, which holds no such library.
struct PlacedFixture {
  TempDir tmp;
  fs::path plugin, link;
  explicit PlacedFixture(const char* leaf) {
    const fs::path studio = tmp.path / "studio";
    fs::create_directory(studio);
    fs::create_directory(tmp.path / "links");
    plugin = copyFixture(leaf, studio);
    copyFixture(kNeighbour, studio);
    link = tmp.path / "links" / leaf;
    fs::create_symlink(fs::path("../studio") / leaf, link);
  }
};

// A plug-in whose runpath is $ORIGIN finds the library it needs beside it, by its own name and
// through the link: the dynamic loader knows it by the real path the link leads to.
TEST(PluginLoader, APluginFindsTheLibraryItNeedsBesideIt) {
  PlacedFixture placed("loader_beside.so");
  for (const fs::path& name : {placed.plugin, placed.link}) {
    SCOPED_TRACE(name);
    PluginLoader loader;
    std::string error;
    LoadedPlugin* p = loader.load(name.string(), &error);
    ASSERT_NE(p, nullptr) << error;
    ASSERT_EQ(p->classInfo.size(), 1u);
    EXPECT_EQ(p->classInfo[0].name, "Beside probe");
    EXPECT_TRUE(p->classInfo[0].id == kBesideClass);
    EXPECT_EQ(ClassDirectory::Get().Find(0x10, kBesideClass), p->classes[0]);
    loader.unloadAll();
    EXPECT_FALSE(mapped(placed.plugin));
    EXPECT_FALSE(mapped(placed.plugin.parent_path() / kNeighbour));
  }
}

// Inside a plug-in, dladdr names the plug-in's file by its real path (not a descriptor of the
// host's), and "$ORIGIN/..." opens what lies beside that file; loaded through the link too.
TEST(PluginLoader, APluginKnowsItsFileByItsRealPath) {
  PlacedFixture placed("loader_plain.so");
  for (const fs::path& name : {placed.plugin, placed.link}) {
    SCOPED_TRACE(name);
    PluginLoader loader;
    std::string error;
    ASSERT_NE(loader.load(name.string(), &error), nullptr) << error;
    const FixtureAnswers a = askFixture(placed.plugin, kNeighbour);
    EXPECT_EQ(a.file, fs::canonical(placed.plugin).string());
    if (dlopenIsTheCLibrarys()) {
      EXPECT_EQ(a.opensBeside, 1);
    }
    loader.unloadAll();
  }
}

// What loads is the file whose headers were checked: another file put at the plug-in's name
// right after the check (another plug-in, whose initialisers run as it is mapped; a link to
// another plug-in) is mapped by the name, found to be another file, unloaded and refused; and a
// file refused for its headers stays refused when a good plug-in is put at its name meanwhile.
TEST(PluginLoader, RefusesAndUnloadsAnotherFilePutAtTheNameAfterTheCheck) {
  struct Case {
    const char* what;
    bool judgedGood;   // the file at the name when it is checked: the plain plug-in, or one cut short
    const char* swapIn;  // put at the name right after the check: "beside", "link" or "plain"
    const char* message;
  };
  const Case cases[] = {
      {"another plug-in", true, "beside", "another file was put at its name while it was loaded (it was unloaded)"},
      {"a link to another plug-in", true, "link", "another file was put at its name while it was loaded"},
      {"a good plug-in in place of a refused one", false, "plain", "the file is cut short"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir tmp;
    const fs::path other = tmp.path / "other";
    fs::create_directory(other);
    const fs::path plugin = tmp.path / "judged.so";
    if (c.judgedGood) {
      copyFixture("loader_plain.so", tmp.path, "judged.so");
    } else {
      std::ifstream in(fs::path(LUMO_LOADER_FIXTURES) / "loader_plain.so", std::ios::binary);
      std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      bytes.resize(bytes.size() / 2);
      std::ofstream(plugin, std::ios::binary) << bytes;
    }
    // The plug-in put at the name finds what it needs beside it, so that it loads.
    copyFixture(kNeighbour, tmp.path);
    copyFixture(kNeighbour, other);
    const fs::path replacement = tmp.path / "in.so";
    if (std::string(c.swapIn) == "link")
      fs::create_symlink(copyFixture("loader_beside.so", other), replacement);
    else
      copyFixture(c.swapIn == std::string("beside") ? "loader_beside.so" : "loader_plain.so", tmp.path, "in.so");
    PluginLoader loader;
    std::string error;
    LoadedPlugin* p = loadSwappingOnce(loader, plugin, [&] { fs::rename(replacement, plugin); }, &error);
    EXPECT_EQ(p, nullptr);
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
    EXPECT_EQ(loader.attachCalls(), 0);
    EXPECT_EQ(ClassDirectory::Get().Find(0x10, kPlainClass), nullptr);
    EXPECT_EQ(ClassDirectory::Get().Find(0x10, kBesideClass), nullptr);
    EXPECT_FALSE(mapped(plugin)) << "the file put at the name is still mapped";
    EXPECT_FALSE(mapped(tmp.path / kNeighbour));
    EXPECT_FALSE(mapped(other / kNeighbour));
  }
}

// The dynamic loader knows a name as the file it loaded by it: with a plug-in loaded, another file
// put at its name (a new build) is refused by that name, the plug-in loaded stays as it was, and
// once it is unloaded the new file loads.
TEST(PluginLoader, AnotherFileAtALoadedPluginsNameWaitsForItsUnload) {
  TempDir tmp;
  const fs::path plugin = copyFixture("loader_plain.so", tmp.path, "probe.so");
  copyFixture(kNeighbour, tmp.path);
  PluginLoader loader;
  std::string error;
  LoadedPlugin* first = loader.load(plugin.string(), &error);
  ASSERT_NE(first, nullptr) << error;
  fs::rename(copyFixture("loader_beside.so", tmp.path), plugin);

  EXPECT_EQ(loader.load(plugin.string(), &error), nullptr);
  EXPECT_NE(error.find("another file by its name (" + fs::canonical(plugin).string() +
                       ") is already loaded as the plug-in '" + plugin.string() + "'"),
            std::string::npos)
      << error;
  EXPECT_FALSE(mapped(plugin)) << "the new file was mapped";
  ASSERT_EQ(loader.plugins().size(), 1u);
  EXPECT_EQ(ClassDirectory::Get().Find(0x10, kPlainClass), first->classes[0]);
  EXPECT_EQ(loader.attachCalls(), 1);
  EXPECT_EQ(loader.detachCalls(), 0);

  ASSERT_TRUE(loader.unload(first));
  LoadedPlugin* again = loader.load(plugin.string(), &error);
  ASSERT_NE(again, nullptr) << error;
  EXPECT_EQ(again->classInfo[0].name, "Beside probe");
  EXPECT_TRUE(mapped(plugin));
}

// A studio's plug-in folder that a group shares (its group, another than the user's own, may write
// it; no sticky bit) is a normal place for plug-ins: the folders on the way are judged as any
// walk for reading judges them.
TEST(PluginLoader, LoadsFromAFolderItsGroupShares) {
  if (geteuid() != 0) GTEST_SKIP() << "giving a folder to another group takes root";
  TempDir tmp;
  const fs::path studio = tmp.path / "studio";
  fs::create_directory(studio);
  ASSERT_EQ(chmod(tmp.path.c_str(), 0755), 0);
  ASSERT_EQ(chown(studio.c_str(), 0, 65534), 0);
  ASSERT_EQ(chmod(studio.c_str(), 0775), 0);
  const fs::path plugin = copyFixture("loader_plain.so", studio);
  PluginLoader loader;
  std::string error;
  LoadedPlugin* p = loader.load(plugin.string(), &error);
  ASSERT_NE(p, nullptr) << error;
  EXPECT_EQ(p->classInfo[0].name, "Plain probe");
  EXPECT_EQ(askFixture(plugin, kNeighbour).file, fs::canonical(plugin).string());
}

// Another user's link in a folder open to all (sticky, as /tmp) is not followed, to a plug-in
// as to anything else.
TEST(PluginLoader, RefusesAnotherUsersLinkInAFolderOpenToAll) {
  TempDir tmp;
  SharedFolder shared;
  if (geteuid() != 0) GTEST_SKIP() << "giving a link away takes root";
  ASSERT_TRUE(shared.make(tmp.path.string()));
  const fs::path plugin = copyFixture("loader_plain.so", tmp.path);
  const fs::path link = fs::path(shared.folder) / "plugin.so";
  fs::create_symlink(plugin, link);
  ASSERT_EQ(lchown(link.c_str(), 65534, 65534), 0);
  PluginLoader loader;
  std::string error;
  EXPECT_EQ(loader.load(link.string(), &error), nullptr);
  EXPECT_NE(error.find("cannot load '" + link.string() +
                       "': a symbolic link on its way is another user's, in a folder open to all"),
            std::string::npos)
      << error;
  EXPECT_FALSE(mapped(plugin));
}

// The dynamic loader reads $ORIGIN, $LIB and $PLATFORM (also in braces) in a name it is given as
// tokens of its own and opens what the expanded name leads to. A plug-in whose real path holds one
// in a folder's name (reached by that name or through a link) loads all the same: it finds the
// library beside it (its runpath $ORIGIN, and dlopen("$ORIGIN/...") within it), and the name the
// dynamic loader knows it by leads to its file as long as the plug-in is mapped, no longer held
// once it is gone. A '$' that makes no token keeps the real path. A plug-in whose own file name
// holds a token loads the file judged, and finds nothing beside it by $ORIGIN: one that needs a
// library there is refused with the dynamic loader's words and why.
TEST(PluginLoader, LoadsAPluginWhoseRealPathHoldsTheDynamicLoadersTokens) {
  struct Case {
    const char* folder;   // the plug-in's folder, in the test's
    const char* leaf;     // its file name
    const char* fixture;  // what it is
    bool viaLink;         // named through a link of the user's, in a folder without tokens
    bool realPath;        // known to the dynamic loader by its real path
    const char* refused;  // the words of the refusal, or nullptr where it loads
  };
  const char* const kBeside = "loader_beside.so";
  const Case cases[] = {
      {"plugins$LIB", kBeside, kBeside, false, false, nullptr},
      {"plugins${PLATFORM}", kBeside, kBeside, false, false, nullptr},
      {"${ORIGIN}", kBeside, kBeside, false, false, nullptr},
      {"$ORIGIN/deeper", kBeside, kBeside, false, false, nullptr},
      {"studio$PLATFORM.d", kBeside, kBeside, true, false, nullptr},
      {"plugins$LIBS/$HOME/${LIB", kBeside, kBeside, false, true, nullptr},
      {"studio", "plain$LIB.so", "loader_plain.so", false, false, nullptr},
      {"studio", "beside${ORIGIN}.so", kBeside, false, false,
       "libloader_neighbour.so: cannot open shared object file: No such file or directory (its file name holds one "
       "of the dynamic loader's tokens, $ORIGIN, $LIB or $PLATFORM: it is loaded through its descriptor, and $ORIGIN "
       "finds nothing beside it)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.folder) + "/" + c.leaf);
    TempDir tmp;
    const fs::path folder = tmp.path / c.folder;
    fs::create_directories(folder);
    const fs::path plugin = copyFixture(c.fixture, folder, c.leaf);
    const fs::path neighbour = copyFixture(kNeighbour, folder);
    fs::path name = plugin;
    if (c.viaLink) {
      fs::create_directory(tmp.path / "links");
      name = tmp.path / "links" / "plugin.so";
      fs::create_symlink(plugin, name);
    }
    const bool beside = std::string(c.fixture) == kBeside;
    const int descriptors = openDescriptors();
    {
      PluginLoader loader;
      std::string error;
      LoadedPlugin* p = loader.load(name.string(), &error);
      if (c.refused) {
        EXPECT_EQ(p, nullptr);
        EXPECT_NE(error.find("cannot load '" + name.string() + "': " + c.refused), std::string::npos) << error;
        EXPECT_FALSE(mapped(plugin));
        EXPECT_EQ(openDescriptors(), descriptors) << "a descriptor is left open";
        continue;
      }
      EXPECT_NE(p, nullptr) << error;
      if (!p) continue;
      EXPECT_EQ(p->classInfo[0].name, beside ? "Beside probe" : "Plain probe");
      const std::string known = loadedName(p);
      EXPECT_TRUE(sameFile(known, plugin)) << known;
      if (c.realPath) {
        EXPECT_EQ(known, fs::canonical(plugin).string());
      }
      if (beside) {
        EXPECT_TRUE(mapped(neighbour));
        if (dlopenIsTheCLibrarys()) {
          EXPECT_EQ(askFixture(known, kNeighbour).opensBeside, 1);
        }
      }
      loader.unloadAll();
      EXPECT_FALSE(mapped(plugin));
      EXPECT_EQ(openDescriptors(), descriptors) << "a descriptor is left open";
    }
    // A plug-in that stays mapped after its unload (here another reference holds it) keeps the
    // name it is known by leading to its file.
    PluginLoader loader;
    std::string error;
    LoadedPlugin* p = loader.load(name.string(), &error);
    ASSERT_NE(p, nullptr) << error;
    const std::string known = loadedName(p);
    void* held = dlopen(known.c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(held, nullptr) << known;
    loader.unloadAll();
    EXPECT_TRUE(mapped(plugin));
    EXPECT_TRUE(sameFile(known, plugin)) << known;
    dlclose(held);
    EXPECT_FALSE(mapped(plugin));
  }
}

// In a folder open to all (sticky, as /tmp), a plug-in in a folder of the user's named after a
// token ($LIB, ${PLATFORM}) loads while another user's library stands at the name that the token
// expands to: that library is never mapped, and its initialiser never runs.
TEST(PluginLoader, NeverRunsAnotherUsersLibraryAtTheNameATokenStandsFor) {
  TempDir tmp;
  SharedFolder shared;
  if (geteuid() != 0) GTEST_SKIP() << "giving a library away takes root";
  ASSERT_TRUE(shared.make(tmp.path.string()));
  const std::map<std::string, std::string> expands = tokenExpansions();
  ASSERT_EQ(expands.size(), 2u) << "the dynamic loader does not say what $LIB and $PLATFORM stand for";
  struct Case {
    const char* folder;
    const char* token;
  };
  for (const Case& c : {Case{"$LIB", "LIB"}, Case{"${PLATFORM}", "PLATFORM"}}) {
    SCOPED_TRACE(c.folder);
    const fs::path ours = fs::path(shared.folder) / c.folder;
    fs::create_directory(ours);
    const fs::path plugin = copyFixture("loader_plain.so", ours, "plugin.so");
    fs::path theirs = shared.folder;
    for (const fs::path& part : fs::path(expands.at(c.token))) {
      theirs /= part;
      if (fs::exists(theirs)) continue;
      fs::create_directory(theirs);
      ASSERT_EQ(chown(theirs.c_str(), 65534, 65534), 0);
    }
    const fs::path foreign = copyFixture("loader_foreign.so", theirs, "plugin.so");
    ASSERT_EQ(chown(foreign.c_str(), 65534, 65534), 0);
    unsetenv("LUMO_LOADER_FOREIGN_RAN");
    PluginLoader loader;
    std::string error;
    LoadedPlugin* p = loader.load(plugin.string(), &error);
    EXPECT_EQ(getenv("LUMO_LOADER_FOREIGN_RAN"), nullptr) << "the other user's library's initialiser ran";
    EXPECT_FALSE(mapped(foreign));
    EXPECT_NE(p, nullptr) << error;
    if (!p) continue;
    EXPECT_EQ(p->classInfo[0].name, "Plain probe");
    EXPECT_TRUE(mapped(plugin));
  }
}

// What was mapped is the file judged by its device and inode both. The file judged moved aside
// right after the check, and a link put at its name to it as a FUSE mount shows it (bindfs: the
// same inode number, on a device of the mount's own), is another file to the check: unloaded and
// refused.
TEST(PluginLoader, RefusesTheSameInodeNumberOnAnotherDevice) {
  TempDir tmp;
  const fs::path below = tmp.path / "below", view = tmp.path / "view";
  fs::create_directory(below);
  const fs::path plugin = copyFixture("loader_plain.so", below, "judged.so");
  FuseMount mount(below.string(), view.string());
  if (!mount.mounted()) GTEST_SKIP() << mount.missing();
  struct stat judged, seen;
  ASSERT_EQ(stat(plugin.c_str(), &judged), 0);
  ASSERT_EQ(stat((view / "judged.so").c_str(), &seen), 0);
  ASSERT_NE(seen.st_dev, judged.st_dev);
  if (seen.st_ino != judged.st_ino) GTEST_SKIP() << "bindfs here numbers the files it shows otherwise";
  PluginLoader loader;
  std::string error;
  LoadedPlugin* p = loadSwappingOnce(loader, plugin, [&] {
    fs::rename(plugin, below / "aside.so");
    fs::create_symlink(view / "aside.so", plugin);
  }, &error);
  EXPECT_EQ(p, nullptr);
  EXPECT_NE(error.find("cannot load '" + plugin.string() +
                       "': another file was put at its name while it was loaded (it was unloaded)"),
            std::string::npos)
      << error;
  EXPECT_EQ(loader.attachCalls(), 0);
  EXPECT_EQ(ClassDirectory::Get().Find(0x10, kPlainClass), nullptr);
  EXPECT_FALSE(mapped(view / "aside.so"));
  loader.unloadAll();
}

}  // namespace
