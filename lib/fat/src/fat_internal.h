// Shared pieces of the FAT library's sources.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fat/fat.h"

namespace fat {

inline constexpr uint32_t kSectorSize = 512;
inline constexpr uint32_t kEndOfChain = 0xFFFFFFFF;
// A FAT directory holds at most 2^16 entries; exFAT at most 256 MiB of them.
inline constexpr uint32_t kFatDirMaxEntries = 65536;
inline constexpr uint32_t kExfatDirMaxEntries = (256u << 20) / 32;

inline uint16_t ld16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t ld32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline uint64_t ld64(const uint8_t* p) {
    return static_cast<uint64_t>(ld32(p)) | (static_cast<uint64_t>(ld32(p + 4)) << 32);
}

// --- disk and window (fat_disk.cpp) ---
const FatDiskDriver* linked_driver();
DSTATUS disk_status();
DSTATUS disk_initialize();
bool disk_sector_count(uint32_t* count);
FRESULT disk_read(uint8_t* buffer, uint32_t sector, uint32_t count);
// Loads `sector` into the volume's window.
FRESULT move_window(FATFS* fs, uint32_t sector);
// Loads `sector` into the volume's data window (file data read in part).
FRESULT move_data_window(FATFS* fs, uint32_t sector);
// Forgets what both windows hold.
// Forgets what the windows hold and what was learnt about the volume (at every mount).
inline void volume_cache_reset(FATFS* fs) {
    fs->win_valid = fs->data_valid = false;
    fs->run_first = fs->run_last = 0;
    fs->upcase_state = 0;
}

// --- volume (fat_volume.cpp) ---
// Parses the optional drive prefix and returns the registered volume, mounted.
FRESULT find_volume(const char** path, FATFS** fs);
// Checks that an object of mount generation `id` on `fs` is still usable.
FRESULT validate(const FATFS* fs, uint16_t id);

inline bool cluster_valid(const FATFS* fs, uint32_t c) { return c >= 2 && c < fs->n_fatent; }
inline uint32_t cluster_bytes(const FATFS* fs) { return fs->csize * kSectorSize; }
inline uint32_t cluster_sector(const FATFS* fs, uint32_t c) {
    return fs->database + (c - 2) * fs->csize;
}
// The FAT entry of cluster `c`: the next cluster or kEndOfChain.
FRESULT fat_next(FATFS* fs, uint32_t c, uint32_t* next);
// Moves the cursor to the chain's `index`-th cluster. *past_end: the chain ends earlier.
FRESULT chain_seek(FATFS* fs, FatChain* chain, uint32_t index, bool* past_end);

// --- names (fat_name.cpp) ---
uint32_t fold_case(uint32_t cp);
uint16_t cp437_to_unicode(uint8_t c);
// Decodes one UTF-8 code point from [*p, end); false on malformed input.
bool utf8_next(const char** p, const char* end, uint32_t* cp);
// Writes UTF-16 `name` as zero-terminated UTF-8 into `out` of `size` bytes (truncating
// at a character boundary).
void utf16_to_utf8(const uint16_t* name, size_t len, char* out, size_t size);
// Case-folded equality of a UTF-8 path element and a UTF-16 name.
bool name_equals(const char* elem, size_t elem_len, const uint16_t* name, size_t len);
// A UTF-8 path element as at most `max` UTF-16 units; false if it is not valid UTF-8 or
// too long.
bool utf8_to_utf16(const char* elem, size_t elem_len, uint16_t* out, size_t max, size_t* n);

// --- exFAT up-case table (fat_upcase.cpp) ---
// Whether the volume has a usable up-case table (else names fold as on FAT).
bool upcase_available(FATFS* fs);
// fs->name_up (`n` units) in upper case, in place; false if the table cannot be read.
bool upcase_element(FATFS* fs, size_t n);
// Whether `units` in upper case equal fs->name_up.
bool upcase_matches(FATFS* fs, const uint16_t* units, size_t n);
// The name hash exFAT keeps in a file's stream extension, of an up-cased name.
uint16_t exfat_name_hash(const uint16_t* units, size_t n);

// --- directories (fat_dir.cpp) ---
struct Entry {
    uint8_t attr;
    bool contiguous;
    uint16_t fdate;
    uint16_t ftime;
    uint32_t sclust;
    uint64_t size;
    uint64_t valid_size;
    uint16_t name_len;     // name in fs->lfn
    uint16_t name_hash;    // exFAT
    uint8_t sfn_len;
    uint16_t sfn[12];      // displayed 8.3 name (FAT only)
};

void dir_root(FATFS* fs, FATDIR* dp);
// Opens the directory of `e` in dp (FR_INT_ERR if its data is not a sane chain).
FRESULT dir_sub(FATFS* fs, const Entry& e, FATDIR* dp);
// Next file or directory entry. *end at the end of the directory.
FRESULT dir_next(FATDIR* dp, Entry* e, bool* end);
// Raw 32-byte entry at `index`; *end past the directory's data.
FRESULT dir_raw(FATDIR* dp, uint32_t index, const uint8_t** ent, bool* end);
void entry_to_info(FATFS* fs, const Entry& e, FILINFO* fno);

// Resolves `path` (after the drive prefix) from the root. On success *is_root tells
// whether it named the root itself; otherwise *e is the entry.
FRESULT follow_path(FATFS* fs, const char* path, Entry* e, bool* is_root);

}  // namespace fat
