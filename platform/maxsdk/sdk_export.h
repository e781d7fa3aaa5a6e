// Symbol visibility of the host SDK stand-in. The SDK is a shared library that the host program
// and every plug-in link against; plug-ins compile with hidden visibility for their own code, so
// every class and function of the SDK is marked to stay visible across the library boundary.
#pragma once

#define LUMO_SDK_API __attribute__((visibility("default")))
