// Volume registration, mounting (boot sector checks) and the cluster chains.
#include <cstring>

#include "fat_internal.h"

namespace fat {
namespace {

// The one registered volume, or null. The record belongs to the caller of f_mount and must outlive
// its registration.
FATFS* g_volume = nullptr;
// Goes up by one with each successful mount and is copied to fs->id, so that validate can refuse
// an id taken under an earlier mount.
uint16_t g_generation = 0;

// kOther is a sector that was read but holds no known boot sector; kError means the read itself
// failed.
enum class BootKind { kFat, kExfat, kOther, kError };

bool is_pow2(uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

// What the sector at `sector` holds. The boot sector stays in the window.
BootKind check_boot(FATFS* fs, uint32_t sector) {
    if (move_window(fs, sector) != FR_OK) return BootKind::kError;
    const uint8_t* b = fs->win;
    if (ld16(b + 510) != 0xAA55) return BootKind::kOther;
    // The exFAT jump EB 76 90 also fits the looser jump test below, so the exact signature is
    // tried first.
    if (b[0] == 0xEB && b[1] == 0x76 && b[2] == 0x90 && std::memcmp(b + 3, "EXFAT   ", 8) == 0)
        return BootKind::kExfat;
    // A FAT boot sector starts with a jump; a partition table's code does not, in practice,
    // also carry a plausible parameter block.
    if ((b[0] == 0xEB && b[2] == 0x90) || b[0] == 0xE9 || b[0] == 0xE8) {
        // mount_fat counts on these tests: it divides by b[13] without checking for zero again.
        if (ld16(b + 11) == kSectorSize && is_pow2(b[13]) && ld16(b + 14) != 0 &&
            (b[16] == 1 || b[16] == 2))
            return BootKind::kFat;
    }
    return BootKind::kOther;
}

// Volume ends inside the 32-bit sector space and, if the driver knows, the medium.
bool fits_medium(uint32_t base, uint64_t sectors, bool dev_known, uint32_t dev_sectors) {
    uint64_t end = static_cast<uint64_t>(base) + sectors;
    if (end > 0xFFFFFFFFull) return false;
    // `end` is exclusive, so a volume that finishes on the medium's last sector has end ==
    // dev_sectors and passes.
    return !dev_known || end <= dev_sectors;
}

// Expects the boot sector that check_boot left in the window; `b` points into it, so the window
// must not move before the last field is read.
FRESULT mount_fat(FATFS* fs, uint32_t base, bool dev_known, uint32_t dev_sectors) {
    const uint8_t* b = fs->win;
    uint32_t spc = b[13];
    uint32_t rsvd = ld16(b + 14);
    uint32_t nfats = b[16];
    uint32_t rootent = ld16(b + 17);
    // The 16-bit sector count is zero when the volume needs the 32-bit one. In the same way a zero
    // 16-bit table size marks FAT32.
    uint32_t tot = ld16(b + 19) ? ld16(b + 19) : ld32(b + 32);
    bool fat32 = ld16(b + 22) == 0;
    uint32_t fatsz = fat32 ? ld32(b + 36) : ld16(b + 22);
    if (tot == 0 || fatsz == 0) return FR_NO_FILESYSTEM;
    uint32_t active = 0;
    uint32_t root_cluster = 0;
    if (fat32) {
        if (rootent != 0 || ld16(b + 42) != 0) return FR_NO_FILESYSTEM;  // version 0.0 only
        uint16_t ext = ld16(b + 40);
        if (ext & 0x80) active = ext & 0x0F;  // mirroring off: one FAT is the live one
        if (active >= nfats) return FR_NO_FILESYSTEM;
        root_cluster = ld32(b + 44);
    } else if (rootent == 0 || rootent % 16 != 0) {
        return FR_NO_FILESYSTEM;
    }
    // Rounded up to whole sectors: 512 entries of 32 bytes take 32 sectors. FAT32 has rootent 0
    // and gets 0.
    uint64_t rootsecs = (static_cast<uint64_t>(rootent) * 32 + kSectorSize - 1) / kSectorSize;
    uint64_t meta = rsvd + static_cast<uint64_t>(nfats) * fatsz + rootsecs;
    // Must precede the subtraction below, which would wrap if the metadata filled the volume or
    // more.
    if (tot <= meta) return FR_NO_FILESYSTEM;
    uint64_t nclst = (tot - meta) / spc;
    if (nclst == 0) return FR_NO_FILESYSTEM;
    uint8_t type;
    uint64_t fat_bytes;
    if (fat32) {
        if (nclst > 0x0FFFFFF5) return FR_NO_FILESYSTEM;
        type = FS_FAT32;
        fat_bytes = (nclst + 2) * 4;
    } else if (nclst < 4085) {
        type = FS_FAT12;
        // One and a half bytes an entry, rounded up: 3 clusters need 5 entries, (15 + 1) / 2 = 8
        // bytes. The 2 added are the reserved entries 0 and 1.
        fat_bytes = ((nclst + 2) * 3 + 1) / 2;
    } else if (nclst < 65525) {
        type = FS_FAT16;
        fat_bytes = (nclst + 2) * 2;
    } else {
        return FR_NO_FILESYSTEM;  // too many clusters for a 16-bit table
    }
    // The table must cover every cluster, so no entry lies outside it.
    if ((fat_bytes + kSectorSize - 1) / kSectorSize > fatsz) return FR_NO_FILESYSTEM;
    if (!fits_medium(base, tot, dev_known, dev_sectors)) return FR_NO_FILESYSTEM;

    // One past the highest cluster number: 100 clusters are numbered 2 to 101, giving 102. Stored
    // this early because cluster_valid is given only fs and the number.
    fs->n_fatent = static_cast<uint32_t>(nclst + 2);
    if (fat32 && !cluster_valid(fs, root_cluster)) return FR_NO_FILESYSTEM;
    uint32_t serial_at = fat32 ? 67 : 39;
    // The serial number counts only if the byte before it holds the extended boot signature 0x29.
    fs->serial = (b[serial_at - 1] == 0x29) ? ld32(b + serial_at) : 0;
    fs->fs_type = type;
    fs->n_fats = static_cast<uint8_t>(nfats);
    fs->csize = spc;
    fs->volbase = base;
    fs->volsize = tot;
    fs->fatbase = base + rsvd + active * fatsz;
    fs->n_rootdir = rootent;
    // Mind the unit: a cluster number on FAT32, but an absolute sector on FAT12 and FAT16, whose
    // root directory lies between the tables and the data.
    fs->dirbase = fat32 ? root_cluster : static_cast<uint32_t>(base + rsvd + nfats * fatsz);
    fs->database = static_cast<uint32_t>(base + meta);
    return FR_OK;
}

// Rotates right by one, then adds the byte: sum 1 and byte 2 give 0x80000002. The sum carries over
// from sector to sector; the skipped bytes can change without the stored sum being renewed.
uint32_t exfat_boot_checksum(uint32_t sum, const uint8_t* s, bool first) {
    for (uint32_t i = 0; i < kSectorSize; ++i) {
        if (first && (i == 106 || i == 107 || i == 112)) continue;  // flags, percent in use
        sum = ((sum & 1) ? 0x80000000u : 0) + (sum >> 1) + s[i];
    }
    return sum;
}

// Copies each field to a local first, because the checksum loop moves the window and `b` then no
// longer shows the boot sector. The record's fields are filled in only after the last check.
FRESULT mount_exfat(FATFS* fs, uint32_t base, bool dev_known, uint32_t dev_sectors) {
    const uint8_t* b = fs->win;
    for (int i = 11; i < 64; ++i)
        if (b[i] != 0) return FR_NO_FILESYSTEM;
    uint64_t vol_len = ld64(b + 72);
    uint32_t fat_off = ld32(b + 80);
    uint32_t fat_len = ld32(b + 84);
    uint32_t heap_off = ld32(b + 88);
    uint32_t nclst = ld32(b + 92);
    uint32_t root = ld32(b + 96);
    uint32_t serial = ld32(b + 100);
    uint16_t rev = ld16(b + 104);
    uint16_t flags = ld16(b + 106);
    uint32_t bps_shift = b[108];
    uint32_t spc_shift = b[109];
    uint32_t nfats = b[110];
    if ((rev >> 8) != 1 || bps_shift != 9 || spc_shift > 16) return FR_NO_FILESYSTEM;
    if (nfats != 1 && nfats != 2) return FR_NO_FILESYSTEM;
    // Keeps nclst + 2 within 32 bits: the largest count gives n_fatent 0xFFFFFFF7.
    if (nclst == 0 || nclst > 0xFFFFFFF5u) return FR_NO_FILESYSTEM;
    if (fat_off < 24 || fat_len == 0) return FR_NO_FILESYSTEM;
    if ((static_cast<uint64_t>(nclst) + 2) * 4 > static_cast<uint64_t>(fat_len) * kSectorSize)
        return FR_NO_FILESYSTEM;
    if (static_cast<uint64_t>(fat_off) + static_cast<uint64_t>(fat_len) * nfats > heap_off)
        return FR_NO_FILESYSTEM;
    uint32_t spc = 1u << spc_shift;
    if (static_cast<uint64_t>(heap_off) + (static_cast<uint64_t>(nclst) << spc_shift) > vol_len)
        return FR_NO_FILESYSTEM;
    if (!fits_medium(base, vol_len, dev_known, dev_sectors)) return FR_NO_FILESYSTEM;
    // Tested against nclst directly, since fs->n_fatent does not yet describe this volume.
    if (root < 2 || root >= static_cast<uint64_t>(nclst) + 2) return FR_NO_FILESYSTEM;

    // Main boot region: eleven sectors summed, the twelfth repeats the sum.
    uint32_t sum = 0;
    for (uint32_t s = 0; s < 11; ++s) {
        FRESULT res = move_window(fs, base + s);
        if (res != FR_OK) return res;
        sum = exfat_boot_checksum(sum, fs->win, s == 0);
    }
    FRESULT res = move_window(fs, base + 11);
    if (res != FR_OK) return res;
    for (uint32_t i = 0; i < kSectorSize; i += 4)
        if (ld32(fs->win + i) != sum) return FR_NO_FILESYSTEM;

    // Flag bit 0 selects the second table, which exists only when nfats is 2.
    bool second = (flags & 1) && nfats == 2;
    fs->fs_type = FS_EXFAT;
    fs->n_fats = static_cast<uint8_t>(nfats);
    fs->csize = spc;
    fs->n_fatent = nclst + 2;
    fs->volbase = base;
    fs->volsize = static_cast<uint32_t>(vol_len);
    fs->fatbase = base + fat_off + (second ? fat_len : 0);
    fs->database = base + heap_off;
    fs->dirbase = root;
    fs->n_rootdir = 0;
    fs->serial = serial;
    return FR_OK;
}

// fs_type stays 0 until a mount succeeds, so every early return leaves the volume unmounted. The
// cache is reset before the first read because the window may hold a sector of an earlier medium.
FRESULT mount_volume(FATFS* fs) {
    fs->fs_type = 0;
    volume_cache_reset(fs);
    if (!linked_driver()) return FR_NOT_READY;
    if (disk_initialize() & STA_NOINIT) return FR_NOT_READY;
    uint32_t dev_sectors = 0;
    bool dev_known = disk_sector_count(&dev_sectors);

    uint32_t base = 0;
    BootKind kind = check_boot(fs, 0);
    if (kind == BootKind::kError) return FR_DISK_ERR;
    // check_boot also answers kOther when the signature is absent, so it is tested again before
    // the sector is read as a partition table.
    if (kind == BootKind::kOther && ld16(fs->win + 510) == 0xAA55) {
        // A partition table: the first of its four entries that holds a volume.
        uint32_t starts[4];
        // All four starts are copied out first: check_boot below replaces the table in the window.
        // An entry of type 0 is empty and gets start 0.
        for (int i = 0; i < 4; ++i) {
            const uint8_t* pe = fs->win + 446 + 16 * i;
            starts[i] = pe[4] != 0 ? ld32(pe + 8) : 0;
        }
        for (uint32_t start : starts) {
            if (start == 0 || (dev_known && start >= dev_sectors)) continue;
            // If no entry fits, `kind` is left at kOther and the mount ends in FR_NO_FILESYSTEM.
            kind = check_boot(fs, start);
            if (kind == BootKind::kError) return FR_DISK_ERR;
            if (kind == BootKind::kFat || kind == BootKind::kExfat) {
                base = start;
                break;
            }
        }
    }
    FRESULT res;
    if (kind == BootKind::kFat)
        res = mount_fat(fs, base, dev_known, dev_sectors);
    else if (kind == BootKind::kExfat)
        res = mount_exfat(fs, base, dev_known, dev_sectors);
    else
        res = FR_NO_FILESYSTEM;
    if (res != FR_OK) {
        fs->fs_type = 0;
        return res;
    }
    fs->id = ++g_generation;
    return FR_OK;
}

// Accepts "", "0:" and "0:..." and advances *path past the drive prefix.
FRESULT parse_drive(const char** path) {
    const char* p = *path;
    const char* colon = nullptr;
    // Stops at the first separator, so the colon in "/a:b" belongs to a name and is no drive
    // prefix.
    for (const char* q = p; *q && *q != '/' && *q != '\\'; ++q) {
        if (*q == ':') {
            colon = q;
            break;
        }
    }
    if (!colon) return FR_OK;
    // Only the single digit 0 names a drive: "1:" and "00:" are both refused.
    if (colon - p != 1 || p[0] != '0') return FR_INVALID_DRIVE;
    *path = colon + 1;
    return FR_OK;
}

}  // namespace

// On success *path is past the drive prefix and *out is a mounted volume; on failure *out is not
// written.
FRESULT find_volume(const char** path, FATFS** out) {
    if (!path || !*path) return FR_INVALID_PARAMETER;
    FRESULT res = parse_drive(path);
    if (res != FR_OK) return res;
    FATFS* fs = g_volume;
    if (!fs) return FR_NOT_ENABLED;
    // A mounted volume whose medium went away is mounted afresh.
    if (fs->fs_type != 0 && !(disk_status() & STA_NOINIT)) {
        *out = fs;
        return FR_OK;
    }
    // Also reached on first use after f_mount with opt 0. The mount gives the volume a new id, so
    // ids from before it fail in validate.
    res = mount_volume(fs);
    if (res != FR_OK) return res;
    *out = fs;
    return FR_OK;
}

// The pointer is compared with g_volume before anything is read through it, so a record that is no
// longer registered is not touched.
FRESULT validate(const FATFS* fs, uint16_t id) {
    if (!fs || fs != g_volume || fs->fs_type == 0 || fs->id != id) return FR_INVALID_OBJECT;
    if (disk_status() & STA_NOINIT) return FR_INVALID_OBJECT;
    return FR_OK;
}

FRESULT fat_next(FATFS* fs, uint32_t c, uint32_t* next) {
    if (!cluster_valid(fs, c)) return FR_INT_ERR;
    // Every cluster from run_first up to, but not including, run_last is known to link to its
    // successor, so no table read is needed. This holds only while those table entries stay
    // unchanged.
    if (c >= fs->run_first && c < fs->run_last) {
        *next = c + 1;
        return FR_OK;
    }
    uint32_t v;
    FRESULT res;
    switch (fs->fs_type) {
    case FS_FAT12: {
        // Twelve bits an entry: cluster 5 starts at byte 7 and, being odd, takes the upper twelve
        // bits of bytes 7 and 8. `lo` is saved before the second move_window can replace the
        // sector.
        uint32_t off = c + c / 2;
        res = move_window(fs, fs->fatbase + off / kSectorSize);
        if (res != FR_OK) return res;
        uint32_t lo = fs->win[off % kSectorSize];
        // An entry may straddle two sectors.
        res = move_window(fs, fs->fatbase + (off + 1) / kSectorSize);
        if (res != FR_OK) return res;
        uint32_t hi = fs->win[(off + 1) % kSectorSize];
        v = lo | (hi << 8);
        v = (c & 1) ? (v >> 4) : (v & 0xFFF);
        if (v >= 0xFF8) v = kEndOfChain;
        break;
    }
    case FS_FAT16:
        res = move_window(fs, fs->fatbase + c / (kSectorSize / 2));
        if (res != FR_OK) return res;
        v = ld16(fs->win + (c % (kSectorSize / 2)) * 2);
        if (v >= 0xFFF8) v = kEndOfChain;
        break;
    case FS_FAT32:
    case FS_EXFAT:
        res = move_window(fs, fs->fatbase + c / (kSectorSize / 4));
        if (res != FR_OK) return res;
        v = ld32(fs->win + (c % (kSectorSize / 4)) * 4);
        if (fs->fs_type == FS_FAT32) {
            // The top four bits of a FAT32 entry are reserved and no part of the link.
            v &= 0x0FFFFFFF;
            if (v >= 0x0FFFFFF8) v = kEndOfChain;
        } else if (v >= 0xFFFFFFF8u) {
            v = kEndOfChain;
        }
        break;
    default:
        return FR_INT_ERR;
    }
    // Free, reserved, bad or out-of-range links are damage, not an end.
    if (v != kEndOfChain && !cluster_valid(fs, v)) return FR_INT_ERR;
    // Grows the run when `c` is its last cluster, otherwise starts a new one. With the run 10 to
    // 12, the link 12 to 13 makes it 10 to 13, while 40 to 41 replaces it with 40 to 41.
    if (v == c + 1) {
        if (c != fs->run_last || fs->run_first == fs->run_last) fs->run_first = c;
        fs->run_last = v;
    }
    *next = v;
    return FR_OK;
}

// Callers must check both results: a chain that ends before `index` gives FR_OK with *past_end
// set, and `ch` stays on the last cluster so that a later seek can go on from there.
FRESULT chain_seek(FATFS* fs, FatChain* ch, uint32_t index, bool* past_end) {
    *past_end = false;
    if (!cluster_valid(fs, ch->start)) return FR_INT_ERR;
    // No chain is longer than the volume has clusters: a longer walk is a loop.
    if (index >= fs->n_fatent - 2) return FR_INT_ERR;
    // A contiguous chain is computed without the table, so *past_end stays false here; the caller
    // has to know the length.
    if (ch->contiguous) {
        if (static_cast<uint64_t>(ch->start) + index >= fs->n_fatent) return FR_INT_ERR;
        ch->cluster = ch->start + index;
        ch->index = index;
        ch->located = true;
        return FR_OK;
    }
    // Links lead forward only: a later index resumes from the saved position, an earlier one
    // starts over, with the loop mark reset as well.
    if (!ch->located || index < ch->index) {
        ch->cluster = ch->start;
        ch->index = 0;
        ch->located = true;
        ch->mark = ch->start;
        ch->mark_steps = 0;
        ch->mark_power = 1;
    }
    while (ch->index < index) {
        uint32_t next;
        FRESULT res = fat_next(fs, ch->cluster, &next);
        if (res != FR_OK) return res;
        if (next == kEndOfChain) {
            *past_end = true;
            return FR_OK;
        }
        // A chain that comes back to the saved cluster is a loop; moving the mark at
        // doubling distances finds every loop within a few times its length.
        if (next == ch->mark) return FR_INT_ERR;
        // The mark moves to the clusters at index 1, 3, 7, 15 and so on, as the distance doubles
        // each time.
        if (++ch->mark_steps == ch->mark_power) {
            ch->mark = next;
            ch->mark_steps = 0;
            // Stops doubling at 0x80000000, as one more would wrap to 0.
            ch->mark_power = ch->mark_power < 0x80000000u ? ch->mark_power * 2 : ch->mark_power;
        }
        ch->cluster = next;
        ++ch->index;
    }
    return FR_OK;
}

}  // namespace fat

FRESULT f_mount(FATFS* fs, const char* path, uint8_t opt) {
    if (!path) path = "";
    // Drive and option are checked before anything changes, so a refused call leaves the current
    // volume registered.
    FRESULT res = fat::parse_drive(&path);
    if (res != FR_OK) return res;
    if (opt > 1) return FR_INVALID_PARAMETER;
    // Writes to the previous record, which must therefore still exist at this point. Its ids fail
    // in validate from here on.
    if (fat::g_volume) fat::g_volume->fs_type = 0;
    fat::g_volume = nullptr;
    if (!fs) return FR_OK;
    // The caller's record may hold anything; with fs_type 0, find_volume does not take it for a
    // mounted volume.
    fs->fs_type = 0;
    fat::volume_cache_reset(fs);
    fat::g_volume = fs;
    if (opt == 0) return FR_OK;
    // The record stays registered even if this fails, so the next find_volume tries to mount
    // again.
    return fat::mount_volume(fs);
}
