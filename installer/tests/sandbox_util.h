// The sample product's host in a sandbox: the registry names a Lumo Host of version 2009 and
// its folder holds the plug-in list the product registers itself in.
#pragma once

#include <sys/stat.h>

#include <string>

#include "installer/tests/test_util.h"
#include "platform/winsys/winsys.h"

const char kHostIni[] =
    "; Lumo Host plug-in list\r\n[Directories]\r\nStandard=C:\\Lumo Host\\plugins\r\n\r\n[Settings]\r\n"
    "Renderer=Default\r\n";

inline bool seedLumoHost(const std::string& root) {
  HKEY key;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Lumo Host", 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) !=
      ERROR_SUCCESS)
    return false;
  const char version[] = "2009", folder[] = "C:\\Lumo Host";
  bool ok = RegSetValueExA(key, "Version", 0, REG_SZ, reinterpret_cast<const BYTE*>(version), sizeof version) == 0 &&
            RegSetValueExA(key, "InstallDir", 0, REG_SZ, reinterpret_cast<const BYTE*>(folder), sizeof folder) == 0;
  RegCloseKey(key);
  mkdir((root + "/c/Lumo Host").c_str(), 0755);
  writeFile(root + "/c/Lumo Host/plugin.ini", kHostIni);
  return ok;
}
