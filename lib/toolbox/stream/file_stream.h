// A stream over a file of the storage client API; every operation is a storage request.
#pragma once

#include "storage.h"
#include "stream.h"

#ifdef __cplusplus
extern "C" {
#endif

Stream* file_stream_alloc(Storage* storage);
// Opens the stream's file (waiting while the path is open elsewhere).
bool file_stream_open(Stream* stream, const char* path, FS_AccessMode access_mode, FS_OpenMode open_mode);

#ifdef __cplusplus
}
#endif
