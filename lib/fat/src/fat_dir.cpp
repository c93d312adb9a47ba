// Directories: entry decoding (FAT with long names, exFAT entry sets), path lookup, and
// the directory, stat and label calls.
#include <cstring>

#include "fat_internal.h"

namespace fat {
namespace {

constexpr uint8_t kAttrVolume = 0x08;
constexpr uint8_t kAttrLfn = 0x0F;
// A sector holds 512 / 32 = 16 entries, so an entry does not straddle sectors and one window load
// is enough to read it.
constexpr uint32_t kEntriesPerSector = kSectorSize / 32;

// Offsets of the 13 UTF-16 characters in a long-name entry.
constexpr uint8_t kLfnOffsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};

// Rotates the sum right by one bit and adds the next byte, over the 11 name bytes exactly as
// stored: a sum of 0x01 becomes 0x80 before the addition. Long-name entries carry the result at
// byte 13, which lets dir_next_fat tie them to their 8.3 entry.
uint8_t sfn_checksum(const uint8_t* ent) {
    uint8_t sum = 0;
    for (int i = 0; i < 11; ++i) sum = static_cast<uint8_t>(((sum & 1) << 7) + (sum >> 1) + ent[i]);
    return sum;
}

// 8.3 name as stored ("NAME.EXT") into e->sfn, and as shown into `shown`: some systems
// set lower-case flags instead of writing a long name for "readme.txt".
void sfn_decode(const uint8_t* ent, Entry* e, uint16_t* shown) {
    uint8_t nt = ent[12];
    uint8_t n = 0;
    // Fills both spellings in step: e->sfn keeps the stored case for lookups, `shown` applies the
    // lower-case flag. At most 8 + 1 + 3 = 12 characters are put, the size of both arrays.
    auto put = [&](uint8_t c, bool lower_flag) {
        e->sfn[n] = cp437_to_unicode(c);
        shown[n] = (lower_flag && c >= 'A' && c <= 'Z') ? static_cast<uint16_t>(c + 0x20) : e->sfn[n];
        ++n;
    };
    // Padding is trimmed from the end of each part only. "README  TXT" gives base_end 6 and
    // ext_end 11, hence "README.TXT" with length 10.
    int base_end = 8;
    while (base_end > 0 && ent[base_end - 1] == ' ') --base_end;
    int ext_end = 11;
    while (ext_end > 8 && ent[ext_end - 1] == ' ') --ext_end;
    for (int i = 0; i < base_end; ++i) {
        uint8_t c = ent[i];
        if (i == 0 && c == 0x05) c = 0xE5;  // a real first byte of 0xE5 is stored as 0x05
        put(c, nt & 0x08);
    }
    // A blank extension adds no dot, so an entirely blank name ends with length 0, which
    // dir_next_fat skips.
    if (ext_end > 8) {
        put('.', false);
        for (int i = 8; i < ext_end; ++i) put(ent[i], nt & 0x10);
    }
    e->sfn_len = n;
}

// Continues a running sum over one more 32-byte entry, so a set is summed entry by entry as it is
// read. Bytes 2 and 3 of the primary entry hold the stored checksum itself and are left out.
uint16_t exfat_set_checksum(uint16_t sum, const uint8_t* ent, bool primary) {
    for (int i = 0; i < 32; ++i) {
        if (primary && (i == 2 || i == 3)) continue;
        sum = static_cast<uint16_t>(((sum & 1) ? 0x8000 : 0) + (sum >> 1) + ent[i]);
    }
    return sum;
}

// The pieces of a long name precede their 8.3 entry, highest order number first, and are gathered
// in fs->lfn until that entry arrives. The name found stays in this per-volume buffer, so the
// caller must use it before the next directory read on the same volume.
FRESULT dir_next_fat(FATDIR* dp, Entry* e, bool* end) {
    FATFS* fs = dp->fs;
    uint8_t lfn_ord = 0;   // order number expected next (0 = no long name pending)
    uint8_t lfn_sum = 0;
    uint8_t lfn_count = 0;
    for (;;) {
        const uint8_t* ent;
        FRESULT res = dir_raw(dp, dp->index, &ent, end);
        if (res != FR_OK) return res;
        if (*end) return FR_OK;
        uint8_t b0 = ent[0];
        // The index stays on this entry, so with at_end set dir_raw reports the end for this
        // position and those after it without another read.
        if (b0 == 0x00) {  // nothing in use beyond this entry
            dp->at_end = true;
            *end = true;
            return FR_OK;
        }
        // Advancing before the entry is judged lets every `continue` below move on, and lets the
        // next call resume behind the entry returned.
        ++dp->index;
        uint8_t attr = ent[11];
        if (b0 == 0xE5) {
            lfn_ord = 0;
            continue;
        }
        // This test has to come before the volume test, because the long-name attribute 0x0F
        // includes the volume bit 0x08.
        if ((attr & 0x3F) == kAttrLfn) {
            uint8_t ord = b0 & 0x3F;
            if (b0 & 0x40) {
                // The limit also bounds the writes to fs->lfn: piece 20 fills units 247 to 259.
                if (ord == 0 || ord > 20) {
                    lfn_ord = 0;
                    continue;
                }
                lfn_count = ord;
                lfn_sum = ent[13];
                for (size_t i = 0; i < sizeof(fs->lfn) / sizeof(fs->lfn[0]); ++i) fs->lfn[i] = 0xFFFF;
            } else if (lfn_ord == 0 || ord != lfn_ord - 1 || ent[13] != lfn_sum || ord == 0) {
                lfn_ord = 0;  // out of sequence: the pieces collected so far are orphans
                continue;
            }
            // Order numbers count down, so a value of 1 after the last piece means the name is
            // complete. Piece 2 lands at units 13 to 25.
            lfn_ord = ord;
            uint32_t at = (ord - 1u) * 13u;
            for (int i = 0; i < 13; ++i) fs->lfn[at + i] = ld16(ent + kLfnOffsets[i]);
            continue;
        }
        if (attr & kAttrVolume) {
            lfn_ord = 0;
            continue;
        }
        if (b0 == '.') {  // "." and ".." are links, not content
            lfn_ord = 0;
            continue;
        }
        // The mask drops the volume bit and the two top bits, and keeps the directory bit that
        // path lookup depends on.
        e->attr = attr & 0x37;
        e->contiguous = false;
        e->ftime = ld16(ent + 22);
        e->fdate = ld16(ent + 24);
        e->sclust = ld16(ent + 26);
        // Only FAT32 keeps the upper half of the cluster number at byte 20.
        if (fs->fs_type == FS_FAT32) e->sclust |= static_cast<uint32_t>(ld16(ent + 20)) << 16;
        // The stored size of a directory is ignored; its extent comes from its cluster chain.
        // valid_size equals size here, so f_read finds no unwritten tail on FAT.
        e->size = (attr & AM_DIR) ? 0 : ld32(ent + 28);
        e->valid_size = e->size;
        uint16_t shown[12];
        sfn_decode(ent, e, shown);
        // The long name counts if all its pieces arrived in order and belong to this entry.
        size_t len = 0;
        bool lfn_ok = lfn_ord == 1 && lfn_sum == sfn_checksum(ent);
        if (lfn_ok) {
            // With two pieces the capacity is 26 units. A name of exactly 26 has no terminating
            // zero, and the scan then stops at the capacity.
            size_t cap = lfn_count * 13u;
            while (len < cap && fs->lfn[len] != 0x0000) ++len;
            if (len == 0 || len > FAT_NAME_MAX) lfn_ok = false;
            // After the terminating zero only padding may follow.
            for (size_t i = len + 1; lfn_ok && i < cap; ++i)
                if (fs->lfn[i] != 0xFFFF) lfn_ok = false;
        }
        // A damaged or foreign long name does not hide the file: it is listed under its 8.3 name
        // instead.
        if (!lfn_ok) {
            len = e->sfn_len;
            for (size_t i = 0; i < len; ++i) fs->lfn[i] = shown[i];
        }
        if (len == 0) {  // a blank 8.3 name cannot be looked up or listed
            lfn_ord = 0;
            continue;
        }
        e->name_len = static_cast<uint16_t>(len);
        return FR_OK;
    }
}

// Consumes a whole entry set per call: the 0x85 primary, its stream extension, then the name
// entries. Unlike the FAT reader, which falls back to the 8.3 name, a malformed set ends the call
// with FR_INT_ERR, since there is no second name to use.
FRESULT dir_next_exfat(FATDIR* dp, Entry* e, bool* end) {
    FATFS* fs = dp->fs;
    for (;;) {
        const uint8_t* ent;
        FRESULT res = dir_raw(dp, dp->index, &ent, end);
        if (res != FR_OK) return res;
        if (*end) return FR_OK;
        uint8_t type = ent[0];
        if (type == 0x00) {
            dp->at_end = true;
            *end = true;
            return FR_OK;
        }
        ++dp->index;
        if (type != 0x85) continue;  // other primaries (bitmap, up-case, label), unused ones

        uint32_t secondaries = ent[1];
        // The least is a stream extension and one name entry. The most is 1 + 17, as 17 name
        // entries of 15 units hold the longest name, 255.
        if (secondaries < 2 || secondaries > 18) return FR_INT_ERR;
        // Everything needed from the primary is taken now, because the loop repoints `ent` and may
        // load another sector into the window.
        uint16_t want_sum = ld16(ent + 2);
        uint16_t sum = exfat_set_checksum(0, ent, true);
        e->attr = static_cast<uint8_t>(ld16(ent + 4) & 0x37);
        e->ftime = ld16(ent + 12);   // last modified: time then date
        e->fdate = ld16(ent + 14);
        // No 8.3 name exists here; length 0 keeps search from comparing one.
        e->sfn_len = 0;
        uint32_t name_len = 0;
        uint32_t got = 0;
        for (uint32_t k = 0; k < secondaries; ++k) {
            res = dir_raw(dp, dp->index, &ent, end);
            if (res != FR_OK) return res;
            if (*end) return FR_INT_ERR;  // the set runs past the directory
            ++dp->index;
            uint8_t t = ent[0];
            // Secondary entries in use have the two top bits set, so a lower type is an unused
            // entry or the start of something else.
            if (t < 0xC0) return FR_INT_ERR;  // set cut short
            sum = exfat_set_checksum(sum, ent, false);
            if (k == 0) {
                if (t != 0xC0) return FR_INT_ERR;  // stream extension comes first
                e->contiguous = (ent[1] & 0x02) != 0;
                name_len = ent[3];
                e->name_hash = ld16(ent + 4);
                e->valid_size = ld64(ent + 8);
                e->sclust = ld32(ent + 20);
                e->size = ld64(ent + 24);
                // Rounds up to the name entries required: 16 units need (16 + 14) / 15 = 2. One
                // secondary is the stream extension and is not counted.
                if (name_len == 0 || (name_len + 14) / 15 > secondaries - 1) return FR_INT_ERR;
                if (e->valid_size > e->size) return FR_INT_ERR;
            } else if (t == 0xC1 && got < name_len) {
                for (uint32_t i = 0; i < 15 && got < name_len; ++i)
                    fs->lfn[got++] = ld16(ent + 2 + 2 * i);
            }
        }
        // Secondaries of other types are summed but add no name units, so the name can still fall
        // short of its declared length.
        if (got != name_len || sum != want_sum) return FR_INT_ERR;
        e->name_len = static_cast<uint16_t>(name_len);
        return FR_OK;
    }
}

// Scans the directory from its first entry. On a match *e and fs->lfn describe that entry; a name
// that is absent is reported through *found with FR_OK, and follow_path picks the error code.
FRESULT search(FATDIR* dp, const char* elem, size_t elem_len, Entry* e, bool* found) {
    *found = false;
    FATFS* fs = dp->fs;
    // exFAT compares through the volume's up-case table, and first by the name's hash.
    const bool by_table = fs->fs_type == FS_EXFAT && upcase_available(fs);
    size_t units = 0;
    uint16_t hash = 0;
    if (by_table) {
        // An element that cannot be converted or is too long matches no entry, so it counts as not
        // found and not as a failure.
        if (!utf8_to_utf16(elem, elem_len, fs->name_up, sizeof fs->name_up / sizeof fs->name_up[0], &units))
            return FR_OK;
        if (!upcase_element(fs, units)) return FR_INT_ERR;
        hash = exfat_name_hash(fs->name_up, units);
    }
    dp->index = 0;
    dp->at_end = false;
    dp->chain.located = false;
    for (;;) {
        bool end;
        FRESULT res = dir_next(dp, e, &end);
        if (res != FR_OK) return res;
        if (end) return FR_OK;
        // The cheap length and hash comparisons come first, but equal hashes do not prove equal
        // names, so the units are compared as well. On FAT either the long or the 8.3 name may
        // match.
        const bool same = by_table ? e->name_len == units && e->name_hash == hash && upcase_matches(fs, fs->lfn, units)
                                   : name_equals(elem, elem_len, fs->lfn, e->name_len) ||
                                         (e->sfn_len && name_equals(elem, elem_len, e->sfn, e->sfn_len));
        if (same) {
            *found = true;
            return FR_OK;
        }
    }
}

// Checks one path element: valid UTF-8, no characters FAT forbids, at most 255 units.
bool element_valid(const char* p, size_t len) {
    const char* end = p + len;
    size_t units = 0;
    while (p < end) {
        uint32_t cp;
        if (!utf8_next(&p, end, &cp)) return false;
        // Separators are absent from this list because follow_path has already split the path at
        // them.
        if (cp < 0x20 || cp == '"' || cp == '*' || cp == ':' || cp == '<' || cp == '>' ||
            cp == '?' || cp == '|' || cp == 0x7F)
            return false;
        // A code point above 0xFFFF takes a surrogate pair, so the limit counts UTF-16 units and
        // not characters.
        units += cp >= 0x10000 ? 2 : 1;
    }
    // Zero units occurs when follow_path trims an element such as "..." down to nothing.
    return units > 0 && units <= FAT_NAME_MAX;
}

inline bool is_sep(char c) { return c == '/' || c == '\\'; }

// Walks the root by raw index, since dir_next skips label entries. Without a label it returns
// FR_OK and leaves the buffer alone, which is why f_getlabel empties it first.
FRESULT get_label(FATFS* fs, char* label) {
    FATDIR dir;
    dir_root(fs, &dir);
    for (uint32_t i = 0;; ++i) {
        const uint8_t* ent;
        bool end;
        FRESULT res = dir_raw(&dir, i, &ent, &end);
        if (res != FR_OK) return res;
        if (end || ent[0] == 0x00) return FR_OK;
        if (fs->fs_type == FS_EXFAT) {
            if (ent[0] != 0x83) continue;
            uint16_t name[11];
            uint32_t n = ent[1];
            // The check keeps the copy inside `name`.
            if (n > 11) return FR_INT_ERR;
            for (uint32_t k = 0; k < n; ++k) name[k] = ld16(ent + 2 + 2 * k);
            if (label) utf16_to_utf8(name, n, label, FAT_LABEL_BUF);
            return FR_OK;
        }
        // Long-name entries also carry the volume bit and have to be excluded explicitly.
        if (ent[0] == 0xE5 || (ent[11] & 0x3F) == kAttrLfn || !(ent[11] & kAttrVolume)) continue;
        uint16_t name[11];
        uint32_t n = 0;
        for (uint32_t k = 0; k < 11; ++k) name[n++] = cp437_to_unicode(ent[k]);
        while (n > 0 && name[n - 1] == ' ') --n;
        if (label) utf16_to_utf8(name, n, label, FAT_LABEL_BUF);
        return FR_OK;
    }
}

}  // namespace

// On FAT12 and FAT16 the root is a fixed run of sectors, and dirbase is its first sector. On the
// other types dirbase is a cluster number and the root is read as a chain.
void dir_root(FATFS* fs, FATDIR* dp) {
    dp->fs = fs;
    dp->id = fs->id;
    dp->index = 0;
    dp->at_end = false;
    dp->chain = FatChain{};
    if (fs->fs_type == FS_FAT12 || fs->fs_type == FS_FAT16) {
        dp->fixed_root = true;
        dp->n_entries = fs->n_rootdir;
    } else {
        dp->fixed_root = false;
        dp->chain.start = fs->dirbase;
        dp->n_entries = fs->fs_type == FS_EXFAT ? kExfatDirMaxEntries : kFatDirMaxEntries;
    }
}

// A start cluster outside the heap is refused before dp is touched. The exFAT size check comes
// after dp->fs is set, so a caller that keeps dp must clear it on failure, as f_opendir does.
FRESULT dir_sub(FATFS* fs, const Entry& e, FATDIR* dp) {
    if (!cluster_valid(fs, e.sclust)) return FR_INT_ERR;
    dp->fs = fs;
    dp->id = fs->id;
    dp->index = 0;
    dp->at_end = false;
    dp->fixed_root = false;
    dp->chain = FatChain{};
    dp->chain.start = e.sclust;
    dp->chain.contiguous = e.contiguous;
    if (fs->fs_type == FS_EXFAT) {
        if (e.size > static_cast<uint64_t>(kExfatDirMaxEntries) * 32) return FR_INT_ERR;
        // Within the limit just checked, the entry count is at most 8388608 and fits 32 bits.
        dp->n_entries = static_cast<uint32_t>(e.size / 32);
    } else {
        dp->n_entries = kFatDirMaxEntries;
    }
    return FR_OK;
}

// The returned pointer looks into the volume's window and holds only until another sector is
// loaded there.
FRESULT dir_raw(FATDIR* dp, uint32_t index, const uint8_t** ent, bool* end) {
    FATFS* fs = dp->fs;
    *end = false;
    if (dp->at_end && index >= dp->index) {
        *end = true;
        return FR_OK;
    }
    if (index >= dp->n_entries) {
        // A FAT directory chain longer than 2^16 entries is damaged; the others end here.
        if (!dp->fixed_root && fs->fs_type != FS_EXFAT) return FR_INT_ERR;
        *end = true;
        return FR_OK;
    }
    uint32_t sector;
    if (dp->fixed_root) {
        sector = fs->dirbase + index / kEntriesPerSector;
    } else {
        // With 8 sectors per cluster there are 128 entries in each. Index 300 is then in the
        // chain's cluster 2 at remainder 44: sector 2 of that cluster, entry 12, byte 384.
        uint32_t per_cluster = fs->csize * kEntriesPerSector;
        bool past_end;
        FRESULT res = chain_seek(fs, &dp->chain, index / per_cluster, &past_end);
        if (res != FR_OK) return res;
        if (past_end) {
            // exFAT sizes its directories: a chain shorter than the size is damage.
            if (fs->fs_type == FS_EXFAT && dp->chain.start != fs->dirbase) return FR_INT_ERR;
            *end = true;
            return FR_OK;
        }
        sector = cluster_sector(fs, dp->chain.cluster) + (index % per_cluster) / kEntriesPerSector;
    }
    FRESULT res = move_window(fs, sector);
    if (res != FR_OK) return res;
    *ent = fs->win + (index % kEntriesPerSector) * 32;
    return FR_OK;
}

FRESULT dir_next(FATDIR* dp, Entry* e, bool* end) {
    if (dp->fs->fs_type == FS_EXFAT) return dir_next_exfat(dp, e, end);
    return dir_next_fat(dp, e, end);
}

// Takes the long name from fs->lfn, so it must run before another directory read on the volume
// replaces it.
void entry_to_info(FATFS* fs, const Entry& e, FILINFO* fno) {
    fno->fsize = (e.attr & AM_DIR) ? 0 : e.size;
    fno->fdate = e.fdate;
    fno->ftime = e.ftime;
    fno->fattrib = e.attr;
    utf16_to_utf8(e.sfn, e.sfn_len, fno->altname, sizeof(fno->altname));
    utf16_to_utf8(fs->lfn, e.name_len, fno->fname, sizeof(fno->fname));
}

// `dir` is the directory being searched and *e the last entry found. For "/a/b.txt", "a" is looked
// up in the root, opened with dir_sub, and searched for "b.txt". A missing last element gives
// FR_NO_FILE, a missing earlier one FR_NO_PATH.
FRESULT follow_path(FATFS* fs, const char* path, Entry* e, bool* is_root) {
    FATDIR dir;
    dir_root(fs, &dir);
    *is_root = true;
    const char* p = path;
    // Bounded by the path's length: every turn consumes at least one character.
    for (;;) {
        while (is_sep(*p)) ++p;
        // An empty path or "/" ends here with *is_root still true; "a/." ends here with *e
        // describing "a".
        if (*p == '\0') return FR_OK;
        const char* start = p;
        while (*p && !is_sep(*p)) ++p;
        size_t len = static_cast<size_t>(p - start);
        // Both dot tests precede the trimming below, which would reduce these elements to nothing.
        if (len == 1 && start[0] == '.') continue;
        if (len == 2 && start[0] == '.' && start[1] == '.') return FR_INVALID_NAME;
        // Trailing dots and spaces are not part of a FAT name.
        while (len > 0 && (start[len - 1] == '.' || start[len - 1] == ' ')) --len;
        if (!element_valid(start, len)) return FR_INVALID_NAME;
        const char* rest = p;
        while (is_sep(*rest)) ++rest;
        // Trailing separators are skipped first, so "a/" treats "a" as its last element.
        bool last = *rest == '\0';
        if (!*is_root) {
            // The previous element must be a directory to go on.
            if (!(e->attr & AM_DIR)) return FR_NO_PATH;
            // The directory has to be opened before the search, which overwrites *e.
            FRESULT res = dir_sub(fs, *e, &dir);
            if (res != FR_OK) return res;
        }
        bool found;
        FRESULT res = search(&dir, start, len, e, &found);
        if (res != FR_OK) return res;
        if (!found) return last ? FR_NO_FILE : FR_NO_PATH;
        *is_root = false;
        if (last) return FR_OK;
    }
}

}  // namespace fat

using namespace fat;

FRESULT f_opendir(FATDIR* dp, const char* path) {
    if (!dp) return FR_INVALID_OBJECT;
    // Cleared first, so that a failed open leaves no volume in the object.
    dp->fs = nullptr;
    FATFS* fs;
    FRESULT res = find_volume(&path, &fs);
    if (res != FR_OK) return res;
    Entry e;
    bool is_root;
    res = follow_path(fs, path, &e, &is_root);
    // For a directory call a missing last element is also a path that does not exist.
    if (res == FR_NO_FILE) return FR_NO_PATH;
    if (res != FR_OK) return res;
    if (is_root) {
        dir_root(fs, dp);
        return FR_OK;
    }
    if (!(e.attr & AM_DIR)) return FR_NO_PATH;
    res = dir_sub(fs, e, dp);
    if (res != FR_OK) dp->fs = nullptr;
    return res;
}

FRESULT f_closedir(FATDIR* dp) {
    if (!dp) return FR_INVALID_OBJECT;
    FRESULT res = validate(dp->fs, dp->id);
    // The object is detached even when validation fails; the result still reports the failure.
    dp->fs = nullptr;
    return res;
}

FRESULT f_readdir(FATDIR* dp, FILINFO* fno) {
    if (!dp) return FR_INVALID_OBJECT;
    FRESULT res = validate(dp->fs, dp->id);
    if (res != FR_OK) return res;
    // A null `fno` rewinds the directory to its first entry.
    if (!fno) {
        dp->index = 0;
        dp->at_end = false;
        dp->chain.located = false;
        return FR_OK;
    }
    Entry e;
    bool end;
    res = dir_next(dp, &e, &end);
    // The end of the directory is FR_OK with an empty name, so callers have to test fname[0] as
    // well as the result.
    if (res != FR_OK || end) {
        fno->fname[0] = '\0';
        fno->altname[0] = '\0';
        fno->fsize = 0;
        fno->fattrib = 0;
        return res;
    }
    entry_to_info(dp->fs, e, fno);
    return FR_OK;
}

FRESULT f_stat(const char* path, FILINFO* fno) {
    FATFS* fs;
    FRESULT res = find_volume(&path, &fs);
    if (res != FR_OK) return res;
    Entry e;
    bool is_root;
    res = follow_path(fs, path, &e, &is_root);
    if (res != FR_OK) return res;
    // The root has no entry of its own to describe.
    if (is_root) return FR_INVALID_NAME;
    // A null `fno` turns the call into a plain existence test.
    if (fno) entry_to_info(fs, e, fno);
    return FR_OK;
}

FRESULT f_getlabel(const char* path, char* label, uint32_t* vsn) {
    FATFS* fs;
    FRESULT res = find_volume(&path, &fs);
    if (res != FR_OK) return res;
    if (label) label[0] = '\0';
    res = get_label(fs, label);
    if (res != FR_OK) {
        // A failure midway leaves an empty label, and *vsn is written only on success.
        if (label) label[0] = '\0';
        return res;
    }
    if (vsn) *vsn = fs->serial;
    return FR_OK;
}
