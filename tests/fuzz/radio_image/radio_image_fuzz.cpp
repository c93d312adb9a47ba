// libFuzzer target for the checks the update worker and vantrel-pkg make on a radio stack file
// before the installed stack is touched: the footer read from the file's end, the address FUS
// will find the stack at, and the verdict on the staged image for one device.
//
// Input: the file's size (u32) and its last 104 bytes; the device: FUS's first page (u8), its
// major version (u8); the manifest: the address (u32), the file's CRC and the manifest's (u32
// each) and the version (major, minor, sub, branch, release). Missing bytes read as 0.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fuzz_input.h"
#include "stack_footer.h"
#include "update_check.h"

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "fuzz invariant broken: %s\n", what);
    std::abort();
}

constexpr uint32_t kFlashBase = 0x08000000u;
constexpr uint32_t kPageSize = 4096;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_input::Bytes in(data, size);
    const uint32_t file_size = in.u32();
    uint8_t tail[STACK_FOOTER_SIZE] = {};
    in.take(tail, sizeof tail);
    StackFooter footer;
    std::memset(&footer, 0xA5, sizeof footer);
    const bool image = stack_footer_parse(tail, file_size, &footer);
    if(image != (footer.kind != StackImageKindNone)) fail("the parse's answer and the kind disagree");
    if(image) {
        if(footer.size != file_size) fail("an image whose size is not the file's");
        if(footer.pages != (file_size + kPageSize - 1) / kPageSize) fail("pages that are not the file's");
        if(stack_footer_install_pages(&footer) < footer.pages) fail("fewer pages to install than the image has");
    }
    if(!stack_footer_kind_text(footer.kind) || !*stack_footer_kind_text(footer.kind)) fail("a kind without a name");

    const uint8_t fus_page = in.u8(0xF4);
    UpdateRadioTarget target{kFlashBase, kPageSize, kFlashBase + fus_page * kPageSize, in.u8(2)};
    const uint32_t address = in.u32();
    const uint32_t crc = in.u32(), expected_crc = in.u32();
    UpdateRadioVersion version{};
    version.major = in.u8();
    version.minor = in.u8();
    version.sub = in.u8();
    version.branch = in.u8();
    version.release = in.u8();

    const uint32_t rule = update_check_radio_address(&target, &footer);
    if(rule) {
        if(rule % kPageSize || rule < kFlashBase) fail("an address off the page grid or below the flash");
        if(rule + stack_footer_install_pages(&footer) * kPageSize != target.fus_start)
            fail("an address whose pages do not end at FUS");
    }
    const UpdateRadioImageVerdict verdict = update_check_radio_image(&target, &footer, address, crc, expected_crc, &version);
    const char* text = update_check_radio_image_text(verdict);
    if(!text || !*text) fail("a verdict without a text");
    if(verdict == UpdateRadioImageOk) {
        // What FUS needs to install it where the manifest says, on this device.
        if(crc != expected_crc) fail("accepted with another CRC");
        if(!stack_footer_is_stack(&footer)) fail("accepted a file that is not a stack");
        if(footer.kind == StackImageKindStackNvm && target.fus_major < 2) fail("a new-format stack for FUS 1.x");
        if(address != rule || rule == 0) fail("accepted at an address FUS does not look at");
        if((footer.version >> 24) != version.major || ((footer.version >> 16) & 0xFF) != version.minor ||
           ((footer.version >> 8) & 0xFF) != version.sub)
            fail("accepted with another version than the manifest's");
    }
    return 0;
}
