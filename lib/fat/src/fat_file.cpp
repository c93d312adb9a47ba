// Files: open, read, seek, close.
#include <cstring>

#include "fat_internal.h"

using namespace fat;

namespace {

// Places the chain cursor on the cluster holding byte `pos` (pos < size).
FRESULT locate(FIL* fp, uint64_t pos) {
    FATFS* fs = fp->fs;
    uint64_t k = pos / cluster_bytes(fs);
    if (k >= fs->n_fatent) return FR_INT_ERR;
    bool past_end;
    FRESULT res = chain_seek(fs, &fp->chain, static_cast<uint32_t>(k), &past_end);
    if (res == FR_OK && past_end) res = FR_INT_ERR;  // the size needs more clusters
    return res;
}

}  // namespace

FRESULT f_open(FIL* fp, const char* path, uint8_t mode) {
    if (!fp) return FR_INVALID_OBJECT;
    fp->fs = nullptr;
    FATFS* fs;
    FRESULT res = find_volume(&path, &fs);
    if (res != FR_OK) return res;
    Entry e;
    bool is_root;
    res = follow_path(fs, path, &e, &is_root);
    if (res != FR_OK) return res;
    if (is_root || (e.attr & AM_DIR)) return FR_NO_FILE;
    if (e.size > 0) {
        // Data must start in the heap and fit in it; an absurd size is damage.
        uint64_t capacity = static_cast<uint64_t>(fs->n_fatent - 2) * cluster_bytes(fs);
        if (!cluster_valid(fs, e.sclust) || e.size > capacity) return FR_INT_ERR;
        if (e.contiguous) {
            uint64_t n = (e.size + cluster_bytes(fs) - 1) / cluster_bytes(fs);
            if (e.sclust + n > fs->n_fatent) return FR_INT_ERR;
        }
    }
    fp->id = fs->id;
    fp->flag = mode & FA_READ;  // writing and creating do not exist here
    fp->err = FR_OK;
    fp->attr = e.attr;
    fp->objsize = e.size;
    fp->valid_size = e.valid_size;
    fp->fptr = 0;
    fp->chain = FatChain{};
    fp->chain.start = e.sclust;
    fp->chain.contiguous = e.contiguous;
    fp->fs = fs;
    return FR_OK;
}

FRESULT f_close(FIL* fp) {
    if (!fp) return FR_INVALID_OBJECT;
    FRESULT res = validate(fp->fs, fp->id);
    fp->fs = nullptr;
    return res;
}

FRESULT f_read(FIL* fp, void* buffer, uint32_t btr, uint32_t* br) {
    if (br) *br = 0;
    if (!fp) return FR_INVALID_OBJECT;
    FRESULT res = validate(fp->fs, fp->id);
    if (res != FR_OK) return res;
    if (fp->err != FR_OK) return static_cast<FRESULT>(fp->err);
    if (!(fp->flag & FA_READ)) return FR_DENIED;
    if (!br || (!buffer && btr)) return FR_INVALID_PARAMETER;
    FATFS* fs = fp->fs;
    auto* out = static_cast<uint8_t*>(buffer);
    uint64_t remain = fp->objsize - fp->fptr;
    if (btr > remain) btr = static_cast<uint32_t>(remain);
    const uint32_t cbytes = cluster_bytes(fs);
    while (btr > 0) {
        uint32_t chunk;
        if (fp->fptr >= fp->valid_size) {
            // exFAT space allocated but never written reads as zeros, as far as the file
            // has clusters: a size that runs past its chain is damage, as on FAT.
            uint64_t left = fp->objsize - fp->fptr;
            chunk = left < btr ? static_cast<uint32_t>(left) : btr;
            res = locate(fp, fp->fptr + chunk - 1);
            if (res != FR_OK) {
                fp->err = res;
                return res;
            }
            std::memset(out, 0, chunk);
        } else {
            res = locate(fp, fp->fptr);
            if (res != FR_OK) {
                fp->err = res;
                return res;
            }
            uint32_t in_cluster = static_cast<uint32_t>(fp->fptr % cbytes);
            uint32_t sector = cluster_sector(fs, fp->chain.cluster) + in_cluster / kSectorSize;
            uint32_t in_sector = in_cluster % kSectorSize;
            uint64_t valid_left = fp->valid_size - fp->fptr;
            uint32_t want = valid_left < btr ? static_cast<uint32_t>(valid_left) : btr;
            if (in_sector == 0 && want >= kSectorSize && fs->data_valid && fs->datasect == sector) {
                // The data window has it already (the previous read ended in it).
                std::memcpy(out, fs->data, kSectorSize);
                chunk = kSectorSize;
            } else if (in_sector == 0 && want >= kSectorSize) {
                // Whole sectors go straight into the caller's buffer, up to the cluster end.
                uint32_t sectors = want / kSectorSize;
                uint32_t left_in_cluster = fs->csize - in_cluster / kSectorSize;
                if (sectors > left_in_cluster) sectors = left_in_cluster;
                res = disk_read(out, sector, sectors);
                chunk = sectors * kSectorSize;
            } else {
                res = move_data_window(fs, sector);
                chunk = kSectorSize - in_sector;
                if (chunk > want) chunk = want;
                if (res == FR_OK) std::memcpy(out, fs->data + in_sector, chunk);
            }
            if (res != FR_OK) {
                fp->err = res;
                return res;
            }
        }
        out += chunk;
        btr -= chunk;
        fp->fptr += chunk;
        *br += chunk;
    }
    return FR_OK;
}

FRESULT f_lseek(FIL* fp, uint64_t offset) {
    if (!fp) return FR_INVALID_OBJECT;
    FRESULT res = validate(fp->fs, fp->id);
    if (res != FR_OK) return res;
    if (fp->err != FR_OK) return static_cast<FRESULT>(fp->err);
    if (offset > fp->objsize) offset = fp->objsize;  // read-only: no growing
    fp->fptr = offset;
    // Walk the chain now, so a broken one shows at the seek, not at a later read.
    if (offset < fp->objsize) {
        res = locate(fp, offset);
        if (res != FR_OK) {
            fp->err = res;
            return res;
        }
    }
    return FR_OK;
}
