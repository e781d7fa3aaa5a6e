#include "installer/sandbox_folders.h"

#include <sys/stat.h>

#include "base/file_way.h"
#include "platform/winsys/winsys.h"

std::string SandboxFolderNames::hostFolder(const std::string& name) {
  std::string host = sysPath(name.c_str());
  // A refused name (a link on its way leads out of the machine): start at the machine's drives.
  const std::string root = sysRoot();
  if (host.compare(0, root.size() + 1, root + "/") != 0) return root;
  // The deepest folder that one walk of its name finds to be a folder.
  auto isFolder = [](const std::string& name) {
    FileWay way;
    return way.walk(name, FileUse::kRead) && way.exists() && S_ISDIR(way.entry().st_mode);
  };
  while (host.size() > root.size() && !isFolder(host)) {
    const size_t slash = host.find_last_of('/');
    if (slash == std::string::npos || slash < root.size()) return root;
    host.resize(slash);
  }
  return host;
}

bool SandboxFolderNames::folderName(const std::string& host, std::string* name) {
  return sysWindowsPath(host, name);
}
