// Basic types of the host SDK stand-in: times, class identities, super class ids, results.
#pragma once

#include <climits>
#include <cstdint>
#include <string>

#include "platform/maxsdk/sdk_export.h"
#include "platform/win32/win32.h"

typedef intptr_t INT_PTR;
typedef uintptr_t UINT_PTR;
typedef intptr_t LONG_PTR;
typedef uintptr_t WPARAM;
typedef intptr_t LPARAM;
typedef intptr_t LRESULT;
typedef unsigned short USHORT;
typedef unsigned char UBYTE;

// Strings of the SDK are plain std::string.
typedef std::string TSTR;
typedef std::string MSTR;

// ---- time ----
// Host time is counted in ticks: 4800 per second, 160 per frame at the default 30 frames per second.
typedef int TimeValue;
constexpr int TICKS_PER_SECOND = 4800;
constexpr int TICKS_PER_FRAME = 160;
constexpr TimeValue TIME_NegInfinity = INT_MIN;
constexpr TimeValue TIME_PosInfinity = INT_MAX;
inline int GetTicksPerFrame() { return TICKS_PER_FRAME; }
inline int GetFrameRate() { return TICKS_PER_SECOND / TICKS_PER_FRAME; }
inline double TicksToSec(TimeValue t) { return double(t) / TICKS_PER_SECOND; }
inline TimeValue SecToTicks(double s) { return TimeValue(s * TICKS_PER_SECOND); }

// ---- class identities ----
typedef ULONG SClass_ID;

// A class identity: two 32-bit words, compared as a pair.
class Class_ID {
 public:
  constexpr Class_ID() : a(0xFFFFFFFFu), b(0xFFFFFFFFu) {}
  constexpr Class_ID(ULONG aa, ULONG bb) : a(aa), b(bb) {}
  constexpr ULONG PartA() const { return a; }
  constexpr ULONG PartB() const { return b; }
  void SetPartA(ULONG v) { a = v; }
  void SetPartB(ULONG v) { b = v; }
  constexpr bool operator==(const Class_ID& o) const { return a == o.a && b == o.b; }
  constexpr bool operator!=(const Class_ID& o) const { return !(*this == o); }
  constexpr bool operator<(const Class_ID& o) const { return a < o.a || (a == o.a && b < o.b); }

 private:
  ULONG a, b;
};

// Identity of a published interface (also a pair of words).
class Interface_ID {
 public:
  constexpr Interface_ID() : a(0), b(0) {}
  constexpr Interface_ID(ULONG aa, ULONG bb) : a(aa), b(bb) {}
  constexpr ULONG PartA() const { return a; }
  constexpr ULONG PartB() const { return b; }
  constexpr bool operator==(const Interface_ID& o) const { return a == o.a && b == o.b; }
  constexpr bool operator!=(const Interface_ID& o) const { return !(*this == o); }

 private:
  ULONG a, b;
};

// Super class ids.
constexpr SClass_ID BASENODE_CLASS_ID = 0x0001;
constexpr SClass_ID GEOMOBJECT_CLASS_ID = 0x0010;
constexpr SClass_ID CAMERA_CLASS_ID = 0x0020;
constexpr SClass_ID LIGHT_CLASS_ID = 0x0030;
constexpr SClass_ID SHAPE_CLASS_ID = 0x0040;
constexpr SClass_ID HELPER_CLASS_ID = 0x0050;
constexpr SClass_ID PARAMETER_BLOCK2_CLASS_ID = 0x0082;
constexpr SClass_ID REF_MAKER_CLASS_ID = 0x0100;
constexpr SClass_ID REF_TARGET_CLASS_ID = 0x0200;
constexpr SClass_ID CTRL_MATRIX3_CLASS_ID = 0x9008;
constexpr SClass_ID MATERIAL_CLASS_ID = 0x0C00;
constexpr SClass_ID TEXMAP_CLASS_ID = 0x0C10;
constexpr SClass_ID BMM_IO_CLASS_ID = 0x0B30;
constexpr SClass_ID RENDER_ELEMENT_CLASS_ID = 0x1150;

// ---- results ----
typedef int RefResult;
constexpr RefResult REF_FAIL = 0;
constexpr RefResult REF_SUCCEED = 1;
constexpr RefResult REF_DONTCARE = 2;
constexpr RefResult REF_STOP = 3;
constexpr RefResult REF_INVALID = 4;

typedef int IOResult;
constexpr IOResult IO_OK = 0;
constexpr IOResult IO_END = 1;
constexpr IOResult IO_ERROR = 2;

// The SDK version that a plug-in's LibVersion must answer for the host to load it.
constexpr ULONG HOST_SDK_VERSION = 0x2A941800u;
inline ULONG Get_SDK_Version() { return HOST_SDK_VERSION; }
