// libFuzzer target for the package manifest: each input is an "update.vuf" on the card,
// read by the manifest loader through the storage service as the update task reads it.
#include <cstdint>
#include <cstring>
#include <vector>

#include "runtime_fuzz_main.h"
#include "storage_test_support.h"
#include "update_manifest.h"

using namespace storage_test;

namespace {

constexpr const char* kCardPath = "/update/pkg/update.vuf";
constexpr const char* kDevicePath = "/ext/update/pkg/update.vuf";

// Every text field is a terminated string of its recorded size.
void check_string(const ToviString* s) {
    const char* text = tovi_string_get_cstr(s);
    if(!text || text[tovi_string_size(s)] != '\0') fuzz_runtime::fail("unterminated string field");
}

void setup() {
    card() = Card{};
    card().dirs.insert("/update");
    card().dirs.insert("/update/pkg");
    start_storage();
}

int one_input(const uint8_t* data, size_t size) {
    card().files[kCardPath] = std::vector<uint8_t>(data, data + size);
    card().calls.clear();
    card().read_sizes.clear();
    card().tick_at.clear();
    {
        fuzz_runtime::HeapBalance balance;
        UpdateManifest* m = update_manifest_alloc();
        const bool valid = update_manifest_init(m, kDevicePath);
        if(valid != m->valid) fuzz_runtime::fail("result differs from the valid flag");
        if(valid && tovi_string_empty(m->firmware_dfu_image) && tovi_string_empty(m->radio_image) &&
           tovi_string_empty(m->resource_bundle)) {
            fuzz_runtime::fail("a manifest without any image was accepted");
        }
        for(const ToviString* s : {m->version, m->staged_loader_file, m->firmware_dfu_image, m->radio_image,
                                   m->resource_bundle, m->splash_file}) {
            check_string(s);
        }
        // Decided from the fields alone; must not depend on whether the load succeeded.
        (void)update_manifest_has_obdata(m);
        update_manifest_free(m);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    return fuzz_runtime::run(argc, argv, {setup, one_input});
}
