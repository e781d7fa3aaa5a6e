// Symbol visibility of the host SDK stand-in. The SDK is a shared library that the host program
// and every plug-in link against; plug-ins compile with hidden visibility for their own code, so
// every class and function of the SDK is marked to stay visible across the library boundary.
#pragma once

//
// Every polymorphic class of the SDK has one virtual function defined in the library (its key
// function, often the destructor), so that its table of virtual functions and its type
// information live in the library and no plug-in exports a copy of them.
#define LUMO_SDK_API __attribute__((visibility("default")))
