// The folder entries' picks on the installer's system: the picker browses the host, the
// script names folders on the sandbox's drives ("C:\Program Files\..."), so a pick becomes
// the Windows path of its drive, and the picker starts where the entry's folder lies (or the
// nearest folder above it that exists).
#pragma once

#include "installer/page_fields.h"

class SandboxFolderNames : public FolderNames {
 public:
  std::string hostFolder(const std::string& name) override;
  bool folderName(const std::string& host, std::string* name) override;
};
