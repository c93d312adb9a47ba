// libFuzzer target for DfuSe firmware images: each input is a ".dfu" file on the card, put
// through the whole-file checksum, the header checks and, when those pass, the page walk
// twice (write pass and compare pass) as the update worker does. Inputs whose checksum is
// wrong are checked again with the checksum repaired, so that mutations reach the walk.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "dfu_file.h"
#include "pkg_formats.h"
#include "runtime_fuzz_main.h"
#include "storage_test_support.h"
#include "tovi_hal_flash.h"

using namespace storage_test;
using fuzz_runtime::fail;

namespace {

constexpr const char* kCardPath = "/update/fw.dfu";
constexpr const char* kDevicePath = "/ext/update/fw.dfu";
const DfuValidationParams kParams = {0x0483, 0xDF11, 0xFFFF};

Storage* g_storage;
File* g_file;
const std::vector<uint8_t>* g_input;
std::vector<std::string> g_pages; // "page:length" of one pass

// The worker's rule: only the firmware's part of the flash, below the radio core's pages.
UpdateFlashLayout firmware_flash() {
    return {static_cast<uint32_t>(tovi_hal_flash_get_base()), static_cast<uint32_t>(tovi_hal_flash_get_page_size()),
            static_cast<uint32_t>(tovi_hal_flash_get_free_end_address()), nullptr};
}

bool page_task(uint8_t page, const uint8_t* data, uint16_t length) {
    const size_t page_size = tovi_hal_flash_get_page_size();
    const size_t address = tovi_hal_flash_get_base() + page * page_size;
    if(length == 0 || length > page_size) fail("a page block of a bad length");
    if(address < tovi_hal_flash_get_base() || address + length > tovi_hal_flash_get_free_end_address()) {
        fail("a page block outside the firmware's flash range");
    }
    // The block is the bytes just read from the file.
    const uint64_t end = storage_file_tell(g_file);
    if(end < length || end > g_input->size() || std::memcmp(data, g_input->data() + end - length, length) != 0) {
        fail("a page block that is not the file's data");
    }
    g_pages.push_back(std::to_string(page) + ":" + std::to_string(length));
    return true;
}

void progress(uint8_t value, void*) {
    if(value > 100) fail("progress above 100");
}

void check(const std::vector<uint8_t>& bytes, bool repaired) {
    card().files[kCardPath] = bytes;
    g_input = &card().files[kCardPath];
    if(!storage_file_open(g_file, kDevicePath, FSAM_READ, FSOM_OPEN_EXISTING)) fail("open");
    const bool crc_ok = dfu_file_validate_crc(g_file, progress, nullptr);
    if(repaired && !crc_ok) fail("a file with a correct checksum was refused");
    if(crc_ok) {
        const uint8_t targets = dfu_file_validate_headers(g_file, &kParams);
        if(targets) {
            DfuUpdateTask task{page_task, progress, firmware_flash(), nullptr};
            g_pages.clear();
            const bool written = dfu_file_process_targets(&task, g_file, targets);
            const std::vector<std::string> write_pass = g_pages;
            g_pages.clear();
            const bool compared = dfu_file_process_targets(&task, g_file, targets);
            if(written != compared || write_pass != g_pages) fail("the compare pass differs from the write pass");
        }
    }
    storage_file_close(g_file);
}

void setup() {
    card() = Card{};
    card().dirs.insert("/update");
    g_storage = start_storage();
}

int one_input(const uint8_t* data, size_t size) {
    card().calls.clear();
    card().read_sizes.clear();
    card().tick_at.clear();
    fuzz_runtime::HeapBalance balance;
    g_file = storage_file_alloc(g_storage);
    std::vector<uint8_t> bytes(data, data + size);
    card().files[kCardPath] = bytes;
    g_input = &card().files[kCardPath];
    if(!storage_file_open(g_file, kDevicePath, FSAM_READ, FSOM_OPEN_EXISTING)) fail("open");
    const bool crc_ok = dfu_file_validate_crc(g_file, progress, nullptr);
    storage_file_close(g_file);
    if(crc_ok || size < 4) {
        check(bytes, false);
    } else {
        const uint32_t crc = ~vantrel_pkg::crc32(std::vector<uint8_t>(bytes.begin(), bytes.end() - 4));
        std::memcpy(bytes.data() + bytes.size() - 4, &crc, 4);
        check(bytes, true);
    }
    storage_file_free(g_file);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    return fuzz_runtime::run(argc, argv, {setup, one_input});
}
