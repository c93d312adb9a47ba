// exFAT names compare through the volume's own up-case table, read from the card in one
// pass per comparison (it is too large to keep: up to 128 KiB expanded).
#include "fat_internal.h"

namespace fat {
namespace {

enum : uint8_t { kUpcaseUnknown = 0, kUpcaseTable = 1, kUpcaseNone = 2 };

// Reads the table from its start, a little-endian unit at a time.
class TableReader {
public:
    explicit TableReader(FATFS* fs) : fs_(fs) {
        chain_.start = fs->upcase_cluster;
    }
    bool done() const { return pos_ >= fs_->upcase_bytes; }
    // The next unit of the table; false when it cannot be read.
    bool next(uint16_t* unit) {
        const uint32_t cbytes = cluster_bytes(fs_);
        bool past_end = false;
        if (chain_seek(fs_, &chain_, pos_ / cbytes, &past_end) != FR_OK || past_end) return false;
        const uint32_t in_cluster = pos_ % cbytes;
        if (move_data_window(fs_, cluster_sector(fs_, chain_.cluster) + in_cluster / kSectorSize) != FR_OK)
            return false;
        *unit = ld16(fs_->data + in_cluster % kSectorSize);
        pos_ += 2;
        return true;
    }

private:
    FATFS* fs_;
    FatChain chain_{};
    uint32_t pos_ = 0;
};

// exFAT's checksums and name hash: rotate right by one, add the next byte; a unit's bytes
// low first.
template <class Sum>
Sum rotate_add(Sum sum, uint16_t unit) {
    constexpr Sum kTop = static_cast<Sum>(Sum{1} << (sizeof(Sum) * 8 - 1));
    sum = static_cast<Sum>(((sum & 1) ? kTop : 0) + (sum >> 1) + (unit & 0xFF));
    return static_cast<Sum>(((sum & 1) ? kTop : 0) + (sum >> 1) + (unit >> 8));
}

// Finds the table in the root directory and checks it against its checksum, once a mount.
void find_table(FATFS* fs) {
    fs->upcase_state = kUpcaseNone;
    FATDIR dp;
    dir_root(fs, &dp);
    uint32_t checksum = 0;
    bool found = false;
    for (uint32_t i = 0; i < kExfatDirMaxEntries && !found; ++i) {
        const uint8_t* ent;
        bool end;
        if (dir_raw(&dp, i, &ent, &end) != FR_OK || end || ent[0] == 0x00) return;
        if (ent[0] != 0x82) continue;
        checksum = ld32(ent + 4);
        fs->upcase_cluster = ld32(ent + 20);
        const uint64_t bytes = ld64(ent + 24);
        // At most one unit per UTF-16 value; an odd length is no table.
        if (!cluster_valid(fs, fs->upcase_cluster) || bytes == 0 || bytes > 0x20000 || (bytes & 1)) return;
        fs->upcase_bytes = static_cast<uint32_t>(bytes);
        found = true;
    }
    if (!found) return;
    TableReader table(fs);
    uint32_t sum = 0;
    while (!table.done()) {
        uint16_t unit;
        if (!table.next(&unit)) return;
        sum = rotate_add<uint32_t>(sum, unit);
    }
    if (sum == checksum) fs->upcase_state = kUpcaseTable;
}

}  // namespace

bool upcase_available(FATFS* fs) {
    if (fs->upcase_state == kUpcaseUnknown) find_table(fs);
    return fs->upcase_state == kUpcaseTable;
}

namespace {

// Maps `units` through the table in one pass and hands each unit's upper case to `take`
// (its index, the upper case); false when the table cannot be read.
template <class Take>
bool walk(FATFS* fs, const uint16_t* units, size_t n, Take take) {
    // The units in ascending order, so that one pass through the table maps them all.
    uint8_t* order = fs->name_order;
    for (size_t i = 0; i < n; ++i) order[i] = static_cast<uint8_t>(i);
    for (size_t i = 1; i < n; ++i)
        for (size_t k = i; k > 0 && units[order[k - 1]] > units[order[k]]; --k) {
            uint8_t t = order[k];
            order[k] = order[k - 1];
            order[k - 1] = t;
        }
    TableReader table(fs);
    uint32_t value = 0;  // the UTF-16 value the next table unit maps
    size_t next = 0;     // the first unit (in `order`) not mapped yet
    while (next < n && !table.done()) {
        uint16_t unit;
        if (!table.next(&unit)) return false;
        if (unit == 0xFFFF && !table.done()) {
            // A run of values that map to themselves.
            uint16_t count;
            if (!table.next(&count)) return false;
            value += count;
            for (; next < n && units[order[next]] < value; ++next) take(order[next], units[order[next]]);
            continue;
        }
        for (; next < n && units[order[next]] == value; ++next) take(order[next], unit);
        ++value;
    }
    // Values past the table's end map to themselves.
    for (; next < n; ++next) take(order[next], units[order[next]]);
    return true;
}

}  // namespace

bool upcase_element(FATFS* fs, size_t n) {
    // In place: the walk looks only at units it has not handed out yet.
    return walk(fs, fs->name_up, n, [fs](size_t i, uint16_t upper) { fs->name_up[i] = upper; });
}

bool upcase_matches(FATFS* fs, const uint16_t* units, size_t n) {
    bool same = true;
    const bool read = walk(fs, units, n, [fs, &same](size_t i, uint16_t upper) { same = same && fs->name_up[i] == upper; });
    return read && same;
}

uint16_t exfat_name_hash(const uint16_t* units, size_t n) {
    uint16_t hash = 0;
    for (size_t i = 0; i < n; ++i) hash = rotate_add<uint16_t>(hash, units[i]);
    return hash;
}

}  // namespace fat
