// The package formats compiled for the Cortex-M4F, on the processor: a DfuSe image made by
// dfuse-pack (whole-file CRC, prefix and suffix checks, the page walk over its elements) and
// a manifest, read through the storage client API (served by the board from host files).
#include <string.h>

#include "board.h"
#include "check.h"
#include "core/record.h"
#include "core/thread.h"
#include "dfu_file.h"
#include "storage.h"
#include "tovi.h"
#include "update_manifest.h"

extern "C" void board_runtime_init(void);

namespace {

uint8_t element[5000];
uint32_t pages, page_bytes, page_mismatches, next_offset;
int element_file;

bool take_page(uint8_t, const uint8_t* data, uint16_t length) {
    uint8_t* expected = element; // compared piece by piece with the element's source file
    if(board_file_read(element_file, expected, length, next_offset) != length || memcmp(data, expected, length) != 0)
        page_mismatches++;
    next_offset += length;
    pages++;
    page_bytes += length;
    return true;
}

uint32_t last_progress;
void progress(uint8_t percent, void*) {
    last_progress = percent;
}


void check_dfu() {
    test_section("DfuSe image");
    Storage* storage = static_cast<Storage*>(tovi_record_open(RECORD_STORAGE));
    File* file = storage_file_alloc(storage);
    TEST_CHECK(storage_file_open(file, "package/firmware.dfu", FSAM_READ, FSOM_OPEN_EXISTING));
    TEST_CHECK(dfu_file_validate_crc(file, nullptr, nullptr));
    const DfuValidationParams ours = {0x0483, 0xDF11, 0x0000};
    TEST_EQUAL(dfu_file_validate_headers(file, &ours), 1);
    const DfuValidationParams other = {0x0483, 0xDF12, 0x0000};
    TEST_EQUAL(dfu_file_validate_headers(file, &other), 0);

    // The first element only: its bytes come back in pages, in order.
    element_file = board_file_open("package/element0.bin");
    // The second element lies above the internal flash and is left out.
    DfuUpdateTask task = {take_page, progress, {0x08000000u, 4096, 0x08010000u, nullptr}, nullptr};
    TEST_CHECK(dfu_file_process_targets(&task, file, 1));
    TEST_EQUAL(page_bytes, 5000);
    TEST_EQUAL(page_mismatches, 0);
    TEST_EQUAL(pages, 2); // 4 KiB flash pages
    TEST_EQUAL(last_progress, 100);
    board_file_close(element_file);
    storage_file_close(file);

    TEST_CHECK(storage_file_open(file, "package/corrupt.dfu", FSAM_READ, FSOM_OPEN_EXISTING));
    TEST_CHECK(!dfu_file_validate_crc(file, nullptr, nullptr));
    storage_file_close(file);
    storage_file_free(file);
    tovi_record_close(RECORD_STORAGE);
}

void check_manifest() {
    test_section("manifest");
    UpdateManifest* m = update_manifest_alloc();
    TEST_CHECK(update_manifest_init(m, "package/update.vuf"));
    TEST_CHECK(m->valid);
    TEST_EQUAL(m->manifest_version, 2);
    TEST_EQUAL(m->target, 7);
    TEST_CHECK(strcmp(tovi_string_get_cstr(m->version), "1.2.3") == 0);
    TEST_CHECK(strcmp(tovi_string_get_cstr(m->firmware_dfu_image), "firmware.dfu") == 0);
    TEST_CHECK(strcmp(tovi_string_get_cstr(m->radio_image), "stack.bin") == 0);
    TEST_EQUAL(m->staged_loader_crc, 0x12345678u);
    TEST_EQUAL(m->radio_address, 0x08080000u);
    TEST_EQUAL(m->radio_crc, 0xDEADBEEFu);
    TEST_EQUAL(m->radio_version.version.minor, 0x12);
    TEST_EQUAL(m->radio_version.version.type, 1);
    TEST_EQUAL(m->ob_reference.bytes[0x7F], 0x7F);
    TEST_EQUAL(m->ob_compare_mask.bytes[5], 0xFF);
    TEST_CHECK(update_manifest_has_obdata(m));
    TEST_CHECK(strcmp(tovi_string_get_cstr(m->splash_file), "splash.bin") == 0);
    update_manifest_free(m);

    UpdateManifest* missing = update_manifest_alloc();
    TEST_CHECK(!update_manifest_init(missing, "package/none.vuf"));
    update_manifest_free(missing);
}

int32_t checks(void*) {
    check_dfu();
    check_manifest();
    board_exit(test_summary());
}

} // namespace

extern "C" int test_main(void) {
    board_runtime_init();
    board_storage_init();
    ToviThread* thread = tovi_thread_alloc_ex("Checks", 4096, checks, nullptr);
    tovi_thread_start(thread);
    tovi_run();
    return 1;
}
