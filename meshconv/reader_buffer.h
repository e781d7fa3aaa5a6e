// The size of the buffered reader that the mesh sources put over their input file.
#pragma once

#include <algorithm>
#include <cstdint>

#include "base/buffered_stream.h"

// The readers' 10 MiB, or less for a file that is smaller (a buffer larger than the file
// would never be filled).
inline int meshReaderBufferSize(int64_t fileSize) {
  return int(std::min<int64_t>(PBufferedStream::kReaderBufferSize,
                               std::max<int64_t>(4096, fileSize + 1)));
}
