// setupkit: the installer program. It reads its switches from its command line, checks that
// it may change the machine, loads the archive appended to itself (or the one named with
// -bin) and installs the product through its window, or through the console interface with
// -gui=0.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// The switches of a command line, in their order; duplicates stay.
class OptionTable {
 public:
  // 0 when the whole line was read, -1 when a switch does not begin with a minus sign, -2
  // when a quoted value has no closing double quote. Switches read before a fault stay.
  // Inside a quoted value the escape character followed by a double quote stands for the
  // quote; the escape character elsewhere is kept as it is.
  int parse(const char* line, char escape);
  // 1 with the value of the first switch of that name (ASCII case ignored), else 0.
  int getString(const char* name, const char** value) const;
  // As getString, the value read as a decimal integer in the manner of atoi.
  int getInt(const char* name, int* value) const;
  int count() const { return static_cast<int>(entries_.size()); }

 private:
  std::vector<std::pair<std::string, std::string>> entries_;
};

// The byte that escapes a double quote inside a quoted value.
const char kEscape = static_cast<char>(0xAC);

// The program's command line from its arguments: joined by blanks, an argument holding a
// blank (and no double quote) enclosed in double quotes.
std::string commandLineOf(int argc, char** argv);

// The uninstall bootstrap's work: makes a private folder (0700) in the temporary folder and,
// through the descriptor that made it, copies the action log there (lumouninst.log; a record
// taken only where no one else could have put it) and the program open as `program`
// (lumouninst.dll), then starts the file it wrote there by its real path (sysSpawnProcessAt), in
// that folder, with -uninstallFile, -uninstallApp and -gui=0 when gui is 0. 0, or -1 with *why.
int startUninstallCopy(int program, const char* logFile, const char* app, int gui, std::string* why);

// The whole program on a command line, with its console streams; the exit code.
int setupkitMain(const char* commandLine, FILE* in, FILE* out, FILE* err);
int setupkitRun(int argc, char** argv);
// The offset of the program's own archive, read from its marker.
uint32_t setupkitArchiveOffset();
