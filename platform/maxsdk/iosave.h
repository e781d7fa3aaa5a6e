// Chunked save and load streams of the host SDK stand-in.
//
// A chunk is a 2-byte id and a 4-byte length (little endian) followed by its payload; the
// length counts the 6 header bytes. Bit 31 of the length marks a chunk whose payload is made of
// chunks (set by the writer when a chunk is opened inside another). The reader checks every
// length against the bytes of the enclosing chunk before it uses it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/maxsdk/max_types.h"

class ILoad;

class LUMO_SDK_API PostLoadCallback {
 public:
  virtual ~PostLoadCallback();
  virtual void proc(ILoad* iload) = 0;
};

class LUMO_SDK_API ISave {
 public:
  ISave() = default;
  ISave(const ISave&) = delete;
  ISave& operator=(const ISave&) = delete;
  virtual ~ISave();
  void BeginChunk(USHORT id);
  // IO_ERROR when no chunk is open.
  IOResult EndChunk();
  IOResult Write(const void* buf, ULONG nbytes, ULONG* nwrit);
  // A zero-terminated string.
  IOResult WriteCString(const char* s);
  int CurChunkDepth() const { return int(open.size()); }
  // The bytes written; complete once every chunk is ended.
  const std::vector<uint8_t>& Bytes() const { return bytes; }

 private:
  std::vector<uint8_t> bytes;
  std::vector<size_t> open;  // header offsets of the open chunks
};

class LUMO_SDK_API ILoad {
 public:
  ILoad(const uint8_t* data, size_t size);
  ILoad(const ILoad&) = delete;
  ILoad& operator=(const ILoad&) = delete;
  virtual ~ILoad();
  // Opens the next chunk inside the current one: IO_OK, IO_END when there are no more (or the
  // current chunk holds data, not chunks), IO_ERROR when the header is damaged.
  IOResult OpenChunk();
  USHORT CurChunkID() const;
  ULONG CurChunkLength() const;  // payload bytes of the current chunk
  // Leaves the current chunk (skipping what was not read). IO_ERROR when none is open.
  IOResult CloseChunk();
  // Reads nbytes from the current chunk's payload; IO_ERROR (reading nothing) when fewer bytes
  // are left in it.
  IOResult Read(void* buf, ULONG nbytes, ULONG* nread);
  // A zero-terminated string within the current chunk.
  IOResult ReadCString(std::string& s);
  // Bytes left in the current chunk's payload.
  size_t Remaining() const;
  // The read position from the start of the stream.
  size_t CurPosition() const { return pos; }

  void RegisterPostLoadCallback(PostLoadCallback* cb);
  // Runs the registered callbacks once, in registration order (the scene loader calls it).
  // A callback is not deleted by the stream: it frees itself in its proc when it should.
  void RunPostLoadCallbacks();
  // Hands the registered callbacks over (the scene loader gathers them from every object).
  std::vector<PostLoadCallback*> TakePostLoadCallbacks();

 private:
  const uint8_t* data;
  size_t size;
  size_t pos = 0;
  struct Open {
    USHORT id;
    size_t payload;  // offset of the payload
    size_t end;      // offset after the chunk
    bool container;
  };
  std::vector<Open> open;
  std::vector<PostLoadCallback*> callbacks;
  size_t limit() const { return open.empty() ? size : open.back().end; }
};
