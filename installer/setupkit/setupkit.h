// setupkit: the installer program. This first form finds the archive appended to itself (or
// the one given with -bin=<file>) and lists its entries; the installation itself comes with
// the entry and the pages.
#pragma once

#include <cstdint>

int setupkitRun(int argc, char** argv);
// The offset of the program's own archive, read from its marker.
uint32_t setupkitArchiveOffset();
