// Counts the system calls of one `lumo-reg set` (every thread and child of it, from its exec to
// its end, as `strace -c -f` counts them) with the default sandbox (no LUMO_WIN32_ROOT: its way
// from / is judged, the account database read only where the folder rule needs it) and with a
// sandbox named by LUMO_WIN32_ROOT, in one run, and prints the counts and their ratio: once for a
// new sandbox and registry, once again for the registry then there.
// Usage: reg_calls_bench [lumo-reg]   (the built one by default)
#include <signal.h>
#include <stdlib.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The system calls the program made with these settings (NAME=VALUE; a NAME alone unsets it), or
// -1 when it could not be traced or failed.
long countCalls(const std::string& program, const std::vector<std::string>& args, const std::vector<std::string>& settings) {
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    for (const std::string& s : settings) {
      const size_t eq = s.find('=');
      if (eq == std::string::npos)
        unsetenv(s.c_str());
      else
        setenv(s.substr(0, eq).c_str(), s.substr(eq + 1).c_str(), 1);
    }
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(126);
    raise(SIGSTOP);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status)) return -1;
  const long options = PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACECLONE | PTRACE_O_TRACEFORK | PTRACE_O_TRACEVFORK |
                       PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL;
  if (ptrace(PTRACE_SETOPTIONS, pid, nullptr, reinterpret_cast<void*>(options)) != 0) return -1;
  ptrace(PTRACE_SYSCALL, pid, nullptr, nullptr);
  long calls = 0;
  int exitCode = -1;
  for (;;) {
    const pid_t tid = waitpid(-1, &status, __WALL);
    if (tid < 0) break;  // no traced task left
    if (WIFEXITED(status) || WIFSIGNALED(status)) {
      if (tid == pid) exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      continue;
    }
    if (!WIFSTOPPED(status)) continue;
    int signal = 0;
    const int sig = WSTOPSIG(status), event = status >> 16;
    if (sig == (SIGTRAP | 0x80)) {
      __ptrace_syscall_info info;
      std::memset(&info, 0, sizeof info);
      if (ptrace(PTRACE_GET_SYSCALL_INFO, tid, reinterpret_cast<void*>(sizeof info), &info) > 0 &&
          info.op == PTRACE_SYSCALL_INFO_ENTRY)
        ++calls;
    } else if (sig == SIGTRAP && event != 0) {
      // A clone, fork or exec: the new task is traced by the options it inherits.
    } else if (sig != SIGSTOP || event != 0) {
      signal = sig;  // the program's own signal, handed on
    }
    ptrace(PTRACE_SYSCALL, tid, nullptr, reinterpret_cast<void*>(static_cast<long>(signal)));
  }
  return exitCode == 0 ? calls : -1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string program = argc > 1 ? argv[1] : std::string(LUMO_BIN_DIR) + "/lumo-reg";
  char tmpl[] = "/tmp/reg-calls-bench-XXXXXX";
  if (!mkdtemp(tmpl)) return std::perror("mkdtemp"), 1;
  const std::string dir = tmpl, home = dir + "/home", named = dir + "/named";
  if (system(("mkdir -p '" + home + "'").c_str()) != 0) return 1;
  const std::vector<std::string> set = {"set", "HKCU\\Software\\Lumo", "Path", "sz", "C:\\Lumo"};
  const std::vector<std::string> byDefault = {"LUMO_WIN32_ROOT", "HOME=" + home, "TMPDIR=" + dir};
  const std::vector<std::string> byName = {"LUMO_WIN32_ROOT=" + named, "HOME=" + home, "TMPDIR=" + dir};
  std::printf("system calls of one lumo-reg set (sandbox: default from %s/.lumo-win32, named %s)\n", home.c_str(),
              named.c_str());
  int failed = 0;
  for (const char* round : {"a new sandbox and registry", "the registry there"}) {
    const long d = countCalls(program, set, byDefault), n = countCalls(program, set, byName);
    if (d < 0 || n < 0) {
      std::fprintf(stderr, "%s: lumo-reg failed or could not be traced\n", round);
      failed = 1;
      continue;
    }
    std::printf("  %-28s default %5ld   LUMO_WIN32_ROOT %5ld   ratio %.2f\n", round, d, n, double(d) / double(n));
  }
  if (system(("rm -rf '" + dir + "'").c_str()) != 0) failed = 1;
  return failed;
}
