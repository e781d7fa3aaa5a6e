// A small Win32 layer over POSIX: the file, lock, system-information and debugger-output
// calls that the suite's code uses, with the Win32 names, values and error numbers.
// File names are host (POSIX) paths, used as they are; the fixed Windows paths that code
// names itself ("c:/dir/file") are turned into host paths under one root folder by
// lumoWin32Path.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/types.h>

class FileWay;
enum class FileUse;

typedef int BOOL;
typedef unsigned char BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef int32_t LONG;
typedef uint32_t ULONG;
typedef unsigned int UINT;
typedef int INT;
typedef int64_t LONGLONG;
typedef uint64_t ULONGLONG;
typedef uintptr_t ULONG_PTR;
typedef uintptr_t DWORD_PTR;
typedef char CHAR;
typedef const char* LPCSTR;
typedef char* LPSTR;
typedef void* LPVOID;
typedef const void* LPCVOID;
typedef DWORD* LPDWORD;
typedef void* HANDLE;
struct HINSTANCE__;
typedef HINSTANCE__* HINSTANCE;
typedef HINSTANCE HMODULE;
struct HWND__;
typedef HWND__* HWND;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

#define MAX_PATH 260
// Longest name the file calls accept: the host's limit for a path (PATH_MAX less the
// terminator). Each folder or file name in it is further limited by the file system
// (255 bytes on Linux's), which the open reports as ERROR_FILENAME_EXCED_RANGE.
#define LUMO_MAX_HOST_PATH 4095
#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)))
#define INVALID_SET_FILE_POINTER (static_cast<DWORD>(0xFFFFFFFF))
#define INVALID_FILE_SIZE (static_cast<DWORD>(0xFFFFFFFF))

// Desired access.
#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
// Share modes.
#define FILE_SHARE_READ 0x00000001u
#define FILE_SHARE_WRITE 0x00000002u
#define FILE_SHARE_DELETE 0x00000004u
// Creation dispositions.
#define CREATE_NEW 1u
#define CREATE_ALWAYS 2u
#define OPEN_EXISTING 3u
#define OPEN_ALWAYS 4u
#define TRUNCATE_EXISTING 5u
// File attributes.
#define FILE_ATTRIBUTE_READONLY 0x00000001u
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010u
#define FILE_ATTRIBUTE_NORMAL 0x00000080u
// Move methods.
#define FILE_BEGIN 0u
#define FILE_CURRENT 1u
#define FILE_END 2u

// Error numbers (GetLastError).
#define NO_ERROR 0u
#define ERROR_SUCCESS 0u
#define ERROR_INVALID_FUNCTION 1u
#define ERROR_FILE_NOT_FOUND 2u
#define ERROR_PATH_NOT_FOUND 3u
#define ERROR_TOO_MANY_OPEN_FILES 4u
#define ERROR_ACCESS_DENIED 5u
#define ERROR_INVALID_HANDLE 6u
#define ERROR_NOT_ENOUGH_MEMORY 8u
#define ERROR_WRITE_PROTECT 19u
#define ERROR_NO_MORE_FILES 18u
#define ERROR_GEN_FAILURE 31u
#define ERROR_SHARING_VIOLATION 32u
#define ERROR_HANDLE_EOF 38u
#define ERROR_NOT_SUPPORTED 50u
#define ERROR_FILE_EXISTS 80u
#define ERROR_INVALID_PARAMETER 87u
#define ERROR_DISK_FULL 112u
#define ERROR_NEGATIVE_SEEK 131u
#define ERROR_DIR_NOT_EMPTY 145u
#define ERROR_ALREADY_EXISTS 183u
#define ERROR_FILENAME_EXCED_RANGE 206u
#define ERROR_FILE_TOO_LARGE 223u
#define ERROR_IO_DEVICE 1117u
#define ERROR_CANT_RESOLVE_FILENAME 1921u

typedef struct _FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
} FILETIME;

typedef union _LARGE_INTEGER {
  struct {
    DWORD LowPart;
    LONG HighPart;
  } u;
  LONGLONG QuadPart;
} LARGE_INTEGER;

typedef struct _WIN32_FIND_DATAA {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD dwReserved0;
  DWORD dwReserved1;
  CHAR cFileName[MAX_PATH];
  CHAR cAlternateFileName[14];
} WIN32_FIND_DATAA;

typedef struct _SYSTEM_INFO {
  WORD wProcessorArchitecture;
  WORD wReserved;
  DWORD dwPageSize;
  LPVOID lpMinimumApplicationAddress;
  LPVOID lpMaximumApplicationAddress;
  DWORD_PTR dwActiveProcessorMask;
  DWORD dwNumberOfProcessors;
  DWORD dwProcessorType;
  DWORD dwAllocationGranularity;
  WORD wProcessorLevel;
  WORD wProcessorRevision;
} SYSTEM_INFO;

// Re-entrant for its owning thread, as on Windows. An enter or leave that meets no other
// thread is one atomic operation on lockWord; a thread that has to wait sleeps in the kernel
// (a futex on Linux) and is woken by the leave that frees the section.
typedef struct _CRITICAL_SECTION {
  // 0 free, 1 held, 2 held and a thread may be asleep waiting for it.
  std::atomic<int32_t> lockWord;
  DWORD recursionCount;  // enters of the owner not yet left (only the owner touches it)
  std::atomic<uintptr_t> owner;  // the owning thread's id, 0 when free
  DWORD spinCount;  // polls of a blocking enter before it sleeps
} CRITICAL_SECTION;

// ---- files ----
// Names are host paths, taken as they are (no drive letters, no backslash conversion), each
// walked once through descriptors (base/file_way.h: another user's links in a folder open to all
// are not followed, and for writing their files there are not taken) and the file then opened in
// the folder the walk reached. Share modes are enforced between the handles of this process.
// Names longer than LUMO_MAX_HOST_PATH are refused with ERROR_FILENAME_EXCED_RANGE. Only regular
// files open: a folder, a FIFO or a device is refused (ERROR_ACCESS_DENIED, and
// lumoLastFileRefusal names it), and an open never waits.
HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD share, LPVOID security, DWORD creation,
                   DWORD flags, HANDLE templateFile);
BOOL ReadFile(HANDLE file, LPVOID buf, DWORD n, LPDWORD done, LPVOID overlapped);
BOOL WriteFile(HANDLE file, LPCVOID buf, DWORD n, LPDWORD done, LPVOID overlapped);
DWORD SetFilePointer(HANDLE file, LONG distanceLow, LONG* distanceHigh, DWORD method);
BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, LARGE_INTEGER* newPosition,
                      DWORD method);
DWORD GetFileSize(HANDLE file, LPDWORD sizeHigh);
BOOL GetFileSizeEx(HANDLE file, LARGE_INTEGER* size);
BOOL SetEndOfFile(HANDLE file);
BOOL FlushFileBuffers(HANDLE file);
BOOL CloseHandle(HANDLE object);
// A file handle over a descriptor the caller opened with that access (a new file it created
// exclusively, say, so that the file written is the one made): the descriptor then belongs to
// the handle, which CloseHandle closes. The share mode is enforced as for CreateFileA.
// INVALID_HANDLE_VALUE, the descriptor left to the caller, when it is not open, names a folder
// or its sharing conflicts.
HANDLE lumoAdoptFileDescriptor(int fd, DWORD access, DWORD share);
BOOL DeleteFileA(LPCSTR name);
// Why the last file call of this thread that failed was refused, as a clause for a message ("it
// is a FIFO", "the folder /x does not exist", "a symbolic link on its way is another user's, in a
// folder open to all"); empty when the error number says all.
std::string lumoLastFileRefusal();
// Wildcards '*' and '?' are allowed in the last path component (matched without case).
HANDLE FindFirstFileA(LPCSTR pattern, WIN32_FIND_DATAA* data);
BOOL FindNextFileA(HANDLE find, WIN32_FIND_DATAA* data);
BOOL FindClose(HANDLE find);

// ---- errors ----
DWORD GetLastError();
void SetLastError(DWORD code);

// ---- critical sections ----
void InitializeCriticalSection(CRITICAL_SECTION* cs);
BOOL InitializeCriticalSectionAndSpinCount(CRITICAL_SECTION* cs, DWORD spinCount);
void EnterCriticalSection(CRITICAL_SECTION* cs);
BOOL TryEnterCriticalSection(CRITICAL_SECTION* cs);
void LeaveCriticalSection(CRITICAL_SECTION* cs);
void DeleteCriticalSection(CRITICAL_SECTION* cs);

// ---- system ----
void Sleep(DWORD milliseconds);  // Sleep(0) yields the processor
// The processor's hint for a busy-wait loop (pause on x86; nothing elsewhere).
inline void YieldProcessor() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}
void GetSystemInfo(SYSTEM_INFO* info);

// ---- debugger output ----
// Goes to the process-wide sink (none by default: silent). With LUMO_DEBUG_STDERR set to a
// non-empty value other than "0", every text is also echoed to stderr.
void OutputDebugStringA(LPCSTR text);
typedef void (*LumoDebugSink)(const char* text, void* user);
// Installs a sink (null removes it) and returns the previous one through the out pointers.
void lumoSetDebugSink(LumoDebugSink sink, void* user, LumoDebugSink* previous = nullptr,
                      void** previousUser = nullptr);

// ---- helpers of this layer ----
// Root folder under which drive letters live: $LUMO_WIN32_ROOT, else $HOME/.lumo-win32, else
// lumo-win32 in the temporary folder ($TMPDIR when it is an absolute path, /tmp otherwise).
// Drive "c:" is the folder <root>/c.
std::string lumoWin32Root();
// Why the root may not be used, as a clause for a message that names the folder and says to
// set LUMO_WIN32_ROOT; empty when it may. A root that LUMO_WIN32_ROOT names is the user's
// choice and always may be. A default root must be a folder (not a link) of the process's
// user that no one else may write in, and every folder on the way to it, up to /, must be the
// user's or root's and written by no one else unless it has the sticky bit that /tmp has
// (base/file_way.h: judgeWriters); a missing one may be used. Every mapping below refuses every name
// while the root is refused. Creates nothing.
std::string lumoWin32RootRefusal();
// Makes the root when it is missing, a default one owner-only (0700), and tells whether it may
// be used: false, with *why saying why (lumoWin32RootRefusal), when it may not.
bool lumoWin32MakeRoot(std::string* why);
// The root folder as this process opened it (an O_PATH descriptor the layer keeps open for the
// process's life: not the caller's to close), or -1 when it is missing or may not be used (*why
// then says why; empty for a missing root). It is judged and opened once, and pinned
// (base/file_way.h: pinFolder): every host path under the root is walked from it, whatever is
// moved on the way to the root afterwards, and may not lead out of it. It is judged and opened
// again only when the root named changes or the folder opened is gone (a default root's own
// mode and owner are looked at again on every call, through the descriptor).
int lumoWin32RootFolder(std::string* why);
// The host path of a Windows name, always under the root: the fixed names the code itself
// uses (such as a log file "c:/lgllog.txt") and every name the installer's sandbox meets.
// '\' and '/' both separate; "x:\a" (and "x:a") is <root>/x/a; "." and ".." go by name and
// never above the drive, as on Windows; a name without a drive is taken from the current
// folder C:\ ("\a", "/a" and "a" are all <root>/c/a); "\\server\share\a" is
// <root>/unc/server/share/a, ".." stopping at the share; a leading "\\?\" or "\\.\" before a
// drive path is dropped. Refused, with an empty result: an empty name, every name while the
// root is refused (lumoWin32RootRefusal), and a name whose existing part leads out of the root
// through a symbolic link (links are followed as the system follows them, a missing target
// too). Creates nothing. Names a user gives to the tools are host paths already and never go
// through this mapping.
std::string lumoWin32Path(const char* name);
// Why lumoWin32Path refuses a name, as a clause for a message ("it leads out of the sandbox
// through a symbolic link", "its symbolic links lead round in a loop", "the name is empty", or
// the root's refusal); empty when the name is not refused.
std::string lumoWin32PathRefusal(const char* name);
// The same, for a file about to be written: the root (lumoWin32MakeRoot) and the drive folder
// are created when missing (not a network share's folders).
std::string lumoWin32PathForWriting(const char* name);
// Walks a Windows name once, mapped as lumoWin32Path maps it, from the root's descriptor for the
// use and flags given (base/file_way.h), so that the call works through that one way; with
// forWriting the root and the drive folder are made first (as lumoWin32PathForWriting). False
// when the name is refused (lumoWin32PathRefusal's cases), lumoLastFileRefusal then saying why;
// otherwise true whether the way reached its folder or not (way->problem() says what stopped it,
// and lumoLastFileRefusal says so too).
bool lumoWin32Walk(const char* windowsName, FileUse use, unsigned flags, bool forWriting, FileWay* way);
// CreateFileA of a Windows name (lumoWin32Walk, written: forWriting): one walk of it.
// ERROR_ACCESS_DENIED, with lumoLastFileRefusal saying why, for a name refused.
HANDLE lumoWin32CreateFile(LPCSTR windowsName, DWORD access, DWORD share, DWORD creation);
// Sets what lumoLastFileRefusal says, for the layers that judge what a walk reached.
void lumoSetLastFileRefusal(const std::string& why);
// The Win32 error number of what stopped a walk or an open through it (0 for none): a name too
// long ERROR_FILENAME_EXCED_RANGE, a missing folder ERROR_PATH_NOT_FOUND, a missing file
// ERROR_FILE_NOT_FOUND, a loop ERROR_CANT_RESOLVE_FILENAME, the system's errno mapped, anything
// refused ERROR_ACCESS_DENIED.
DWORD lumoWayError(const FileWay& way);
// For tests: a simulated disk with this many bytes left for WriteFile, which fails with
// ERROR_DISK_FULL once they are used up (after writing what still fits). -1 (the default)
// lifts the limit.
void lumoSetDiskSpace(int64_t bytes);
// The Win32 error number for an errno value.
DWORD lumoErrnoToWin32(int err);
