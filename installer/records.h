// The installer's records: plain fixed-size structures copied by value, with NUL-terminated
// text fields of fixed capacity.
#pragma once

#include <cstdint>
#include <cstring>

#include "base/plist.h"

class InstallerEngine;
class InstallerUI;

struct FileSetRecord {
  char name[100];
  char condition[256];
};

struct FileRecord {
  int32_t fileSet;
  char dest[260];
  char key[260];
  char fileName[260];
  uint32_t size;
  uint8_t expandVarsInFile;
  char condition[256];
  // 1 when the name would make the destination a folder ("", ".", "..", or a text that ends
  // in a separator): the installation refuses the file.
  uint8_t refused;
};

// Decides whether a page may be left (and skipped when reached by Next or Back).
class PageCheck {
 public:
  virtual ~PageCheck() {}
  virtual int check(InstallerEngine* engine, InstallerUI* ui) = 0;
};

struct DialogRecord {
  char name[100];
  int32_t node;
  int32_t special;
  PageCheck* pageCheck;
  char condition[256];
};

enum FieldType { kFieldDirectory = 30, kFieldCheckBox = 31, kFieldRadioButtons = 32 };

struct FieldRecord {
  char label[100];
  // The variable's name, as long as a variable name can be (255 characters), so that a
  // field always reads and writes the variable its script names.
  char variable[256];
  int32_t type;
  int32_t page;
  int32_t x;
  int32_t y;
  char content[512];
  char condition[256];
};

enum PageControlKind { kControlText = 10, kControlImage, kControlHLine, kControlRichEditText, kControlProgress, kControlList };

struct PageControl {
  char name[100];
  int32_t kind;
  int32_t x, y, w, h;
  char* text;  // owned by the engine's page-control table
  int32_t hAlign;
  int32_t vAlign;
};

struct InstallerVariable {
  char name[256];
  char value[256];
};

// Copies at most capacity - 1 characters of src (null: the empty text) and terminates.
inline void copyText(char* dst, size_t capacity, const char* src) {
  if (capacity == 0) return;
  size_t n = src ? strnlen(src, capacity - 1) : 0;
  memcpy(dst, src ? src : "", n);
  dst[n] = 0;
}
template <size_t N>
inline void copyText(char (&dst)[N], const char* src) {
  copyText(dst, N, src);
}

// Appends to a table, doubling its storage when full so that long scripts and archives
// cost linear time.
template <class T>
inline void appendRecord(PList<T>& list, const T& record) {
  if (list.count() >= list.capacity()) {
    int want = list.capacity() * 2;
    if (want < list.count() + list.step()) want = list.count() + list.step();
    list.reserve(want);
  }
  list.append(record);
}
