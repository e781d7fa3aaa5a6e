// lumohost in-process (run) and as the built program, and the exports of every built plug-in.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "platform/maxsdk/lumohost/lumohost.h"

namespace fs = std::filesystem;

namespace {

std::string pluginDir() {
  const char* d = std::getenv("LUMO_PLUGIN_DIR");
  return d ? d : LUMO_TEST_PLUGIN_DIR;
}

struct Result {
  int code;
  std::string out, err;
};

Result runHost(std::vector<std::string> args) {
  args.insert(args.begin(), "lumohost");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  int code = run(static_cast<int>(args.size()), argv.data());
  std::string out = testing::internal::GetCapturedStdout();
  return Result{code, out, testing::internal::GetCapturedStderr()};
}

std::string shell(const std::string& command, int* status) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int s = pclose(p);
  *status = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
  return out;
}

TEST(Lumohost, ListPrintsDescriptionVersionAndClasses) {
  Result r = runHost({"list", pluginDir() + "/lumofur2009.so"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find("lumofur2009.so\n  description: Fur plug-in for Lumo\n  version: 0x2A941800\n"
                       "  classes: 1\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("    LumoFur  super class 0x10  class id (0x527763C6, 0x26B35193)  "
                       "category \"Lumo\"\n"),
            std::string::npos)
      << r.out;
}

TEST(Lumohost, UsageAndFailuresHaveTheirExitCodes) {
  struct Case {
    std::vector<std::string> args;
    int code;
    const char* err;
  } cases[] = {
      {{}, 1, "no command given"},
      {{"show"}, 1, "unknown command 'show'"},
      {{"list"}, 1, "list needs at least one plug-in file"},
      {{"list", "/nonexistent/x.so"}, 2, "cannot find the plug-in '/nonexistent/x.so'"},
  };
  for (const Case& c : cases) {
    Result r = runHost(c.args);
    EXPECT_EQ(r.code, c.code);
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
  }
  Result help = runHost({"--help"});
  EXPECT_EQ(help.code, 0);
  EXPECT_NE(help.out.find("usage: lumohost list <plugin.so>..."), std::string::npos);

  // A bad file among good ones: the good ones are still listed.
  Result mixed = runHost({"list", "/nonexistent/x.so", pluginDir() + "/lumofur2009.so"});
  EXPECT_EQ(mixed.code, 2);
  EXPECT_NE(mixed.out.find("Fur plug-in for Lumo"), std::string::npos);
}

// Every built plug-in, as a user would list them from the shell.
TEST(Lumohost, TheProgramListsEveryBuiltPlugin) {
  const char* bin = std::getenv("LUMO_BIN_DIR");
  if (!bin) bin = LUMO_TEST_BIN_DIR;
  int status = -1;
  std::string out =
      shell(std::string(bin) + "/lumohost list " + pluginDir() + "/*.so 2>&1", &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("LumoFur  super class 0x10"), std::string::npos) << out;
  for (const auto& entry : fs::directory_iterator(pluginDir())) {
    if (entry.path().extension() == ".so") {
      EXPECT_NE(out.find(entry.path().filename().string() + "\n  description: "), std::string::npos)
          << entry.path();
    }
  }
}

// A plug-in exports its entry points and nothing else.
TEST(PluginExports, OnlyTheEntryPointsAreExported) {
  const std::set<std::string> allowed = {"DllMain", "LibDescription", "LibNumberClasses",
                                         "LibClassDesc", "LibVersion", "CanAutoDefer"};
  int plugins = 0;
  for (const auto& entry : fs::directory_iterator(pluginDir())) {
    if (entry.path().extension() != ".so") continue;
    ++plugins;
    SCOPED_TRACE(entry.path().string());
    int status = -1;
    std::string out = shell("nm -D --defined-only " + entry.path().string(), &status);
    ASSERT_EQ(status, 0);
    std::set<std::string> exported;
    size_t pos = 0;
    while (pos < out.size()) {
      size_t end = out.find('\n', pos);
      if (end == std::string::npos) end = out.size();
      std::string line = out.substr(pos, end - pos);
      pos = end + 1;
      size_t space = line.rfind(' ');
      if (space == std::string::npos) continue;
      exported.insert(line.substr(space + 1));
    }
    for (const std::string& name : exported) EXPECT_TRUE(allowed.count(name)) << name;
    for (const char* name : {"DllMain", "LibDescription", "LibNumberClasses", "LibClassDesc",
                             "LibVersion"})
      EXPECT_TRUE(exported.count(name)) << name;
  }
  EXPECT_GE(plugins, 1);
}

}  // namespace
