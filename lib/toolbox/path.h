// Path strings: directory part and joining, tolerant of stray white space and slashes.
#pragma once

#include "core/string.h"

#ifdef __cplusplus
extern "C" {
#endif

// Everything before the last "/" of the cleaned path; a path without "/" stays as it is.
void path_extract_dirname(const char* path, ToviString* dirname);
// Cleans `path`, then appends "/" and `suffix` stripped of white space and slashes.
void path_append(ToviString* path, const char* suffix);
// out_path = path, then path_append.
void path_concat(const char* path, const char* suffix, ToviString* out_path);

#ifdef __cplusplus
}
#endif
