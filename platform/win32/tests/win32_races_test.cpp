// Files of the Win32 layer at the moments where another process can step in: between a look
// at a name and the open of it. This program's open() and stat() are hooked (call_hooks.h), so
// that the other acts in exactly that moment.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "base/tests/call_hooks.h"
#include "platform/win32/tests/temp_root.h"
#include "platform/win32/win32.h"

namespace {

HANDLE openFile(const std::string& name, DWORD access, DWORD share, DWORD creation) {
  return CreateFileA(name.c_str(), access, share, nullptr, creation, 0, nullptr);
}

}  // namespace

// What CreateFileA checks is the file it opened: a file another process puts at the name just
// before the open is emptied by CREATE_ALWAYS, one put there that this process holds without
// sharing is refused, and so is a folder. Before, the name was looked at first, and the open
// then took whatever stood there by then unchecked (and not emptied).
TEST(Win32Races, CreateFileChecksWhatItOpened) {
  TempRoot root;
  const std::string name = root.path("c/f.txt"), held = root.path("c/held.txt");
  TempRoot::writeFile(held, "held without sharing");
  HANDLE holder = openFile(held, GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  enum Put { FileWithText, HeldFile, Folder };
  const struct {
    const char* what;
    DWORD access, creation;
    bool before;  // a file stands at the name before the call
    Put put;      // what is put there in the moment before the open
    DWORD error;  // of the call; NO_ERROR: it opened the file, emptied
  } cases[] = {
      {"CREATE_ALWAYS where nothing stood", GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS, false, FileWithText, NO_ERROR},
      {"CREATE_ALWAYS, a held file put there", GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS, true, HeldFile,
       ERROR_SHARING_VIOLATION},
      {"OPEN_EXISTING, a held file put there", GENERIC_READ, OPEN_EXISTING, true, HeldFile, ERROR_SHARING_VIOLATION},
      {"OPEN_EXISTING, a folder put there", GENERIC_READ, OPEN_EXISTING, true, Folder, ERROR_ACCESS_DENIED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.before) TempRoot::writeFile(name, "the file looked at");
    bool put = false;
    // A new file is made in the folder the walk reached, by its name there; one that stands there
    // is opened again through the descriptor of the entry the walk judged.
    beforeOpen = [&](const char* path) {
      if (put || openedLeaf(path) != "f.txt") return;
      put = true;
      unlink(name.c_str());
      const bool done = c.put == HeldFile   ? rename(held.c_str(), name.c_str()) == 0
                        : c.put == Folder   ? mkdir(name.c_str(), 0755) == 0
                                            : (TempRoot::writeFile(name, "put there by another process"), true);
      EXPECT_TRUE(done);
    };
    HANDLE h = openFile(name, c.access, FILE_SHARE_READ, c.creation);
    const DWORD error = GetLastError();
    beforeOpen = nullptr;
    EXPECT_TRUE(put);
    if (c.error == NO_ERROR) {
      ASSERT_NE(h, INVALID_HANDLE_VALUE);
      EXPECT_EQ(TempRoot::readFile(name), "");
    } else {
      EXPECT_EQ(h, INVALID_HANDLE_VALUE);
      EXPECT_EQ(error, c.error);
    }
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    if (c.put == HeldFile) {
      EXPECT_EQ(TempRoot::readFile(name), "held without sharing");
      ASSERT_EQ(rename(name.c_str(), held.c_str()), 0);
    }
    if (c.put == Folder) rmdir(name.c_str());
    unlink(name.c_str());
  }
  CloseHandle(holder);
}
