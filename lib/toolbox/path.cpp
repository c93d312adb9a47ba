/*
 * Splits and joins path strings after normalising them, working in place on the caller's string
 * objects.
 */
#include "path.h"

#include "core/check.h"

namespace {

const char* const kWhiteSpace = " \n\r\t";

// White space goes first, because it could hide a trailing slash: "/ext/apps/\n" becomes
// "/ext/apps". A path of slashes alone becomes empty.
void path_cleanup(ToviString* path) {
    tovi_string_trim(path, kWhiteSpace);
    size_t size = tovi_string_size(path);
    while(size > 0 && tovi_string_get_char(path, size - 1) == '/') {
        tovi_string_left(path, --size);
    }
}

} // namespace

void path_extract_dirname(const char* path, ToviString* dirname) {
    tovi_check(path);
    tovi_check(dirname);
    tovi_string_set_str(dirname, path);
    path_cleanup(dirname);
    size_t slash = tovi_string_search_rchar(dirname, '/', 0);
    // The slash itself is dropped too, so "/ext/apps" gives "/ext" and "/apps" gives an empty
    // string.
    if(slash != TOVI_STRING_FAILURE) tovi_string_left(dirname, slash);
}

void path_append(ToviString* path, const char* suffix) {
    tovi_check(path);
    tovi_check(suffix);
    path_cleanup(path);
    ToviString* tail = tovi_string_alloc_set_str(suffix);
    tovi_string_trim(tail, kWhiteSpace);
    // Slashes are stripped from both ends of the suffix, so "/ext/" and "/apps/" join as
    // "/ext/apps" with a single separator.
    tovi_string_trim(tail, "/");
    tovi_string_cat_printf(path, "/%s", tovi_string_get_cstr(tail));
    tovi_string_free(tail);
}

void path_concat(const char* path, const char* suffix, ToviString* out_path) {
    tovi_check(path);
    tovi_check(suffix);
    tovi_check(out_path);
    tovi_string_set_str(out_path, path);
    path_append(out_path, suffix);
}
