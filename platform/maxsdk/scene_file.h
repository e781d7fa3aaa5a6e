// Scene files of the host SDK stand-in.
//
// A scene file stores every node under the root (name, parent, transforms and keys, object
// offset, wire colour, selection and freeze state) and every object reached from the nodes by
// references: each object by its (super class id, class id), its reference slots (as indices
// into the file's object list), the values of its parameter blocks (block id and parameter ids
// with their values and keys) and the data its own Save wrote. Loading creates the objects
// through the class directory, so plug-in identities, block ids and parameter ids must stay as
// they are.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/maxsdk/interface.h"

// Saves ip's scene. IO_ERROR with a message in error when the file cannot be written.
LUMO_SDK_API IOResult SaveScene(Interface* ip, const char* path, std::string* error = nullptr);
LUMO_SDK_API IOResult SaveSceneToBuffer(Interface* ip, std::vector<uint8_t>& out,
                                        std::string* error = nullptr);
// The files that the names in the file-name parameters (TYPE_FILENAME) of everything a save of
// ip's scene writes may lead to: files the scene's objects read, such as an IES light's profile.
// For each name every place the host's search (BMMGetFullFilename) looks, beside ip's scene file
// first (lumoSceneFilePlaces), whether a file is there or not; each file once, in the order met;
// empty names left out.
LUMO_SDK_API std::vector<std::string> SceneFileNames(Interface* ip);
// Replaces ip's scene with the file's. A damaged file, or one naming a class that is not in the
// class directory, fails with IO_ERROR and a message, and leaves the scene as it was. A loaded
// scene's file (ip->GetCurFilePath()) is set before its post-load callbacks run; a scene loaded
// from bytes has none.
LUMO_SDK_API IOResult LoadScene(Interface* ip, const char* path, std::string* error = nullptr);
LUMO_SDK_API IOResult LoadSceneFromBuffer(Interface* ip, const uint8_t* data, size_t size,
                                          std::string* error = nullptr);
