// The installer's system layer over Linux: one sandbox folder stands for the machine.
// Windows paths ("C:\dir\file") map into the sandbox through lumoWin32Path; the registry is
// a set of files under the sandbox shared by every process that uses it; named events are
// files; effects that leave no state (broadcasts, shell opens, process starts, message
// boxes) are appended to a journal. The engine reaches all of it through the installer's
// SystemInstaller; tests reach it directly.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/win32/win32.h"

// ---- sandbox ----
// The sandbox root: lumoWin32Root() ($LUMO_WIN32_ROOT, inherited by child processes).
std::string sysRoot();
// Why the sandbox may not be used, as a clause for a message that names its folder and says to
// set LUMO_WIN32_ROOT (lumoWin32RootRefusal: a default root that is not its user's own); empty
// when it may. While it is refused every call here fails (ERROR_ACCESS_DENIED), reads no file of
// it and writes nothing in it; a program that takes the sandbox says so and ends.
std::string sysRootRefusal();
// Host path of a Windows path, always under the root (lumoWin32Path): "X:\a\b" and "x:/a/b"
// become <root>/x/a/b, ".." never climbs above the drive, a name without a drive lies on
// drive C, "\\server\share\a" is <root>/unc/server/share/a. Empty when the name is refused
// (empty, or leading out of the sandbox through a symbolic link): every call here then fails.
std::string sysPath(const char* windowsPath);
// Why sysPath refuses a Windows path, as a clause for a message (lumoWin32PathRefusal); empty
// when it does not.
std::string sysPathRefusal(const char* windowsPath);
// The Windows path of an existing host folder or file: "<root>/x/a/b" becomes "X:\a\b" (links
// resolved on both sides); false when it lies outside the sandbox's drives.
bool sysWindowsPath(const std::string& host, std::string* windowsPath);
// The private temporary folder, as a Windows path ending in '\' ("C:\Temp\"); its host
// folder is created with mode 0700 (and set to it when it exists). Returns the length
// written, 0 when it does not fit the buffer or cannot be created.
DWORD GetTempPathA(DWORD size, LPSTR buffer);

// A temporary name in the folder path: <path><first three letters of prefix><unique in
// hexadecimal>.TMP. A nonzero unique only forms the name; 0 tries numbers until it creates a
// new empty file. Returns the number used, 0 on failure.
UINT GetTempFileNameA(LPCSTR path, LPCSTR prefix, UINT unique, LPSTR buffer);

// ---- files, by Windows path ----
// Each returns TRUE on success, else FALSE with the Win32 error in GetLastError.
BOOL CreateDirectoryA(LPCSTR path, LPVOID security);
// RemoveDirectoryA has the injectable folder-removal fault, sysDeleteFile the delete fault.
BOOL RemoveDirectoryA(LPCSTR path);
BOOL sysDeleteFile(LPCSTR path);
// rmdir(2) of a host path that came from sysPath, with the injectable folder-removal fault; an
// empty (refused) path fails with ERROR_ACCESS_DENIED. errno is kept (EIO when the fault fired),
// so that a caller can tell a folder that is gone.
BOOL sysRemoveHostFolder(const std::string& host);
// What a walk reached (base/file_way.h), deleted or moved in the folders the walks reached, with
// the injectable delete and rename faults: what the caller looked at through the walk is what
// goes. sysDeleteWay is FileWay::remove (a file), sysRenameWay renameWay (over what stands at the
// name), sysMoveWayToFreeName moveWayToFreeName (the move itself refuses a taken name: errno
// EEXIST, ERROR_ALREADY_EXISTS). errno is kept (EIO when the fault fired), so that a caller can
// tell a file that is gone or a move across file systems.
BOOL sysDeleteWay(const FileWay& way);
BOOL sysRenameWay(const FileWay& from, const FileWay& to);
BOOL sysMoveWayToFreeName(const FileWay& from, const FileWay& to);
#define MOVEFILE_REPLACE_EXISTING 0x1u
BOOL MoveFileExA(LPCSTR from, LPCSTR to, DWORD flags);
// renameat(2) of two names in one folder open as a descriptor (a file written beside its target
// in the folder its walk reached), with the injectable rename fault; errno is kept.
BOOL sysRenameAt(int folder, const std::string& from, const std::string& to);
BOOL CopyFileA(LPCSTR from, LPCSTR to, BOOL failIfExists);
#define INVALID_FILE_ATTRIBUTES 0xFFFFFFFFu
DWORD GetFileAttributesA(LPCSTR path);
// CreateFileA on the mapped path (a directory opened as a file fails with
// ERROR_ACCESS_DENIED, handles close on exec).
HANDLE sysCreateFile(LPCSTR path, DWORD access, DWORD share, DWORD creation);
// WriteFile with the injectable write fault.
BOOL sysWriteFile(HANDLE file, LPCVOID buf, DWORD n, LPDWORD done);
// Replaces a file's contents whole: a new file beside it (exclusive, owner-only while it is
// written, named "<name>.~<process>-<n>" like every file written beside its target) receives
// the data and, once complete, the old file's mode, owner and group (0644 for a new file),
// through its descriptor (where the file system keeps no mode changes, the file is made with that
// mode instead: FileBeside), and is renamed over it (FileBeside::finish); a link is written through
// to the file it names. The old file is untouched when anything fails (a folder or other
// non-regular file is refused with ERROR_ACCESS_DENIED). Write, mode and rename faults apply.
BOOL sysReplaceFile(LPCSTR path, const void* data, DWORD size);

// ---- shell links and Internet shortcuts ----
// The stand-in for the shell's link objects: a small text file at the shortcut's full path
// (sysReplaceFile). A shell link is
//   [LumoShellLink]
//   Target=<program or document>
//   Arguments=<command-line arguments>       (only when arguments are given)
//   WorkingDirectory=<folder>                (only when not empty)
//   Description=<description>
// with CR LF line ends; an Internet shortcut is the ordinary .url form
//   [InternetShortcut]
//   URL=<address>
// An address without a scheme gets one guessed: "ftp." names take "ftp://", others
// "http://"; a drive path becomes a "file:///" address.
struct ShellLink {
  std::string target, arguments, workingDirectory, description;
  bool hasArguments = false;
};
BOOL sysSaveShellLink(LPCSTR path, const ShellLink& link);
BOOL sysSaveInternetShortcut(LPCSTR path, LPCSTR url);
// Reads a shell link file back; FALSE when the file is missing or not a link.
BOOL sysLoadShellLink(LPCSTR path, ShellLink* link);

// ---- registry ----
struct HKEY__;
typedef HKEY__* HKEY;
typedef HKEY* PHKEY;
typedef uint32_t REGSAM;
#define HKEY_CLASSES_ROOT (reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000000u)))
#define HKEY_CURRENT_USER (reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000001u)))
#define HKEY_LOCAL_MACHINE (reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000002u)))
#define HKEY_USERS (reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000003u)))
#define KEY_QUERY_VALUE 0x0001u
#define KEY_SET_VALUE 0x0002u
#define KEY_READ 0x20019u
#define KEY_WRITE 0x20006u
#define KEY_ALL_ACCESS 0xF003Fu
#define REG_NONE 0u
#define REG_SZ 1u
#define REG_EXPAND_SZ 2u
#define REG_BINARY 3u
#define REG_DWORD 4u
#define REG_MULTI_SZ 7u
#define REG_OPTION_NON_VOLATILE 0u
#define REG_CREATED_NEW_KEY 1u
#define REG_OPENED_EXISTING_KEY 2u
#define ERROR_MORE_DATA 234u
#define ERROR_NO_MORE_ITEMS 259u
#define ERROR_BADKEY 1010u
#define ERROR_KEY_DELETED 1018u
#define ERROR_REGISTRY_CORRUPT 1015u    // a hive file holds something else than keys and values
#define ERROR_REGISTRY_IO_FAILED 1016u  // a hive file is not a regular file

// Key paths are '\'-separated below a root key; names compare without regard to ASCII case
// and keep the case they were created with. A value's data is stored as the bytes given.
LONG RegOpenKeyExA(HKEY root, LPCSTR subKey, DWORD options, REGSAM access, PHKEY result);
LONG RegCreateKeyExA(HKEY root, LPCSTR subKey, DWORD reserved, LPSTR cls, DWORD options,
                     REGSAM access, LPVOID security, PHKEY result, LPDWORD disposition);
LONG RegCloseKey(HKEY key);
// Honours *size: data null gives the size; a buffer too small gives ERROR_MORE_DATA with the
// needed size in *size and nothing copied.
LONG RegQueryValueExA(HKEY key, LPCSTR name, LPDWORD reserved, LPDWORD type, BYTE* data,
                      LPDWORD size);
LONG RegSetValueExA(HKEY key, LPCSTR name, DWORD reserved, DWORD type, const BYTE* data,
                    DWORD size);
// Sets a value of a subkey, making the subkey and its parents where they are missing, in one
// change saved once: all of it is made, or, when it fails, nothing.
LONG RegSetKeyValueA(HKEY key, LPCSTR subKey, LPCSTR valueName, DWORD type, const void* data, DWORD size);
LONG RegDeleteValueA(HKEY key, LPCSTR name);
// Deletes a key without subkeys (ERROR_ACCESS_DENIED when it has some, as on Windows).
LONG RegDeleteKeyA(HKEY root, LPCSTR subKey);
// The root key named "HKEY_LOCAL_MACHINE", "HKLM" and so on (any case); null when none.
HKEY sysRootKey(const char* name);
// A change waits for the registry's lock while another process holds it, at most 30 s, and is
// then refused with ERROR_ACCESS_DENIED (sysRegistryProblem: "the registry is locked by another
// process"), changing nothing; a read never waits, and goes on without the lock.
// A hive file that cannot be read whole (unreadable, not a regular file, or damaged: any line
// that is not a key or value line as the registry writes them) fails every call that reads or
// changes its root with its error (ERROR_REGISTRY_CORRUPT for damage), and is never replaced.
// Why the last such failure on this thread happened, naming the file; "" after a good read.
// A change that fails because the registry folder cannot be opened, or a hive file cannot be
// written, is said here too, naming the folder or the file and the reason.
std::string sysRegistryProblem();
// That problem is the registry folder's, refused because its file system gives it a mode others
// may write and keeps no change of it (FAT mounted for every user): no other rights would help,
// the mount's would, as the problem's words say.
bool sysRegistryFolderModeGiven();
// The registry as text, one line per key ("[HKLM\Software\X]") and per value
// ("\"name\"=type:hex" ), roots and keys in name order; in key paths and value names, control
// characters (line ends among them), '"' and '%' are written %XX. ERROR_SUCCESS, or the error
// of a hive that cannot be read whole (with *problem saying why). Used by the dump tool.
LONG sysRegistryDump(std::string* out, std::string* problem);

// ---- named events ----
// Named events live as files in the sandbox, so that processes of one sandbox meet.
HANDLE CreateEventA(LPVOID security, BOOL manualReset, BOOL initialState, LPCSTR name);
HANDLE OpenEventA(DWORD access, BOOL inherit, LPCSTR name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);
#define WAIT_OBJECT_0 0u
#define WAIT_TIMEOUT 258u
#define WAIT_FAILED 0xFFFFFFFFu
#define INFINITE 0xFFFFFFFFu
#define EVENT_ALL_ACCESS 0x1F0003u
DWORD WaitForSingleObject(HANDLE event, DWORD milliseconds);
// Closes an event handle; FALSE for anything else (other handles go to CloseHandle).
BOOL sysCloseEvent(HANDLE event);

// ---- effects without state: recorded in <root>/journal.log ----
// Appends "<kind> <text>" as one line.
void sysJournal(const char* kind, const char* text);
// The journal's lines so far (empty when none).
std::string sysJournalText();
// Records a process start; FALSE with the error when the start fault fires.
BOOL sysStartProcess(const char* commandLine);
// Starts a real process: argv[0] is the program's Windows path (mapped into the sandbox), the
// other elements are passed as they are, without a shell; the working folder is a Windows
// path (empty: the caller's). The start is journalled as "spawn <arguments joined by blanks>".
// The process id, or -1 with the error when it could not start (or the start fault fired).
// The program is walked once and the file that walk judged is started (sysSpawnProcessAt).
long sysSpawnProcess(const std::vector<std::string>& argv, const char* workingFolder);
// Starts the program a descriptor holds (the file judged; O_PATH suffices, it need not be
// readable) by the real path the kernel gives that file (/proc/self/fd), looked at again just
// before the start: where it no longer leads to that file, nothing starts (ERROR_ACCESS_DENIED).
// Nor does a program that another user owns, that others may write or whose ACL cannot be read
// (base's judgeWriters as a program: its mode, its ACL, every group of its id; its sticky bit
// excuses nothing; ERROR_ACCESS_DENIED, errno EACCES): it would run with
// this process's rights.
// The program gets that path as its first argument (a script's $0 too) and no descriptor of the
// caller's that is close-on-exec; the other elements of argv are passed as they are. It runs in a
// folder open as a descriptor (-1: the caller's), without a shell and without waiting. The start
// is journalled as "spawn <journal>", or, where journal is empty, "spawn <argv joined by
// blanks>". The process id, or -1 with the error (errno too) when it could not start (or the
// start fault fired).
long sysSpawnProcessAt(int program, const std::vector<std::string>& argv, int folder,
                       const std::string& journal = std::string());
// Records a shell open of a document.
BOOL sysShellOpen(const char* document, const char* arguments);
// Records the opening of a document by the program registered for it, as the program and
// its arguments: "open <program><argument>..." (each element in angle brackets).
BOOL sysShellOpenWith(const std::vector<std::string>& argv);
// Records a message box and answers its first button (1, IDOK/IDYES).
int sysMessageBox(const char* text, const char* caption, unsigned type);
// Records a broadcast of a settings change.
void sysBroadcast(const char* what);

// Sets the permission bits of an open file through its descriptor (fchmod), with the injectable
// mode fault; FALSE with the error (and errno) when it failed.
BOOL sysSetFileMode(int fd, unsigned mode);

// ---- fault injection (built into the test variant of this library only) ----
enum class SysFault { Write, Rename, RegistryWrite, ProcessStart, Delete, SetMode, RemoveFolder, Count };
// The nth call from now (1 = the next) of that kind fails with the given Win32 error.
// Returns false in a build without fault injection.
bool sysInjectFault(SysFault kind, int nth, DWORD error);
// The nth call from now of that kind ends the process at once with SIGKILL, before it does
// anything: the process stops dead at that point. False in a build without fault injection.
bool sysInjectKill(SysFault kind, int nth);
// Whether the fault injected for that kind is still waiting for its call (it has not fired).
bool sysFaultPending(SysFault kind);
// Cancels every pending fault, and gives the registry's lock wait its bound again.
void sysClearFaults();
// How long a change waits for the registry's lock that another process holds before it is
// refused (30 s; tests shorten it). False in a build without fault injection.
bool sysSetRegistryLockWait(DWORD milliseconds);
