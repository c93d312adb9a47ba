// libFuzzer target for the whole storage chain on a hostile card image: the card model
// serves the input's blocks over the SPI bus to the SD driver, the FAT glue and its sector
// cache mount the volume, and the storage service answers its API. Each input is a card put
// in the slot; once the service has mounted it (or given up), the API walks the tree from
// "/ext" (stat, list, read and seek every file within a budget), then the card comes out.
//
// Input: a volume image (volume_image.h), at most 4 GiB of blocks.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "core/kernel.h"
#include "core/memmgr.h"
#include "runtime_fuzz_main.h"
#include "sd_test_support.h"
#include "sdcard_model.h"
#include "storage.h"
#include "storage_test_support.h"
#include "volume_image.h"

using fuzz_runtime::fail;

namespace {

constexpr uint32_t kMaxSectors = 1u << 23;
constexpr int kMaxDepth = 5;
constexpr int kMaxEntries = 32;

Storage* g_storage;
int g_card_fd = -1;
std::string g_card_path;
int g_budget;
uint8_t* g_buffer; // in the device's RAM, as a reader's buffer would be

// The card's contents as a sparse file in memory: holes read as zeros and cost nothing.
bool write_card(const fuzz_volume::VolumeImage& image) {
    if(ftruncate(g_card_fd, 0) != 0 || ftruncate(g_card_fd, off_t{image.sectors()} * 512) != 0) return false;
    for(uint32_t s = 0; s < image.sectors(); s++) {
        if(image.sparse()) break;
        if(pwrite(g_card_fd, image.sector(s), 512, off_t{s} * 512) != 512) return false;
    }
    for(const auto& [s, bytes] : image.records())
        if(s < image.sectors() && pwrite(g_card_fd, bytes, 512, off_t{s} * 512) != 512) return false;
    return true;
}

// Waits for the storage service to report on the card, as the updater does.
bool wait_for(StorageEventType type) {
    for(int i = 0; i < 600; i++) {
        for(StorageEventType seen : storage_test::events())
            if(seen == type || (type == StorageEventTypeCardMount && seen == StorageEventTypeCardMountError))
                return seen == type;
        tovi_delay_ms(100);
    }
    fail("the storage service never reported on the card");
}

void read_file(const std::string& path) {
    File* file = storage_file_alloc(g_storage);
    if(storage_file_open(file, path.c_str(), FSAM_READ, FSOM_OPEN_EXISTING)) {
        const uint64_t size = storage_file_size(file);
        if(storage_file_read(file, g_buffer, 2048) > 2048) fail("read more than asked");
        for(uint64_t at : {size / 2, size, size + 1, uint64_t{1} << 32}) {
            if(--g_budget < 0) break;
            if(!storage_file_seek(file, static_cast<uint32_t>(at), true)) continue;
            if(storage_file_tell(file) > size) fail("a position past the end of the file");
            if(storage_file_read(file, g_buffer, 600) > 600) fail("read more than asked");
        }
    }
    storage_file_close(file);
    storage_file_free(file);
}

void walk(const std::string& path, int depth) {
    if(depth > kMaxDepth || --g_budget < 0) return;
    std::vector<std::pair<std::string, bool>> children;
    File* dir = storage_file_alloc(g_storage);
    if(storage_dir_open(dir, path.c_str())) {
        FileInfo info;
        char name[256];
        for(int i = 0; i < kMaxEntries && storage_dir_read(dir, &info, name, sizeof name); i++) {
            if(strnlen(name, sizeof name) == sizeof name) fail("an unterminated name");
            children.emplace_back(path + "/" + name, file_info_is_dir(&info));
        }
    }
    storage_dir_close(dir);
    storage_file_free(dir);
    for(const auto& [child, is_dir] : children) {
        if(--g_budget < 0) return;
        FileInfo info;
        if(storage_common_stat(g_storage, child.c_str(), &info) != FSE_OK) continue;
        if(is_dir) walk(child, depth + 1);
        else read_file(child);
    }
}

// The input's card goes in, is walked while mounted, and comes out again.
void card_in_and_out(const uint8_t* data, size_t size) {
    static fuzz_volume::VolumeImage image;
    image.parse(data, size, kMaxSectors);
    // What the card and the notification double log is not looked at here: emptied (their
    // memory kept), so that an input frees what it takes and libFuzzer sees no growth to
    // check for a leak after every input.
    sim::sdcard().clear_log();
    storage_test::ui().events.clear();
    if(!write_card(image)) fail("cannot write the card");
    storage_test::events().clear();
    std::string error;
    if(!sim::sdcard().insert_file(g_card_path, sim::SdCardKind::Sdhc, false, error)) fail(error.c_str());
    // Ready at its first ACMD41: the model's 100 ms of idle polling would cost most of the
    // input's time.
    sim::sdcard().set_init_cycles(0);
    if(wait_for(StorageEventTypeCardMount)) {
        SDInfo info;
        (void)storage_sd_info(g_storage, &info);
        uint64_t total = 0, free_space = 0;
        (void)storage_common_fs_info(g_storage, "/ext", &total, &free_space);
        g_budget = 200;
        walk("/ext", 0);
    }
    storage_test::events().clear();
    sim::sdcard().remove();
    (void)wait_for(StorageEventTypeCardUnmount);
}

void setup() {
    g_card_fd = memfd_create("card", 0);
    if(g_card_fd < 0) fail("no memory file for the card");
    g_card_path = "/proc/self/fd/" + std::to_string(g_card_fd);
    sd_test::board_up();
    g_storage = storage_test::start_storage();
    storage_test::watch_events(g_storage);
    g_buffer = static_cast<uint8_t*>(tovi_malloc(2048));
    // A blank card once: what the service keeps from its first mount attempt for good.
    static const uint8_t blank[64 * 512] = {};
    card_in_and_out(blank, sizeof blank);
}

int one_input(const uint8_t* data, size_t size) {
    fuzz_runtime::HeapBalance balance;
    card_in_and_out(data, size);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    return fuzz_runtime::run(argc, argv, {setup, one_input});
}
