// Feeds arbitrary bytes to the shell-link reader as a link file in the sandbox; a link it
// reads and the writer accepts is written and read back to the same fields.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/winsys/fuzz/fuzz_sandbox.h"
#include "platform/winsys/winsys.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static winsysfuzz::Sandbox sandbox;
  const std::string& root = sandbox.fresh();
  if (!winsysfuzz::Sandbox::write(root + "/c/in.lnk", data, size)) return 0;
  ShellLink link;
  if (!sysLoadShellLink("C:\\in.lnk", &link)) return 0;
  if (!sysSaveShellLink("C:\\out.lnk", link)) return 0;
  ShellLink back;
  if (!sysLoadShellLink("C:\\out.lnk", &back) || back.target != link.target ||
      back.hasArguments != link.hasArguments || back.arguments != link.arguments ||
      back.workingDirectory != link.workingDirectory || back.description != link.description)
    __builtin_trap();
  return 0;
}
