// libFuzzer target for finding the pending package: the pointer file "/ext/.vupdate" and the
// RTC folder index over the entries of "/ext/update", then disarming.
//
// Input: bytes 0-3 the RTC folder index (little-endian); byte 4 flags (bit 0: the pointer
// file exists, bit 1: "/ext/update" exists); bytes 5-6 the pointer file's length L; L bytes
// of pointer file; the rest names of package folders, one per line.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "runtime_fuzz_main.h"
#include "storage_test_support.h"
#include "tovi_hal_rtc.h"
#include "update_manifest.h"
#include "update_operation.h"

using namespace storage_test;
using fuzz_runtime::fail;

namespace {

Storage* g_storage;

struct Layout {
    uint32_t index = 0;
    bool has_pointer = false;
    bool has_root = false;
    std::string pointer;
    size_t packages = 0;
};

Layout lay_out_card(const uint8_t* data, size_t size) {
    Layout l;
    uint8_t head[7] = {};
    std::memcpy(head, data, size < sizeof head ? size : sizeof head);
    std::memcpy(&l.index, head, 4);
    l.has_pointer = head[4] & 1;
    l.has_root = head[4] & 2;
    size_t at = size < sizeof head ? size : sizeof head;
    size_t length = head[5] | head[6] << 8;
    if(length > size - at) length = size - at;
    l.pointer.assign(reinterpret_cast<const char*>(data + at), length);
    at += length;

    card().files.clear();
    card().dirs = {""};
    card().calls.clear();
    card().read_sizes.clear();
    card().write_sizes.clear();
    card().tick_at.clear();
    if(l.has_pointer) card().files["/.vupdate"] = std::vector<uint8_t>(l.pointer.begin(), l.pointer.end());
    if(l.has_root) {
        card().dirs.insert("/update");
        card().files["/update/update.vuf"] = {'x'};
        std::string rest(reinterpret_cast<const char*>(data + at), size - at);
        size_t start = 0;
        while(start <= rest.size() && card().dirs.size() < 18) {
            size_t end = rest.find('\n', start);
            if(end == std::string::npos) end = rest.size();
            std::string name = rest.substr(start, end - start);
            start = end + 1;
            if(name.empty() || name.size() > 200 || name.find_first_of(std::string("/\0", 2)) != std::string::npos) continue;
            card().dirs.insert("/update/" + name);
            card().files["/update/" + name + "/update.vuf"] = {'x'};
        }
        // Entries of the folder: the package folders and the root package's manifest.
        l.packages = (card().dirs.size() - 2) + 1;
    }
    return l;
}

bool ends_with(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

void setup() {
    card() = Card{};
    g_storage = start_storage();
}

int one_input(const uint8_t* data, size_t size) {
    const Layout l = lay_out_card(data, size);
    fuzz_runtime::HeapBalance balance;
    tovi_hal_rtc_set_register(ToviHalRtcRegisterUpdateFolderFSIndex, l.index);
    ToviString* path = tovi_string_alloc_set_str("junk");
    const bool found = update_operation_get_current_package_manifest_path(g_storage, path);
    const std::string got = tovi_string_get_cstr(path);
    if(found != !got.empty()) fail("the result differs from the path");

    if(l.has_pointer) {
        // The pointer's text alone decides; it names something that exists.
        const std::string named = l.pointer.substr(0, l.pointer.find('\0'));
        const bool usable = !l.pointer.empty() && l.pointer.size() <= UPDATE_POINTER_MAX_PATH &&
                            storage_common_stat(g_storage, named.c_str(), nullptr) == FSE_OK;
        if(found != usable) fail("pointer file judged wrongly");
        if(found && got != named) fail("the path is not the pointer's text");
    } else if(l.index == UPDATE_OPERATION_ROOT_DIR_PACKAGE_MAGIC) {
        if(got != UPDATE_PACKAGE_ROOT_DIR "/" UPDATE_MANIFEST_DEFAULT_NAME) fail("root package path");
    } else if(l.index > l.packages) {
        if(found) fail("an index past the folder's entries was resolved");
    } else if(!found || got.rfind(UPDATE_PACKAGE_ROOT_DIR "/", 0) != 0 || !ends_with(got, "/" UPDATE_MANIFEST_DEFAULT_NAME)) {
        fail("an index inside the folder's entries was not resolved to a manifest in it");
    }
    if(got.size() > UPDATE_POINTER_MAX_PATH + sizeof(UPDATE_PACKAGE_ROOT_DIR "/" UPDATE_MANIFEST_DEFAULT_NAME)) {
        fail("path longer than any entry allows");
    }

    // Disarmed, nothing is pending any more.
    update_operation_disarm();
    if(card().files.count("/.vupdate")) fail("the pointer file survived disarming");
    tovi_string_set_str(path, "junk");
    if(update_operation_get_current_package_manifest_path(g_storage, path) || !tovi_string_empty(path)) {
        fail("a package is still pending after disarming");
    }
    tovi_string_free(path);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    return fuzz_runtime::run(argc, argv, {setup, one_input});
}
