// lumohost's files, as the tools treat theirs: outputs written through a temporary file of
// their own beside the target (never through a name someone else may hold or have planted),
// links at the target written through, targets that are not regular files or that are inputs
// of the run refused, inputs that are not regular files refused before they are read, and
// the temporary file removed when a signal ends the run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "base/tests/arranged_names.h"
#include "base/tests/shared_folder.h"
#include "base/tests/watchdog.h"
#include "platform/maxsdk/lumohost/tests/run_host.h"
#include "platform/maxsdk/max.h"
#include "platform/maxsdk/tests/scene_edit.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

using lumohost_test::pluginDir;
using lumohost_test::Result;
using lumohost_test::runHost;

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
void writeFile(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }
bool isPng(const fs::path& p) { return readFile(p).compare(0, 8, "\x89PNG\r\n\x1a\n") == 0; }

// A downward beam: 1400 cd straight down, 500 at 45 degrees, none at 90.
const char kDownProfile[] =
    "IESNA:LM-63-2002\nTILT=NONE\n1 1500 1 3 1 1 2 -0.15 0 0\n1 1 18\n0 45 90\n0\n1400 500 0\n";

// The current folder is another while it lives.
class InFolder {
 public:
  explicit InFolder(const fs::path& folder) : saved_(fs::current_path()) { fs::current_path(folder); }
  ~InFolder() { fs::current_path(saved_); }
  InFolder(const InFolder&) = delete;
  InFolder& operator=(const InFolder&) = delete;

 private:
  fs::path saved_;
};

std::string hostProgram() {
  const char* bin = std::getenv("LUMO_BIN_DIR");
  return std::string(bin ? bin : LUMO_TEST_BIN_DIR) + "/lumohost";
}

// Runs the built `lumohost <args>` with folder as its current folder: its exit code (-1 when
// it did not exit) and what it printed.
Result runBuiltIn(const fs::path& folder, std::vector<std::string> args) {
  const std::string host = hostProgram();
  args.insert(args.begin(), host);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  char tmpl[] = "/tmp/lumohost_run_XXXXXX";
  if (!mkdtemp(tmpl)) return Result{-1, "", "no folder for the output"};
  const std::string out = std::string(tmpl) + "/out", err = std::string(tmpl) + "/err";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  pid_t pid = 0;
  int status = -1;
  const int spawned = posix_spawn(&pid, host.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned == 0 && !endedWithin(pid, &status)) status = -1;
  Result r{spawned == 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1, readFile(out), readFile(err)};
  if (spawned != 0) r.err = "cannot start " + host;
  fs::remove_all(tmpl);
  return r;
}

class LumohostFiles : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/lumohost_files_XXXXXX";
    dir = mkdtemp(tmpl);
    fur = pluginDir() + "/lumofur2009.so";
    scene = (dir / "ball.scene").string();
    Result made = runHost({"sample-scene", "furball", "-o", scene, fur});
    ASSERT_EQ(made.code, 0) << made.err;
  }
  void TearDown() override { fs::remove_all(dir); }
  std::string at(const std::string& name) const { return (dir / name).string(); }
  // A render and a view of the scene with the IES light, into <stem>.png and <stem>-view.png.
  std::vector<std::vector<std::string>> renderAndView(const std::string& ies, const std::string& sceneName,
                                                      const std::string& stem) const {
    return {
        {"render", "--size", "48x32", "-o", at(stem + ".png"), sceneName, ies},
        {"view", "-plugin", ies, sceneName, at(stem + "-view.png"), "-size", "48x32"},
    };
  }
  // The scene s/s1.scene with its profile prof.ies beside it (the downlight), rendered and drawn
  // from s/ into here.png and here-view.png.
  void sceneWithProfileInS(const std::string& ies) {
    writeFile(at("s/prof.ies"), kDownProfile);
    InFolder inS(at("s"));
    Result r = runHost({"sample-scene", "ies-lights", "-o", "s1.scene", "-ies", "prof.ies", ies});
    ASSERT_EQ(r.code, 0) << r.err;
    for (const auto& args : renderAndView(ies, "s1.scene", "here")) {
      r = runHost(args);
      ASSERT_EQ(r.code, 0) << r.err;
    }
  }

  fs::path dir;
  std::string fur, scene;
};

// Each command writing `out`: the old fixed temporary names are held by a user's own file
// and by links planted to other files, and so are the first names of this process's own
// pattern. None of them is written through or removed.
TEST_F(LumohostFiles, WritesOnlyThroughATemporaryFileOfItsOwn) {
  const std::string pid = std::to_string(::getpid());
  struct Command {
    const char* name;
    std::vector<std::string> args;
    std::string out;
  } commands[] = {
      {"render", {"render", "--size", "32x32", "-o", at("r.png"), scene, fur}, at("r.png")},
      {"view", {"view", "-plugin", fur, scene, at("v.png"), "-size", "32x32"}, at("v.png")},
      {"sample-scene", {"sample-scene", "furball", "-o", at("s.scene"), fur}, at("s.scene")},
  };
  for (const Command& c : commands) {
    SCOPED_TRACE(c.name);
    writeFile(c.out + ".tmp", "the user's own file");
    std::vector<std::string> planted = {c.out + ".~" + pid};
    for (int k = 1; k <= 8; ++k) planted.push_back(c.out + ".~" + pid + "-" + std::to_string(k));
    for (size_t i = 0; i < planted.size(); ++i) {
      const std::string victim = at("victim" + std::to_string(i));
      writeFile(victim, "victim");
      fs::create_symlink(victim, planted[i]);
    }
    Result r = runHost(c.args);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(readFile(c.out + ".tmp"), "the user's own file");
    for (size_t i = 0; i < planted.size(); ++i) {
      EXPECT_TRUE(fs::is_symlink(planted[i])) << planted[i];
      EXPECT_EQ(readFile(at("victim" + std::to_string(i))), "victim") << planted[i];
    }
    EXPECT_EQ(readFile(c.out).empty(), false);
    // Nothing else was left beside the output.
    size_t entries = 0;
    for (const auto& e : fs::directory_iterator(dir))
      if (e.path().string().rfind(c.out, 0) == 0) ++entries;
    EXPECT_EQ(entries, 2 + planted.size());
    for (const std::string& p : planted) fs::remove(p);
  }
  EXPECT_TRUE(isPng(at("r.png")));
  EXPECT_TRUE(isPng(at("v.png")));
}

// A link at the target: the file it names is replaced and keeps its mode; the link stays.
TEST_F(LumohostFiles, WritesThroughALinkAtTheTargetKeepingTheMode) {
  fs::create_directory(at("real"));
  struct Command {
    const char* name;
    std::vector<std::string> args;
    std::string link, real;
  } commands[] = {
      {"render", {"render", "--size", "32x32", "-o", at("r.png"), scene, fur}, at("r.png"), at("real/r.png")},
      {"view", {"view", "-plugin", fur, scene, at("v.png"), "-size", "32x32"}, at("v.png"), at("real/v.png")},
      {"sample-scene", {"sample-scene", "furball", "-o", at("s.scene"), fur}, at("s.scene"), at("real/s.scene")},
  };
  for (const Command& c : commands) {
    SCOPED_TRACE(c.name);
    writeFile(c.real, "old");
    ASSERT_EQ(chmod(c.real.c_str(), 0640), 0);
    fs::create_symlink(c.real, c.link);
    Result r = runHost(c.args);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(fs::is_symlink(c.link));
    EXPECT_NE(readFile(c.real), "old");
    struct stat st;
    ASSERT_EQ(stat(c.real.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
  }
  EXPECT_TRUE(isPng(at("real/r.png")));
}

// Targets that cannot be replaced are refused before any work and left as they are: a
// folder, a FIFO, a device (as root, /dev/null was replaced by a file), an input of the run or
// a link to one. The device is a null device of the test's own where the test may make one, so
// that a fault replaces no device of the machine.
TEST_F(LumohostFiles, RefusesTargetsThatAreNotRegularFilesOrInputs) {
  ASSERT_EQ(mkfifo(at("fifo").c_str(), 0600), 0);
  const std::string device = mknod(at("null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0 ? at("null") : at("fifo");
  const std::string isDevice = device == at("null") ? "it is a device" : "it is a FIFO";
  fs::create_directory(at("folder"));
  fs::create_symlink(scene, at("scene-link.png"));
  const std::string furCopy = at("furcopy.so");
  fs::copy_file(fur, furCopy);
  const std::string sceneBytes = readFile(scene), furBytes = readFile(furCopy);
  const std::string noFolder = at("nodir/x.png");
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"render", "-o", at("folder"), scene, fur}, "it is a folder"},
      // The message names the target (not a temporary file) and says why, naming the folder missing.
      {{"render", "-o", noFolder, scene, fur},
       "Cannot write \"" + noFolder + "\": the folder " + at("nodir") + " does not exist.\n"},
      {{"view", "-plugin", fur, scene, noFolder},
       "Cannot write \"" + noFolder + "\": the folder " + at("nodir") + " does not exist.\n"},
      {{"render", "-o", at("fifo"), scene, fur}, "it is a FIFO"},
      {{"render", "-o", device, scene, fur}, isDevice},
      {{"render", "-o", scene, scene, fur}, "it is an input of this run"},
      {{"render", "-o", at("scene-link.png"), scene, fur}, "it is an input of this run"},
      {{"render", "-o", furCopy, scene, furCopy}, "it is an input of this run"},
      {{"view", "-plugin", fur, scene, device}, isDevice},
      {{"view", "-plugin", fur, scene, at("fifo")}, "it is a FIFO"},
      {{"view", "-plugin", fur, scene, scene}, "it is an input of this run"},
      {{"sample-scene", "furball", "-o", at("folder"), fur}, "it is a folder"},
      {{"sample-scene", "furball", "-o", device, fur}, isDevice},
      {{"sample-scene", "furball", "-o", furCopy, furCopy}, "it is an input of this run"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.message);
    Result r = runHost(c.args);
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  EXPECT_EQ(readFile(scene), sceneBytes);
  EXPECT_EQ(readFile(furCopy), furBytes);
  EXPECT_TRUE(fs::is_fifo(at("fifo")));
  EXPECT_TRUE(fs::is_fifo(device) || fs::is_character_file(device));
  EXPECT_TRUE(fs::is_symlink(at("scene-link.png")));
  for (const auto& e : fs::directory_iterator(dir))
    EXPECT_EQ(e.path().filename().string().find(".~"), std::string::npos) << e.path();
}

// In a folder open to all (as /tmp), another user's link at a target, or their own file there,
// is refused before any work, by every command that writes: the file of root's the link names
// keeps its contents, and so does theirs.
TEST_F(LumohostFiles, RefusesAnotherUsersLinkOrFileInAFolderOpenToAll) {
  SharedFolder shared;
  fs::create_directory(at("s"));
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a link and a file to another user";
  ASSERT_TRUE(shared.make(at("s")));
  const std::string link = "a symbolic link on its way is another user's, in a folder open to all",
                    file = "it is another user's file, in a folder open to all";
  const struct {
    std::vector<std::string> args;
    std::string target, why;
  } cases[] = {
      {{"render", "-o", shared.link, scene, fur}, shared.link, link},
      {{"render", "-o", shared.theirs, scene, fur}, shared.theirs, file},
      {{"view", "-plugin", fur, scene, shared.link}, shared.link, link},
      {{"sample-scene", "furball", "-o", shared.theirs, fur}, shared.theirs, file},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.target);
    Result r = runHost(c.args);
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("Cannot write \"" + c.target + "\": " + c.why + ".\n"), std::string::npos) << r.err;
  }
  EXPECT_TRUE(shared.untouched());

  // Nor is their link followed to read a scene, or the profile a scene names: the scene renders
  // without it and says why.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"render", "-o", at("x.png"), shared.link, fur},
                                               std::vector<std::string>{"view", "-plugin", fur, shared.link, at("x.png")}}) {
    SCOPED_TRACE(args[0] + " reading " + shared.link);
    Result r = runHost(args);
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("scene: Cannot read \"" + shared.link + "\": " + link + ".\n"), std::string::npos) << r.err;
  }
  const std::string ies = pluginDir() + "/lumoieslight2009.so", profile = shared.folder + "/p.ies";
  writeFile(profile, kDownProfile);
  Result made = runHost({"sample-scene", "ies-lights", "-o", at("ies.scene"), "-ies", profile, ies});
  ASSERT_EQ(made.code, 0) << made.err;
  writeFile(at("prof.ies"), kDownProfile);
  fs::remove(profile);
  fs::create_symlink(at("prof.ies"), profile);
  ASSERT_EQ(lchown(profile.c_str(), 65534, 65534), 0);
  Result r = runHost({"render", "--size", "16x16", "-o", at("ies.png"), at("ies.scene"), ies});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("cannot read the IES profile \"" + profile + "\": " + link + ";"), std::string::npos) << r.err;
}

// The files the scene names are inputs of the run as well: an image written over the scene's
// IES profile, by its name, another spelling of it or a link to it, is refused before any
// work, and the profile stays as it was. So it is when the scene names its profile relative to
// its own folder and the run's current folder is another: the file the light reads is the one
// beside the scene, in-process and in the built program.
TEST_F(LumohostFiles, RefusesTheScenesProfileAsTarget) {
  const std::string ies = pluginDir() + "/lumoieslight2009.so", profile = at("down.ies");
  writeFile(profile, kDownProfile);
  const std::string profileBytes = readFile(profile), iesScene = at("ies.scene"), relScene = at("rel.scene");
  Result made = runHost({"sample-scene", "ies-lights", "-o", iesScene, "-ies", profile, ies});
  ASSERT_EQ(made.code, 0) << made.err;
  {
    InFolder beside(dir);
    made = runHost({"sample-scene", "ies-lights", "-o", "rel.scene", "-ies", "down.ies", ies});
    ASSERT_EQ(made.code, 0) << made.err;
  }
  fs::create_directory(at("sub"));
  fs::create_directory(at("elsewhere"));
  fs::create_symlink(profile, at("link.png"));
  const std::string found = (fs::canonical(dir) / "down.ies").string();
  for (const auto& named : {std::make_pair(iesScene, profile), std::make_pair(relScene, found)}) {
    for (const std::string& target : {profile, at("sub/../down.ies"), at("link.png"), std::string("../down.ies")}) {
      const std::vector<std::string> commands[] = {
          {"render", "--size", "16x16", "-o", target, named.first, ies},
          {"view", "-plugin", ies, named.first, target, "-size", "16x16"},
      };
      for (const std::vector<std::string>& args : commands) {
        SCOPED_TRACE(args[0] + " " + named.first + " " + target);
        const std::string said =
            "Cannot write \"" + target + "\": it is an input of this run (\"" + named.second + "\")";
        Result r;
        {
          InFolder elsewhere(at("elsewhere"));
          r = runHost(args);
        }
        EXPECT_EQ(r.code, 2);
        EXPECT_NE(r.err.find(said), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(fs::is_symlink(at("link.png")));
        if (named.first == relScene && target == "../down.ies") {
          r = runBuiltIn(at("elsewhere"), args);
          EXPECT_EQ(r.code, 2);
          EXPECT_NE(r.err.find(said), std::string::npos) << r.err;
        }
        EXPECT_TRUE(readFile(profile) == profileBytes) << "the profile was written over";
        writeFile(profile, kDownProfile);  // for the next case
      }
    }
  }
  for (const auto& e : fs::recursive_directory_iterator(dir))
    EXPECT_EQ(e.path().filename().string().find(".~"), std::string::npos) << e.path();
}

// A scene that names its profile relative to its own folder renders and draws with the profile
// from any current folder, as from the scene's own: the same images, and no word of a profile
// it cannot read. Without the profile the images differ.
TEST_F(LumohostFiles, TheScenesProfileIsFoundBesideItFromAnyFolder) {
  const std::string ies = pluginDir() + "/lumoieslight2009.so";
  writeFile(at("down.ies"), kDownProfile);
  fs::create_directory(at("elsewhere"));
  const std::string elsewhere = at("elsewhere");
  auto commands = [&](const std::string& scene, const std::string& stem) {
    return std::vector<std::vector<std::string>>{
        {"render", "--size", "48x32", "-o", at(stem + ".png"), scene, ies},
        {"view", "-plugin", ies, scene, at(stem + "-view.png"), "-size", "48x32"},
    };
  };
  Result r;
  {
    InFolder beside(dir);
    r = runHost({"sample-scene", "ies-lights", "-o", "ies.scene", "-ies", "down.ies", ies});
    ASSERT_EQ(r.code, 0) << r.err;
    // From the scene's folder the name opens as it is.
    for (const auto& args : commands("ies.scene", "here")) {
      r = runHost(args);
      ASSERT_EQ(r.code, 0) << r.err;
      EXPECT_EQ(r.err, "");
    }
  }
  {
    InFolder away(elsewhere);
    for (const auto& args : commands(at("ies.scene"), "away")) {
      SCOPED_TRACE(args[0]);
      r = runHost(args);
      EXPECT_EQ(r.code, 0) << r.err;
      EXPECT_EQ(r.err.find("shines without it"), std::string::npos) << r.err;
    }
  }
  // The built program, its scene named relative to the current folder.
  for (const auto& args : commands("../ies.scene", "built")) {
    SCOPED_TRACE(args[0] + " (built)");
    r = runBuiltIn(elsewhere, args);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err.find("shines without it"), std::string::npos) << r.err;
  }
  fs::rename(at("down.ies"), at("elsewhere/down.ies.away"));
  {
    InFolder away(elsewhere);
    for (const auto& args : commands(at("ies.scene"), "without")) {
      r = runHost(args);
      EXPECT_EQ(r.code, 0) << r.err;
      EXPECT_NE(r.err.find("cannot read the IES profile \"down.ies\""), std::string::npos) << r.err;
    }
  }
  for (const char* suffix : {".png", "-view.png"}) {
    SCOPED_TRACE(suffix);
    const std::string here = readFile(at(std::string("here") + suffix));
    ASSERT_TRUE(isPng(at(std::string("here") + suffix)));
    EXPECT_TRUE(readFile(at(std::string("away") + suffix)) == here) << "differs from the scene's folder's";
    EXPECT_TRUE(readFile(at(std::string("built") + suffix)) == here) << "differs from the scene's folder's";
    EXPECT_FALSE(readFile(at(std::string("without") + suffix)) == here) << "the profile made no difference";
  }
}

// The scene s/s1.scene names its profile prof.ies, which lies beside it; the folder w/ holds
// another prof.ies. Run from w/, the scene reads the profile beside it, as
// from s/: the same images, in-process and from the built program. A run from w/ refuses as its
// target every file the scene's name may lead to, the one beside the scene and w's own, and
// sample-scene refuses to write a scene over the file its profile's name would lead to from it.
TEST_F(LumohostFiles, ASceneReadsTheFilesBesideItBeforeTheCurrentFolders) {
  const std::string ies = pluginDir() + "/lumoieslight2009.so";
  fs::create_directory(at("s"));
  fs::create_directory(at("w"));
  // Light to the sides from a rectangular opening: other images, rendered and drawn, than those
  // of the round downlight beside the scene.
  const std::string kSideProfile =
      "IESNA:LM-63-2002\nTILT=NONE\n1 1500 1 3 1 1 2 0.6 0.3 0\n1 1 18\n0 45 90\n0\n100 900 1400\n";
  writeFile(at("w/prof.ies"), kSideProfile);
  const std::string wBytes = readFile(at("w/prof.ies"));
  auto commands = [&](const std::string& scene, const std::string& stem) { return renderAndView(ies, scene, stem); };
  Result r;
  ASSERT_NO_FATAL_FAILURE(sceneWithProfileInS(ies));
  {
    InFolder inW(at("w"));
    // A scene of w's own with w's profile, to show that the profile makes a difference.
    r = runHost({"sample-scene", "ies-lights", "-o", "w1.scene", "-ies", "prof.ies", ies});
    ASSERT_EQ(r.code, 0) << r.err;
    for (const auto& args : commands("w1.scene", "sides")) {
      r = runHost(args);
      ASSERT_EQ(r.code, 0) << r.err;
    }
    for (const auto& args : commands("../s/s1.scene", "from-w")) {
      SCOPED_TRACE(args[0]);
      r = runHost(args);
      EXPECT_EQ(r.code, 0) << r.err;
      EXPECT_EQ(r.err, "");
    }
  }
  for (const auto& args : commands("../s/s1.scene", "built")) {
    SCOPED_TRACE(args[0] + " (built)");
    r = runBuiltIn(at("w"), args);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
  }
  for (const char* suffix : {".png", "-view.png"}) {
    SCOPED_TRACE(suffix);
    const std::string here = readFile(at(std::string("here") + suffix));
    ASSERT_TRUE(isPng(at(std::string("here") + suffix)));
    EXPECT_FALSE(readFile(at(std::string("sides") + suffix)) == here) << "the profiles give one image";
    EXPECT_TRUE(readFile(at(std::string("from-w") + suffix)) == here) << "w's profile was read";
    EXPECT_TRUE(readFile(at(std::string("built") + suffix)) == here) << "w's profile was read";
  }

  // Targets: the profile beside the scene (by two names) and w's own, which the name leads to
  // as given.
  const std::string besideScene = (fs::canonical(at("s")) / "prof.ies").string();
  const struct {
    std::string target, named;
  } targets[] = {
      {at("s/prof.ies"), besideScene},
      {"../s/prof.ies", besideScene},
      {"prof.ies", "prof.ies"},
  };
  for (const auto& t : targets) {
    const std::vector<std::string> refused[] = {
        {"render", "--size", "16x16", "-o", t.target, "../s/s1.scene", ies},
        {"view", "-plugin", ies, "../s/s1.scene", t.target, "-size", "16x16"},
    };
    for (const auto& args : refused) {
      SCOPED_TRACE(args[0] + " -o " + t.target);
      const std::string said = "Cannot write \"" + t.target + "\": it is an input of this run (\"" + t.named + "\")";
      for (bool built : {false, true}) {
        if (built) {
          r = runBuiltIn(at("w"), args);
        } else {
          InFolder inW(at("w"));
          r = runHost(args);
        }
        EXPECT_EQ(r.code, 2);
        EXPECT_NE(r.err.find(said), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(readFile(at("s/prof.ies")) == kDownProfile) << "the profile beside the scene was written over";
        EXPECT_TRUE(readFile(at("w/prof.ies")) == wBytes) << "w's profile was written over";
        writeFile(at("s/prof.ies"), kDownProfile);
        writeFile(at("w/prof.ies"), kSideProfile);
      }
    }
  }
  // No scene is written where its profile's name would lead to the scene itself, by the name as
  // it is or by its last component, from the scene's folder.
  const struct {
    std::string out, profile;
  } scenes[] = {
      {"../s/prof.ies", "prof.ies"},
      {at("s/prof.ies"), "prof.ies"},
      {"s2.scene", "../s/s2.scene"},
  };
  for (const auto& c : scenes) {
    SCOPED_TRACE(c.out + " naming " + c.profile);
    {
      InFolder inW(at("w"));
      r = runHost({"sample-scene", "ies-lights", "-o", c.out, "-ies", c.profile, ies});
    }
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("Cannot write \"" + c.out + "\": the scene would name it as its IES profile (\"" +
                         c.profile + "\")"),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(readFile(at("s/prof.ies")) == kDownProfile) << "the profile beside the scene was written over";
  }
  r = runBuiltIn(at("w"), {"sample-scene", "ies-lights", "-o", "../s/prof.ies", "-ies", "prof.ies", ies});
  EXPECT_EQ(r.code, 2) << r.err;
  EXPECT_TRUE(readFile(at("s/prof.ies")) == kDownProfile) << "the profile beside the scene was written over";
  for (const auto& e : fs::recursive_directory_iterator(dir))
    EXPECT_EQ(e.path().filename().string().find(".~"), std::string::npos) << e.path();
}

// A scene opened through a link, l/s1.scene to ../s/s1.scene, whose profile prof.ies lies beside
// the file the link leads to: run from another folder, it reads that profile as from its own
// folder (the same images, and no word of a profile it cannot read), and no run through the link
// writes over it. A FIFO put there instead is named as what it is (not as a missing file), and
// the scene renders without it.
TEST_F(LumohostFiles, ASceneThroughALinkReadsTheFilesBesideTheFileItLeadsTo) {
  const std::string ies = pluginDir() + "/lumoieslight2009.so";
  for (const char* folder : {"s", "l", "w"}) fs::create_directory(at(folder));
  auto commands = [&](const std::string& scene, const std::string& stem) { return renderAndView(ies, scene, stem); };
  Result r;
  ASSERT_NO_FATAL_FAILURE(sceneWithProfileInS(ies));
  fs::create_symlink("../s/s1.scene", at("l/s1.scene"));
  {
    InFolder inW(at("w"));
    for (const auto& args : commands("../l/s1.scene", "linked")) {
      SCOPED_TRACE(args[0]);
      r = runHost(args);
      EXPECT_EQ(r.code, 0) << r.err;
      EXPECT_EQ(r.err, "");
    }
  }
  for (const char* suffix : {".png", "-view.png"}) {
    SCOPED_TRACE(suffix);
    ASSERT_TRUE(isPng(at(std::string("here") + suffix)));
    EXPECT_TRUE(readFile(at(std::string("linked") + suffix)) == readFile(at(std::string("here") + suffix)))
        << "the profile beside the scene was not read";
  }

  const std::string besideFile = (fs::canonical(at("s")) / "prof.ies").string();
  for (const std::string& target : {std::string("../s/prof.ies"), at("s/prof.ies")}) {
    const std::vector<std::string> refused[] = {
        {"render", "--size", "16x16", "-o", target, "../l/s1.scene", ies},
        {"view", "-plugin", ies, "../l/s1.scene", target, "-size", "16x16"},
    };
    for (const auto& args : refused) {
      SCOPED_TRACE(args[0] + " -o " + target);
      {
        InFolder inW(at("w"));
        r = runHost(args);
      }
      EXPECT_EQ(r.code, 2);
      EXPECT_NE(r.err.find("Cannot write \"" + target + "\": it is an input of this run (\"" + besideFile + "\")"),
                std::string::npos)
          << r.err;
      EXPECT_TRUE(readFile(at("s/prof.ies")) == kDownProfile) << "the profile beside the scene was written over";
    }
  }

  fs::remove(at("s/prof.ies"));
  ASSERT_EQ(mkfifo(at("s/prof.ies").c_str(), 0600), 0);
  for (const std::string& scene : {std::string("../s/s1.scene"), std::string("../l/s1.scene")}) {
    for (const auto& args : commands(scene, "fifo")) {
      SCOPED_TRACE(args[0] + " " + scene);
      {
        InFolder inW(at("w"));
        r = runHost(args);
      }
      EXPECT_EQ(r.code, 0) << r.err;
      EXPECT_NE(r.err.find("cannot read the IES profile \"prof.ies\": it is a FIFO;"), std::string::npos) << r.err;
    }
  }
  EXPECT_TRUE(fs::is_fifo(at("s/prof.ies")));
}

// The names another user arranges (ArrangedNames), given to every command that writes as its
// target, and to every command that reads as its scene or as the profile a scene names: each
// target is refused before any work with the words of the walk, nothing is written where a link
// led, and every read ends, saying why.
TEST_F(LumohostFiles, ArrangedNamesAreRefusedAndNoReadWaits) {
  const std::string ies = pluginDir() + "/lumoieslight2009.so";
  ArrangedNames names;
  ASSERT_TRUE(names.makeForReaders(dir.string()));
  for (const ArrangedNames::Case& c : names.readerCases()) {
    SCOPED_TRACE(c.what);
    const std::vector<std::string> reads[] = {
        {"render", "--size", "16x16", "-o", at("x.png"), c.name, fur},
        {"view", "-plugin", fur, c.name, at("x.png"), "-size", "16x16"},
    };
    for (const auto& args : reads) {
      names.arm(c);
      Result r = runHost(args);
      EXPECT_EQ(r.code, 2);
      EXPECT_NE(r.err.find("scene: Cannot read \"" + c.name + "\": " + c.why + "."), std::string::npos) << r.err;
      EXPECT_TRUE(names.stepped());
      names.reset();
    }
    // A scene whose light names the case's file as its profile: made while a profile stood there.
    fs::remove(c.name);
    writeFile(c.name, kDownProfile);
    Result made = runHost({"sample-scene", "ies-lights", "-o", at("named.scene"), "-ies", c.name, ies});
    ASSERT_EQ(made.code, 0) << made.err;
    fs::remove(c.name);
    names.reset();
    if (!fs::exists(c.name)) {
      ASSERT_EQ(mkfifo(c.name.c_str(), 0600), 0);
    }
    const std::vector<std::string> profileReads[] = {
        {"render", "--size", "16x16", "-o", at("x.png"), at("named.scene"), ies},
        {"view", "-plugin", ies, at("named.scene"), at("x.png"), "-size", "16x16"},
        {"sample-scene", "ies-lights", "-o", at("x.scene"), "-ies", c.name, ies},
    };
    for (const auto& args : profileReads) {
      SCOPED_TRACE(args[0] + " reading the profile");
      names.arm(c);
      Result r = runHost(args);
      EXPECT_EQ(r.code, args[0] == "sample-scene" ? 2 : 0) << r.err;
      EXPECT_NE(r.err.find("cannot read the IES profile \"" + c.name + "\": " + c.why), std::string::npos) << r.err;
      EXPECT_TRUE(names.stepped());
      names.reset();
    }
  }
  EXPECT_FALSE(fs::exists(at("x.scene")));

  if (geteuid() != 0) GTEST_SKIP() << "needs root to give links and folders to another user";

  ASSERT_TRUE(names.makeForWriters(dir.string()));
  for (const ArrangedNames::Case& c : names.writerCases("out.png")) {
    SCOPED_TRACE(c.what);
    const std::vector<std::string> writes[] = {
        {"render", "--size", "16x16", "-o", c.name, scene, fur},
        {"view", "-plugin", fur, scene, c.name, "-size", "16x16"},
        {"sample-scene", "furball", "-o", c.name, fur},
    };
    for (const auto& args : writes) {
      SCOPED_TRACE(args[0]);
      names.arm(c);
      Result r = runHost(args);
      EXPECT_EQ(r.code, 2);
      EXPECT_NE(r.err.find("Cannot write \"" + c.name + "\": " + c.why + ".\n"), std::string::npos) << r.err;
      EXPECT_EQ(r.out, "");
      EXPECT_TRUE(names.stepped());
      EXPECT_TRUE(names.untouched());
      names.reset();
    }
  }
}

// Two targets of one render that are one file, the image and an element's image through a
// link either way, are refused before any work, whether that file is there yet or not: else
// the last image written would replace the other.
TEST_F(LumohostFiles, RefusesImageTargetsThatAreOneFile) {
  const std::string matte = pluginDir() + "/chanmatte2009.so", matteScene = at("m.scene");
  Result made = runHost({"sample-scene", "furball-matte", "-o", matteScene, fur, matte});
  ASSERT_EQ(made.code, 0) << made.err;
  const std::string image = at("m.png"), element = at("m.MultiMatteElement.png");
  const struct {
    const char* name;
    std::string link, file;  // the link to the file, the other target
    bool there;
  } cases[] = {
      {"the element's a link to the image", element, image, true},
      {"the element's a link to the image, which is not there yet", element, image, false},
      {"the image a link to the element's", image, element, true},
      {"the image a link to the element's, which is not there yet", image, element, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.there) writeFile(c.file, "previous");
    fs::create_symlink(c.file, c.link);
    Result r = runHost({"render", "--size", "16x16", "-o", image, matteScene, fur, matte});
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("Cannot write \"" + element + "\": it is another output of this run (\"" + image + "\")"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(fs::is_symlink(c.link));
    if (c.there)
      EXPECT_EQ(readFile(c.file), "previous");
    else
      EXPECT_FALSE(fs::exists(c.file));
    for (const auto& e : fs::directory_iterator(dir))
      EXPECT_EQ(e.path().filename().string().find(".~"), std::string::npos) << e.path();
    fs::remove(c.link);
    fs::remove(c.file);
  }
}

// The render elements' images are targets too: one that cannot be replaced is refused before
// the render, and the beauty image and every other file stay as they were.
TEST_F(LumohostFiles, RefusesElementImageTargetsBeforeAnyWork) {
  const std::string matte = pluginDir() + "/chanmatte2009.so", matteScene = at("m.scene");
  Result made = runHost({"sample-scene", "furball-matte", "-o", matteScene, fur, matte});
  ASSERT_EQ(made.code, 0) << made.err;
  const std::string image = at("m.png"), element = at("m.MultiMatteElement.png");
  const std::string sceneBytes = readFile(matteScene);
  const struct {
    const char* name;
    std::function<void()> block;
    const char* message;
  } cases[] = {
      {"folder", [&] { fs::create_directory(element); }, "it is a folder"},
      {"fifo", [&] { ASSERT_EQ(mkfifo(element.c_str(), 0600), 0); }, "it is a FIFO"},
      {"the scene", [&] { fs::create_symlink(matteScene, element); }, "it is an input of this run"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(image, "previous image");
    c.block();
    Result r = runHost({"render", "--size", "32x32", "-o", image, matteScene, fur, matte});
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("Cannot write \"" + element + "\": " + c.message), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(readFile(image) == "previous image") << "the image was replaced";
    EXPECT_EQ(readFile(matteScene), sceneBytes);
    for (const auto& e : fs::directory_iterator(dir))
      EXPECT_EQ(e.path().filename().string().find(".~"), std::string::npos) << e.path();
    fs::remove_all(element);
  }
  Result r = runHost({"render", "--size", "32x32", "-o", image, matteScene, fur, matte});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(isPng(image));
  EXPECT_TRUE(isPng(element));
}

// Inputs that are not regular files are refused before they are read (a FIFO without a writer
// or /dev/zero never ends), and so are IES profiles that are missing, empty or no profile at
// all: nothing is written then.
TEST_F(LumohostFiles, RefusesInputsThatAreNotRegularFilesOrNoProfiles) {
  ASSERT_EQ(mkfifo(at("fifo").c_str(), 0600), 0);
  fs::create_directory(at("folder"));
  writeFile(at("empty.ies"), "");
  writeFile(at("text.ies"), "IESNA:LM-63-2002\nthis is no profile\n");
  const std::string ies = pluginDir() + "/lumoieslight2009.so";
  struct Case {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"view", "-plugin", fur, at("fifo"), at("x.png")}, "it is a FIFO"},
      {{"view", "-plugin", fur, "/dev/zero", at("x.png")}, "it is a device"},
      {{"view", "-plugin", fur, at("folder"), at("x.png")}, "it is a folder"},
      {{"render", "-o", at("x.png"), at("fifo"), fur}, "it is a FIFO"},
      {{"render", "-o", at("x.png"), "/dev/zero", fur}, "it is a device"},
      {{"sample-scene", "ies-lights", "-o", at("x.scene"), "-ies", at("fifo"), ies}, "it is a FIFO"},
      {{"sample-scene", "ies-lights", "-o", at("x.scene"), "-ies", "/dev/zero", ies}, "it is a device"},
      {{"sample-scene", "ies-lights", "-o", at("x.scene"), "-ies", at("folder"), ies}, "it is a folder"},
      {{"sample-scene", "ies-lights", "-o", at("x.scene"), "-ies", at("missing.ies"), ies},
       "it does not exist"},
      {{"sample-scene", "ies-lights", "-o", at("x.scene"), "-ies", at("empty.ies"), ies}, "it is empty"},
      {{"sample-scene", "ies-lights", "-o", at("x.scene"), "-ies", at("text.ies"), ies},
       "is not an IES profile that the light can read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.message);
    Result r = runHost(c.args);
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  EXPECT_FALSE(fs::exists(at("x.png")));
  EXPECT_FALSE(fs::exists(at("x.scene")));
}

// The words for a scene or a profile that cannot be read, one row per command and kind of input:
// the first line on stderr names the file and says why, the exit code is 2, and nothing is
// written.
TEST_F(LumohostFiles, WordsForInputsThatCannotBeRead) {
  fs::create_directory(at("folder.scene"));
  fs::create_directory(at("folder.ies"));
  writeFile(at("empty.scene"), "");
  writeFile(at("text.scene"), "hello world\n");
  const std::string whole = readFile(scene);
  ASSERT_GT(whole.size(), 100u);
  writeFile(at("cut.scene"), whole.substr(0, whole.size() / 2));
  writeFile(at("empty.ies"), "");
  writeFile(at("text.ies"), "hello world\n");
  writeFile(at("cut.ies"), std::string(kDownProfile).substr(0, 40));
  const std::string ies = pluginDir() + "/lumoieslight2009.so";
  const auto view = [&](const std::string& name) {
    return std::vector<std::string>{"view", "-plugin", fur, at(name), at("x.png")};
  };
  const auto render = [&](const std::string& name) {
    return std::vector<std::string>{"render", "-o", at("x.png"), at(name), fur};
  };
  const auto lights = [&](const std::string& name) {
    return std::vector<std::string>{"sample-scene", "ies-lights", "-o", at("x.scene"), "-ies", at(name), ies};
  };
  const auto load = [&](const std::string& name, const std::string& why) {
    return "lumohost: cannot load " + at(name) + ": " + why;
  };
  const auto profile = [&](const std::string& name, const std::string& why) {
    return "lumohost: cannot read the IES profile \"" + at(name) + "\": " + why;
  };
  const std::string notAProfile = "\" is not an IES profile that the light can read";
  struct Row {
    const char* kind;
    std::vector<std::string> args;
    std::string line;
  } rows[] = {
      {"view, missing", view("none.scene"), "lumohost: cannot open " + at("none.scene") + ": it does not exist"},
      {"view, in a missing folder", view("none/a.scene"),
       "lumohost: scene: Cannot read \"" + at("none/a.scene") + "\": the folder " + at("none") + " does not exist."},
      {"view, folder", view("folder.scene"),
       "lumohost: scene: Cannot read \"" + at("folder.scene") + "\": it is a folder."},
      {"view, empty", view("empty.scene"), load("empty.scene", "not a scene file: it is empty")},
      {"view, not its format", view("text.scene"), load("text.scene", "not a scene file")},
      {"view, cut short", view("cut.scene"), load("cut.scene", "not a scene file")},
      {"render, missing", render("none.scene"), load("none.scene", "cannot open " + at("none.scene") + ": it does not exist")},
      {"render, folder", render("folder.scene"),
       "lumohost: scene: Cannot read \"" + at("folder.scene") + "\": it is a folder."},
      {"render, empty", render("empty.scene"), load("empty.scene", "not a scene file: it is empty")},
      {"render, not its format", render("text.scene"), load("text.scene", "not a scene file")},
      {"render, cut short", render("cut.scene"), load("cut.scene", "not a scene file")},
      {"profile, missing", lights("none.ies"), profile("none.ies", "it does not exist")},
      {"profile, folder", lights("folder.ies"), profile("folder.ies", "it is a folder")},
      {"profile, empty", lights("empty.ies"), profile("empty.ies", "it is empty")},
      {"profile, not its format", lights("text.ies"), "lumohost: \"" + at("text.ies") + notAProfile},
      {"profile, cut short", lights("cut.ies"), "lumohost: \"" + at("cut.ies") + notAProfile},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.kind);
    Result r = runHost(row.args);
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), row.line) << r.err;
    EXPECT_FALSE(fs::exists(at("x.png")));
    EXPECT_FALSE(fs::exists(at("x.scene")));
  }
}

// An option given twice would silently replace the first: a usage error that names it, before
// anything is written. So is a number of profiles beyond the four the sample scene takes.
TEST_F(LumohostFiles, RepeatedOptionsAndTooManyProfilesAreUsageErrors) {
  writeFile(at("down.ies"), kDownProfile);
  const std::string ies = pluginDir() + "/lumoieslight2009.so", profile = at("down.ies");
  struct Row {
    std::vector<std::string> args;
    std::string said;
  } rows[] = {
      {{"render", "-o", at("a.png"), "-o", at("b.png"), scene, fur}, "option '-o' given more than once"},
      {{"render", "--size", "8x8", "-size", "9x9", "-o", at("a.png"), scene, fur},
       "option '-size' given more than once"},
      {{"render", "--stats", "--stats", "-o", at("a.png"), scene, fur}, "option '--stats' given more than once"},
      {{"view", "-plugin", fur, scene, at("a.png"), "-frame", "0", "--frame", "1"},
       "option '--frame' given more than once"},
      {{"sample-scene", "furball", "-o", at("a.scene"), "-o", at("b.scene"), fur}, "option '-o' given more than once"},
      {{"sample-scene", "ies-lights", "-o", at("a.scene"), "-ies", profile, "-ies", profile, "-ies", profile, "-ies",
        profile, "-ies", profile, ies},
       "-ies profiles go with ies-lights, which needs one to four (5 given)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.said);
    Result r = runHost(row.args);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), "lumohost: " + row.said);
    for (const char* name : {"a.png", "b.png", "a.scene", "b.scene"}) EXPECT_FALSE(fs::exists(at(name))) << name;
  }
  // -plugin and -ies add to their lists: given twice they are no error.
  Result r = runHost({"view", "-plugin", fur, "-plugin", ies, scene, at("a.png"), "-size", "16x16"});
  EXPECT_EQ(r.code, 0) << r.err;
  r = runHost({"sample-scene", "ies-lights", "-o", at("a.scene"), "-ies", profile, "-ies", profile, ies});
  EXPECT_EQ(r.code, 0) << r.err;
}

// A scene whose IES light names a profile that has since been deleted, become a FIFO or been
// written over with text that is no profile: the light does not read it (a FIFO would wait for
// a writer for ever) or reads nothing from it, the run says so naming the file and why, and the
// scene still renders and draws.
TEST_F(LumohostFiles, AProfileThatCannotBeReadAnyMoreIsSaidAndTheSceneStillRenders) {
  const std::string ies = pluginDir() + "/lumoieslight2009.so", profile = at("down.ies");
  const std::string text =
      "IESNA:LM-63-2002\nTILT=NONE\n1 1500 1 3 1 1 2 -0.15 0 0\n1 1 18\n0 45 90\n0\n1400 500 0\n";
  const struct {
    const char* name;
    std::function<void()> spoil;
    std::string why;
  } cases[] = {
      {"deleted", [] {}, "it does not exist"},
      {"fifo", [&] { ASSERT_EQ(mkfifo(profile.c_str(), 0600), 0); }, "it is a FIFO"},
      {"no profile", [&] { writeFile(profile, "these are notes, not a profile\n"); },
       "File \"" + profile + "\" does not contain photometric data"},
      {"cut short", [&] { writeFile(profile, text.substr(0, 40)); }, "Error in IES profile format \"" + profile + "\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(profile, text);
    Result made = runHost({"sample-scene", "ies-lights", "-o", at("ies.scene"), "-ies", profile, ies});
    ASSERT_EQ(made.code, 0) << made.err;
    EXPECT_EQ(made.err, "");
    fs::remove(profile);
    c.spoil();
    const std::string said = "cannot read the IES profile \"" + profile + "\": " + c.why + ";";
    Result r = runHost({"render", "--size", "16x16", "-o", at("ies.png"), at("ies.scene"), ies});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find(said), std::string::npos) << r.err;
    EXPECT_TRUE(isPng(at("ies.png")));
    r = runHost({"view", "-plugin", ies, at("ies.scene"), at("ies-view.png"), "-size", "16x16"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find(said), std::string::npos) << r.err;
    EXPECT_EQ(fs::is_fifo(profile), std::string(c.name) == "fifo");
    fs::remove(profile);
  }
}

// Sizes that do not fit are usage errors, never cut to a size that does.
TEST_F(LumohostFiles, SizesThatDoNotFitAreUsageErrors) {
  const char* sizes[] = {"4294967312x4294967313", "4294967296x16", "16x-4294967280", "99999999999999999999x16",
                         "+16x16", " 16x16", "16x16x", "16", "x16"};
  for (const char* size : sizes) {
    SCOPED_TRACE(size);
    Result r = runHost({"render", "--size", size, "-o", at("x.png"), scene, fur});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("--size needs WxH"), std::string::npos) << r.err;
    r = runHost({"view", "-plugin", fur, scene, at("x.png"), "-size", size});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("-size needs"), std::string::npos) << r.err;
  }
  EXPECT_FALSE(fs::exists(at("x.png")));
}

// Signals that end a run, as the tests send them: Ctrl-C's, SIGTERM, a closed terminal's SIGHUP,
// Ctrl-\'s SIGQUIT, a closed pipe's SIGPIPE, a size limit's SIGXFSZ, SIGUSR1, a real-time one.
const int kEndingSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGPIPE, SIGXFSZ, SIGUSR1, SIGRTMIN + 4};

// The built lumohost held in its render: a scene whose environment map is the test module
// render_gate's, which says on one pipe that the render has begun and waits on another until
// the test lets it go on. The program starts with the signals that end a run at their defaults
// (a test run from a shell in the background would have Ctrl-C ignored, one run under nohup
// SIGHUP) and dumps no core; its output goes to files.
class GatedHost {
 public:
  // A copy of the scene with the gate as its environment map.
  static void gateScene(const std::string& scene, const std::string& gated) {
    const std::string bytes = readFile(scene);
    scene_edit::Scene s(std::vector<uint8_t>(bytes.begin(), bytes.end()));
    s.setEnvironment(int32_t(s.addObject(TEXMAP_CLASS_ID, 0x7e57, 2)));
    const std::vector<uint8_t> edited = s.bytes();
    writeFile(gated, std::string(edited.begin(), edited.end()));
  }

  // Runs `lumohost <args>` (the gate module among its plug-ins) with stdout and stderr into the
  // files named; true once the render has begun, false when the program could not start or
  // ended before.
  bool start(std::vector<std::string> args, const std::string& out, const std::string& err) {
    const std::string host = hostProgram();
    args.insert(args.begin(), host);
    args.push_back(std::string(LUMO_TEST_MODULE_DIR) + "/render_gate.so");
    // Close-on-exec, so that no other program the test starts holds them; the program is given
    // its ends below.
    int begun[2];
    if (pipe2(begun, O_CLOEXEC) != 0) return false;
    if (pipe2(release_, O_CLOEXEC) != 0) {
      close(begun[0]);
      close(begun[1]);
      return false;
    }
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.push_back(*e);
    env.push_back("LUMO_TEST_RENDER_GATE=" + std::to_string(begun[1]) + "," + std::to_string(release_[0]));
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    // The child keeps its ends of the pipes: a descriptor put in its own place loses its
    // close-on-exec there.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, begun[1], begun[1]);
    posix_spawn_file_actions_adddup2(&actions, release_[0], release_[0]);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults, none;
    sigemptyset(&defaults);
    for (int sig : kEndingSignals) sigaddset(&defaults, sig);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    const int spawned = posix_spawn(&pid_, host.c_str(), &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    const struct rlimit noCore = {0, 0};  // none of SIGQUIT's or SIGXFSZ's
    if (spawned == 0) prlimit(pid_, RLIMIT_CORE, &noCore, nullptr);
    close(begun[1]);
    close(release_[0]);
    if (spawned != 0) {
      pid_ = 0;
      close(begun[0]);
      return false;
    }
    // The render has begun (a run that ends before it closes the pipe instead). One that has
    // not begun within the watchdog's limit is ended.
    char c = 0;
    const ssize_t got = readWithin(begun[0], &c, 1);
    close(begun[0]);
    if (got < 0) kill(pid_, SIGKILL);
    return got == 1;
  }
  pid_t pid() const { return pid_; }
  // Lets the render go on and waits for the program's end: its wait status.
  int finish() {
    int status = -1;
    close(release_[1]);
    if (pid_ > 0 && !endedWithin(pid_, &status)) status = -1;
    pid_ = 0;
    return status;
  }
  ~GatedHost() {
    if (pid_ > 0) finish();
  }

 private:
  pid_t pid_ = 0;
  int release_[2] = {-1, -1};
};

// The built program ended by a signal that ends a run (each of kEndingSignals) while it renders:
// its temporary file is removed and the previous image stays.
TEST_F(LumohostFiles, ASignalRemovesTheTemporaryFileAndKeepsThePreviousImage) {
  const std::string out = at("big.png"), gated = at("gated.scene");
  GatedHost::gateScene(scene, gated);
  for (int sig : kEndingSignals) {
    SCOPED_TRACE(sig);
    writeFile(out, "previous image");
    GatedHost host;
    const bool begun = host.start({"render", "--size", "64x64", "-o", out, gated, fur}, at("out.txt"), at("err.txt"));
    std::string temp;
    const std::string prefix = "big.png.~" + std::to_string(host.pid()) + "-";
    for (const auto& e : fs::directory_iterator(dir))
      if (e.path().filename().string().rfind(prefix, 0) == 0) temp = e.path().string();
    if (begun) {
      EXPECT_FALSE(temp.empty()) << "no temporary file while the render runs";
      EXPECT_EQ(kill(host.pid(), sig), 0);
    }
    const int status = host.finish();
    ASSERT_TRUE(begun) << "the run ended before its render began: " << status << " " << readFile(at("err.txt"));
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
    EXPECT_FALSE(temp.empty() || fs::exists(temp)) << temp;
    EXPECT_EQ(readFile(out), "previous image");
  }
}

// Every image of a render is written before any replaces its file; then they replace their
// files one after the other. When one cannot (an element's target made a folder while the
// render ran), those before it have been replaced: the run fails and says which images were
// replaced and which were left as they were.
TEST_F(LumohostFiles, AFailedReplacementAfterOthersSaysWhichImagesWereReplaced) {
  const std::string matte = pluginDir() + "/chanmatte2009.so", matteScene = at("m.scene"), gated = at("gated.scene");
  Result made = runHost({"sample-scene", "furball-matte", "-o", matteScene, fur, matte});
  ASSERT_EQ(made.code, 0) << made.err;
  GatedHost::gateScene(matteScene, gated);
  const std::string image = at("m.png"), element = at("m.MultiMatteElement.png");
  writeFile(image, "previous image");
  GatedHost host;
  const bool begun =
      host.start({"render", "--size", "16x16", "-o", image, gated, fur, matte}, at("out.txt"), at("err.txt"));
  if (begun) fs::create_directory(element);
  const int status = host.finish();
  const std::string out = readFile(at("out.txt")), err = readFile(at("err.txt"));
  ASSERT_TRUE(begun) << "the run ended before its render began: " << status << " " << err;
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 2);
  EXPECT_EQ(out, "wrote " + image + " (16x16)\n");
  EXPECT_EQ(err, "lumohost: Cannot write \"" + element + "\": it is a folder.\n"
                 "lumohost: replaced before the failure: \"" + image + "\"; left as they were: \"" + element + "\".\n");
  EXPECT_TRUE(isPng(image));
  EXPECT_TRUE(fs::is_directory(element));
  EXPECT_TRUE(fs::is_empty(element));
  for (const auto& e : fs::directory_iterator(dir))
    EXPECT_EQ(e.path().filename().string().find(".~"), std::string::npos) << e.path();
}

}  // namespace
