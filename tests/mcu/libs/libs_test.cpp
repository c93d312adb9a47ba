// The portable libraries compiled for the Cortex-M4F, on the processor: the FAT reader on
// volumes that mkfs.fat, mtools and mkfs.exfat wrote (read through semihosting as the SD
// card would be read), and the icon decompressor.
#include <string.h>

#include "board.h"
#include "check.h"
#include "fat/fat.h"
#include "lzss/lzss.h"

namespace {

// The disk behind drive 0: a host file, 512-byte sectors.
int disk = -1;
// The handle's sign is the whole drive state: it is negative before check_volume opens an image
// and again after it closes one, so the drive reports STA_NOINIT outside that window.
DSTATUS disk_initialize(uint8_t) {
    return disk < 0 ? STA_NOINIT : 0;
}
DSTATUS disk_status(uint8_t) {
    return disk < 0 ? STA_NOINIT : 0;
}
// Scales sectors to bytes: 3 sectors from sector 10 ask for 1536 bytes at offset 5120. A short
// read counts as an error, so a request past the end of the image fails.
DRESULT disk_read(uint8_t, uint8_t* buffer, LBA_t sector, uint32_t count) {
    int want = static_cast<int>(count * 512);
    return board_file_read(disk, buffer, static_cast<size_t>(want), sector * 512) == want ? RES_OK : RES_ERROR;
}
DRESULT disk_write(uint8_t, const uint8_t*, LBA_t, uint32_t) {
    return RES_WRPRT;
}
// Answers the sector count alone, rounded down to whole sectors; `buffer` must have room for a
// uint32_t.
DRESULT disk_ioctl(uint8_t, uint8_t command, void* buffer) {
    if(command != GET_SECTOR_COUNT) return RES_PARERR;
    *static_cast<uint32_t*>(buffer) = static_cast<uint32_t>(board_file_length(disk)) / 512;
    return RES_OK;
}
const FatDiskDriver host_disk = {disk_initialize, disk_status, disk_read, disk_write, disk_ioctl};

FATFS volume;
// One file object serves every check, so each file has to be closed before the next is opened.
FIL file;
// 700 is no multiple of 512, so successive reads start at bytes 0, 188, 376 and 52 of a sector,
// and each full piece crosses a sector boundary.
uint8_t chunk[700];
uint8_t expected[700];

// Reads `path` on the volume in odd-sized pieces and compares it with the host's copy.
void check_file(const char* path, const char* host_copy) {
    int host = board_file_open(host_copy);
    TEST_CHECK(host >= 0);
    TEST_EQUAL(f_open(&file, path, FA_READ), FR_OK);
    TEST_EQUAL(f_size(&file), board_file_length(host));
    uint32_t offset = 0, mismatches = 0;
    for(;;) {
        uint32_t got = 0;
        // A read error ends the loop just as the end of the file does; it shows afterwards as an
        // `offset` short of the host's length.
        if(f_read(&file, chunk, sizeof(chunk), &got) != FR_OK || !got) break;
        board_file_read(host, expected, got, offset);
        if(memcmp(chunk, expected, got) != 0) mismatches++;
        offset += got;
    }
    TEST_EQUAL(offset, board_file_length(host));
    TEST_EQUAL(mismatches, 0);
    // A seek into the middle (of a file long enough) reads what is there.
    if(f_size(&file) > 65537 + 100) {
        // 65537 is 128 sectors and one byte, so the read starts off a sector boundary. The size
        // condition guarantees that all 100 bytes exist.
        TEST_EQUAL(f_lseek(&file, 65537), FR_OK);
        uint32_t got = 0;
        TEST_EQUAL(f_read(&file, chunk, 100, &got), FR_OK);
        board_file_read(host, expected, 100, 65537);
        TEST_CHECK(got == 100 && memcmp(chunk, expected, 100) == 0);
    }
    f_close(&file);
    board_file_close(host);
}

struct Volume {
    const char* image;
    const char* label;
    uint8_t type;
    bool has_tree;
};

void check_volume(const Volume& v) {
    test_section(v.image);
    // The image has to be open before the mount, which reads it through host_disk at once.
    disk = board_file_open(v.image);
    TEST_CHECK(disk >= 0);
    char path[4];
    // Fills `path` for the calls below. The paths in the tree checks are spelled with "0:", so
    // each volume must be unlinked before the next one is linked.
    TEST_EQUAL(FATFS_LinkDriver(&host_disk, path), 0);
    TEST_EQUAL(f_mount(&volume, path, 1), FR_OK);
    TEST_EQUAL(volume.fs_type, v.type);
    char label[FAT_LABEL_BUF];
    uint32_t serial = 0;
    TEST_EQUAL(f_getlabel(path, label, &serial), FR_OK);
    TEST_CHECK(strcmp(label, v.label) == 0);
    if(v.has_tree) {
        TEST_EQUAL(serial, 0x0BADF00Du);
        check_file("0:/update/pkg/firmware.dfu", "fat-images/tree/update/pkg/firmware.dfu");
        // The volume is asked in capitals for a name stored in mixed case, so the lookup must
        // ignore case; the host path keeps the stored spelling.
        check_file("0:/A FILE WITH A LONG NAME.TXT", "fat-images/tree/A file with a long name.txt");
        FATDIR dir;
        FILINFO info;
        TEST_EQUAL(f_opendir(&dir, "0:/"), FR_OK);
        uint32_t entries = 0;
        bool long_name_seen = false;
        // An empty name with FR_OK marks the end of the directory.
        while(f_readdir(&dir, &info) == FR_OK && info.fname[0]) {
            entries++;
            if(strcmp(info.fname, "A file with a long name.txt") == 0) long_name_seen = true;
        }
        f_closedir(&dir);
        TEST_EQUAL(entries, 3);
        TEST_CHECK(long_name_seen);
        // The directory exists and just the last name is missing, hence FR_NO_FILE and not
        // FR_NO_PATH.
        TEST_EQUAL(f_open(&file, "0:/update/none.bin", FA_READ), FR_NO_FILE);
    }
    f_mount(nullptr, path, 0);
    FATFS_UnLinkDriver(path);
    board_file_close(disk);
    disk = -1;
}

// The icon decompressor: what the encoder made comes back byte for byte, also through the
// streaming decoder fed and drained in small pieces.
uint8_t original[3000], packed[lzss_encode_bound(3000)], unpacked[3000];
LzssDecoder decoder;

void check_lzss() {
    test_section("lzss");
    uint32_t seed = 12345;
    for(size_t i = 0; i < sizeof(original); i++) {
        // The fixed seed gives the same bytes on every run; the unsigned product wraps by
        // definition.
        seed = seed * 1664525u + 1013904223u;
        // Runs and repeats mixed with noise, as icons have.
        original[i] = i % 500 < 250 ? static_cast<uint8_t>((i % 7) * 31) : static_cast<uint8_t>(seed >> 24);
    }
    size_t packed_size = 0;
    TEST_EQUAL(lzss_encode(original, sizeof(original), packed, sizeof(packed), &packed_size), LzssResultOk);
    TEST_CHECK(packed_size < sizeof(original));
    size_t out_size = 0;
    TEST_EQUAL(lzss_decode(&decoder, packed, packed_size, unpacked, sizeof(unpacked), &out_size), LzssResultOk);
    TEST_EQUAL(out_size, sizeof(original));
    TEST_CHECK(memcmp(unpacked, original, sizeof(original)) == 0);

    // Cleared so that the second comparison cannot pass on bytes left by the first decode.
    memset(unpacked, 0, sizeof(unpacked));
    lzss_decoder_reset(&decoder);
    size_t in = 0, out = 0;
    // The bound turns a decoder that stops making progress into a failed check instead of an
    // endless loop.
    for(uint32_t rounds = 0; rounds < 10000; rounds++) {
        if(in < packed_size) {
            size_t taken = 0;
            // The decoder may take fewer than the 37 bytes offered; the rest is offered again next
            // round.
            lzss_decoder_sink(&decoder, packed + in, packed_size - in < 37 ? packed_size - in : 37, &taken);
            in += taken;
        }
        LzssPollResult polled;
        do {
            // Never offers more than what is left: with 2990 bytes out, the room is 10, not 13.
            size_t room = sizeof(unpacked) - out < 13 ? sizeof(unpacked) - out : 13, produced = 0;
            polled = lzss_decoder_poll(&decoder, unpacked + out, room, &produced);
            out += produced;
        } while(polled == LzssPollMore && out < sizeof(unpacked));
        // Finishing is asked only once all input is in; any answer but done leads to another round
        // of polling.
        if(in == packed_size && lzss_decoder_finish(&decoder) == LzssFinishDone) break;
    }
    TEST_EQUAL(out, sizeof(original));
    TEST_CHECK(memcmp(unpacked, original, sizeof(original)) == 0);
}

} // namespace

extern "C" int test_main(void) {
    const Volume volumes[] = {
        {"fat-images/fat16.img", "VANTREL16", FS_FAT16, true},
        {"fat-images/fat32.img", "VANTREL32", FS_FAT32, true},
        {"fat-images/exfat.img", "VantrelEx", FS_EXFAT, false},
    };
    for(const Volume& v : volumes) check_volume(v);
    check_lzss();
    return test_summary();
}
