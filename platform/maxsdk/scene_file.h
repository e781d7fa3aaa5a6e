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

#include <sys/types.h>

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
// For each name every place the host's search (lumoOpenSceneFile) looks, beside ip's scene file
// and the file it led to first (lumoSceneFilePlaces), whether a file is there or not; each file once, in the order met;
// empty names left out.
LUMO_SDK_API std::vector<std::string> SceneFileNames(Interface* ip);
// A scene file read once: its name walked once (base/file_way.h) and the file it leads to opened
// and read through that walk, never waiting (a FIFO, a folder, a device, another user's link in a
// folder open to all are refused); nothing is opened by the name again.
struct SceneFileData {
  std::vector<uint8_t> bytes;
  // The scene file's name in the real path of the folder it is named in, and where that name is
  // a symbolic link, the file it led to by the real path of its folder (else empty): a scene
  // looks for the files it names beside both (Interface::GetCurFilePath, GetCurFileTarget).
  std::string path, target;
  // The file read (its device and inode), to tell it from a file the run writes.
  dev_t device = 0;
  ino_t inode = 0;
  // Set when reading failed because nothing stands at the name.
  bool missing = false;
};
// Reads the scene file at path into *file: false with *why saying why not ("it is a FIFO", "the
// folder /x does not exist", "it does not exist").
LUMO_SDK_API bool ReadSceneFile(const char* path, SceneFileData* file, std::string* why = nullptr);
// Replaces ip's scene with the file's. A damaged file, or one naming a class that is not in the
// class directory, fails with IO_ERROR and a message, and leaves the scene as it was. A loaded
// scene's file (ip->GetCurFilePath() and GetCurFileTarget()) is set before its post-load
// callbacks run; a scene loaded from bytes has none. The file is read as ReadSceneFile reads it.
LUMO_SDK_API IOResult LoadScene(Interface* ip, const char* path, std::string* error = nullptr);
LUMO_SDK_API IOResult LoadScene(Interface* ip, const SceneFileData& file, std::string* error = nullptr);
LUMO_SDK_API IOResult LoadSceneFromBuffer(Interface* ip, const uint8_t* data, size_t size,
                                          std::string* error = nullptr);
