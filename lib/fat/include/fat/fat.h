// Read-only FAT12/FAT16/FAT32 and exFAT volume access with long names.
//
// One volume ("0:") on 512-byte sectors, reached through the disk driver of fat_disk.h.
// Every object (volume, file, directory, entry record) is owned by the caller; the library
// keeps no heap and, besides the linked driver and the registered volume, no state of its
// own. Names and paths are UTF-8; matching folds case as FAT does. Nothing here writes
// to the medium: the write and create bits of an open mode are accepted and ignored, so
// only existing files open, and only for reading.
//
// All calls run on one thread (the storage thread); the library has no locks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fat/fat_disk.h"

// Result of every call; the numbers are part of the interface (they are stored and
// translated by the storage layer).
enum FRESULT : uint8_t {
    FR_OK = 0,
    FR_DISK_ERR = 1,             // the driver failed a read
    FR_INT_ERR = 2,              // inconsistent file system structures
    FR_NOT_READY = 3,            // the drive does not initialise
    FR_NO_FILE = 4,              // last path element not found
    FR_NO_PATH = 5,              // a directory on the way not found
    FR_INVALID_NAME = 6,         // malformed path
    FR_DENIED = 7,               // access denied (reading a file not opened for reading)
    FR_EXIST = 8,
    FR_INVALID_OBJECT = 9,       // closed object, or its volume was unmounted
    FR_WRITE_PROTECTED = 10,
    FR_INVALID_DRIVE = 11,       // drive other than "0:"
    FR_NOT_ENABLED = 12,         // no volume registered
    FR_NO_FILESYSTEM = 13,       // no valid FAT or exFAT volume on the medium
    FR_MKFS_ABORTED = 14,
    FR_TIMEOUT = 15,
    FR_LOCKED = 16,
    FR_NOT_ENOUGH_CORE = 17,
    FR_TOO_MANY_OPEN_FILES = 18,
    FR_INVALID_PARAMETER = 19,   // null argument or unknown option
};

// Open mode bits (f_open). Only FA_READ has an effect in this read-only library.
inline constexpr uint8_t FA_READ = 0x01;
inline constexpr uint8_t FA_WRITE = 0x02;
inline constexpr uint8_t FA_OPEN_EXISTING = 0x00;
inline constexpr uint8_t FA_CREATE_NEW = 0x04;
inline constexpr uint8_t FA_CREATE_ALWAYS = 0x08;
inline constexpr uint8_t FA_OPEN_ALWAYS = 0x10;
inline constexpr uint8_t FA_OPEN_APPEND = 0x30;

// Attribute bits (FILINFO::fattrib).
inline constexpr uint8_t AM_RDO = 0x01;
inline constexpr uint8_t AM_HID = 0x02;
inline constexpr uint8_t AM_SYS = 0x04;
inline constexpr uint8_t AM_DIR = 0x10;
inline constexpr uint8_t AM_ARC = 0x20;

// Volume types (FATFS::fs_type); 0 = not mounted.
inline constexpr uint8_t FS_FAT12 = 1;
inline constexpr uint8_t FS_FAT16 = 2;
inline constexpr uint8_t FS_FAT32 = 3;
inline constexpr uint8_t FS_EXFAT = 4;

// Longest name in UTF-16 units, and the UTF-8 buffer that always holds it (3 bytes per
// unit at most, a surrogate pair takes 4 for 2 units) with its terminating zero.
inline constexpr size_t FAT_NAME_MAX = 255;
inline constexpr size_t FAT_NAME_BUF = FAT_NAME_MAX * 3 + 1;
// Volume label buffer for f_getlabel: 11 characters of up to 3 UTF-8 bytes, plus zero.
inline constexpr size_t FAT_LABEL_BUF = 34;

// The records below are plain data that the caller allocates (statically or on a stack);
// their fields belong to the library.

// Cursor on a cluster chain: the cluster holding the chain's `index`-th cluster.
struct FatChain {
    uint32_t start;       // first cluster
    uint32_t cluster;     // cluster number at `index` (valid if `located`)
    uint32_t index;
    bool contiguous;      // exFAT chain without FAT entries
    bool located;
    // Loop detection while walking (Brent): a saved cluster and the walk's steps since.
    uint32_t mark;
    uint32_t mark_steps;
    uint32_t mark_power;
};

// A mounted volume, with its one-sector window.
struct FATFS {
    uint8_t fs_type;      // FS_FAT12 .. FS_EXFAT, 0 if not mounted
    uint8_t n_fats;
    uint16_t id;          // mount generation; files and dirs of an older one are invalid
    uint32_t csize;       // sectors per cluster
    uint32_t n_fatent;    // clusters + 2 (first invalid cluster number)
    uint32_t volbase;     // first sector of the volume
    uint32_t volsize;     // sectors in the volume
    uint32_t fatbase;     // first sector of the FAT in use
    uint32_t dirbase;     // FAT12/16: root region sector; else root cluster
    uint32_t database;    // sector of cluster 2
    uint32_t n_rootdir;   // FAT12/16 root entries
    uint32_t serial;      // volume serial number
    uint32_t winsect;     // sector in `win`
    bool win_valid;
    uint8_t win[512];     // FAT, directory and boot sectors
    // The sector a file read used last only in part: the next sequential read starts in
    // it. Apart from `win`, so that walking the FAT does not push it out (nor it the FAT).
    uint32_t datasect;
    bool data_valid;
    uint8_t data[512];
    // Clusters run_first..run_last are linked one to the next, as the FAT said when it was
    // read: walking the same stretch again (a file read a second time) needs no FAT sector.
    uint32_t run_first;
    uint32_t run_last;
    // exFAT: where the volume's up-case table is (found at the first lookup), and the path
    // element being looked up, in upper case, with room to sort it.
    uint8_t upcase_state;
    uint32_t upcase_cluster;
    uint32_t upcase_bytes;
    uint16_t name_up[255];
    uint8_t name_order[255];
    uint16_t lfn[264];    // name being assembled (UTF-16)
};

struct FIL {
    FATFS* fs;            // null when closed
    uint16_t id;
    uint8_t flag;         // open mode
    uint8_t err;          // sticky error of the object (FRESULT)
    uint8_t attr;
    uint64_t objsize;     // file size in bytes
    uint64_t valid_size;  // exFAT: bytes past this read as zero
    uint64_t fptr;        // read position
    FatChain chain;
};

struct FATDIR {
    FATFS* fs;            // null when closed
    uint16_t id;
    bool fixed_root;      // FAT12/16 root region (not a cluster chain)
    bool at_end;          // end marker seen
    uint32_t index;       // next entry to read
    uint32_t n_entries;   // upper bound of entries (root region, exFAT size, FAT limit)
    FatChain chain;
};

// One directory entry as reported by f_readdir and f_stat.
struct FILINFO {
    uint64_t fsize;       // size in bytes (0 for directories)
    uint16_t fdate;       // FAT date: bits 15..9 year-1980, 8..5 month, 4..0 day
    uint16_t ftime;       // FAT time: bits 15..11 hour, 10..5 minute, 4..0 second/2
    uint8_t fattrib;      // AM_* bits
    char altname[13];     // 8.3 name of a FAT entry ("" on exFAT)
    char fname[FAT_NAME_BUF];  // long name, UTF-8; "" at the end of a directory
};

// Registers `fs` as the volume of drive `path` ("", "0:" or "0:/"); the previous one, if
// any, is unregistered and its files and directories become invalid. opt 1 mounts at once
// and reports the result (the volume stays registered and is retried on the next access
// if that fails); opt 0 defers the mount to the first access. fs null: unregister only.
FRESULT f_mount(FATFS* fs, const char* path, uint8_t opt);

// Opens an existing file for reading. Paths: optional "0:", then elements separated by '/'
// (or '\\'); "." elements are skipped, ".." is not supported (FR_INVALID_NAME).
FRESULT f_open(FIL* fp, const char* path, uint8_t mode);
FRESULT f_close(FIL* fp);
// Reads up to `btr` bytes; *br is the count read (short only at the end of the file).
FRESULT f_read(FIL* fp, void* buffer, uint32_t btr, uint32_t* br);
// Moves the read position; a position past the end is clamped to the file size.
FRESULT f_lseek(FIL* fp, uint64_t offset);

inline uint64_t f_tell(const FIL* fp) { return fp->fptr; }
inline uint64_t f_size(const FIL* fp) { return fp->objsize; }
inline bool f_eof(const FIL* fp) { return fp->fptr == fp->objsize; }

FRESULT f_opendir(FATDIR* dp, const char* path);
FRESULT f_closedir(FATDIR* dp);
// Next entry into *fno (fname "" at the end); "." and ".." are not reported.
// fno null rewinds the directory.
FRESULT f_readdir(FATDIR* dp, FILINFO* fno);

// The entry of `path`. The root directory has no entry: FR_INVALID_NAME.
FRESULT f_stat(const char* path, FILINFO* fno);

// Volume label (UTF-8, FAT_LABEL_BUF bytes, "" if none) and serial number; either
// output may be null.
FRESULT f_getlabel(const char* path, char* label, uint32_t* vsn);
